// QIVA.DOS and the controller: the register writes of initialisation per revision, media
// configuration at bind against the link partner, the hash filter, and the link check that
// brings up a link plugged in later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "engine/regs/regs.h"
#include "sim/cpu/cpu.h"
#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/medium.h"
#include "tests/qiva/qiva_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::test {
namespace {

// Assembles a little-endian 16-bit value from the bytes at `at` and `at + 1`, so both must lie
// inside `b`. For example, bytes 0xE8, 0x03 give 1000, which is how the speed field of the
// information block is read at 0x4A.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The adapter lines follow `irq`, so they belong to the `[[adapter]]` table. `tail` comes after
// them and can open tables of its own, such as `[adapter.faults]`.
std::string bench_with(const std::string& adapter_lines, const std::string& tail = "") {
    return "name = \"m\"\n[[adapter]]\nio_base = 0xE800\nirq = 11\n" + adapter_lines + "\n" + tail;
}

// Every 32-bit write to the controller's registers and to the configuration address, in order:
// (offset, value), the configuration address as (0xCF8, value).
struct Writes {
    // The log keeps only port writes, so reads made during load never reach `list()`.
    TraceLog log{TraceLog::port_write};
    void attach(sim::Pc& pc) { log.attach(pc); }
    // Keeps write order. Writes inside the 128-byte window 0xE800..0xE87F become offsets, so
    // 0xE84C becomes 0x4C. The configuration address stays as the absolute port 0xCF8, which no
    // offset below 0x80 can equal. Any other port is dropped.
    std::vector<std::pair<uint16_t, uint32_t>> list() const {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (auto [port, value] : log.writes())
            if (port >= 0xE800 && port < 0xE880)
                out.emplace_back(uint16_t(port - 0xE800), value);
            else if (port == 0xCF8)
                out.emplace_back(port, value);
        return out;
    }
    // Rebuilds the whole list on each call and keeps every value written to one offset, in order.
    // Passing 0xCF8 returns the configuration-address writes instead.
    std::vector<uint32_t> to(uint16_t reg) const {
        std::vector<uint32_t> v;
        for (auto& [r, value] : list())
            if (r == reg) v.push_back(value);
        return v;
    }
};

// `Contains` only checks that a value was written at some point during load, not that it was the
// last value written to that register.
TEST(QivaBringUp, LoadTimeRegisterWritesPerRevision) {
    struct Case {
        int revision;
        uint32_t rxctl, rxmacctl, reg48, reg7c;
    } cases[] = {
        {0, 0x001E1C00, 0x00000E50, 0, 0},
        {1, 0x001E1C00, 0x00000E50, 0x80000000, 0},
        {2, 0x081E1C00, 0x00002ED0, 0, 0xCF},
    };
    using ::testing::Contains;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        // Each revision gets a freshly built PC, so writes from one case never appear in the next.
        QivaPc q(bench_with("model = \"QivB\"\nrevision = " + std::to_string(c.revision)), qiva_section());
        Writes w;
        // The log must be attached before `boot()`, or the load's writes are lost.
        w.attach(*q.f.pc);
        q.boot();
        // Exactly one resident driver means it loaded. On failure, the boot output is printed to
        // explain why.
        ASSERT_EQ(q.drivers().size(), 1u) << q.f.out;
        EXPECT_THAT(w.to(regs::RXCTL), Contains(c.rxctl));
        EXPECT_THAT(w.to(regs::RXMACCTL), Contains(c.rxmacctl));
        EXPECT_THAT(w.to(regs::REG48), Contains(c.reg48));
        EXPECT_THAT(w.to(regs::REG7C), Contains(c.reg7c));
        EXPECT_THAT(w.to(regs::TXMACCTL), Contains(0x60u));
        EXPECT_THAT(w.to(regs::STACTL), Contains(0x1u));
        EXPECT_EQ(w.to(regs::INTMASK), std::vector<uint32_t>{0}) << "interrupts stay off until bind";
        // The revision-1 write goes to the adapter's own configuration register 0xFC.
        auto list = w.list();
        // Counts exact (0xCF8, value) pairs. Revisions 0 and 2 must never write this configuration
        // address, and revision 1 must write it exactly once.
        EXPECT_EQ(std::count(list.begin(), list.end(), std::pair<uint16_t, uint32_t>{0xCF8, 0x800020FC}),
                  c.revision == 1 ? 1 : 0);
        // The station address and its own bit of the hash filter.
        EXPECT_THAT(w.to(regs::STADDR), Contains(0x55443322u));
    }
}

