// Discovery, opening and the shared start-up.
#include "tests/engine/engine_rig.h"

#include "sim/qiv/south_bridge.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;

// Builds one [[adapter]] table of the bench text; adapter("QivB", 1, 0, "0xE400") gives model, bus
// = 1, device = 0 and io_base = 0xE400 on separate lines, and `extra` is appended verbatim, so it
// can carry more keys for that adapter or following [[adapter.phy]] tables.
std::string adapter(const char* model, int bus, int device, const char* io_base, const std::string& extra = "") {
    return std::string("[[adapter]]\nmodel = \"") + model + "\"\nbus = " + std::to_string(bus) +
           "\ndevice = " + std::to_string(device) + "\nio_base = " + io_base + "\n" + extra;
}

// The bench lists QivB at bus 1 before QivA at bus 0, yet the table is ordered by PCI address, bus
// << 8 | device << 3: bus 0 device 4 gives 0x0020 and comes before bus 1 device 0 at 0x0100.
TEST(Scan, FindsControllersInBusDeviceOrderNotBenchOrder) {
    Rig r("name = \"two\"\n" + adapter("QivB", 1, 0, "0xE400", "irq = 5\nrevision = 2\n") +
          adapter("QivA", 0, 4, "0xE800", "irq = 11\n"));
    ASSERT_EQ(scan_adapters(r.e), 2);
    EXPECT_EQ(r.e.count, 2);
    const AdapterEntry& a = r.e.table[0];
    const AdapterEntry& b = r.e.table[1];
    EXPECT_EQ(a.device, 0x0190);
    EXPECT_EQ(a.vendor, 0x1039);
    EXPECT_EQ(a.pci_address, 0x0020);  // bus 0, device 4
    EXPECT_EQ(a.io_base, 0xE800);
    EXPECT_EQ(a.irq, 11);
    EXPECT_EQ(b.device, 0x0191);
    EXPECT_EQ(b.pci_address, 0x0100);  // bus 1, device 0
    EXPECT_EQ(b.io_base, 0xE400);
    EXPECT_EQ(b.irq, 5);
    EXPECT_EQ(b.revision, 2);

    // Selecting index 1 must copy that entry's I/O base, address, IRQ and revision into `cur`.
    select_adapter(r.e, 1);
    EXPECT_EQ(r.e.cur.io_base, 0xE400);
    EXPECT_EQ(r.e.cur.pci_address, 0x0100);
    EXPECT_EQ(r.e.cur.irq, 5);
    EXPECT_EQ(r.e.cur.revision, 2);
}

// The model "1414:580A" sets the vendor and device IDs directly; each case varies which base
// address registers decode I/O, and when both do, the one at 0x14 is expected to win over 0xD000
// at 0x10.
TEST(Scan, AcceptsTheThirdIdentityAndTakesTheIoBaseFromTheRightRegister) {
    struct Case {
        const char* bars;
        const char* extra;
        uint16_t expected;
    } cases[] = {
        {"0x14", "", 0xE800},                       // only 0x14 is an I/O window
        {"0x10", "", 0xE800},                       // only 0x10 is
        {"both", "io_base_10 = 0xD000\n", 0xE800},  // both: 0x14 is read last and wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bars);
        Rig r("name = \"bars\"\n" +
              adapter("1414:580A", 0, 9, "0xE800", std::string("io_bars = \"") + c.bars + "\"\n" + c.extra));
        ASSERT_EQ(scan_adapters(r.e), 1);
        EXPECT_EQ(r.e.table[0].vendor, 0x1414);
        EXPECT_EQ(r.e.table[0].device, 0x580A);
        EXPECT_EQ(r.e.table[0].io_base, c.expected);
    }
}

