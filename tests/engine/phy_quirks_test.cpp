// Which PHYs the diagnostic treats as its own: by identity and revision, since it knows fewer
// revisions of some parts than the driver's table keys by model.
#include <cstring>
#include <vector>

#include "tests/engine/engine_rig.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;

TEST(PhyQuirks, OnlyTheRevisionsTheDiagnosticKnowsGetItsOwnSteps) {
    struct Case {
        uint16_t id1, id2, quirks;
    };
    const Case cases[] = {
        {0x0141, 0x0CC1, QIV_PHYD_RESET_KEEPS_AN | QIV_PHYD_RGMII_MODE},
        {0x0141, 0x0CC2, QIV_PHYD_RESET_KEEPS_AN | QIV_PHYD_RGMII_MODE},
        {0x0141, 0x0CC0, 0},
        {0x0141, 0x0CC3, 0},
        {0x004D, 0xD010, QIV_PHYD_PROBE_RESET | QIV_PHYD_FORCED_REWRITE | QIV_PHYD_AN_READVERTISE |
                             QIV_PHYD_LOOP_100_FORCE | QIV_PHYD_WAKE_LINK_OWN},
        {0x004D, 0xD01F, QIV_PHYD_PROBE_RESET | QIV_PHYD_FORCED_REWRITE | QIV_PHYD_AN_READVERTISE |
                             QIV_PHYD_LOOP_100_FORCE | QIV_PHYD_WAKE_LINK_OWN},
        {0x004D, 0xD020, 0},
        {0x0020, 0x60C1, QIV_PHYD_RGMII_CLOCK},
        {0x0020, 0x60C0, 0},
        {0x0000, 0x8201, QIV_PHYD_NO_RGMII | QIV_PHYD_CLASSES_10_100},
        {0x0000, 0x8202, 0},
        {0x001C, 0xC912, QIV_PHYD_GIGABIT_TEST},
        {0x001C, 0xC910, 0},
        {0x0143, 0xBC70, QIV_PHYD_CLASSES_10_100},
        {0x0143, 0xBCA0, 0},  // the driver's part of that maker: nothing of the diagnostic's own
        {0x0282, 0xF012, 0},
        {0xFFFF, 0xFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phy_quirks(c.id1, c.id2), c.quirks) << std::hex << c.id1 << "/" << c.id2;
    // The clock words of the RGMII part come from the driver's entry, found by model.
    const qiv_phy* q = qiv_phy_find(0x0020, 0x60C1 & QIV_PHY_ID2_MODEL);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q->rgmii_clock, 0);
}

TEST(PhyQuirks, RegisterClassesChangeOnlyForTheKnownRevisionAndController) {
    Rig r;
    ASSERT_EQ(r.start(), 0);
    const RegClasses before = r.e.classes;
    ASSERT_NE(before.phy_10_100[5][11], 0);
    ASSERT_NE(before.phy_10_100[4][13], 0);
    ASSERT_NE(before.phy_gigabit[0][13], 0);
    ASSERT_NE(before.phy_gigabit[9][0], 2);
    auto unchanged = [&] { return std::memcmp(&before, &r.e.classes, sizeof before) == 0; };

    adjust_phy_classes(r.e, 0x0282, 0xF011, regs::device_qivb);
    EXPECT_TRUE(unchanged());
    adjust_phy_classes(r.e, 0x0000, 0x8201, regs::device_qivb);
    EXPECT_EQ(r.e.classes.phy_10_100[5][11], 0);
    EXPECT_EQ(r.e.classes.phy_10_100[5][10], 0);

    // The 0x004D family changes the table of the controller it sits on, and only that one.
    r.e.classes = before;
    adjust_phy_classes(r.e, 0x004D, 0xD013, regs::device_qiva);
    EXPECT_EQ(std::memcmp(before.phy_gigabit, r.e.classes.phy_gigabit, sizeof before.phy_gigabit), 0);
    EXPECT_EQ(r.e.classes.phy_10_100[4][13], 0);
    r.e.classes = before;
    adjust_phy_classes(r.e, 0x004D, 0xD013, regs::device_qivb);
    EXPECT_EQ(std::memcmp(before.phy_10_100, r.e.classes.phy_10_100, sizeof before.phy_10_100), 0);
    EXPECT_EQ(r.e.classes.phy_gigabit[0][13], 0);
    EXPECT_EQ(r.e.classes.phy_gigabit[9][0], 2);
}

// Each part's changes to the PHY class tables, as listed for the register test: the whole table
// afterwards is the default with exactly these bits changed.
TEST(PhyQuirks, EachPartsClassChangesExactlyAsListed) {
    struct Change {
        bool gigabit;
        unsigned reg;
        uint16_t bits;
        uint8_t cls;
    };
    struct Case {
        uint16_t id1, id2, device;
        std::vector<Change> changes;
    };
    const uint16_t A = regs::device_qiva, B = regs::device_qivb;
    const Case cases[] = {
        {0x0143, 0xBC70, B, {{false, 1, 0x0040, 2}, {false, 4, 0x8200, 2}}},
        {0x0141, 0x0CC1, B, {{true, 4, 0x4000, 1}, {true, 9, 0x00FF, 0}}},
        {0x0141, 0x0CC2, B, {{true, 4, 0x4000, 1}, {true, 9, 0x00FF, 0}}},
        {0x001C, 0xC912, B, {{true, 4, 0x521F, 1}}},
        {0x0282, 0xF012, B, {{true, 4, 0x4000, 0}}},
        {0x004D, 0xD012, B,
         {{true, 0, 0x8000, 3}, {true, 0, 0x3140, 0}, {true, 4, 0xADE0, 0}, {true, 4, 0x521F, 1}, {true, 9, 0x1F00, 0},
          {true, 9, 0x00FF, 2}}},
        {0x004D, 0xD01F, A, {{false, 0, 0x3100, 0}, {false, 4, 0x25E0, 0}}},
        {0x0000, 0x8201, B, {{false, 5, 0x0C00, 0}}},
        // Revisions and controllers the rows do not name change nothing.
        {0x0143, 0xBC71, B, {}},
        {0x0141, 0x0CC3, B, {}},
        {0x001C, 0xC911, B, {}},
        {0x0282, 0xF011, B, {}},
        {0x0000, 0x8202, B, {}},
    };
    Rig r;
    ASSERT_EQ(r.start(), 0);
    const RegClasses before = r.e.classes;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id1 << "/" << c.id2 << " on " << c.device);
        r.e.classes = before;
        adjust_phy_classes(r.e, c.id1, c.id2, c.device);
        RegClasses want = before;
        for (const Change& ch : c.changes)
            for (unsigned b = 0; b < 16; ++b)
                if (ch.bits & (1u << b)) (ch.gigabit ? want.phy_gigabit : want.phy_10_100)[ch.reg][b] = ch.cls;
        for (unsigned reg = 0; reg < 21; ++reg)
            for (unsigned b = 0; b < 16; ++b) {
                EXPECT_EQ(r.e.classes.phy_10_100[reg][b], want.phy_10_100[reg][b]) << "10/100 register " << reg << " bit " << b;
                EXPECT_EQ(r.e.classes.phy_gigabit[reg][b], want.phy_gigabit[reg][b]) << "gigabit register " << reg << " bit " << b;
            }
    }
}

}  // namespace
}  // namespace qiv::test
