// Whether the cable test takes the link for a gigabit link: the PHY's interrupt status (0x1A)
// without bits 2 and 1, and its link status (0x11) bits 11..1 reading 0x0F00.
#include "tests/trelm/trelm_rig.h"

namespace qiv::test {
namespace {

TEST(CheckGlink, TheTwoRegistersOnBothSidesOfTheLine) {
    struct Case {
        uint16_t reg1a, reg11;
        const char* line;
    } cases[] = {
        {0x0000, 0x0F00, "check_glink link_status=f00\n"}, {0x0002, 0x0F00, "check_glink link_status=0\n"},
        {0x0004, 0x0F00, "check_glink link_status=0\n"},   {0x0001, 0xFF01, "check_glink link_status=f00\n"},
        {0x0000, 0x0F02, "check_glink link_status=f02\n"}, {0x0000, 0x0E00, "check_glink link_status=e00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A window PHY with a link partner. Its link status follows the link, so the case's value is
        // held on register 0x11 bit by bit; register 0x1A holds what is written.
        std::string bench = "name = \"glink\"\n[[adapter]]\nmodel = \"QivB\"\nio_base = 0xE800\nmedium = \"partner\"\n"
                            "[[adapter.phy]]\nid = \"0x0020/0x60C0\"\n[adapter.faults]\n";
        for (int bit = 0; bit < 16; ++bit)
            bench += "[[adapter.faults.stuck]]\nspace = \"phy\"\nregister = \"0x11\"\nbit = " + std::to_string(bit) +
                     "\nvalue = " + std::to_string((c.reg11 >> bit) & 1) + "\n";
        TrelmRig rig(bench);
        ASSERT_TRUE(rig.start());
        sim::QivPhy* phy = sim::qiv_controller(*rig.pc, 0)->phy_at(1);
        phy->mdio_write(0x1A, c.reg1a);
        rig.trace.clear();
        rig.run(1);
        EXPECT_NE(rig.trace.find(c.line), std::string::npos) << rig.trace.substr(0, 200);
        bool glink = std::string(c.line).find("=f00\n") != std::string::npos;
        EXPECT_EQ(rig.trace.find("t2:glink=1 \n") != std::string::npos, glink);
    }
}

}  // namespace
}  // namespace qiv::test
