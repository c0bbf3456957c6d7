// Initialisation, stop, media selection and the restarts, judged by what reached the controller
// and its PHY.
#include "tests/engine/engine_rig.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;
using namespace qiv::regs;

// One expected access: a write of `value`, or a read (value not looked at).
struct Step {
    // True for a write (out to the port), false for a read, matching PortAccess::out.
    bool out;
    uint16_t offset;
    // Left at zero for reads; the comparison loop below looks at it only when out is set.
    uint32_t value = 0;
};

// Records every access to the adapter's I/O window while hw_init runs and matches it step by step
// against a fixed list in which each write is followed at once by a read of the same register.
TEST(HwInit, WritesTheRegistersInOrderEachReadBack) {
    // Built from the simulator's default bench; the expected values assume an adapter at 0xE800
    // with station address 00:11:22:33:44:55.
    Rig r{std::string(sim::default_bench_text())};
    // The adapter entry used below is only read after start-up has returned 0.
    ASSERT_EQ(r.start(), 0);
    ADAPTER& a = r.e.adapters[0];
    std::vector<PortAccess> seen;
    {
        // The trace lives in its own block so its destructor detaches the trace sink before the
        // checks; r.reg reads the controller host side and would not show in it anyway.
        RegisterTrace trace(*r.pc, 0xE800);
        hw_init(r.e, a);
        // Copied out while the trace exists, because the records belong to its TraceLog member.
        seen = trace.accesses();
    }
    // w builds an expected write and rd an expected read whose value is ignored.
    auto w = [](uint16_t off, uint32_t v) { return Step{true, off, v}; };
    auto rd = [](uint16_t off) { return Step{false, off}; };
    const std::vector<Step> want = {
        w(CHIPCTL, 0x00008000), rd(CHIPCTL), w(CHIPCTL, 0), rd(CHIPCTL),
        w(INTMASK, 0), rd(INTMASK),
        w(TXCTL, 0x00001C00), rd(TXCTL),
        w(TXDESC, a.tx_ring_phys), rd(TXDESC),
        w(REG08, 0), rd(REG08),
        w(RXCTL, 0x00101C00), rd(RXCTL),
        w(RXDESC, a.rx_ring_phys), rd(RXDESC),
        w(REG18, 0), rd(REG18),
        w(INTSTS, 0xFFFFFFFF), rd(INTSTS),
        w(CHIPCTL, 0), rd(CHIPCTL),
        w(PMCTL, 0xFFFF0000), rd(PMCTL),
        w(STACTL, 0), rd(STACTL),
        w(MIICTL, 0), rd(MIICTL),
        w(TXMACCTL, 0x00000060), rd(TXMACCTL),
        w(REG54, 0x0000000F), rd(REG54),
        w(RGDELAY, 0), rd(RGDELAY),
        w(REG5C, 0), rd(REG5C),
        w(RXMACCTL, 0x00000F10), rd(RXMACCTL),
        // Station address 00-11-22-33-44-55: ORed into RXMACCTL, then STADDR.
        rd(RXMACCTL), w(RXMACCTL, 0x11000F10), rd(RXMACCTL),
        w(STADDR, 0x55443322), rd(STADDR),
        w(HASH0, 0), rd(HASH0),
        w(HASH1, 0), rd(HASH1),
        w(WUFCTL, 0), rd(WUFCTL),
        w(WUFDATA, 0), rd(WUFDATA),
        w(REG78, 0), rd(REG78),
        w(REG7C, 0), rd(REG7C),
    };
    // Checked as a fatal assertion first so the indexed loop below never runs past the end of
    // either vector.
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Puts the step index into any failure message, so a mismatch points to its place in the
        // sequence.
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].out, want[i].out) << seen[i];
        EXPECT_EQ(seen[i].offset, want[i].offset) << seen[i];
        // Only writes carry a value the engine chose; what a read returns is the controller's
        // business and is not compared.
        if (want[i].out) {
            EXPECT_EQ(seen[i].value, want[i].value) << seen[i];
        }
    }
    // Descriptors are 16 bytes each, so the ring's physical base must be a multiple of 16.
    EXPECT_EQ(a.tx_ring_phys % 16, 0u);
    // Of address 00:11:22:33:44:55, bytes 0 and 1 land in the upper half of RXMACCTL as 0x1100 on
    // top of the 0x0F10 written before, and bytes 2 to 5 go little-endian into STADDR as
    // 0x55443322.
    EXPECT_EQ(r.reg(RXMACCTL), 0x11000F10u);
    EXPECT_EQ(r.reg(STADDR), 0x55443322u);

    // The rings as the controller will read them.
    for (unsigned i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        uint32_t end = i == 15 ? RING_END : 0;
        // Each descriptor sits 16 bytes after the one before, added to the far pointer's 16-bit
        // offset.
        FarPtr t = a.tx_ring + uint16_t(16 * i), x = a.rx_ring + uint16_t(16 * i);
        // Word 1 of a transmit descriptor starts with OWN clear, so the controller has nothing to
        // send yet.
        EXPECT_EQ(platform::peek32(r.pf, t + 4), 0u);  // OWN clear
        // Buffers sit 1552 bytes apart in the transmit region; descriptor 3, for example, points
        // 4656 bytes past its start.
        EXPECT_EQ(platform::peek32(r.pf, t + 8), a.tx_region_phys[0] + 1552 * i);
        EXPECT_EQ(platform::peek32(r.pf, t + 12), end);
        // Word 0 of a receive descriptor, its status, starts at zero.
        EXPECT_EQ(platform::peek32(r.pf, x + 0), 0u);
        // Every receive descriptor starts owned by the controller, ready to take a frame.
        EXPECT_EQ(platform::peek32(r.pf, x + 4), OWN);
        EXPECT_EQ(platform::peek32(r.pf, x + 8), a.rx_region_phys[0] + 1552 * i);
        // Word 3 holds the buffer size 1552, with RING_END ORed in on the last descriptor.
        EXPECT_EQ(platform::peek32(r.pf, x + 12), end | 1552u);
    }
}

