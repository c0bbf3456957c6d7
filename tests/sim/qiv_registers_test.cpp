// The bit-by-bit register tests run against the model: a healthy chip of every revision, and every
// PHY identity, passes them; an injected fault fails exactly its bits. The classes are the chip
// description's (chip/qiv_classes.h); what each PHY changes in them is this test's own.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "chip/qiv_classes.h"
#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

// ---------------------------------------------------------------- the class tables

// A register's classes as digits, bit 0 first.
struct Row {
    // The class digit for bit b is at c[b]; positions at or above width stay '0'.
    char c[32];
    unsigned width = 0;
    // Row text lists the most significant bit first, and spaces are skipped. For w = 4, "21 11"
    // puts '2' at bit 3 and '1' at bits 2..0. A null row leaves every bit '0', which run_table
    // skips.
    void load(const char* row, unsigned w) {
        width = w;
        std::fill(c, c + 32, '0');
        if (!row) return;
        unsigned bit = w;
        for (const char* p = row; *p; ++p)
            if (*p != ' ') c[--bit] = *p;
    }
    // Mask bits at or above width are ignored.
    void set(uint32_t mask, char cls) {
        for (unsigned b = 0; b < width; ++b)
            if (mask & (1u << b)) c[b] = cls;
    }
};

// One override of a PHY table: register number, bits, and new class character.
struct Change {
    unsigned index;
    uint32_t mask;
    char cls;
};

// Revision changes are given by byte offset, so offset / 4 finds the row, and the numeric class
// becomes its digit.
std::vector<Row> mac_table(unsigned revision) {
    std::vector<Row> t(QIV_REGISTER_COUNT);
    for (unsigned i = 0; i < QIV_REGISTER_COUNT; ++i) t[i].load(qiv_mac_class_rows[i], 32);
    for (const qiv_class_change& c : qiv_revision_class_changes)
        if (c.revision == revision) t[c.offset / 4].set(c.mask, char('0' + c.cls));
    return t;
}

struct PhyCase {
    const char* id;
    const char* model;
    bool gigabit_table;
    std::vector<Change> changes;
};

// This PHY's changes are applied in order, so a later change to the same bit wins.
std::vector<Row> phy_table(const PhyCase& pc) {
    std::vector<Row> t(QIV_PHY_CLASS_ROWS);
    for (unsigned i = 0; i < QIV_PHY_CLASS_ROWS; ++i)
        t[i].load(pc.gigabit_table ? qiv_phy_gigabit_class_rows[i] : qiv_phy_10_100_class_rows[i], 16);
    for (const Change& c : pc.changes) t[c.index].set(c.mask, c.cls);
    return t;
}

// ---------------------------------------------------------------- the bit algorithm

struct Access {
    std::function<uint32_t(unsigned)> read;
    std::function<void(unsigned, uint32_t)> write;
    // The hooks default to doing nothing. The tests set before_bit and after_bit around each bit,
    // and wait paces the device after each write.
    std::function<void(char cls)> before_bit = [](char) {};
    std::function<void(char cls)> after_bit = [](char) {};
    std::function<void(char cls, bool wc_one)> wait = [](char, bool) {};
};

