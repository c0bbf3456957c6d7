// What is plugged into the port: loopback plug, link partners, a second adapter, nothing; the PHY's
// negotiation against each, the frames that cross, and the injected frame faults.
#include <gtest/gtest.h>

#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

constexpr uint32_t mac_100_full = 0x04001800;
constexpr uint32_t mac_1000_full = 0x07001C00;

std::string adapter(const char* model, const char* phy, const std::string& medium, const std::string& more = "") {
    return "model = \"" + std::string(model) + "\"\n" + medium + "\n" + more + "\n[[adapter.phy]]\nid = \"" + phy +
           "\"\naddress = 1\n";
}

bool link(QivPc& q) {
    q.mii_read(1, 1);  // the latched-low bit: the second read tells the state now
    return q.mii_read(1, 1) & 0x0004;
}

TEST(QivMedia, AutonegotiationThroughAPlugHearsItself) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"")));
    q.wait_ms(250);
    EXPECT_FALSE(link(q));
    q.wait_ms(100);
    ASSERT_TRUE(link(q));
    EXPECT_TRUE(q.mii_read(1, 1) & 0x0020);
    EXPECT_EQ(q.mii_read(1, 5), 0x01E1 | 0x4000 | 0x8000);  // its own base page, acknowledged
    EXPECT_EQ(q.mii_read(1, 6) & 0x0002, 0x0002);
    // Both ends drew the same master/slave seed: no gigabit abilities, the fault bit set.
    EXPECT_EQ(q.mii_read(1, 10) & 0xFC00, 0x8000);
}

struct ForcedCase {
    uint16_t control;
    bool links;
};

TEST(QivMedia, ForcedModesThroughAPlug) {
    const ForcedCase cases[] = {{0x0000, true}, {0x0100, true}, {0x2000, true}, {0x2100, true}, {0x0140, false}};
    for (const ForcedCase& c : cases) {
        QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"")));
        q.mii_write(1, 0, c.control);
        q.wait_ms(100);
        EXPECT_EQ(link(q), c.links) << std::hex << c.control;
        q.wait_ms(1000);
        EXPECT_EQ(link(q), c.links) << std::hex << c.control;
    }
}

TEST(QivMedia, TheGigabitTestModeLinksThroughAPlugAndCarriesFrames) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"")));
    q.mii_write(1, 0x13, 0x0400);
    q.mii_write(1, 0, 0x0140);
    q.mii_write(1, 0x0E, 0x0210);
    q.mii_write(1, 0x0C, 0x0200);
    q.mii_write(1, 0x17, 0x0108);
    q.mii_write(1, 0x17, 0x0138);
    q.wait_ms(100);
    ASSERT_TRUE(link(q));
    q.start(mac_1000_full);
    auto f = test_frame(1000);
    q.send(0, f);
    q.wait_us(20);  // about 8 us on the wire at 1000 Mb/s
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_EQ(q.rx_data(0), f);
}

struct PartnerCase {
    const char* model;
    const char* phy;
    const char* partner;
    unsigned speed;
    bool full;
    uint16_t partner_reg;  // register 5 once negotiated
};