// Checks that hw_stop clears bit 0 of both TXCTL and RXCTL and leaves interrupts masked.
TEST(HwStop, StopsBothDirections) {
    Rig r;
    ASSERT_EQ(r.start(), 0);
    // Starting the internal loopback first sets bit 0 in both registers, so the stop has something
    // to clear.
    start_internal_loopback(r.e, r.e.adapters[0], 1000);
    ASSERT_EQ(r.reg(TXCTL) & 1, 1u);
    ASSERT_EQ(r.reg(RXCTL) & 1, 1u);
    hw_stop(r.e, r.e.adapters[0]);
    EXPECT_EQ(r.reg(TXCTL) & 1, 0u);
    EXPECT_EQ(r.reg(RXCTL) & 1, 0u);
    // Only bit 15 and the bits above it are checked; the low fifteen bits of CHIPCTL may hold
    // anything.
    EXPECT_EQ(r.reg(CHIPCTL) & 0xFFFF8000u, 0u);
    EXPECT_EQ(r.reg(INTMASK), 0u);
}

// Each forced mode code sets the engine's speed and duplex, a three-bit field in STACTL, the
// half-duplex bit in TXMACCTL and the PHY's control and advertisement registers, after which
// frames still go through.
TEST(Media, ForcedModesThroughTheLoopbackPlug) {
    struct Case {
        uint32_t mode;
        uint16_t speed;
        uint8_t duplex;
        uint32_t field;  // STACTL bits 12..10
        bool half;
        uint16_t control;  // PHY control as written (before the PHY's own self-clearing bits)
        uint16_t advertise;
    } cases[] = {
        {8, 10, 3, 0x0400, true, 0x0000, 0x0021},
        {16, 10, 4, 0x1400, false, 0x0100, 0x0061},
        {32, 100, 3, 0x0800, true, 0x2000, 0x0081},
        {64, 100, 4, 0x1800, false, 0x2100, 0x0181},
    };
    // A fresh Rig for each case, so no state left by one mode can make the next one pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig r;
        ASSERT_EQ(r.start(), 0);
        ADAPTER& a = r.e.adapters[0];
        restart_with_media(r.e, a, c.mode);
        EXPECT_EQ(a.speed, c.speed);
        EXPECT_EQ(a.duplex, c.duplex);
        uint32_t stactl = r.reg(STACTL);
        // The field reads 1, 2 or 3 in bits 11..10 for 10, 100 or 1000 Mb/s, with bit 12 set for
        // full duplex: 100 full gives 0x1800, 10 half gives 0x0400.
        EXPECT_EQ(stactl & 0x1C00, c.field);
        // Every STACTL bit outside the field holds the same value in all four modes.
        EXPECT_EQ(stactl & 0xFFFFE3FF, 0x04000000u);
        // TXMACCTL bit 2 is set for the half-duplex modes and clear for the full-duplex ones.
        EXPECT_EQ((r.reg(TXMACCTL) & 4) != 0, c.half);
        // The engine talks to the PHY at MII address 1.
        sim::QivPhy* phy = r.mac().phy_at(1);
        EXPECT_EQ(phy->mdio_read(4), c.advertise);
        // The mask keeps the MII speed bits 13 and 6, the duplex bit 8 and the auto-negotiation
        // enable bit 12, which stays clear in every forced mode.
        EXPECT_EQ(phy->mdio_read(0) & 0x3140, c.control);
        // Bits 10..6 of MIICTL carry the PHY address, here 1.
        EXPECT_EQ(r.reg(MIICTL) & 0x7C0, 1u << 6);  // the PHY address ORed in
        // The adapter carries frames at that media.
        uint16_t step = 0;
        // d, l and t collect the data, lost and transmit error counts of loopback_step.
        uint32_t d = 0, l = 0, t = 0;
        // Twenty steps send frames of twenty different sizes.
        for (int i = 0; i < 20; ++i) loopback_step(r.e, a, step, d, l, t);
        EXPECT_EQ(d + l + t, 0u);
    }
}

