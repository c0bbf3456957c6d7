// The register self-tests on healthy chips and on chips with injected register faults.
#include <gmock/gmock.h>

#include <cstdlib>

#include "tests/engine/engine_rig.h"
#include "tests/support/files.h"
#include "tests/support/trace_log.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;

// One call to the engine's show_line hook, holding column, row and text; defaulted equality lets
// whole vectors of them be compared with EXPECT_EQ.
struct Shown {
    uint8_t column, row;
    std::string text;
    bool operator==(const Shown&) const = default;
};

// Lets gtest print a mismatched Shown as "column,row text"; the uint8_t fields are widened to int
// so they print as numbers, not as characters.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << int(s.column) << "," << int(s.row) << " " << s.text;
}

// Runs the three tests the way diag's test menu does, with the adjustments in between.
std::vector<Shown> run_register_tests(Rig& r) {
    std::vector<Shown> shown;
    // The hook captures shown by reference, so every screen line the three tests display lands in
    // it in call order; the hook must not fire after this function returns.
    r.e.show_line = [&](uint8_t c, uint8_t row, const char* text) { shown.push_back({c, row, text}); };
    ADAPTER& a = r.e.adapters[0];
    // Registers 2 and 3 of the first PHY are read before any test runs, so adjust_phy_classes gets
    // those two words from the chip itself.
    uint16_t id1 = mii_read(r.e, a, uint8_t(a.phy[0].address), 2);
    uint16_t id2 = mii_read(r.e, a, uint8_t(a.phy[0].address), 3);
    // The order matters: the MAC classes are adjusted for the revision just before the MAC test,
    // and the PHY classes for the IDs and device just before the PHY test, so each adjustment
    // already shapes the test that follows it.
    pci_reg_test(r.e);
    adjust_mac_classes(r.e, r.e.cur.revision);
    mac_reg_test(r.e);
    adjust_phy_classes(r.e, id1, id2, a.device);
    phy_reg_test(r.e, a);
    return shown;
}

// The three verdict lines expected in order: column 11, rows 11 to 13, one per test, each saying
// Pass or Fail.
std::vector<Shown> verdicts(bool pci, bool mac, bool phy) {
    return {{11, 11, pci ? "PCI Registers    : Pass !" : "PCI Registers    : Fail !"},
            {11, 12, mac ? "MAC OP Registers : Pass !" : "MAC OP Registers : Fail !"},
            {11, 13, phy ? "MII Registers    : Pass !" : "MII Registers    : Fail !"}};
}

// The failure lines of a log, in order.
std::vector<std::string> failures(const std::string& log) {
    // Keeps every line containing "Fail !! " with its trailing space; a log without failures gives
    // an empty vector, which the tests compare against directly.
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("Fail !! ") != std::string::npos) out.push_back(line);
    return out;
}

uint16_t command_word(Rig& r) {
    uint16_t v = 0;
    // Reads the 16-bit PCI configuration word at offset 0x04 of the current adapter through the
    // platform's BIOS call.
    platform::pci_bios_read16(r.pf, r.e.cur.pci_address, 0x04, &v);
    return v;
}

TEST(RegisterTests, AHealthyChipPassesAndTheLogIsExactlyAsDocumented) {
    Rig r;
    ASSERT_EQ(r.start(), 0);
    // Taken before the tests so that, at the end, the test can check that the register tests left
    // this word as they found it.
    uint16_t command = command_word(r);
    // CHIPCTL as the tests leave it: the class 8 bits are tested in the controller's test mode.
    TraceLog chipctl([](const sim::TraceRecord& t) { return t.kind == sim::TraceRecord::Kind::out && t.port == 0xE828; });
    chipctl.attach(*r.pc);
    EXPECT_EQ(run_register_tests(r), verdicts(true, true, true));
    EXPECT_GOLDEN(r.file("regs.log"), "diag/golden/regs-healthy-qivb.log");  // what diag writes
    EXPECT_EQ(command_word(r), command);
    std::vector<uint32_t> written;
    // Only the written values are kept; the filter has already fixed the port.
    for (auto [port, value] : chipctl.writes()) written.push_back(value);
    // Contains only requires the value to appear among the writes, not to be the last one written.
    EXPECT_THAT(written, testing::Contains(0xF0000000u));
}

TEST(RegisterTests, EveryHealthyChipAndPhyPasses) {
    const char* benches[] = {
        "model = \"QivA\"\n",
        "model = \"QivB\"\nrevision = 1\n",
        "model = \"QivB\"\nrevision = 2\n",
        "model = \"1414:580A\"\n",
        "model = \"QivB\"\n[[adapter.phy]]\nid = \"0x0141/0x0CC1\"\n",
        "model = \"QivB\"\n[[adapter.phy]]\nid = \"0x004D/0xD012\"\n",
        "model = \"QivA\"\n[[adapter.phy]]\nid = \"0x004D/0xD012\"\n",
        "model = \"QivB\"\n[[adapter.phy]]\nid = \"0x0020/0x60C1\"\n",
        "model = \"QivB\"\n[[adapter.phy]]\nid = \"0x0282/0xF012\"\n",
        "model = \"QivB\"\nrevision = 1\n[[adapter.phy]]\nid = \"0x0000/0x8201\"\n",
    };
    for (const char* b : benches) {
        // Tags every failure in this iteration with the bench text, so a failing chip or PHY can
        // be told apart.
        SCOPED_TRACE(b);
        Rig r(std::string("name = \"healthy\"\n[[adapter]]\n") + b);
        ASSERT_EQ(r.start(), 0);
        EXPECT_EQ(run_register_tests(r), verdicts(true, true, true));
        EXPECT_EQ(failures(r.file("regs.log")), std::vector<std::string>{});
    }
}