// Every failing bit as "offset bit ending".
std::set<std::string> run_table(const std::vector<Row>& table, unsigned stride, Access& a, bool phy) {
    std::set<std::string> fails;
    auto fail = [&](unsigned i, unsigned b, const char* what) {
        char buf[64];
        // The reported offset is index times stride: PCI word index 0x1E with stride 2 gives
        // "0x3c".
        std::snprintf(buf, sizeof buf, "0x%02x %02u %s", i * stride, b, what);
        fails.insert(buf);
    };
    for (unsigned i = 0; i < table.size(); ++i) {
        for (int b = int(table[i].width) - 1; b >= 0; --b) {
            char c = table[i].c[b];
            // '1' is read-only, and so is '5' in PHY tables. '3' is write-one-to-clear, as are
            // '5', '6' and '8' in MAC and PCI tables. '2' is read/write. Other classes are
            // skipped.
            bool ro = c == '1' || (phy && c == '5');
            bool wc = c == '3' || (!phy && (c == '5' || c == '6' || c == '8'));
            if (!ro && c != '2' && !wc) continue;
            a.before_bit(c);
            uint32_t r0 = a.read(i);
            uint32_t bit = 1u << b;
            if (ro) {
                // Writes the opposite of the bit's value with every other bit zero; the bit fails
                // if it takes it. For a bit read as 1, w is 0.
                uint32_t w = ~r0 & bit;
                a.write(i, w);
                a.wait(c, false);
                if ((a.read(i) & bit) == w) fail(i, unsigned(b), "RO");
            } else if (c == '2') {
                a.write(i, bit);
                a.wait(c, false);
                // Writing one and writing zero are checked apart, so a bit stuck either way gets
                // just one ending.
                if (!(a.read(i) & bit)) fail(i, unsigned(b), "R/W ( W:1 )");
                a.write(i, 0);
                a.wait(c, false);
                if (a.read(i) & bit) fail(i, unsigned(b), "R/W ( W:0 )");
            } else {
                // Writing zero must leave the bit as it started, and writing one must clear it;
                // wait sees wc_one only for that second write.
                a.write(i, 0);
                a.wait(c, false);
                if ((a.read(i) & bit) != (r0 & bit)) fail(i, unsigned(b), "WC ( W:0 )");
                a.write(i, bit);
                a.wait(c, true);
                if (a.read(i) & bit) fail(i, unsigned(b), "WC ( W:1 )");
            }
            // Each bit starts from the register's first value, written back here.
            a.write(i, r0);
            a.wait(c, false);
            a.after_bit(c);
        }
    }
    return fails;
}

// Configuration words through mechanism #1.
std::set<std::string> pci_test(QivPc& q) {
    // Enable bit 31, bus 0, device 4 in bits 15..11, function 0, dword-aligned register. Then reg
    // & 2 picks port 0xCFC or 0xCFE.
    auto addr = [](unsigned reg) { return 0x80000000u | (4u << 11) | (reg & 0xFC); };
    auto rd16 = [&](unsigned reg) {
        q.pc->out32(0xCF8, addr(reg));
        return uint32_t(q.pc->in16(uint16_t(0xCFC + (reg & 2))));
    };
    auto wr16 = [&](unsigned reg, uint32_t v) {
        q.pc->out32(0xCF8, addr(reg));
        q.pc->out16(uint16_t(0xCFC + (reg & 2)), uint16_t(v));
    };
    uint32_t saved_cmd = rd16(0x04), saved_status = rd16(0x06);
    // One row at a time: command and status are zeroed before each bit of words 0x10..0x16 and
    // restored after each bit of word 0x16.
    std::set<std::string> fails;
    for (unsigned i = 0; i < QIV_PCI_CLASS_ROWS; ++i) {
        // Rows before i are empty and skipped, so the row index equals the word index and failures
        // report offset 2 * i.
        std::vector<Row> one(i + 1);
        for (unsigned k = 0; k < i; ++k) one[k].load(nullptr, 16);
        one[i].load(qiv_pci_class_rows[i], 16);
        bool bars = i >= 8 && i <= 11;
        Access a;
        a.read = [&](unsigned k) { return rd16(2 * k); };
        a.write = [&](unsigned k, uint32_t v) { wr16(2 * k, v); };
        a.before_bit = [&](char) {
            if (bars) {
                wr16(0x04, 0);
                wr16(0x06, 0);
            }
        };
        a.after_bit = [&](char) {
            if (i == 11) {
                wr16(0x04, saved_cmd);
                wr16(0x06, saved_status);
            }
        };
        // Only read/write bits get a 10 ms pause.
        a.wait = [&](char c, bool) {
            if (c == '2') q.wait_ms(10);
        };
        auto f = run_table(one, 2, a, false);
        fails.insert(f.begin(), f.end());
    }
    EXPECT_EQ(rd16(0x04), saved_cmd) << "the command word is the same after the test";
    return fails;
}