// Five adapters at devices 4 to 8, but only four fit: each kept one has PCI address device << 3
// (device 7 gives 0x38) and I/O base 0xE000 + 0x80 * i, and each is opened with one PHY.
TEST(Scan, AFifthControllerIsLeftOutAndNothingIsWrittenPastTheTable) {
    std::string bench = "name = \"five\"\n";
    const char* bases[] = {"0xE000", "0xE080", "0xE100", "0xE180", "0xE200"};
    for (int i = 0; i < 5; ++i) bench += adapter("QivB", 0, 4 + i, bases[i]);
    Rig r(bench);
    EXPECT_EQ(r.start(), 0) << r.out;
    EXPECT_EQ(r.e.count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.e.table[i].pci_address, (4 + i) << 3);
        EXPECT_EQ(r.e.adapters[i].io_base, 0xE000 + 0x80 * i);
        EXPECT_EQ(r.e.adapters[i].phy_count, 1);
    }
}

TEST(Probe, APhyOnlyAtAddressOneIsFoundAndTakenOutOfIsolation) {
    Rig r;
    // Leave the PHY isolated, as a previous program might have.
    sim::QivPhy* phy = r.mac().phy_at(1);
    ASSERT_NE(phy, nullptr);
    phy->mdio_write(0, uint16_t(phy->mdio_read(0) | regs::ctl_isolate));
    ASSERT_EQ(scan_adapters(r.e), 1);
    ASSERT_EQ(adapter_open(r.e, 0), 0) << r.out;
    const ADAPTER& a = r.e.adapters[0];
    EXPECT_EQ(a.phy_count, 1);
    EXPECT_EQ(a.phy[0].address, 1);
    EXPECT_EQ(a.phy[0].id1, 0x001C);
    EXPECT_EQ(a.phy[0].id2, 0xC912);
    EXPECT_EQ(phy->mdio_read(0) & regs::ctl_isolate, 0);
    EXPECT_EQ(a.device, 0x0191);
    EXPECT_EQ(a.tx_count, 16);
    EXPECT_EQ(a.rx_count, 16);
}

// With PHYs at 3, 7 and 20, the first found stays active and later ones are isolated; only two are
// kept in the table, so the PHY at 20 is isolated but not recorded.
TEST(Probe, LaterPhysAreIsolatedAndTheTableKeepsTwo) {
    Rig r("name = \"phys\"\n" + adapter("QivB", 0, 4, "0xE800") +
          "[[adapter.phy]]\naddress = 3\n[[adapter.phy]]\naddress = 7\nid = \"0x0141/0x0CC2\"\n"
          "[[adapter.phy]]\naddress = 20\nid = \"0x0020/0x60C1\"\n");
    ASSERT_EQ(scan_adapters(r.e), 1);
    ASSERT_EQ(adapter_open(r.e, 0), 0) << r.out;
    const ADAPTER& a = r.e.adapters[0];
    EXPECT_EQ(a.phy_count, 2);
    EXPECT_EQ(a.phy[0].address, 3);
    EXPECT_EQ(a.phy[1].address, 7);
    EXPECT_EQ(a.phy[1].id1, 0x0141);
    EXPECT_EQ(r.mac().phy_at(3)->mdio_read(0) & regs::ctl_isolate, 0);
    EXPECT_EQ(r.mac().phy_at(7)->mdio_read(0) & regs::ctl_isolate, regs::ctl_isolate);
    EXPECT_EQ(r.mac().phy_at(20)->mdio_read(0) & regs::ctl_isolate, regs::ctl_isolate);
}

