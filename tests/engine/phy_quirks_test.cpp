// Which PHYs the diagnostic treats as its own: by identity and revision, since it knows fewer
// revisions of some parts than the driver's table keys by model.
#include <cstring>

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

}  // namespace
}  // namespace qiv::test