// Mode 4096 forces gigabit; the test collects every MDIO write command issued on the way and
// compares the whole list.
TEST(Media, GigabitForcedModeWritesTheVendorSequence) {
    Rig r;
    ASSERT_EQ(r.start(), 0);
    ADAPTER& a = r.e.adapters[0];
    std::vector<uint32_t> mii_writes;
    {
        RegisterTrace trace(*r.pc, 0xE800);
        // set_media reports 0 when the link comes up.
        EXPECT_EQ(set_media(r.e, a, 4096), 0);
        // Only MIICTL words with both the write-operation and busy bits set are commands that
        // start a PHY write; polls of the busy bit and reads are left out.
        for (const PortAccess& p : trace.accesses())
            if (p.out && p.offset == MIICTL && (p.value & (mii_op_write | mii_busy)) == (mii_op_write | mii_busy))
                mii_writes.push_back(p.value);
    }
    // All seven writes go to the PHY at address 1, starting with the reset.
    const std::vector<uint32_t> want = {
        mii_write_cmd(1, 0x00, 0x8000),  // PHY reset
        mii_write_cmd(1, 0x13, 0x0400), mii_write_cmd(1, 0x00, 0x0140), mii_write_cmd(1, 0x0E, 0x0210),
        mii_write_cmd(1, 0x0C, 0x0200), mii_write_cmd(1, 0x17, 0x0108), mii_write_cmd(1, 0x17, 0x0138),
    };
    EXPECT_EQ(mii_writes, want);
    // Duplex 4 is full duplex here, as in the forced-mode table above.
    EXPECT_EQ(a.speed, 1000);
    EXPECT_EQ(a.duplex, 4);
    // Gigabit adds bits 25..24 to the speed and duplex field, which reads 0x1C00 for 1000 full.
    EXPECT_EQ(r.reg(STACTL) & 0x03001C00, 0x03001C00u);
}

// With no cable the link never comes up: set_media polls the PHY status 1000 times, then gives up
// and clears speed and duplex.
TEST(Media, ForcedModeWithoutCableGivesUpAfterAThousandStatusReads) {
    Rig r(std::string(one_qivb) + "medium = \"unplugged\"\n");
    ASSERT_EQ(r.start(), 0);
    ADAPTER& a = r.e.adapters[0];
    // Non-zero values before the call show that the failure path zeroes them.
    a.speed = 100;
    a.duplex = 4;
    sim::Nanos t0 = r.pc->now();
    unsigned status_reads = 0;
    {
        RegisterTrace trace(*r.pc, 0xE800);
        // Result 3 is what set_media gives when the link stays down.
        EXPECT_EQ(set_media(r.e, a, 64), 3);
        // Counts MIICTL writes that are read commands for register 1 of the PHY at address 1, the
        // MII status register; the bool adds 0 or 1.
        for (const PortAccess& p : trace.accesses()) status_reads += p.out && p.offset == MIICTL && p.value == mii_read_cmd(1, 1);
    }
    // The wait is 1000 status reads 1 ms apart, after the PHY reset's 200 ms: about one second.
    EXPECT_EQ(status_reads, 1000u);
    sim::Nanos took = r.pc->now() - t0;
    // The lower bound is 200 ms plus 1000 times 1 ms; the upper bound leaves up to 100 ms for the
    // MDIO traffic and the rest of the restart.
    EXPECT_GE(took, 1200 * sim::ms);
    EXPECT_LE(took, 1300 * sim::ms);
    // Speed and duplex are zeroed when the link never comes up.
    EXPECT_EQ(a.speed, 0);
    EXPECT_EQ(a.duplex, 0);
}