TEST(QivaBringUp, TheStationAddressSetsItsOwnHashBitOnly) {
    // An address whose hash index is 40: HASH1 gets bit 8, HASH0 is left alone.
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x00};
    // Each round checks the hash before assigning, so the loop stops with `mac[5]` holding the
    // value that matched. If no value matches, the assert on the next line fails.
    for (int b = 0; b < 256 && regs::hash_index(mac) != 40; ++b) mac[5] = uint8_t(b);
    ASSERT_EQ(regs::hash_index(mac), 40u);
    char text[32];
    // `%02X` writes `mac[5]` as the two hex digits that complete the bench's station address.
    std::snprintf(text, sizeof text, "00:11:22:33:44:%02X", mac[5]);
    QivaPc q(bench_with("model = \"QivB\"\nstation_address = \"" + std::string(text) + "\""), qiva_section());
    Writes w;
    w.attach(*q.f.pc);
    q.boot();
    ASSERT_EQ(q.drivers().size(), 1u) << q.f.out;
    // Index 40 lies in HASH1 because it is at least 32, and its bit is 40 & 31 = 8, giving 0x100.
    // Only the last write counts, because initialisation clears HASH1 first.
    EXPECT_EQ(w.to(regs::HASH1).back(), 0x00000100u);
    EXPECT_EQ(w.to(regs::HASH0), std::vector<uint32_t>{0}) << "only initialisation's clear";
}

// Boots the driver on construction and creates the protocol harness. The `lines` argument goes
// into the driver's configuration section, for example a MEDIATYPE keyword.
struct Bound {
    QivaPc q;
    std::unique_ptr<sim::ndis::ProtocolHarness> p;
    std::vector<uint8_t> info;
    // `q` is declared before `p`, so it is built first. The body can then boot it and hand its
    // harness to `p`.
    Bound(const std::string& bench, const std::string& lines = "") : q(bench, qiva_section(lines)) {
        q.boot();
        p = q.harness();
    }
    // Every test that uses `Bound` is also checked at teardown for protocol mistakes the harness
    // recorded.
    ~Bound() { EXPECT_THAT(p->mistakes(), testing::IsEmpty()); }
    // Takes a snapshot of the information block right after bind. Later readings need a fresh
    // `info_block` call.
    uint16_t bind() {
        EXPECT_NE(q.protman()->find_module("QIVA_NIF"), nullptr) << q.f.out;
        uint16_t s = p->bind("QIVA_NIF");
        info = q.info_block(q.drivers()[0]);
        return s;
    }
    // Reads the packed far pointer stored at offset 0x28 of the MAC characteristics table.
    FarPtr specific_chars() const {
        return FarPtr::from_packed(q.f.pc->peek32(p->mac_characteristics().linear() + 0x28));
    }
};

// Each case is a bench adapter plus optional driver keywords, compared with the link the driver
// reports and with the speed and duplex bits of STACTL.
TEST(QivaBringUp, BindConfiguresTheMediaAgainstThePartner) {
    struct Case {
        const char* adapter;
        const char* lines;
        uint16_t speed;
        uint8_t duplex;
        uint32_t stactl_mode;  // STACTL & 0x03001C00
    } cases[] = {
        {"model = \"QivB\"\nmedium = \"partner\"\nsubsystem = 0x0001", "", 1000, 4, 0x03001C00},
        {"model = \"QivB\"\nmedium = \"partner\"\nsubsystem = 0x0001", "MEDIATYPE = GIGABIT\r\n", 1000, 4,
         0x03001C00},
        // revision 0 with subsystem 0x0191 runs gigabit with bits 25..24 at 10
        {"model = \"QivB\"\nmedium = \"partner\"", "", 1000, 4, 0x02001C00},
        {"model = \"QivA\"\nmedium = \"partner\"", "", 100, 4, 0x00001800},
        {"model = \"QivA\"\nmedium = \"partner\"\n[adapter.partner]\nabilities = [\"100full\", \"10full\"]", "",
         100, 4, 0x00001800},
        {"model = \"QivB\"\nmedium = \"partner\"\n[adapter.partner]\nabilities = [\"10half\", \"10full\"]", "", 10,
         4, 0x00001400},
        {"model = \"QivB\"\nmedium = \"partner\"", "MEDIATYPE = FASTFULL\r\n", 100, 4, 0x00001800},
        {"model = \"QivB\"\nmedium = \"partner\"", "MEDIATYPE = UTP\r\n", 10, 3, 0x00000400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " " + c.lines);
        Bound b(bench_with(c.adapter), c.lines);
        ASSERT_EQ(b.bind(), 0);
        // Offset 0x7E of the information block is 1 when the link is up. Offset 0x4A holds the
        // speed in Mb/s and 0x48 the duplex code.
        EXPECT_EQ(b.info[0x7E], 1) << "link up";
        EXPECT_EQ(le16(b.info, 0x4A), c.speed);
        EXPECT_EQ(b.info[0x48], c.duplex);
        // Reads the live register after bind. The mask keeps bits 25..24 and 12..10, so 0x03001C00
        // and 0x02001C00 differ only in bit 24.
        EXPECT_EQ(b.q.f.pc->in32(0xE800 + regs::STACTL) & 0x03001C00u, c.stactl_mode);
        // The link speed in the service-specific characteristics, in bits per second.
        EXPECT_EQ(b.q.f.pc->peek32(b.specific_chars().linear() + 0x3C), c.speed * 1000000u);
    }
}