TEST(QivMedia, NegotiationWithAPartner) {
    const PartnerCase cases[] = {
        {"QivB", "0x001C/0xC912", "abilities = [\"10half\", \"10full\", \"100half\", \"100full\", \"1000full\"]", 1000,
         true, 0xC1E1},
        {"QivA", "0x0143/0xBC70", "abilities = [\"100full\"]", 100, true, 0x4101},
        {"QivB", "0x001C/0xC912", "abilities = [\"10half\", \"10full\"]", 10, true, 0x4061},
        {"QivB", "0x0000/0x8201", "abilities = [\"1000full\", \"100half\"]", 100, false, 0xC081},
        // A partner without negotiation is detected in parallel: its speed, half duplex.
        {"QivB", "0x001C/0xC912", "autoneg = false\nabilities = [\"100full\"]", 100, false, 0x0080},
    };
    for (const PartnerCase& c : cases) {
        QivPc q(one_adapter(adapter(c.model, c.phy, "medium = \"partner\"", std::string("[adapter.partner]\n") + c.partner)));
        q.wait_ms(400);
        SCOPED_TRACE(c.partner);
        ASSERT_TRUE(link(q));
        uint16_t lp = q.mii_read(1, 5);
        EXPECT_EQ(lp, c.partner_reg);
        EXPECT_EQ((q.mii_read(1, 10) & 0x0800) != 0, c.speed == 1000);
        // Speed and duplex as software resolves them from these registers.
        uint16_t g = uint16_t((q.mii_read(1, 10) >> 2) & q.mii_read(1, 9));
        uint16_t common = q.mii_read(1, 4) & lp;
        unsigned speed = (g & 0x0300) ? 1000 : (common & 0x0180) ? 100 : (common & 0x0060) ? 10 : 0;
        bool full = (g & 0x0200) || (!(g & 0x0300) && ((common & 0x0100) || (!(common & 0x0080) && (common & 0x0040))));
        EXPECT_EQ(speed, c.speed);
        EXPECT_EQ(full, c.full);
        if (std::string(c.phy) == "0x0000/0x8201") {
            EXPECT_EQ(q.mii_read(1, 0x19) & 1, c.speed == 100 ? 1 : 0);
        }
    }
}

TEST(QivMedia, NoLinkUnpluggedAndTheLinkBitLatchesLow) {
    {
        QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"unplugged\"")));
        q.wait_ms(3000);
        EXPECT_FALSE(link(q));
        EXPECT_FALSE(q.mii_read(1, 1) & 0x0020);
    }
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"")));
    q.wait_ms(400);
    ASSERT_TRUE(q.mii_read(1, 1) & 0x0004);
    q.mii_write(1, 0, 0x1340);  // renegotiate: the link drops and comes back
    q.wait_ms(400);
    EXPECT_FALSE(q.mii_read(1, 1) & 0x0004) << "the drop is remembered until read";
    EXPECT_TRUE(q.mii_read(1, 1) & 0x0004);
}

TEST(QivMedia, TwoAdaptersCabledToEachOther) {
    std::string bench = "[[adapter]]\nmodel = \"QivB\"\ndevice = 4\nio_base = 0xE800\nstation_address = \"00:11:22:33:44:55\"\n"
                        "medium = \"adapter\"\npeer = 1\n"
                        "[[adapter]]\nmodel = \"QivB\"\ndevice = 5\nio_base = 0xE880\nstation_address = \"00:11:22:33:44:66\"\n"
                        "medium = \"adapter\"\n";
    QivPc q(bench, 0xE800);
    q.wait_ms(400);
    ASSERT_TRUE(link(q));
    EXPECT_TRUE(q.mii_read(1, 10) & 0x0800);  // the other end offers 1000 full
    // Adapter 1, reached through its own window, takes frames addressed to it into its own ring
    // (in the upper half of the receive descriptor area).
    q.start(mac_1000_full);
    q.io = 0xE880;
    q.wr(CHIPCTL, 0);
    q.wr(RXDESC, rx_ring + 0x80);  // its ring: the upper half of our receive area
    for (unsigned i = 0; i < 8; ++i) {
        uint32_t d = rx_ring + 0x80 + 16 * i;
        q.set_dword(d, 0);
        q.set_dword(d + 8, 0x60000 + 0x600 * i);
        q.set_dword(d + 12, 1552 | (i == 7 ? 0x80000000u : 0));
        q.set_dword(d + 4, 0x80000000u);
    }
    q.wr(STACTL, mac_1000_full);
    q.wr(RXMACCTL, 0x11000F10);
    q.wr(STADDR, 0x66443322);
    q.wr(RXCTL, 0x11);
    q.io = 0xE800;
    auto f = test_frame(200);
    f[5] = 0x66;
    q.send(0, f);
    q.wait_ms(1);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_TRUE(q.rx_owned(0)) << "not looped back to the sender";
    EXPECT_FALSE(q.dword(rx_ring + 0x80 + 4) & 0x80000000u);
    EXPECT_EQ(q.dword(rx_ring + 0x80), 0x00010000u | 200);
    uint8_t* got = q.mem(0x60000, 200);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), got));
}