std::set<std::string> mac_test(QivPc& q, unsigned revision) {
    // Holding CHIPCTL bit 15 for 50 ms resets the controller before the table runs.
    q.wr(CHIPCTL, 0x8000);
    q.wait_ms(50);
    q.wr(CHIPCTL, 0);
    uint32_t cmd = q.cfg(0, 4, 0, 0x04);
    // Sets command bit 10 for the run and clears it afterwards; only the low 16 bits are written,
    // so the status half gets zeros.
    q.cfg_write(0, 4, 0, 0x04, (cmd & 0xFFFF) | 0x0400);
    Access a;
    a.read = [&](unsigned i) { return q.rd(uint16_t(4 * i)); };
    a.write = [&](unsigned i, uint32_t v) { q.wr(uint16_t(4 * i), v); };
    // Class '8' bits clear only in test mode, so CHIPCTL holds 0xF0000000 around each such bit.
    a.before_bit = [&](char c) {
        if (c == '8') q.wr(CHIPCTL, 0xF0000000);
    };
    a.after_bit = [&](char c) {
        if (c == '8') q.wr(CHIPCTL, 0);
    };
    a.wait = [&](char, bool) { q.wait_ms(1); };
    auto fails = run_table(mac_table(revision), 4, a, false);
    q.rd(REG2C);
    // If REG2C takes all ones, all 32 of its bits are reported as read-only failures.
    q.wr(REG2C, 0xFFFFFFFF);
    q.wait_ms(1);
    if (q.rd(REG2C) == 0xFFFFFFFF)
        for (int b = 31; b >= 0; --b) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x2c %02d RO", b);
            fails.insert(buf);
        }
    q.cfg_write(0, 4, 0, 0x04, cmd & 0xFFFF & ~0x0400u);
    return fails;
}

// PHY registers through MIICTL, paced like the suite's own access (a poll every 2 ms).
std::set<std::string> phy_test(QivPc& q, const std::vector<Row>& table) {
    auto access = [&](uint32_t cmd) {
        q.wr(MIICTL, cmd);
        uint32_t v = q.rd(MIICTL);
        // Up to 2000 polls 2 ms apart, about 4 s; after that, whatever bits 31..16 hold is
        // returned.
        for (int i = 0; (v & 0x10) && i < 2000; ++i) {
            q.wait_ms(2);
            v = q.rd(MIICTL);
        }
        return v >> 16;
    };
    Access a;
    // Register i of the PHY at address 1; a write adds bit 5 and puts the data in bits 31..16.
    a.read = [&](unsigned i) { return access((i << 11) | (1u << 6) | 0x10); };
    a.write = [&](unsigned i, uint32_t v) { access((v << 16) | (i << 11) | (1u << 6) | 0x30); };
    // The wait is 100 ms after writing one to a write-to-clear bit, so a self-clearing bit can
    // finish; other writes wait 1 ms.
    a.wait = [&](char, bool wc_one) { q.wait_ms(wc_one ? 100 : 1); };
    return run_table(table, 1, a, true);
}

std::string bench_for(const char* model, unsigned revision, const char* phy, const std::string& faults = "") {
    char buf[256];
    // The faults text goes after the PHY table. snprintf cuts anything past 256 bytes.
    std::snprintf(buf, sizeof buf, "model = \"%s\"\nrevision = %u\n[[adapter.phy]]\nid = \"%s\"\naddress = 1\n", model,
                  revision, phy);
    return one_adapter(buf, faults);
}

std::string join(const std::set<std::string>& s) {
    std::string out;
    // The set is ordered, so failures come out sorted as strings, and an empty result means none.
    for (const std::string& x : s) out += x + "\n";
    return out;
}

// ---------------------------------------------------------------- healthy chips

class HealthyController : public ::testing::TestWithParam<unsigned> {};

