// The driver carries its own C copy of the controller's formats; it must say what the suite's one
// description of the chip says.
#include <gtest/gtest.h>

#include <map>

#include "engine/regs/regs.h"
#include "tests/qiva/driver_regs_values.h"

namespace qiv {
namespace {

using namespace regs;

// Each driver macro name is paired with the suite's value. CFG_SUBSYS_ID, RXMACCTL_ADDR and REG7A
// have no constant of their own in the suite, so they are computed as a base plus 2.
TEST(QivaRegs, TheDriversDefinitionsAgreeWithTheSuites) {
    // Values are held as `uint64_t`, so wide masks such as bit 31 compare without sign or width
    // trouble.
    const std::map<std::string, uint64_t> expected = {
        {"QIV_VENDOR", vendor_qiv}, {"QIV_DEVICE_A", device_qiva}, {"QIV_DEVICE_B", device_qivb},
        {"CFG_REVISION", cfg_revision}, {"CFG_BAR1", cfg_bar1}, {"CFG_SUBSYS_VENDOR", cfg_subsystem},
        {"CFG_SUBSYS_ID", cfg_subsystem + 2}, {"CFG_IRQ_LINE", cfg_irq_line}, {"CFG_APC_BYTE", cfg_apc_byte},
        {"APC_LOAD_BYTE", IsAPCload_byte},
        {"TXCTL", TXCTL}, {"TXDESC", TXDESC}, {"REG08", REG08}, {"RXCTL", RXCTL}, {"RXDESC", RXDESC},
        {"REG18", REG18}, {"INTSTS", INTSTS}, {"INTMASK", INTMASK}, {"CHIPCTL", CHIPCTL}, {"PMCTL", PMCTL},
        {"REG34", REG34}, {"REG38", REG38}, {"EECTL", EECTL}, {"STACTL", STACTL}, {"MIICTL", MIICTL},
        {"REG48", REG48}, {"REG4C", REG4C}, {"TXMACCTL", TXMACCTL}, {"REG54", REG54}, {"RGDELAY", RGDELAY},
        {"REG5C", REG5C}, {"RXMACCTL", RXMACCTL}, {"RXMACCTL_ADDR", RXMACCTL + 2}, {"STADDR", STADDR},
        {"HASH0", HASH0}, {"HASH1", HASH1}, {"WUFCTL", WUFCTL}, {"WUFDATA", WUFDATA}, {"REG78", REG78},
        {"REG7A", REG78 + 2}, {"REG7C", REG7C},
        {"TXCTL_ENABLE", txctl_enable}, {"TXCTL_POLL", txctl_poll}, {"RXCTL_ENABLE", rxctl_enable},
        {"RXCTL_POLL", rxctl_poll}, {"INT_TX_EVENTS", int_tx_events}, {"INT_RX_EVENTS", int_rx_events},
        {"CHIPCTL_RESET", chipctl_reset}, {"REG38_EEPROM_PRESENT", reg38_eeprom_present},
        {"STACTL_SPEED_10", stactl_speed_10}, {"STACTL_SPEED_100", stactl_speed_100},
        {"STACTL_FULL_DUPLEX", stactl_full_duplex}, {"STACTL_RGMII", stactl_rgmii},
        {"STACTL_GIGABIT", stactl_gigabit}, {"STACTL_AUTONEG_1000", stactl_autoneg_1000},
        {"STACTL_EXTERNAL", stactl_external}, {"STACTL_RGMII_MODE", stactl_rgmii_mode},
        {"TXMACCTL_INIT", txmacctl_init},
        {"MII_DATA_SHIFT", mii_data_shift}, {"MII_REG_SHIFT", mii_reg_shift}, {"MII_PHY_SHIFT", mii_phy_shift},
        {"MII_OP_WRITE", mii_op_write}, {"MII_BUSY", mii_busy}, {"MII_CONTROL", MII_CONTROL},
        {"MII_STATUS", MII_STATUS}, {"MII_ID1", MII_ID1}, {"MII_ID2", MII_ID2}, {"MII_ADVERTISE", MII_ADVERTISE},
        {"MII_PARTNER", MII_PARTNER}, {"MII_EXPANSION", MII_EXPANSION}, {"MII_1000_CONTROL", MII_1000_CONTROL},
        {"MII_1000_STATUS", MII_1000_STATUS}, {"CTL_RESET", ctl_reset}, {"CTL_ISOLATE", ctl_isolate},
        {"STATUS_LINK", status_link}, {"STATUS_AUTONEG_DONE", status_autoneg_done},
        {"EXP_PAGE_RECEIVED", exp_page_received},
        {"EE_ADDR_SHIFT", ee_addr_shift}, {"EE_OP_READ", ee_op_read}, {"EE_BUSY", ee_busy},
        {"EE_WORD_CONFIG", ee_word_config}, {"EE_CONFIG_RGMII", ee_config_rgmii}, {"EE_WORD_MAC", ee_word_mac},
        {"DESC_SIZE", desc_size}, {"DESC_OWN", OWN}, {"DESC_RING_END", RING_END}, {"TX_CMD_BASE", tx_cmd_base},
        {"TX_CMD_HALF_DUPLEX", tx_cmd_half_duplex}, {"TX_CMD_HALF_1000", tx_cmd_half_1000}, {"RX_GOOD", rx_good},
        {"RX_LENGTH_MASK", rx_length_mask},
    };
    // The driver's list is built in a separate translation unit, so its C macros never meet the
    // `regs` names used here.
    const auto& driver = test::driver_reg_values();
    // The loop below only walks the driver's list. A name in `expected` that the driver lacks
    // therefore shows up only as a size mismatch.
    EXPECT_EQ(driver.size(), expected.size()) << "a definition of the driver has no counterpart here";
    for (const auto& [name, value] : driver) {
        auto it = expected.find(name);
        // A driver name with no entry in the map is reported. The loop then continues, so one
        // unknown name does not hide mismatches in the rest.
        if (it == expected.end()) {
            ADD_FAILURE() << name << " is not compared";
            continue;
        }
        // Streaming the name labels which definition differs.
        EXPECT_EQ(value, it->second) << name;
    }
}

}  // namespace
}  // namespace qiv