// Bit 13 of PHY register 1 is held at 0, so the forced FAST medium is refused. Bind still returns
// 0 while the link stays down.
TEST(QivaBringUp, AForcedMediaThePhyCannotServeLeavesTheLinkDown) {
    // MEDIATYPE=FAST on a PHY whose status register lacks 100 Mb/s half duplex.
    Bound b(bench_with("model = \"QivB\"\nmedium = \"partner\"",
                       "[adapter.faults]\nstuck = [{ space = \"phy\", register = \"1\", bit = 13, value = 0 }]"),
            "MEDIATYPE = FAST\r\n");
    ASSERT_EQ(b.bind(), 0);
    EXPECT_EQ(b.info[0x7E], 0);
}

TEST(QivaBringUp, ASecondBindAndOtherOpcodesFail) {
    Bound b(bench_with("model = \"QivB\"\nmedium = \"partner\""));
    ASSERT_NE(b.q.protman()->find_module("QIVA_NIF"), nullptr);
    // An opcode other than bind, sent before any bind, returns 0xFF and leaves the harness
    // unbound. Only then does the first bind succeed, and a repeated bind returns 0xFF.
    EXPECT_EQ(b.p->system_request("QIVA_NIF", 1), 0xFF);
    EXPECT_FALSE(b.p->bound());
    EXPECT_EQ(b.p->bind("QIVA_NIF"), 0);
    EXPECT_EQ(b.p->bind("QIVA_NIF"), 0xFF);
    // Nor does a second protocol.
    auto other = std::make_unique<sim::ndis::ProtocolHarness>(b.q.f.pc->cpu(), *b.q.protman(),
                                                              sim::ndis::ProtocolHarness::Options{.module_name = "OTHER"});
    // The second harness runs on the same CPU and protocol manager under the module name OTHER. It
    // is refused because QIVA_NIF is already bound.
    EXPECT_EQ(other->bind("QIVA_NIF"), 0xFF);
}

TEST(QivaBringUp, MulticastAddressesProgramTheHashFilter) {
    Bound b(bench_with("model = \"QivB\"\nmedium = \"partner\""));
    ASSERT_EQ(b.bind(), 0);
    ASSERT_EQ(b.p->open(), 0) << "OpenAdapter";
    // Two group addresses whose hash indices are 3 and 35.
    std::map<unsigned, std::array<uint8_t, 6>> by_index;
    // `emplace` keeps the first address found for each hash index. The scan stops once all 64
    // indices are filled or after 4096 candidates.
    for (int i = 0; i < 4096 && by_index.size() < 64; ++i) {
        std::array<uint8_t, 6> a{0x01, 0x00, 0x5E, 0x00, uint8_t(i >> 8), uint8_t(i)};
        by_index.emplace(regs::hash_index(a.data()), a);
    }
    ASSERT_TRUE(by_index.count(3) && by_index.count(35));
    // Index 3 sets bit 3 of HASH0, and index 35 sets bit 35 & 31 = 3 of HASH1. Both registers are
    // therefore expected to read exactly 0x00000008.
    for (unsigned index : {3u, 35u}) EXPECT_EQ(b.p->add_multicast(by_index[index]), 0) << "AddMulticastAddress";
    EXPECT_EQ(b.q.f.pc->in32(0xE800 + regs::HASH0), 0x00000008u);
    EXPECT_EQ(b.q.f.pc->in32(0xE800 + regs::HASH1), 0x00000008u);
}

// Bind runs with no cable attached, so the link comes up only when the periodic check finds a
// partner attached afterwards.
TEST(QivaBringUp, ACablePluggedInAfterBindBringsTheLinkUpThroughTheLinkCheck) {
    Bound b(bench_with("model = \"QivB\"\nsubsystem = 0x0001\nmedium = \"unplugged\""));
    ASSERT_EQ(b.bind(), 0);
    EXPECT_EQ(b.info[0x7E], 0);
    sim::QivPartnerConfig partner;
    // A partner with the default configuration is attached to the controller's port after bind.
    sim::qiv_controller(*b.q.f.pc, 0)->port().attach(std::make_shared<sim::LinkPartner>(partner));
    // Twenty simulated seconds leave room for the periodic link check to run and negotiate.
    b.q.f.pc->advance_to(b.q.f.pc->now() + 20 * sim::sec);
    // `b.info` still holds the snapshot from bind, so the block is read again here.
    auto info = b.q.info_block(b.q.drivers()[0]);
    EXPECT_EQ(info[0x7E], 1);
    EXPECT_EQ(b.q.f.pc->in32(0xE800 + regs::STACTL) & 0x03001C00u, 0x03001C00u);
}

}  // namespace
}  // namespace qiv::test