// Mode 1 asks for auto-negotiation; a partner offering 10 and 100 Mb/s in both duplexes resolves
// to the best common mode, 100 full.
TEST(Media, AutoNegotiationOnAQivAAgainstA100FullPartner) {
    Rig r(R"(
name = "partner"
[[adapter]]
model = "QivA"
medium = "partner"
partner = { abilities = ["10half", "10full", "100half", "100full"] }
)");
    ASSERT_EQ(r.start(), 0);
    ADAPTER& a = r.e.adapters[0];
    restart_with_media(r.e, a, 1);
    EXPECT_EQ(a.speed, 100);
    EXPECT_EQ(a.duplex, 4);
    // 0x1800 is speed code 2 (100 Mb/s) with the full-duplex bit 12.
    EXPECT_EQ(r.reg(STACTL) & 0x1C00, 0x1800u);
}

// A QivB resolves to gigabit when the partner offers it; a QivA ends at the best mode below
// gigabit that both ends share.
TEST(Media, AutoNegotiationResolvesGigabitOnlyWhenBothEndsCan) {
    struct Case {
        const char* model;
        const char* abilities;
        uint16_t speed;
        uint8_t duplex;
        uint32_t field;
    } cases[] = {
        {"QivB", "\"1000full\", \"100full\"", 1000, 4, 0x03001C00},
        {"QivB", "\"1000half\", \"100full\"", 1000, 3, 0x03000C00},
        {"QivB", "\"100half\", \"10full\"", 100, 3, 0x0800},
        {"QivB", "\"10half\"", 10, 3, 0x0400},
        {"QivA", "\"1000full\", \"10full\"", 10, 4, 0x1400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.abilities);
        // The bench text is assembled per case, with the model and the partner's ability list
        // spliced in.
        Rig r(std::string("name = \"an\"\n[[adapter]]\nmodel = \"") + c.model +
              "\"\nmedium = \"partner\"\npartner = { abilities = [" + c.abilities + "] }\n");
        ASSERT_EQ(r.start(), 0);
        ADAPTER& a = r.e.adapters[0];
        EXPECT_EQ(set_media(r.e, a, 1), 0);
        EXPECT_EQ(a.speed, c.speed);
        EXPECT_EQ(a.duplex, c.duplex);
        // Bits 25..24 appear only on the gigabit rows: 1000 half gives 0x03000C00, speed code 3
        // without bit 12.
        EXPECT_EQ(r.reg(STACTL) & 0x03001C00, c.field);
    }
}

// A revision 1 QivB starts with rgmii set, but when its PHY is the 0x0000/0x8201 part the first
// restart turns rgmii off and never touches the delay register.
TEST(Media, ARevisionOneQivBWithThe8201PhyRunsWithoutRgmiiAfterItsFirstRestart) {
    Rig r(R"(
name = "rev1"
[[adapter]]
model = "QivB"
revision = 1
[[adapter.phy]]
id = "0x0000/0x8201"
)");
    ASSERT_EQ(r.start(), 0);
    EXPECT_EQ(r.e.rgmii, 1);  // set by the start-up for a revision 1 QivB
    ADAPTER& a = r.e.adapters[0];
    std::vector<PortAccess> seen;
    {
        RegisterTrace trace(*r.pc, 0xE800);
        // Mode 64 forces 100 full.
        restart_with_media(r.e, a, 64);
        seen = trace.accesses();
    }
    // The restart cleared the flag set at start-up.
    EXPECT_EQ(r.e.rgmii, 0);
    // Neither bits 25..24 nor bit 15 of STACTL is left set.
    EXPECT_EQ(r.reg(STACTL) & 0x03008000, 0u);
    // Not a single write to RGDELAY happens during the restart.
    for (const PortAccess& p : seen) EXPECT_FALSE(p.out && p.offset == RGDELAY) << p;
    EXPECT_EQ(a.speed, 100);
}

