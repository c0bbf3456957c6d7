// The driver's register definitions as its C header states them, in a file of their own: the C
// macros would clash with the suite's names in the file that compares the two.
#include "tests/qiva/driver_regs_values.h"

#include "ndis/qiva/qiva_regs.h"

namespace qiv::test {

// The table is built once, on the first call, as a function-local static. Each later call returns
// the same object by reference, which lives until the program ends.
const std::vector<DriverValue>& driver_reg_values() {
    // `V` turns each macro into a pair of its spelling, via `#name`, and its value cast to
    // `uint64_t`. It is undefined right after the list so it cannot clash with other names.
    static const std::vector<DriverValue> values = {
#define V(name) {#name, uint64_t(name)}
        V(QIV_VENDOR), V(QIV_DEVICE_A), V(QIV_DEVICE_B), V(CFG_REVISION), V(CFG_BAR1), V(CFG_SUBSYS_VENDOR),
        V(CFG_IRQ_LINE), V(CFG_APC_BYTE), V(APC_LOAD_BYTE), V(TXCTL), V(TXDESC), V(REG08), V(RXCTL), V(RXDESC),
        V(REG18), V(INTSTS), V(INTMASK), V(CHIPCTL), V(PMCTL), V(REG34), V(REG38), V(EECTL), V(STACTL), V(MIICTL),
        V(REG48), V(REG4C), V(TXMACCTL), V(REG54), V(RGDELAY), V(REG5C), V(RXMACCTL), V(STADDR), V(HASH0),
        V(HASH1), V(WUFCTL), V(WUFDATA), V(REG78), V(REG7C), V(TXCTL_ENABLE), V(TXCTL_POLL), V(RXCTL_ENABLE),
        V(RXCTL_POLL), V(INT_TX_EVENTS), V(INT_RX_EVENTS), V(CHIPCTL_RESET), V(REG38_EEPROM_PRESENT),
        V(STACTL_SPEED_10), V(STACTL_SPEED_100), V(STACTL_FULL_DUPLEX), V(STACTL_RGMII), V(STACTL_GIGABIT),
        V(STACTL_AUTONEG_1000), V(STACTL_EXTERNAL), V(STACTL_RGMII_MODE), V(TXMACCTL_INIT), V(MII_DATA_SHIFT),
        V(MII_REG_SHIFT), V(MII_PHY_SHIFT), V(MII_OP_WRITE), V(MII_BUSY), V(MII_CONTROL), V(MII_STATUS),
        V(MII_ID1), V(MII_ID2), V(MII_ADVERTISE), V(MII_PARTNER), V(MII_EXPANSION), V(MII_1000_CONTROL),
        V(MII_1000_STATUS), V(CTL_RESET), V(CTL_ISOLATE), V(STATUS_LINK), V(STATUS_AUTONEG_DONE),
        V(EXP_PAGE_RECEIVED), V(EE_ADDR_SHIFT), V(EE_OP_READ), V(EE_BUSY), V(EE_WORD_CONFIG), V(EE_CONFIG_RGMII),
        V(EE_WORD_MAC), V(DESC_SIZE), V(DESC_OWN), V(DESC_RING_END), V(TX_CMD_BASE), V(TX_CMD_HALF_DUPLEX),
        V(TX_CMD_HALF_1000), V(RX_GOOD), V(RX_LENGTH_MASK), V(RXMACCTL_ADDR), V(REG7A), V(CFG_SUBSYS_ID),
#undef V
    };
    // Callers hold a reference to the static table, never a copy.
    return values;
}

}  // namespace qiv::test
