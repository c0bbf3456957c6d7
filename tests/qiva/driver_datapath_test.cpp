// Frames through QIVA.DOS: TransmitChain with its checks, completions confirmed from the interrupt
// handler, frames indicated with ReceiveLookahead and copied by TransferData, against a link
// partner that echoes every frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/pc.h"
#include "tests/qiva/qiva_fixture.h"

namespace qiv::test {
namespace {

const char* const echo_bench = R"(name = "echo"
[[adapter]]
model = "QivB"
io_base = 0xE800
irq = 11
subsystem = 0x0001
medium = "partner"
[adapter.partner]
echo = true
)";

struct Open {
    QivaPc q;
    TestProtocol p;
    explicit Open(const std::string& bench = echo_bench, bool open = true)
        : q(bench, qiva_section()), p((q.boot(), *q.f.pc), q) {
        const auto* m = q.protman()->find_module("QIVA_NIF");
        EXPECT_NE(m, nullptr) << q.f.out;
        if (!m) return;
        EXPECT_EQ(p.bind(m->characteristics), 0);
        if (open) {
            EXPECT_EQ(p.general(4), 0);
        }
        // A frame to the broadcast address from the station's own.
        uint32_t f = p.frame_buffer().linear();
        for (uint32_t i = 0; i < 1514; ++i) q.f.pc->poke8(f + i, uint8_t(i));
        for (uint32_t i = 0; i < 6; ++i) q.f.pc->poke8(f + i, 0xFF);
    }
    void run(sim::Nanos t) { q.f.pc->advance_to(q.f.pc->now() + t); }
    int count(const std::string& what) const {
        int n = 0;
        for (auto& c : p.calls) n += c.what == what;
        return n;
    }
    std::vector<uint8_t> info() { return q.info_block(q.drivers()[0]); }
};

TEST(QivaDataPath, TransmitChainRefusesWhatItCannotSend) {
    Open closed(echo_bench, false);
    EXPECT_EQ(closed.p.transmit(1, 60, {}), 0x0008) << "adapter not open";

    Open o;
    struct Case {
        uint16_t immediate;
        std::vector<uint16_t> blocks;
        uint16_t status;
    } cases[] = {
        {65, {}, 0x0007},
        {0, {10, 10, 10, 10, 10, 10, 10, 10, 10}, 0x0007},
        {14, {1000, 501}, 0x0007},
        {0, {}, 0x0007},
        {0, {0}, 0x0007},
        {14, {1000, 500}, 0x0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.immediate);
        EXPECT_EQ(o.p.transmit(7, c.immediate, c.blocks), c.status);
        o.run(20 * sim::ms);
    }
}

TEST(QivaDataPath, FramesAreConfirmedEchoedIndicatedAndTransferred) {
    Open o;
    std::vector<uint16_t> copied;
    o.p.on_lookahead = [&](const std::vector<uint16_t>& w) {
        // MAC id, frame size, bytes available, buffer (seg, off), indicate (seg, off), DS
        EXPECT_EQ(w[2], 64) << "bytes available: the lookahead size";
        copied.push_back(o.p.transfer(14, 1000));
    };
    EXPECT_EQ(o.p.transmit(5, 14, {46}), 0x0002);
    EXPECT_EQ(o.p.transmit(0, 60, {}), 0x0002) << "request handle 0: sent, never confirmed";
    o.run(50 * sim::ms);
    int confirms = 0;
    for (auto& c : o.p.calls)
        if (c.what == "TransmitConfirm") {
            ++confirms;
            EXPECT_EQ(c.words[2], 5) << "the request handle";
            EXPECT_EQ(c.words[3], 0) << "SUCCESS";
        }
    EXPECT_EQ(confirms, 1);
    ASSERT_EQ(o.count("ReceiveLookahead"), 2);
    EXPECT_GE(o.count("IndicationComplete"), 1);
    // Frames of 60 bytes: TransferData from offset 14 gives the 46 bytes after the header.
    EXPECT_EQ(copied, (std::vector<uint16_t>{46, 46}));
    uint32_t r = o.p.receive_buffer().linear();
    for (uint32_t i = 0; i < 46; ++i) ASSERT_EQ(o.q.f.pc->peek8(r + i), uint8_t(14 + i)) << i;
    auto info = o.info();
    EXPECT_EQ(info[0xAC], 2) << "frames transmitted";
    EXPECT_EQ(info[0x84], 2) << "frames received";
}

TEST(QivaDataPath, TenFramesWrapBothRingsOfFour) {
    Open o;
    for (uint16_t i = 1; i <= 10; ++i) {
        EXPECT_EQ(o.p.transmit(i, 60, {}), 0x0002);
        o.run(10 * sim::ms);
    }
    EXPECT_EQ(o.count("TransmitConfirm"), 10);
    EXPECT_EQ(o.count("ReceiveLookahead"), 10);
    auto info = o.info();
    EXPECT_EQ(info[0xAC], 10);
    EXPECT_EQ(info[0x84], 10);
}

TEST(QivaDataPath, AProtocolThatClearsTheIndicateByteGetsNothingUntilIndicationOn) {
    Open o;
    o.p.on_lookahead = [&](const std::vector<uint16_t>& w) {
        if (o.count("ReceiveLookahead") == 1) o.q.f.pc->poke8(FarPtr{w[6], w[5]}.linear(), 0);
    };
    for (uint16_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(o.p.transmit(i, 60, {}), 0x0002);
        o.run(10 * sim::ms);
    }
    EXPECT_EQ(o.count("ReceiveLookahead"), 1) << "the frames meanwhile are dropped";
    EXPECT_EQ(o.p.indications(true), 0);
    EXPECT_EQ(o.p.transmit(4, 60, {}), 0x0002);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.count("ReceiveLookahead"), 2);
}