TEST(RegisterTests, Reg2cTakingAllOnesFailsAllItsBitsAsReadOnly) {
    // one_qivb with an extra fault table that makes register 0x2c read as all ones.
    Rig r(std::string(one_qivb) + "[adapter.faults]\nreg2c_all_ones = true\n");
    ASSERT_EQ(r.start(), 0);
    EXPECT_EQ(run_register_tests(r), verdicts(true, false, true));
    std::vector<std::string> want;
    // The expected lines run from bit 31 down to bit 0, with %.2d padding, so bit 5 gives "Bit =
    // 05"; the log must list all 32 in this order.
    for (int b = 31; b >= 0; --b) {
        char line[80];
        std::snprintf(line, sizeof line, " MAC Offset = 0x2c, Bit = %.2d , RO  Fail !! ", b);
        want.push_back(line);
    }
    EXPECT_EQ(failures(r.file("regs.log")), want);
    EXPECT_GOLDEN(r.file("regs.log"), "diag/golden/regs-reg2c-all-ones.log");
}

TEST(RegisterTests, AStuckBitFailsExactlyThatBit) {
    // A stuck bit in the bench's fault syntax, the single failure line it must cause, and which of
    // the three verdicts should still pass.
    struct Case {
        const char* stuck;
        const char* line;
        bool pci, mac, phy;
    } cases[] = {
        {"space = \"mac\", register = \"STACTL\", bit = 4, value = 1",
         " MAC Offset = 0x40, Bit = 04 , R/W ( W:0 ) Fail !! ", true, false, true},
        {"space = \"mac\", register = \"HASH0\", bit = 31, value = 0",
         " MAC Offset = 0x68, Bit = 31 , R/W ( W:1 ) Fail !! ", true, false, true},
        {"space = \"mac\", register = \"INTSTS\", bit = 0, value = 1",
         " MAC Offset = 0x20, Bit = 00 , WC ( W:1 ) Fail !! ", true, false, true},
        {"space = \"pci\", register = \"0x3C\", bit = 3, value = 0",
         " PCI Offset = 0x3c, Bit = 03 , R/W ( W:1 ) Fail !! ", false, true, true},
        {"space = \"phy\", phy = 1, register = \"4\", bit = 8, value = 1",
         " PHY Offset = 0x04, Bit = 08 , R/W ( W:0 ) Fail !! ", true, true, false},
        {"space = \"phy\", phy = 1, register = \"0\", bit = 15, value = 1",
         " PHY Offset = 0x00, Bit = 15 , WC ( W:1 ) Fail !! ", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        // The stuck-bit description is placed inside an inline table within a one-element array.
        Rig r(std::string(one_qivb) + "[adapter.faults]\nstuck = [{ " + c.stuck + " }]\n");
        ASSERT_EQ(r.start(), 0);
        EXPECT_EQ(run_register_tests(r), verdicts(c.pci, c.mac, c.phy));
        // Exactly one failure line is expected, so a stuck bit must not make its neighbours fail.
        EXPECT_EQ(failures(r.file("regs.log")), std::vector<std::string>{c.line});
    }
}

TEST(RegisterTests, AdjustedBitsAreNotTested) {
    // With the 0x0000/0x8201 PHY the partner ability bits 11 and 10 are left out: two bits fewer
    // of register 5 reach the PHY (each tested bit is one write and one write-back).
    Rig r(R"(
name = "8201"
[[adapter]]
model = "QivB"
[[adapter.phy]]
id = "0x0000/0x8201"
)");
    ASSERT_EQ(r.start(), 0);
    r.e.show_line = nullptr;
    // The PHY ID words and device 0x0191 are passed directly, so the adjustment does not depend on
    // reading the PHY.
    adjust_phy_classes(r.e, 0x0000, 0x8201, 0x0191);
    unsigned writes = 0;
    {
        // Scoped to the block, so the trace records only the port accesses made by phy_reg_test.
        RegisterTrace trace(*r.pc, 0xE800);
        phy_reg_test(r.e, r.e.adapters[0]);
        // Counts outputs to MIICTL whose low 16 bits equal those of mii_write_cmd(1, 5, 0), that
        // is, the writes aimed at register 5 of PHY 1.
        for (const PortAccess& p : trace.accesses())
            writes += p.out && p.offset == regs::MIICTL && (p.value & 0xFFFF) == (regs::mii_write_cmd(1, 5, 0) & 0xFFFF);
    }
    // 14 tested bits of register 5 at two writes each gives 28.
    EXPECT_EQ(writes, 2u * 14);

    // The revision adjustments stay for the rest of the run.
    adjust_mac_classes(r.e, 2);
    // With revision 2: in word 0x78/4 = 30, bit 31 has class 0 and bit 16 has class 2; bit 27 of
    // word 4 has class 2; bit 5 of word 2 has class 0.
    EXPECT_EQ(r.e.classes.mac[0x78 / 4][31], 0);
    EXPECT_EQ(r.e.classes.mac[0x78 / 4][16], 2);
    EXPECT_EQ(r.e.classes.mac[0x10 / 4][27], 2);
    EXPECT_EQ(r.e.classes.mac[0x08 / 4][5], 0);
}

TEST(RegisterTests, WithoutTheLogFlagOnlyTheScreenHearsOfIt) {
    Rig r;
    ASSERT_EQ(r.start(), 0);
    // With regs_log cleared before the run, the screen verdicts are unchanged but regs.log reads
    // back empty.
    r.e.regs_log = 0;
    EXPECT_EQ(run_register_tests(r), verdicts(true, true, true));
    EXPECT_EQ(r.file("regs.log"), "");
}

}  // namespace
}  // namespace qiv::test