TEST(Probe, StationAddressAndRgmiiFromTheEepromOrTheBank) {
    {
        // By default the station address comes from the EEPROM and lands in both the permanent and
        // the current address.
        Rig r("name = \"ee\"\n" + adapter("QivB", 0, 4, "0xE800", "station_address = \"00:0A:22:AA:BB:CC\"\nrgmii = true\n"));
        scan_adapters(r.e);
        ASSERT_EQ(adapter_open(r.e, 0), 0);
        const uint8_t want[6] = {0x00, 0x0A, 0x22, 0xAA, 0xBB, 0xCC};
        EXPECT_EQ(std::memcmp(r.e.adapters[0].perm_addr, want, 6), 0);
        EXPECT_EQ(std::memcmp(r.e.adapters[0].cur_addr, want, 6), 0);
        EXPECT_EQ(r.e.rgmii, 1);
    }
    // The bank is opened on each south bridge of the family.
    for (const char* south_bridge : {"0x0965", "0x0966", "0x0968"}) {
        SCOPED_TRACE(south_bridge);
        // With address_source = "apc" the address is read from the south bridge bank, which starts
        // closed; the gate bit in config register 0x48 must be clear afterwards.
        Rig r("name = \"apc\"\n[south_bridge]\napc_closed = true\ndevice_id = " + std::string(south_bridge) + "\n" +
              adapter("QivB", 0, 4, "0xE800", "address_source = \"apc\"\nstation_address = \"02:33:44:55:66:77\"\nrgmii = true\n"));
        scan_adapters(r.e);
        ASSERT_EQ(adapter_open(r.e, 0), 0);
        const uint8_t want[6] = {0x02, 0x33, 0x44, 0x55, 0x66, 0x77};
        EXPECT_EQ(std::memcmp(r.e.adapters[0].perm_addr, want, 6), 0);
        EXPECT_EQ(r.e.rgmii, 1);
        // The bank was opened (and is left open).
        EXPECT_EQ(sim::qiv_south_bridge(*r.pc)->cfg_read32(0x48) & regs::sb_apc_gate_bit, 0u);
    }
}

TEST(StartUp, OpensEverythingSelectsTheFirstAdapterAndFillsThePattern) {
    Rig r("name = \"two\"\n" + adapter("QivB", 0, 4, "0xE800") + adapter("QivA", 0, 5, "0xE400"));
    int seen_argc = -1;
    char arg0[] = "diag", arg1[] = "/e";
    char* argv[] = {arg0, arg1, nullptr};
    // The callback stands in for the command line parser and sees the argument count; returning 0
    // lets start-up go on to the hardware.
    ASSERT_EQ(start_up(r.e, 2, argv, [&](int argc, char**) { return seen_argc = argc, 0; }, 2), 0);
    EXPECT_EQ(seen_argc, 2);
    EXPECT_EQ(r.out, "Please wait ....\n");
    EXPECT_EQ(r.e.regs_log, 1);
    EXPECT_EQ(r.e.bus_master, 1);
    EXPECT_EQ(r.e.cur.io_base, 0xE800);
    EXPECT_EQ(r.e.adapters[1].device, 0x0190);
    const uint8_t* p = platform::far_bytes(r.pf, r.e.pattern, pattern_fill);
    ASSERT_NE(p, nullptr);
    // The pattern buffer holds byte k at offset k for every k below pattern_fill.
    for (unsigned k = 0; k < pattern_fill; ++k) ASSERT_EQ(p[k], uint8_t(k)) << k;
    // Adapter 0 is initialised, adapter 1 is not yet.
    EXPECT_EQ(r.reg(regs::TXDESC, 0), r.e.adapters[0].tx_ring_phys);
    // Only the selected first adapter gets its transmit ring address written; adapter 1's register
    // stays 0.
    EXPECT_EQ(r.reg(regs::TXDESC, 1), 0u);
}