// With rgmii on, a restart sets bit 15 and bits 25..24 in STACTL, pulses bit 0 of RGDELAY, and
// ends with two timing writes to the PHY that depend on its identity.
TEST(Media, RgmiiRestartAddsTheModeBitsThePulseAndThePhyTiming) {
    struct Case {
        const char* id;
        uint8_t reg_a, reg_b;
        uint16_t value_a, value_b;
    } cases[] = {
        {"0x0141/0x0CC2", 0x1B, 0x14, 0x808B, 0x0CE1},
        {"0x0020/0x60C1", 0x18, 0x1C, 0xF1C7, 0x8C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Rig r(std::string("name = \"rgmii\"\n[[adapter]]\nmodel = \"QivB\"\nrgmii = true\n[[adapter.phy]]\nid = \"") +
              c.id + "\"\n");
        ASSERT_EQ(r.start(), 0);
        // The bench's rgmii = true sets the engine flag at start-up.
        ASSERT_EQ(r.e.rgmii, 1);
        ADAPTER& a = r.e.adapters[0];
        std::vector<PortAccess> seen;
        {
            RegisterTrace trace(*r.pc, 0xE800);
            restart_with_media(r.e, a, 64);
            seen = trace.accesses();
        }
        // For mode 64 the expected 0x03009800 is bits 25..24, bit 15 and the 100 full field
        // 0x1800.
        EXPECT_EQ(r.reg(STACTL) & 0x03009C00, 0x03009800u);
        std::vector<uint32_t> rgdelay, mii_writes;
        for (const PortAccess& p : seen) {
            if (p.out && p.offset == RGDELAY) rgdelay.push_back(p.value);
            if (p.out && p.offset == MIICTL && (p.value & mii_op_write)) mii_writes.push_back(p.value);
        }
        // RGDELAY is written twice, first with bit 0 set and then with it clear.
        EXPECT_EQ(rgdelay, (std::vector<uint32_t>{0x441, 0x440}));
        // At least two writes are needed for the two indices below to be valid.
        ASSERT_GE(mii_writes.size(), 2u);
        // The last two PHY writes of the restart are that PHY's own register and value pairs, in
        // the order given by the case.
        EXPECT_EQ(mii_writes[mii_writes.size() - 2], mii_write_cmd(1, c.reg_a, c.value_a));
        EXPECT_EQ(mii_writes.back(), mii_write_cmd(1, c.reg_b, c.value_b));
    }
}

TEST(InternalLoopback, StactlBySpeedAndFramesComeBack) {
    struct Case {
        const char* id;
        unsigned speed;
        uint32_t stactl;
    } cases[] = {
        {"0x001C/0xC912", 10, 0x84001400},
        {"0x001C/0xC912", 100, 0x8F001800},  // every PHY but the 004D family adds 0x0F000000
        {"0x004D/0xD012", 100, 0x84001800},
        {"0x001C/0xC912", 1000, 0x8F001C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.speed));
        // The unplugged medium shows that the frames come back inside the adapter rather than over
        // a cable.
        Rig r(std::string("name = \"il\"\n[[adapter]]\nmodel = \"QivB\"\nmedium = \"unplugged\"\n[[adapter.phy]]\nid = \"") +
              c.id + "\"\n");
        ASSERT_EQ(r.start(), 0);
        ADAPTER& a = r.e.adapters[0];
        // An odd value that no speed setting produces, so any write to it would show.
        a.speed = 7;
        start_internal_loopback(r.e, a, c.speed);
        // The whole register is compared: bit 31 and bit 26 are set in every row, with the speed
        // field for full duplex at that speed.
        EXPECT_EQ(r.reg(STACTL), c.stactl);
        EXPECT_EQ(a.speed, 7);  // left alone
        uint16_t step = 0;
        uint32_t d = 0, l = 0, t = 0;
        for (int i = 0; i < 20; ++i) loopback_step(r.e, a, step, d, l, t);
        EXPECT_EQ(d + l + t, 0u);
    }
}

}  // namespace
}  // namespace qiv::test