TEST(QivaDataPath, AStuckRingRefusesTheFourthFrameAndCountsIt) {
    std::string bench = std::string(echo_bench) + "[adapter.faults]\ntx_never_completes = true\n";
    Open o(bench);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.p.transmit(uint16_t(i + 1), 60, {}), 0x0002);
    EXPECT_EQ(o.p.transmit(4, 60, {}), 0x0006);
    auto info = o.info();
    EXPECT_EQ(info[0xDC], 1);
}

TEST(QivaDataPath, GeneralRequestsAndTheirConditions) {
    Open o(echo_bench, false);
    FarPtr a = o.p.scratch();
    auto put = [&](std::array<uint8_t, 6> mac) {
        for (uint32_t i = 0; i < 6; ++i) o.q.f.pc->poke8(a.linear() + i, mac[i]);
    };
    EXPECT_EQ(o.p.general(15), 0x0009);
    EXPECT_EQ(o.p.general(10), 0x0008) << "UpdateStatistics while closed";
    put({0x03, 0, 0, 0, 0, 1});
    EXPECT_EQ(o.p.general(3, 0, a), 0x0007) << "a group address as station address";
    put({0x01, 0x00, 0x5E, 0, 0, 1});
    EXPECT_EQ(o.p.general(8, 0, a), 0x0008) << "multicast while closed";
    put({0x02, 0, 0, 0, 0, 9});
    EXPECT_EQ(o.p.general(3, 0, a), 0x0000);
    EXPECT_EQ(o.p.general(4), 0x0000);
    EXPECT_EQ(o.q.f.pc->in32(0xE864), 0x09000000u) << "the new address is in force after OpenAdapter";
    EXPECT_EQ(o.p.general(3, 0, a), 0x0008) << "station address while open";
    put({0x01, 0x00, 0x5E, 0, 0, 1});
    EXPECT_EQ(o.p.general(8, 0, a), 0x0000);
    EXPECT_EQ(o.p.general(8, 0, a), 0x0007) << "already listed";
    put({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(o.p.general(8, 0, a), 0x0007) << "broadcast";
    for (uint8_t i = 2; i <= 8; ++i) {
        put({0x01, 0x00, 0x5E, 0, 0, i});
        EXPECT_EQ(o.p.general(8, 0, a), 0x0000);
    }
    put({0x01, 0x00, 0x5E, 0, 0, 9});
    EXPECT_EQ(o.p.general(8, 0, a), 0x0008) << "a ninth address";
    EXPECT_EQ(o.p.general(9, 0, a), 0x0007) << "deleting one not listed";
    put({0x01, 0x00, 0x5E, 0, 0, 1});
    EXPECT_EQ(o.p.general(9, 0, a), 0x0000);
    uint32_t list = FarPtr::from_packed(o.q.f.pc->peek32(o.p.specific_chars().linear() + 0x38)).linear();
    EXPECT_EQ(o.q.f.pc->peek16(list + 2), 7);
    EXPECT_EQ(o.q.f.pc->peek8(list + 4 + 5), 8) << "the last entry moved into the deleted one's place";
    EXPECT_EQ(o.p.general(7, 8), 0x0007);
    EXPECT_EQ(o.p.general(7, 7), 0x0000);
    EXPECT_EQ(o.p.general(7, 0), 0x0000);
    EXPECT_EQ(o.p.general(14, 32), 0x0000);
    EXPECT_EQ(o.p.general(14, 300), 0x0007);
    EXPECT_EQ(o.p.general(14, 128), 0x0000);
    EXPECT_EQ(o.p.general(11), 0x0000);
    EXPECT_EQ(o.p.general(10), 0x0000);
    uint32_t status = o.p.specific_status().linear();
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x14), 0u);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x44), 0u);
    EXPECT_EQ(o.p.general(5), 0x0000);
    EXPECT_EQ(o.p.general(5), 0x0008) << "closing twice";
}

}  // namespace
}  // namespace qiv::test
