// The Qiv controller for the engine and the programs: the chip description (chip/qiv.h) under the
// names the C++ code uses, with the few operations every program performs the same way. Every value
// is the description's; none is written here.
//
// Operations take the hardware support module and the controller's I/O base; callers that keep an
// adapter record wrap them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/qiv.h"
#include "chip/qiv_phy.h"
#include "platform/platform.h"

namespace qiv::regs {

// ---------------------------------------------------------------- identification

inline constexpr uint16_t vendor_qiv = QIV_VENDOR;
inline constexpr uint16_t device_qiva = QIV_DEVICE_A;  // 10/100 Mb/s
inline constexpr uint16_t device_qivb = QIV_DEVICE_B;  // 10/100/1000 Mb/s
// A second identity that the scan accepts and treats like the two models.
inline constexpr uint16_t vendor_alt = QIV_ALT_VENDOR;
inline constexpr uint16_t device_alt = QIV_ALT_DEVICE;

constexpr bool is_qiv(uint16_t vendor, uint16_t device) {
    return (vendor == vendor_qiv && (device == device_qiva || device == device_qivb)) ||
           (vendor == vendor_alt && device == device_alt);
}

// ---------------------------------------------------------------- PCI configuration space

inline constexpr uint8_t cfg_id = PCI_CFG_VENDOR;        // vendor (15..0), device (31..16)
inline constexpr uint8_t cfg_command = PCI_CFG_COMMAND;   // 16 bits
inline constexpr uint8_t cfg_revision = PCI_CFG_REVISION;  // low byte
inline constexpr uint8_t cfg_bar0 = PCI_CFG_BAR0;
inline constexpr uint8_t cfg_bar1 = PCI_CFG_BAR1;      // read after 0x10: the I/O window that wins
inline constexpr uint8_t cfg_bar5 = PCI_CFG_BAR5;      // the last of the six base address registers
inline constexpr uint8_t cfg_subsystem = PCI_CFG_SUBSYS_VENDOR; // subsystem vendor (15..0), subsystem (31..16)
inline constexpr uint8_t cfg_irq_line = PCI_CFG_IRQ_LINE;  // low byte
inline constexpr uint8_t cfg_pm = QIV_CFG_PM;        // power-management control/status
inline constexpr uint8_t cfg_apc = QIV_CFG_APC;       // IsAPCload in bit 24

inline constexpr uint16_t cmd_io = PCI_CMD_IO;
inline constexpr uint16_t cmd_bus_master = PCI_CMD_BUS_MASTER;
inline constexpr uint16_t cmd_register_test = QIV_CMD_REGISTER_TEST;  // set while the controller registers are tested
inline constexpr uint32_t bar_io = PCI_BAR_IO;
inline constexpr uint32_t pm_pme_enable = PCI_PM_PME_ENABLE;
inline constexpr uint32_t pm_pme_status = PCI_PM_PME_STATUS;

// `IsAPCload`: the station address is held in the south bridge bank, not in the EEPROM. The same
// bit seen as configuration dword 0x70 bit 24, word 0x72 bit 8 and byte 0x73 bit 0.
inline constexpr uint32_t IsAPCload = QIV_APC_LOAD;
inline constexpr uint8_t cfg_apc_word = QIV_CFG_APC_WORD;
inline constexpr uint16_t IsAPCload_word = QIV_APC_LOAD_WORD;
inline constexpr uint8_t cfg_apc_byte = QIV_CFG_APC_BYTE;
inline constexpr uint8_t IsAPCload_byte = QIV_APC_LOAD_BYTE;

// I/O base from the two base address registers, read in order: an I/O window in 0x14 wins over
// one in 0x10. 0 when neither is an I/O window.
constexpr uint16_t io_base_from_bars(uint32_t bar0, uint32_t bar1) {
    uint16_t base = 0;
    if (bar0 & bar_io) base = uint16_t(bar0 & ~bar_io);
    if (bar1 & bar_io) base = uint16_t(bar1 & ~bar_io);
    return base;
}

// ---------------------------------------------------------------- I/O registers (32 bits each)

inline constexpr uint16_t TXCTL = QIV_TXCTL;
inline constexpr uint16_t TXDESC = QIV_TXDESC;
inline constexpr uint16_t REG08 = QIV_REG08;
inline constexpr uint16_t RXCTL = QIV_RXCTL;
inline constexpr uint16_t RXDESC = QIV_RXDESC;
inline constexpr uint16_t REG18 = QIV_REG18;
inline constexpr uint16_t INTSTS = QIV_INTSTS;
inline constexpr uint16_t INTMASK = QIV_INTMASK;
inline constexpr uint16_t CHIPCTL = QIV_CHIPCTL;
inline constexpr uint16_t REG2C = QIV_REG2C;
inline constexpr uint16_t PMCTL = QIV_PMCTL;
inline constexpr uint16_t REG34 = QIV_REG34;
inline constexpr uint16_t REG38 = QIV_REG38;
inline constexpr uint16_t EECTL = QIV_EECTL;
inline constexpr uint16_t STACTL = QIV_STACTL;
inline constexpr uint16_t MIICTL = QIV_MIICTL;
inline constexpr uint16_t REG48 = QIV_REG48;
inline constexpr uint16_t REG4C = QIV_REG4C;
inline constexpr uint16_t TXMACCTL = QIV_TXMACCTL;
inline constexpr uint16_t REG54 = QIV_REG54;
inline constexpr uint16_t RGDELAY = QIV_RGDELAY;
inline constexpr uint16_t REG5C = QIV_REG5C;
inline constexpr uint16_t RXMACCTL = QIV_RXMACCTL;
inline constexpr uint16_t STADDR = QIV_STADDR;
inline constexpr uint16_t HASH0 = QIV_HASH0;
inline constexpr uint16_t HASH1 = QIV_HASH1;
inline constexpr uint16_t WUFCTL = QIV_WUFCTL;
inline constexpr uint16_t WUFDATA = QIV_WUFDATA;
inline constexpr uint16_t REG78 = QIV_REG78;
inline constexpr uint16_t REG7C = QIV_REG7C;

inline constexpr unsigned register_count = QIV_REGISTER_COUNT;  // offsets 0x00..0x7C
inline constexpr uint16_t io_window_size = QIV_IO_WINDOW;
static_assert(REG7C + 4 == io_window_size && register_count * 4 == io_window_size);
// Name of the register at `offset` ("TXCTL", "REG08", ...), or nullptr for an offset that is not
// a multiple of 4 below 0x80.
const char* register_name(uint16_t offset);

// TXCTL / RXCTL
inline constexpr uint32_t txctl_enable = QIV_TXCTL_ENABLE;
inline constexpr uint32_t txctl_poll = QIV_TXCTL_POLL;
inline constexpr uint32_t txctl_init = QIV_TXCTL_INIT;
inline constexpr uint32_t rxctl_enable = QIV_RXCTL_ENABLE;
inline constexpr uint32_t rxctl_poll = QIV_RXCTL_POLL;
inline constexpr uint32_t rxctl_init = QIV_RXCTL_INIT;
inline constexpr uint32_t rxctl_start = QIV_RXCTL_START;

// INTSTS / INTMASK
inline constexpr uint32_t int_tx_events = QIV_INT_TX_EVENTS;  // bits 2 and 3
inline constexpr uint32_t int_rx_events = QIV_INT_RX_EVENTS;  // bits 6 and 7
inline constexpr uint32_t int_clear_all = QIV_INT_CLEAR_ALL;

// CHIPCTL
inline constexpr uint32_t chipctl_reset = QIV_CHIPCTL_RESET;
inline constexpr uint32_t chipctl_test_mode = QIV_CHIPCTL_TEST_MODE;  // bits 31..28: register test mode
inline constexpr uint32_t chipctl_low_bits = QIV_CHIPCTL_LOW_BITS;   // what the read-modify-write pulse keeps

// PMCTL
inline constexpr uint32_t pmctl_init = QIV_PMCTL_INIT;
inline constexpr uint32_t pmctl_wake_link = QIV_PMCTL_WAKE_LINK;
inline constexpr uint32_t pmctl_wake_magic = QIV_PMCTL_WAKE_MAGIC;
inline constexpr uint32_t pmctl_wake_frames = QIV_PMCTL_WAKE_FRAMES;  // bit 8 + f: wake-up frame f
inline constexpr uint32_t pmctl_magic_armed = QIV_PMCTL_MAGIC_ARMED;
inline constexpr uint32_t pmctl_frames_armed = QIV_PMCTL_FRAMES_ARMED;

// REG38
inline constexpr uint32_t reg38_programmed = QIV_REG38_PROGRAMMED;  // set by the EEPROM tool when it is done
inline constexpr uint32_t reg38_eeprom_present = QIV_REG38_EEPROM_PRESENT;

// STACTL
inline constexpr uint32_t stactl_wake = QIV_STACTL_WAKE;
inline constexpr uint32_t stactl_speed_mask = QIV_STACTL_SPEED_MASK;
inline constexpr uint32_t stactl_speed_10 = QIV_STACTL_SPEED_10;
inline constexpr uint32_t stactl_speed_100 = QIV_STACTL_SPEED_100;
inline constexpr uint32_t stactl_speed_1000 = QIV_STACTL_SPEED_1000;
inline constexpr uint32_t stactl_full_duplex = QIV_STACTL_FULL_DUPLEX;
inline constexpr uint32_t stactl_mode_mask = QIV_STACTL_MODE_MASK;  // speed and duplex, bits 12..10
inline constexpr uint32_t stactl_rgmii = QIV_STACTL_RGMII;
inline constexpr uint32_t stactl_gigabit = QIV_STACTL_GIGABIT;    // bits 25..24
inline constexpr uint32_t stactl_rgmii_mode = QIV_STACTL_RGMII_MODE;
inline constexpr uint32_t stactl_init = QIV_STACTL_INIT;
inline constexpr uint32_t stactl_external = QIV_STACTL_EXTERNAL;        // before forcing or negotiating a media
inline constexpr uint32_t stactl_external_rgmii = QIV_STACTL_EXTERNAL_RGMII;
inline constexpr uint32_t stactl_forced_1000_loop = QIV_STACTL_FORCED_1000_LOOP;
inline constexpr uint32_t stactl_forced_1000_loop_rgmii = QIV_STACTL_FORCED_1000_LOOP_RGMII;
inline constexpr uint32_t stactl_internal_10 = QIV_STACTL_INTERNAL_10;
inline constexpr uint32_t stactl_internal_100 = QIV_STACTL_INTERNAL_100;
inline constexpr uint32_t stactl_internal_1000 = QIV_STACTL_INTERNAL_1000;
inline constexpr uint32_t stactl_internal_100_extra = QIV_STACTL_INTERNAL_100_EXTRA;  // all PHYs but the 0x004D/0xD01x family
inline constexpr uint32_t stactl_wake_link_004d = QIV_STACTL_WAKE_LINK_004D;
// The speed and duplex field of a media set: 10 half, 10 full, 100 half, 100 full, 1000 full.
inline constexpr uint32_t stactl_10_half = QIV_STACTL_10_HALF;
inline constexpr uint32_t stactl_10_full = QIV_STACTL_10_FULL;
inline constexpr uint32_t stactl_100_half = QIV_STACTL_100_HALF;
inline constexpr uint32_t stactl_100_full = QIV_STACTL_100_FULL;
inline constexpr uint32_t stactl_1000_full = QIV_STACTL_1000_FULL;
inline constexpr uint32_t stactl_autoneg_1000 = QIV_STACTL_AUTONEG_1000;

// TXMACCTL
inline constexpr uint32_t txmacctl_init = QIV_TXMACCTL_INIT;
inline constexpr uint32_t txmacctl_half_duplex = QIV_TXMACCTL_HALF_DUPLEX;

// Fixed initialisation values.
inline constexpr uint32_t reg54_init = QIV_REG54_INIT;
inline constexpr uint32_t rxmacctl_init = QIV_RXMACCTL_INIT;
inline constexpr uint32_t rgdelay_pulse = QIV_RGDELAY_PULSE;
inline constexpr uint32_t rgdelay_run = QIV_RGDELAY_RUN;

// ---------------------------------------------------------------- MIICTL: one management frame

inline constexpr unsigned mii_data_shift = QIV_MII_DATA_SHIFT;
inline constexpr unsigned mii_reg_shift = QIV_MII_REG_SHIFT;
inline constexpr unsigned mii_phy_shift = QIV_MII_PHY_SHIFT;
inline constexpr uint32_t mii_op_write = QIV_MII_OP_WRITE;
inline constexpr uint32_t mii_busy = QIV_MII_BUSY;  // written 1 to start; cleared when done
inline constexpr uint32_t mii_wake_address = QIV_MII_WAKE_ADDRESS;  // PHY address 1, no access started

constexpr uint32_t mii_read_cmd(uint8_t phy, uint8_t reg) { return uint32_t(QIV_MII_READ_CMD(phy, reg)); }
constexpr uint32_t mii_write_cmd(uint8_t phy, uint8_t reg, uint16_t value) {
    return uint32_t(QIV_MII_WRITE_CMD(phy, reg, value));
}

// PHY registers (IEEE 802.3 clause 22 numbering) and the bits the suite uses.
inline constexpr uint8_t MII_CONTROL = MII_REG_CONTROL;
inline constexpr uint8_t MII_STATUS = MII_REG_STATUS;
inline constexpr uint8_t MII_ID1 = MII_REG_ID1;
inline constexpr uint8_t MII_ID2 = MII_REG_ID2;
inline constexpr uint8_t MII_ADVERTISE = MII_REG_ADVERTISE;
inline constexpr uint8_t MII_PARTNER = MII_REG_PARTNER;
inline constexpr uint8_t MII_EXPANSION = MII_REG_EXPANSION;
inline constexpr uint8_t MII_1000_CONTROL = MII_REG_1000_CONTROL;
inline constexpr uint8_t MII_1000_STATUS = MII_REG_1000_STATUS;

inline constexpr uint16_t ctl_reset = MII_CTL_RESET;
inline constexpr uint16_t ctl_loopback = MII_CTL_LOOPBACK;
inline constexpr uint16_t ctl_speed_100 = MII_CTL_SPEED_100;
inline constexpr uint16_t ctl_autoneg = MII_CTL_AUTONEG;
inline constexpr uint16_t ctl_isolate = MII_CTL_ISOLATE;
inline constexpr uint16_t ctl_restart_autoneg = MII_CTL_RESTART_AUTONEG;
inline constexpr uint16_t ctl_full_duplex = MII_CTL_FULL_DUPLEX;
inline constexpr uint16_t ctl_speed_1000 = MII_CTL_SPEED_1000;
inline constexpr uint16_t status_link = MII_STAT_LINK;
inline constexpr uint16_t status_autoneg_done = MII_STAT_AUTONEG_DONE;
inline constexpr uint16_t adv_10_half = MII_ADV_10_HALF;
inline constexpr uint16_t adv_10_full = MII_ADV_10_FULL;
inline constexpr uint16_t adv_100_half = MII_ADV_100_HALF;
inline constexpr uint16_t adv_100_full = MII_ADV_100_FULL;
inline constexpr uint16_t adv_next_page = MII_ADV_NEXT_PAGE;
inline constexpr uint16_t adv_selector = MII_ADV_SELECTOR_802_3;
inline constexpr uint16_t exp_page_received = MII_EXP_PAGE_RECEIVED;
inline constexpr uint16_t gctl_1000_full = MII_GCTL_1000_FULL;
inline constexpr uint16_t gctl_1000_half = MII_GCTL_1000_HALF;
inline constexpr uint16_t gstat_partner_1000_full = MII_GSTAT_PARTNER_1000_FULL;
inline constexpr uint16_t gstat_partner_1000_half = MII_GSTAT_PARTNER_1000_HALF;

// The 1000 Mb/s test set-up of the gigabit PHY, forced from the media setting, and the writes that
// take it out again after the test. Each write is followed by 5 ms.
struct MiiWrite {
    uint8_t reg;
    uint16_t value;
};
inline constexpr unsigned mii_test_write_ms = 5;
inline constexpr MiiWrite gigabit_test_enter[] = {
    {QIV_PHY_TEST_MODE, QIV_PHY_TEST_LOOP_1000}, {MII_CONTROL, ctl_speed_1000 | ctl_full_duplex},
    {QIV_PHY_TEST_REG0E, 0x0210}, {QIV_PHY_TEST_REG0C, 0x0200}, {QIV_PHY_TEST_REG17, 0x0108}, {QIV_PHY_TEST_REG17, 0x0138}};
inline constexpr MiiWrite gigabit_test_leave[] = {
    {QIV_PHY_TEST_REG17, 0x2108}, {QIV_PHY_TEST_REG0C, 0x1007}, {QIV_PHY_TEST_REG0E, 0x0000},
    {MII_CONTROL, ctl_autoneg | ctl_speed_1000 | ctl_full_duplex}, {QIV_PHY_TEST_MODE, 0x0000}};

// ---------------------------------------------------------------- EECTL and the EEPROM

inline constexpr unsigned ee_data_shift = QIV_EE_DATA_SHIFT;
inline constexpr unsigned ee_addr_shift = QIV_EE_ADDR_SHIFT;
inline constexpr uint32_t ee_op_read = QIV_EE_OP_READ;
inline constexpr uint32_t ee_op_write = QIV_EE_OP_WRITE;
inline constexpr uint32_t ee_busy = QIV_EE_BUSY;  // written 1 to start; cleared when done
inline constexpr uint32_t ee_write_enable = QIV_EE_WRITE_ENABLE;
inline constexpr uint32_t ee_write_disable = QIV_EE_WRITE_DISABLE;

inline constexpr unsigned eeprom_words = QIV_EEPROM_WORDS;
inline constexpr uint16_t eeprom_addr_mask = QIV_EEPROM_ADDR_MASK;

constexpr uint32_t ee_read_cmd(uint16_t addr) { return uint32_t(QIV_EE_READ_CMD(addr)); }
constexpr uint32_t ee_write_cmd(uint16_t addr, uint16_t data) { return uint32_t(QIV_EE_WRITE_CMD(addr, data)); }

// EEPROM word map (words are 16 bits, low byte first).
inline constexpr uint16_t ee_word_device = QIV_EE_WORD_DEVICE;
inline constexpr uint16_t ee_word_config = QIV_EE_WORD_CONFIG;
inline constexpr uint16_t ee_config_rgmii = QIV_EE_CONFIG_RGMII;
inline constexpr uint16_t ee_word_mac = QIV_EE_WORD_MAC;  // words 3, 4, 5: station address bytes 0..5

// ---------------------------------------------------------------- south bridge and APC bank

inline constexpr uint16_t sb_vendor = QIV_SB_VENDOR;
inline constexpr uint16_t sb_devices[] = {QIV_SB_DEVICE_0965, QIV_SB_DEVICE_0966, QIV_SB_DEVICE_0968};
constexpr bool is_south_bridge(uint16_t vendor, uint16_t device) {
    if (vendor != sb_vendor) return false;
    for (uint16_t d : sb_devices)
        if (device == d) return true;
    return false;
}
inline constexpr uint8_t sb_cfg_apc_gate = QIV_SB_CFG_APC_GATE;  // bit 1 set: the bank is closed
inline constexpr uint32_t sb_apc_gate_bit = QIV_SB_APC_GATE_BIT;
inline constexpr uint8_t sb_cfg_pm_base = QIV_SB_CFG_PM_BASE;   // of bus 0, device 2, function 0
inline constexpr uint32_t sb_pm_base_address = QIV_SB_PM_BASE_ADDRESS;
inline constexpr uint16_t pm1_control_high = QIV_PM1_CONTROL_HIGH;   // byte at PM base + 5
inline constexpr uint8_t pm1_sleep_s5 = QIV_PM1_SLEEP_S5;     // sleep type 5, sleep enable

inline constexpr uint16_t APC_INDEX = QIV_APC_INDEX;
inline constexpr uint16_t APC_DATA = QIV_APC_DATA;
inline constexpr uint8_t apc_wake = QIV_APC_WAKE;
inline constexpr uint8_t apc_wake_enable = QIV_APC_WAKE_ENABLE;
inline constexpr uint8_t apc_control = QIV_APC_CONTROL;
inline constexpr uint8_t apc_mac = QIV_APC_MAC;  // 0x09..0x0E: station address bytes 0..5
inline constexpr uint8_t apc_config = QIV_APC_CONFIG;
inline constexpr uint8_t apc_rgmii = QIV_APC_RGMII;

// ---------------------------------------------------------------- descriptors (16 bytes each)

inline constexpr unsigned desc_size = QIV_DESC_SIZE;
inline constexpr unsigned ring_entries = QIV_RING_ENTRIES;
inline constexpr uint32_t OWN = QIV_DESC_OWN;       // dword 1: the controller owns the descriptor
inline constexpr uint32_t RING_END = QIV_DESC_RING_END;  // dword 3: last descriptor of the ring

// Byte offsets of the fields of a descriptor in memory (little-endian), the same for both rings.
namespace desc {
inline constexpr uint16_t status = offsetof(qiv_desc, status);  // TXD: the frame length; RXD: rx_good and the length received
inline constexpr uint16_t flags = offsetof(qiv_desc, flags_low);  // dword 1: OWN and, in a TXD, the command word and the status bits
inline constexpr uint16_t flags_low = offsetof(qiv_desc, flags_low);
inline constexpr uint16_t command = offsetof(qiv_desc, command);
inline constexpr uint16_t buffer = offsetof(qiv_desc, buffer);
inline constexpr uint16_t size = offsetof(qiv_desc, size);
inline constexpr uint16_t ring = offsetof(qiv_desc, ring);
inline constexpr uint16_t own_word = uint16_t(OWN >> 16);            // OWN as seen in `command`
inline constexpr uint16_t ring_end_word = uint16_t(RING_END >> 16);  // RING_END as seen in `ring`
}  // namespace desc
static_assert(desc::ring + 2 == desc_size && desc::command == desc::flags + 2 && desc::size + 4 == desc_size);

// TXD dword 1 bits 31..16: the command word.
inline constexpr uint16_t tx_cmd_base = QIV_TX_CMD_BASE;
inline constexpr uint16_t tx_cmd_half_duplex = QIV_TX_CMD_HALF_DUPLEX;
inline constexpr uint16_t tx_cmd_half_1000 = QIV_TX_CMD_HALF_1000;
inline constexpr uint32_t tx_status_mask = QIV_TX_STATUS_MASK;  // dword 1 bits 19..16: not completed when any is set
constexpr uint16_t tx_command(bool half_duplex, bool gigabit) {
    uint16_t c = tx_cmd_base;
    if (half_duplex) {
        c |= tx_cmd_half_duplex;
        if (gigabit) c |= tx_cmd_half_1000;
    }
    return c;
}
constexpr bool tx_completed(uint32_t dword1) { return (dword1 & OWN) == 0 && (dword1 & tx_status_mask) == 0; }

// RXD
inline constexpr uint32_t rx_good = QIV_RX_GOOD;  // dword 0: received without error
inline constexpr uint32_t rx_length_mask = QIV_RX_LENGTH_MASK;
inline constexpr uint16_t rx_buffer_size = QIV_RX_BUFFER_SIZE;

// ---------------------------------------------------------------- WUFCTL / WUFDATA

inline constexpr unsigned wuf_frames = QIV_WUF_FRAMES;
inline constexpr unsigned wuf_pattern_bytes = QIV_WUF_PATTERN_BYTES;
inline constexpr unsigned wuf_mask_bytes = QIV_WUF_MASK_BYTES;
inline constexpr uint32_t wuf_enable_all = QIV_WUF_ENABLE_ALL;
inline constexpr unsigned wuf_frame_shift = QIV_WUF_FRAME_SHIFT;
inline constexpr uint32_t wuf_select_crc = QIV_WUF_SELECT_CRC;
inline constexpr unsigned wuf_mask_shift = QIV_WUF_MASK_SHIFT;
inline constexpr uint32_t wuf_magic = QIV_WUF_MAGIC;
inline constexpr uint32_t wuf_cleared = QIV_WUF_CLEARED;

// ---------------------------------------------------------------- operations

// One MII read: bits 31..16 of the last MIICTL value read, also when the access never completed
// (2000 polls, 2 ms apart).
uint16_t mii_read(platform::Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg);
void mii_write(platform::Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg, uint16_t value);
// Polls PHY register `reg` until (value AND mask) is non-zero (wait_set) or ((NOT value) AND mask)
// is non-zero (!wait_set): 1 on success, 0 after 1000 reads 1 ms apart. `last` gets the last value.
int mii_wait(platform::Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg, uint16_t mask, bool wait_set,
             uint16_t* last);

// One EEPROM word (address masked to 0..63). Prints "i==2000\n" when the read never completes and
// returns bits 31..16 of the last EECTL value read.
uint16_t eeprom_read_word(platform::Platform& p, uint16_t io_base, uint16_t addr);
// Write enable, 50 ms of polling, the write, 50 ms of polling. The end of the write is not awaited:
// a read-back finds a failed write.
void eeprom_write_word(platform::Platform& p, uint16_t io_base, uint16_t addr, uint16_t data);
// The same read without the settling time: EECTL is read up to `reads` times, with 1 ms after each
// read that finds the engine busy. False when it stayed busy; `word` gets bits 31..16 of the last read.
bool eeprom_read_word_polled(platform::Platform& p, uint16_t io_base, uint16_t addr, unsigned reads, uint16_t& word);
// Write disable, then at most 100 polls of the busy bit, `poll_ms` after each busy one.
void eeprom_write_disable(platform::Platform& p, uint16_t io_base, uint32_t poll_ms = 0);
// `count` words from `first` on, then write disable.
void eeprom_write(platform::Platform& p, uint16_t io_base, uint16_t first, const uint16_t* words, unsigned count);

// CHIPCTL 0x8000, 50 ms, 0 (initialisation). With `read_back` every write is followed by a read of
// CHIPCTL, as initialisation does.
void reset_pulse(platform::Platform& p, uint16_t io_base, bool read_back = false);
// CHIPCTL OR 0x8000, 5 ms, low 15 bits written back (stop and restart).
void reset_pulse_rmw(platform::Platform& p, uint16_t io_base);

// ORs bytes 0 and 1 into RXMACCTL bits 31..16 and writes bytes 2..5 to STADDR. With `read_back`
// each write is followed by a read of the same register, as initialisation does.
void set_station_address(platform::Platform& p, uint16_t io_base, const uint8_t mac[6], bool read_back = false);

// CRC-32 (generator 0x04C11DB7, register starting at all ones, each byte least significant bit
// first, no final inversion) of the pattern bytes that the mask selects.
uint32_t wuf_crc(const uint8_t pattern[wuf_pattern_bytes], const uint8_t mask[wuf_mask_bytes]);
// The same CRC over `n` consecutive bytes; its low 6 bits index the multicast hash filter.
uint32_t frame_crc(const uint8_t* data, size_t n);
constexpr unsigned hash_index_of(uint32_t crc) { return crc & (QIV_HASH_BITS - 1); }
inline unsigned hash_index(const uint8_t mac[6]) { return qiv_hash_index(mac); }

// Loads wake-up frame `frame` (0..7): its CRC, then its four mask dwords.
void wuf_load(platform::Platform& p, uint16_t io_base, unsigned frame, const uint8_t pattern[wuf_pattern_bytes],
              const uint8_t mask[wuf_mask_bytes]);
// Zeroes all eight frames; leaves WUFCTL 0x80FF0000 and PMCTL 0xFFFF0000.
void wuf_clear(platform::Platform& p, uint16_t io_base);

}  // namespace qiv::regs