TEST(StartUp, EndsEarlyWithTheRightCodeAndMessage) {
    {
        Rig r("name = \"empty\"\n");
        // No adapter on the bench: start-up returns 8 and prints error 2.
        EXPECT_EQ(start_up(r.e, 0, nullptr, nullptr, 8), 8);
        EXPECT_EQ(r.out, "Please wait ....\n Error 2 : QivA/QivB LAN adapter not found");
    }
    {
        // The command line ends the run after the log set exists and before any hardware work.
        Rig r;
        // A nonzero result from the parser is returned as is, after the log file exists but before
        // any scan.
        EXPECT_EQ(start_up(r.e, 0, nullptr, [](int, char**) { return 99; }, 2), 99);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.has_file("pelto.log"));
        EXPECT_EQ(r.e.count, 0);
        EXPECT_EQ(r.e.regs_log, 0);
    }
    {
        // The silent PHY belongs to the second adapter, so only card 2 fails to open and the run
        // ends with code 3 and err_no_phy.
        Rig r("name = \"nophy\"\n" + adapter("QivB", 0, 4, "0xE800") + adapter("QivB", 0, 5, "0xE400") +
              "[[adapter.phy]]\nsilent = true\n");
        EXPECT_EQ(r.start(), 3);
        EXPECT_EQ(r.out, "Please wait ....\nCard 2 Initial Fail!\nInitial Fail!\n");
        EXPECT_EQ(r.e.error_code, err_no_phy);
    }
}

// Leaves `keep` paragraphs of DOS memory free, by taking the rest in one block.
void eat_memory(sim::Pc& pc, uint16_t keep) {
    // DOS function 48h with BX = FFFFh fails with carry set and BX = the largest free block in
    // paragraphs; taking largest - keep - 1 leaves keep paragraphs plus one for the free block's
    // header, e.g. largest 9000 and keep 3400 takes 5599.
    Regs q;
    q.set_ah(0x48);
    q.set_bx(0xFFFF);
    pc.intr(0x21, q);
    ASSERT_TRUE(q.cf);
    uint16_t largest = q.bx();
    ASSERT_GT(largest, keep + 1);
    Regs t;
    t.set_ah(0x48);
    t.set_bx(uint16_t(largest - keep - 1));
    pc.intr(0x21, t);
    ASSERT_FALSE(t.cf);
}

TEST(StartUp, APatternBufferThatCannotBeHadEndsTheRunInsteadOfWritingAtNull) {
    Rig r;
    // Room for one adapter's rings, blocks and buffers (about 3300 paragraphs with their headers)
    // but not for the 4542-byte pattern buffer as well.
    eat_memory(*r.pc, 3400);
    // The first 1 KiB of memory is the interrupt vector table; if it is unchanged after the failed
    // start-up, nothing was written through a null pattern pointer.
    const uint8_t* vectors = r.pc->memory(0, 1024);
    std::vector<uint8_t> before(vectors, vectors + 1024);
    EXPECT_EQ(r.start(), 3);
    EXPECT_EQ(r.out, "Please wait ....\nInitial Fail!\n");
    EXPECT_TRUE(r.e.pattern.null());
    EXPECT_EQ(std::vector<uint8_t>(vectors, vectors + 1024), before);
}

TEST(Text, ParseHexAndBits) {
    // parse_hex accepts either case and gives 0 for an empty text or for any character that is not
    // a hex digit, even a trailing space.
    EXPECT_EQ(parse_hex(""), 0u);
    EXPECT_EQ(parse_hex("1f"), 0x1Fu);
    EXPECT_EQ(parse_hex("1F"), 0x1Fu);
    EXPECT_EQ(parse_hex("1f "), 0u);
    EXPECT_EQ(parse_hex("DEADbeef"), 0xDEADBEEFu);
    EXPECT_EQ(parse_hex("g"), 0u);
    // parse_bits reads the first character as bit 0: "1011" gives bits 0, 2 and 3, which is
    // 0x000D, and a character other than '1', such as 'x', counts as 0.
    EXPECT_EQ(parse_bits("1011", 4), 0x000D);
    EXPECT_EQ(parse_bits("1x11", 4), 0x000D);
    EXPECT_EQ(parse_bits("1111111111111111", 16), 0xFFFF);
    EXPECT_EQ(parse_bits("11", 2), 0x0003);
    // A text shorter than the count gives no more bits than it has.
    EXPECT_EQ(parse_bits("1", 16), 0x0001);
}

}  // namespace
}  // namespace qiv::test