TEST(QivMedia, AnEchoingPartnerSendsEveryFrameBack) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"partner\"", "[adapter.partner]\necho = true\n")));
    q.wait_ms(400);
    q.start(mac_1000_full);
    auto f = test_frame(500);
    q.send(0, f);
    q.wait_us(6);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_TRUE(q.rx_owned(0));
    q.wait_us(10);
    EXPECT_FALSE(q.rx_owned(0));
    EXPECT_EQ(q.rx_data(0), f);
}

TEST(QivMedia, TheMacSpeedMustSuitTheLink) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"")));
    q.wait_ms(400);  // 100 Mb/s full duplex through the plug
    q.start(mac_1000_full);
    q.send(0, test_frame(64));
    q.wait_ms(1);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_TRUE(q.rx_owned(0)) << "a gigabit MAC on a 100 Mb/s link";
    q.wr(STACTL, 0x04000400);  // 10 Mb/s: the PHY's clocks carry it
    q.send(1, test_frame(64));
    q.wait_ms(1);
    EXPECT_FALSE(q.rx_owned(0));
}

TEST(QivMedia, PhyLoopbackNeedsNoCable) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"unplugged\"")));
    q.mii_write(1, 0, 0x6100);  // loopback, 100 Mb/s full duplex
    q.wait_ms(100);
    q.start(mac_100_full);
    auto f = test_frame(300);
    q.send(0, f);
    q.wait_ms(1);
    EXPECT_EQ(q.rx_data(0), f);
    // Isolated from the MII, the PHY passes nothing.
    q.mii_write(1, 0, 0x6500);
    q.send(1, f);
    q.wait_ms(1);
    EXPECT_TRUE(q.tx_done(1));
    EXPECT_TRUE(q.rx_owned(1));
}

TEST(QivMedia, InjectedFrameFaults) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"",
                                "[adapter.faults]\nlose_every = 3\ncorrupt_every = 4\n")));
    q.wait_ms(400);
    q.start(mac_100_full);
    unsigned rx = 0;
    std::vector<int> outcome;  // 0 intact, 1 different, 2 lost
    for (unsigned n = 1; n <= 8; ++n) {
        auto f = test_frame(400, uint8_t(n));
        q.send((n - 1) % 16, f);
        q.wait_ms(1);
        ASSERT_TRUE(q.tx_done((n - 1) % 16));
        if (q.rx_owned(rx)) {
            outcome.push_back(2);
            continue;
        }
        EXPECT_TRUE(q.rx_status(rx) & 0x00010000u);  // received as good: the damage is past the check
        outcome.push_back(q.rx_data(rx) == f ? 0 : 1);
        ++rx;
    }
    EXPECT_EQ(outcome, (std::vector<int>{0, 0, 2, 1, 0, 2, 0, 1}));
}

TEST(QivMedia, ATransmitThatNeverCompletes) {
    QivPc q(one_adapter(adapter("QivB", "0x001C/0xC912", "medium = \"loopback\"",
                                "[adapter.faults]\ntx_never_completes = true\n")));
    q.start(0x84001800);
    q.send(0, test_frame(64));
    q.wait_ms(1000);
    EXPECT_TRUE(q.dword(tx_ring + 4) & 0x80000000u);
    EXPECT_TRUE(q.rx_owned(0));
}

}  // namespace
}  // namespace qiv::test