namespace qiv::test {
namespace {

// The writes to a PHY's control, advertisement and 1000BASE-T control registers (0, 4, 9) from
// the log's start: (register, value).
std::vector<std::pair<unsigned, uint16_t>> control_writes(const TraceLog& log) {
    // Collects (register, value) pairs from the MIICTL writes in the log, in order.
    std::vector<std::pair<unsigned, uint16_t>> out;
    // 0xE844 is the port of MIICTL for an adapter at 0xE800.
    for (auto [port, v] : log.writes(0xE844, 0xE844)) {
        // The PHY register number sits in bits 15..11 of the command word; bits 10..6 hold the PHY
        // address, which is not checked.
        unsigned reg = (v >> 11) & 31;
        // Only words with both bits 4 and 5 set count, and of those only registers 0, 4 and 9; the
        // written value is the upper 16 bits.
        if ((v & 0x30) == 0x30 && (reg == 0 || reg == 4 || reg == 9)) out.emplace_back(reg, uint16_t(v >> 16));
    }
    return out;
}

// What each family of PHY gets of its own from the engine: the 0141 part resets with negotiation
// left on and forces with the reset bit; the 004D part is reset when found, forces twice,
// negotiates with its own advertisement and loops back at 100 Mb/s by itself.
TEST(Media, EachPhyFamilysOwnControlWrites) {
    using W = std::vector<std::pair<unsigned, uint16_t>>;
    // The four forced modes: the advertisement, the control word (ORed with 0x8000 on the 0141
    // part), and the control word the 004D part gets after it.
    struct Forced {
        uint32_t mode;
        // advertise and control are the words written to registers 4 and 0; control_004d is the
        // extra register 0 word the 004D part gets afterwards.
        uint16_t advertise, control, control_004d;
    };
    // Modes 8, 16, 32 and 64 are 10 half, 10 full, 100 half and 100 full, with the same words as
    // in the forced-mode test.
    const Forced forced[] = {
        {8, 0x0021, 0x0000, 0x8000}, {16, 0x0061, 0x0100, 0x8100}, {32, 0x0081, 0x2000, 0xA000}, {64, 0x0181, 0x2100, 0xA100}};
    struct Case {
        const char* id;
        uint16_t reset, base;  // the reset's control word, and what forced control words are ORed with
        bool rewrite;          // the 004D part's control word after the forced one
        W autoneg, loop_100;
        // Whether start-up resets the PHY once after finding it.
        bool reset_when_found;
    } cases[] = {
        {"0x001C/0xC912", 0x8000, 0x0000, false, {{0, 0x8000}}, {}, false},
        {"0x0141/0x0CC1", 0x9000, 0x8000, false, {{0, 0x9000}}, {}, false},
        {"0x004D/0xD012", 0x8000, 0x0000, true, {{0, 0x8000}, {4, 0x0DE0}, {9, 0x0200}, {0, 0x9000}}, {{0, 0xA100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Each case puts a PHY of one family at address 1 behind a loopback medium.
        Rig r(std::string("name = \"families\"\n[[adapter]]\nmodel = \"QivB\"\nio_base = 0xE800\nmedium = \"loopback\"\n"
                          "[[adapter.phy]]\nid = \"") +
              c.id + "\"\naddress = 1\n");
        // Attached before start-up so the writes made while the PHY is found are in the log too.
        TraceLog log(TraceLog::port_write);
        log.attach(*r.pc);
        ASSERT_EQ(r.start(), 0);
        // A reset written during start-up shows as a register 0 write of 0x8000; exactly one is
        // expected for the 004D part and none for the others.
        W found = control_writes(log);
        EXPECT_EQ(std::count(found.begin(), found.end(), std::pair<unsigned, uint16_t>{0, 0x8000}),
                  c.reset_when_found ? 1 : 0)
            << "reset after the scan";
        ADAPTER& a = r.e.adapters[0];
        for (const Forced& f : forced) {
            // Cleared before each restart so each list holds only that restart's writes.
            log.clear();
            restart_with_media(r.e, a, f.mode);
            // For the 0141 part at mode 64, for example, the control word is 0x8000 | 0x2100 =
            // 0xA100.
            W want = {{0, c.reset}, {4, f.advertise}, {0, uint16_t(c.base | f.control)}};
            if (c.rewrite) want.emplace_back(0, f.control_004d);
            EXPECT_EQ(control_writes(log), want) << "forced mode " << f.mode;
        }
        log.clear();
        // Mode 1 negotiates; only the 004D part writes more than the reset.
        restart_with_media(r.e, a, 1);
        EXPECT_EQ(control_writes(log), c.autoneg) << "negotiating";
        log.clear();
        // Only the 004D part writes a control word when looping back at 100 Mb/s; the others get
        // none.
        start_internal_loopback(r.e, a, 100);
        EXPECT_EQ(control_writes(log), c.loop_100) << "internal loopback at 100 Mb/s";
    }
}

}  // namespace
}  // namespace qiv::test