TEST_P(HealthyController, PassesTheConfigurationAndControllerTests) {
    QivPc q(bench_for("QivB", GetParam(), "0x001C/0xC912"));
    q.wait_ms(500);  // the link is up, as it is when a program gets to the tests
    EXPECT_EQ(join(pci_test(q)), "");
    EXPECT_EQ(join(mac_test(q, GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(Revisions, HealthyController, ::testing::Values(0u, 1u, 2u));

// Every PHY identity, on the controller whose table applies to it.
const std::vector<PhyCase>& phy_cases() {
    // Each case lists a PHY identity, the controller it runs on, the base table, and the bits
    // whose class differs; an empty list keeps the base table.
    static const std::vector<PhyCase> cases = {
        {"0x001C/0xC912", "QivB", true, {{4, 0x5200 | 0x1F, '1'}}},
        {"0x0141/0x0CC1", "QivB", true, {{4, 0x4000, '1'}, {9, 0xFF, '0'}}},
        {"0x0141/0x0CC2", "QivB", true, {{4, 0x4000, '1'}, {9, 0xFF, '0'}}},
        {"0x0282/0xF012", "QivB", true, {{4, 0x4000, '0'}}},
        {"0x004D/0xD012", "QivB", true,
         {{0, 0x8000, '3'}, {0, 0x3140, '0'}, {4, 0xADE0, '0'}, {4, 0x521F, '1'}, {9, 0x1F00, '0'}, {9, 0xFF, '2'}}},
        {"0x004D/0xD012", "QivA", false, {{0, 0x3100, '0'}, {4, 0x25E0, '0'}}},
        {"0x0143/0xBC70", "QivA", false, {{1, 0x0040, '2'}, {4, 0x8200, '2'}}},
        {"0x0143/0xBC70", "QivB", false, {{1, 0x0040, '2'}, {4, 0x8200, '2'}}},
        {"0x0000/0x8201", "QivA", false, {{5, 0x0C00, '0'}}},
        {"0x0000/0x8201", "QivB", false, {{5, 0x0C00, '0'}}},
        {"0x0020/0x60C1", "QivB", true, {}},
        {"0x0007/0x0421", "QivB", true, {}},
        {"0x0143/0xBCA1", "QivB", true, {}},
        {"0x0020/0x60A0", "QivB", true, {}},
        {"0x0020/0x60B0", "QivB", true, {}},
        {"0x0020/0x60C0", "QivB", true, {}},
        {"0x0143/0xBC80", "QivB", true, {}},
        {"0x0143/0xBC90", "QivB", true, {}},
    };
    return cases;
}

class HealthyPhy : public ::testing::TestWithParam<size_t> {};

TEST_P(HealthyPhy, PassesThePhyTest) {
    const PhyCase& c = phy_cases()[GetParam()];
    QivPc q(bench_for(c.model, 0, c.id));
    q.wait_ms(500);
    EXPECT_EQ(join(phy_test(q, phy_table(c))), "") << c.id << " on " << c.model;
}

INSTANTIATE_TEST_SUITE_P(Identities, HealthyPhy, ::testing::Range(size_t(0), phy_cases().size()));

// ---------------------------------------------------------------- injected faults

TEST(QivRegisterFaults, AStuckBitFailsExactlyThatBit) {
    {
        QivPc q(bench_for("QivB", 0, "0x001C/0xC912",
                          "[adapter.faults]\nstuck = [{ register = \"STACTL\", bit = 12, value = 0 }]\n"));
        // STACTL bit 12 stuck at 0 fails only when one is written; PCI space is unaffected.
        EXPECT_EQ(join(mac_test(q, 0)), "0x40 12 R/W ( W:1 )\n");
        EXPECT_EQ(join(pci_test(q)), "");
    }
    {
        QivPc q(bench_for("QivB", 1, "0x001C/0xC912",
                          "[adapter.faults]\nstuck = [{ space = \"pci\", register = \"0x3C\", bit = 3, value = 1 }]\n"));
        // PCI word 0x3C bit 3 stuck at 1 fails only when zero is written.
        EXPECT_EQ(join(pci_test(q)), "0x3c 03 R/W ( W:0 )\n");
        EXPECT_EQ(join(mac_test(q, 1)), "");
    }
    {
        QivPc q(bench_for("QivB", 0, "0x001C/0xC912",
                          "[adapter.faults]\nstuck = [{ space = \"phy\", register = \"4\", bit = 8, value = 1 },"
                          " { register = \"INTSTS\", bit = 2, value = 1 }]\n"));
        q.wait_ms(500);
        // PHY register 4 bit 8 stuck at 1 fails writing zero. INTSTS bit 2 stuck at 1 cannot be
        // cleared, so it fails writing one.
        EXPECT_EQ(join(phy_test(q, phy_table(phy_cases()[0]))), "0x04 08 R/W ( W:0 )\n");
        EXPECT_EQ(join(mac_test(q, 0)), "0x20 02 WC ( W:1 )\n");
    }
}

TEST(QivRegisterFaults, Reg2cThatTakesAllOnesFailsAllItsBits) {
    QivPc q(bench_for("QivB", 2, "0x001C/0xC912", "[adapter.faults]\nreg2c_all_ones = true\n"));
    std::set<std::string> fails = mac_test(q, 2);
    // Every failure is one of REG2C's bits.
    EXPECT_EQ(fails.size(), 32u);
    for (const std::string& f : fails) EXPECT_EQ(f.substr(0, 5), "0x2c ") << f;
}

TEST(QivRegisterFaults, TestModeMakesTheWakeStatusBitClearable) {
    // A wake status in PMCTL shows as INTSTS bit 29, which only test mode lets software clear.
    QivPc q(one_adapter("model = \"QivB\"\nmedium = \"loopback\""));
    q.wait_ms(500);
    q.wr(STACTL, 1);
    q.wr(PMCTL, 0x40);  // wake on link change
    q.mii_write(1, 0, 0x9200);  // renegotiate: the link drops
    q.wait_ms(10);
    ASSERT_TRUE(q.rd(PMCTL) & 0x00400000);
    EXPECT_TRUE(q.rd(INTSTS) & 0x20000000);
    // Outside test mode, writing one leaves bit 29 set.
    q.wr(INTSTS, 0x20000000);
    EXPECT_TRUE(q.rd(INTSTS) & 0x20000000);
    q.wr(CHIPCTL, 0xF0000000);
    q.wr(INTSTS, 0x20000000);
    EXPECT_FALSE(q.rd(INTSTS) & 0x20000000);
    q.wr(CHIPCTL, 0);
    q.wr(PMCTL, 0xFFFF0000);  // clearing the wake status clears the level
    EXPECT_FALSE(q.rd(INTSTS) & 0x20000000);
}

TEST(QivRegisterAccess, NarrowAndUnalignedAccessesReachTheirBytes) {
    QivPc q(bench_for("QivB", 1, "0x001C/0xC912"));
    q.wr(RXMACCTL, 0x00000F10);
    // 0xE862 is io + 0x62, RXMACCTL's upper half; the word write leaves 0x0F10 below it.
    q.pc->out16(0xE862, 0x1100);  // station address bytes 0 and 1
    EXPECT_EQ(q.rd(RXMACCTL), 0x11000F10u);
    EXPECT_EQ(q.pc->in16(0xE862), 0x1100);
    // A dword at 0x7A: the upper half of REG78 (bits 23..16 writable on revision 1) and the lower
    // half of the read-only REG7C.
    q.pc->out32(0xE87A, 0x00000001);
    EXPECT_EQ(q.rd(0x78), 0x00010000u);
    EXPECT_EQ(q.rd(0x7C), 0u);
    // Bytes beyond the window read as ones and are not written.
    q.pc->out32(0xE87E, 0xFFFFFFFF);
    EXPECT_EQ(q.rd(TXCTL), 0u);
    EXPECT_EQ(q.pc->in32(0xE87E), 0xFFFF0000u);
}

}  // namespace
}  // namespace qiv::test
