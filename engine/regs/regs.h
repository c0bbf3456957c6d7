// The Qiv controller as software sees it: identification, configuration registers, the I/O register
// block, the MII and EEPROM interfaces, the EEPROM word map, the south bridge address bank, the
// descriptor formats and the wake-up frame registers, with the few operations every program performs
// the same way.
//
// Every program that touches a controller uses these names and values. Operations take the hardware
// support module and the controller's I/O base; callers that keep an adapter record wrap them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qiv::regs {

// ---------------------------------------------------------------- identification

inline constexpr uint16_t vendor_qiv = 0x1039;
inline constexpr uint16_t device_qiva = 0x0190;  // 10/100 Mb/s
inline constexpr uint16_t device_qivb = 0x0191;  // 10/100/1000 Mb/s
// A second identity that the scan accepts and treats like the two models.
inline constexpr uint16_t vendor_alt = 0x1414;
inline constexpr uint16_t device_alt = 0x580A;

constexpr bool is_qiv(uint16_t vendor, uint16_t device) {
    return (vendor == vendor_qiv && (device == device_qiva || device == device_qivb)) ||
           (vendor == vendor_alt && device == device_alt);
}

// ---------------------------------------------------------------- PCI configuration space

inline constexpr uint8_t cfg_id = 0x00;        // vendor (15..0), device (31..16)
inline constexpr uint8_t cfg_command = 0x04;   // 16 bits
inline constexpr uint8_t cfg_revision = 0x08;  // low byte
inline constexpr uint8_t cfg_bar0 = 0x10;
inline constexpr uint8_t cfg_bar1 = 0x14;      // read after 0x10: the I/O window that wins
inline constexpr uint8_t cfg_bar5 = 0x24;      // the last of the six base address registers
inline constexpr uint8_t cfg_subsystem = 0x2C; // subsystem vendor (15..0), subsystem (31..16)
inline constexpr uint8_t cfg_irq_line = 0x3C;  // low byte
inline constexpr uint8_t cfg_pm = 0x44;        // power-management control/status
inline constexpr uint8_t cfg_apc = 0x70;       // IsAPCload in bit 24

inline constexpr uint16_t cmd_io = 0x0001;
inline constexpr uint16_t cmd_bus_master = 0x0004;
inline constexpr uint16_t cmd_register_test = 0x0400;  // set while the controller registers are tested
inline constexpr uint32_t bar_io = 0x00000001;
inline constexpr uint32_t pm_pme_enable = 0x00000100;
inline constexpr uint32_t pm_pme_status = 0x00008000;

// `IsAPCload`: the station address is held in the south bridge bank, not in the EEPROM. The same
// bit seen as configuration dword 0x70 bit 24, word 0x72 bit 8 and byte 0x73 bit 0.
inline constexpr uint32_t IsAPCload = 0x01000000;
inline constexpr uint8_t cfg_apc_word = 0x72;
inline constexpr uint16_t IsAPCload_word = 0x0100;
inline constexpr uint8_t cfg_apc_byte = 0x73;
inline constexpr uint8_t IsAPCload_byte = 0x01;

// I/O base from the two base address registers, read in order: an I/O window in 0x14 wins over
// one in 0x10. 0 when neither is an I/O window.
constexpr uint16_t io_base_from_bars(uint32_t bar0, uint32_t bar1) {
    uint16_t base = 0;
    if (bar0 & bar_io) base = uint16_t(bar0 & 0xFFFE);
    if (bar1 & bar_io) base = uint16_t(bar1 & 0xFFFE);
    return base;
}

// ---------------------------------------------------------------- I/O registers (32 bits each)

inline constexpr uint16_t TXCTL = 0x00;
inline constexpr uint16_t TXDESC = 0x04;
inline constexpr uint16_t REG08 = 0x08;
inline constexpr uint16_t RXCTL = 0x10;
inline constexpr uint16_t RXDESC = 0x14;
inline constexpr uint16_t REG18 = 0x18;
inline constexpr uint16_t INTSTS = 0x20;
inline constexpr uint16_t INTMASK = 0x24;
inline constexpr uint16_t CHIPCTL = 0x28;
inline constexpr uint16_t REG2C = 0x2C;
inline constexpr uint16_t PMCTL = 0x30;
inline constexpr uint16_t REG34 = 0x34;
inline constexpr uint16_t REG38 = 0x38;
inline constexpr uint16_t EECTL = 0x3C;
inline constexpr uint16_t STACTL = 0x40;
inline constexpr uint16_t MIICTL = 0x44;
inline constexpr uint16_t REG48 = 0x48;
inline constexpr uint16_t REG4C = 0x4C;
inline constexpr uint16_t TXMACCTL = 0x50;
inline constexpr uint16_t REG54 = 0x54;
inline constexpr uint16_t RGDELAY = 0x58;
inline constexpr uint16_t REG5C = 0x5C;
inline constexpr uint16_t RXMACCTL = 0x60;
inline constexpr uint16_t STADDR = 0x64;
inline constexpr uint16_t HASH0 = 0x68;
inline constexpr uint16_t HASH1 = 0x6C;
inline constexpr uint16_t WUFCTL = 0x70;
inline constexpr uint16_t WUFDATA = 0x74;
inline constexpr uint16_t REG78 = 0x78;
inline constexpr uint16_t REG7C = 0x7C;

inline constexpr unsigned register_count = 32;  // offsets 0x00..0x7C
inline constexpr uint16_t io_window_size = 0x80;
static_assert(REG7C + 4 == io_window_size && register_count * 4 == io_window_size);
// Name of the register at `offset` ("TXCTL", "REG08", ...), or nullptr for an offset that is not
// a multiple of 4 below 0x80.
const char* register_name(uint16_t offset);

// TXCTL / RXCTL
inline constexpr uint32_t txctl_enable = 0x00000001;
inline constexpr uint32_t txctl_poll = 0x00000010;
inline constexpr uint32_t txctl_init = 0x00001C00;
inline constexpr uint32_t rxctl_enable = 0x00000001;
inline constexpr uint32_t rxctl_poll = 0x00000010;
inline constexpr uint32_t rxctl_init = 0x00101C00;
inline constexpr uint32_t rxctl_start = rxctl_enable | rxctl_poll;

// INTSTS / INTMASK
inline constexpr uint32_t int_tx_events = 0x0000000C;  // bits 2 and 3
inline constexpr uint32_t int_rx_events = 0x000000C0;  // bits 6 and 7
inline constexpr uint32_t int_clear_all = 0xFFFFFFFF;

// CHIPCTL
inline constexpr uint32_t chipctl_reset = 0x00008000;
inline constexpr uint32_t chipctl_test_mode = 0xF0000000;  // bits 31..28: register test mode
inline constexpr uint32_t chipctl_low_bits = 0x00007FFF;   // what the read-modify-write pulse keeps

// PMCTL
inline constexpr uint32_t pmctl_init = 0xFFFF0000;
inline constexpr uint32_t pmctl_wake_link = 0x00000040;
inline constexpr uint32_t pmctl_wake_magic = 0x00000080;
inline constexpr uint32_t pmctl_wake_frames = 0x0000FF00;  // bit 8 + f: wake-up frame f
inline constexpr uint32_t pmctl_magic_armed = 0xFFFF0080;
inline constexpr uint32_t pmctl_frames_armed = 0xFFFFFF00;

// REG38
inline constexpr uint32_t reg38_programmed = 0x00000001;  // set by the EEPROM tool when it is done
inline constexpr uint32_t reg38_eeprom_present = 0x00000002;

// STACTL
inline constexpr uint32_t stactl_wake = 0x00000001;
inline constexpr uint32_t stactl_speed_mask = 0x00000C00;
inline constexpr uint32_t stactl_speed_10 = 0x00000400;
inline constexpr uint32_t stactl_speed_100 = 0x00000800;
inline constexpr uint32_t stactl_speed_1000 = 0x00000C00;
inline constexpr uint32_t stactl_full_duplex = 0x00001000;
inline constexpr uint32_t stactl_mode_mask = 0x00001C00;  // speed and duplex, bits 12..10
inline constexpr uint32_t stactl_rgmii = 0x00008000;
inline constexpr uint32_t stactl_gigabit = 0x03000000;    // bits 25..24
inline constexpr uint32_t stactl_rgmii_mode = 0x03008000;
inline constexpr uint32_t stactl_init = 0x00000000;
inline constexpr uint32_t stactl_external = 0x04000000;        // before forcing or negotiating a media
inline constexpr uint32_t stactl_external_rgmii = 0x07008000;
inline constexpr uint32_t stactl_forced_1000_loop = 0x8F001800;
inline constexpr uint32_t stactl_forced_1000_loop_rgmii = 0x8F009800;
inline constexpr uint32_t stactl_internal_10 = 0x84001400;
inline constexpr uint32_t stactl_internal_100 = 0x84001800;
inline constexpr uint32_t stactl_internal_1000 = 0x8F001C00;
inline constexpr uint32_t stactl_internal_100_extra = 0x0F000000;  // all PHYs but the 0x004D/0xD01x family
inline constexpr uint32_t stactl_wake_link_004d = 0x00000401;
// The speed and duplex field of a media set: 10 half, 10 full, 100 half, 100 full, 1000 full.
inline constexpr uint32_t stactl_10_half = 0x0400;
inline constexpr uint32_t stactl_10_full = 0x1400;
inline constexpr uint32_t stactl_100_half = 0x0800;
inline constexpr uint32_t stactl_100_full = 0x1800;
inline constexpr uint32_t stactl_1000_full = 0x1C00;
inline constexpr uint32_t stactl_autoneg_1000 = 0x03000C00;

// TXMACCTL
inline constexpr uint32_t txmacctl_init = 0x00000060;
inline constexpr uint32_t txmacctl_half_duplex = 0x00000004;

// Fixed initialisation values.
inline constexpr uint32_t reg54_init = 0x0000000F;
inline constexpr uint32_t rxmacctl_init = 0x00000F10;
inline constexpr uint32_t rgdelay_pulse = 0x00000441;
inline constexpr uint32_t rgdelay_run = 0x00000440;

// ---------------------------------------------------------------- MIICTL: one management frame

inline constexpr unsigned mii_data_shift = 16;
inline constexpr unsigned mii_reg_shift = 11;
inline constexpr unsigned mii_phy_shift = 6;
inline constexpr uint32_t mii_op_write = 0x00000020;
inline constexpr uint32_t mii_busy = 0x00000010;  // written 1 to start; cleared when done
inline constexpr uint32_t mii_wake_address = 0x00000040;  // PHY address 1, no access started

constexpr uint32_t mii_read_cmd(uint8_t phy, uint8_t reg) {
    return (uint32_t(reg & 31) << mii_reg_shift) | (uint32_t(phy & 31) << mii_phy_shift) | mii_busy;
}
constexpr uint32_t mii_write_cmd(uint8_t phy, uint8_t reg, uint16_t value) {
    return (uint32_t(value) << mii_data_shift) | (uint32_t(reg & 31) << mii_reg_shift) |
           (uint32_t(phy & 31) << mii_phy_shift) | mii_op_write | mii_busy;
}

// PHY registers (IEEE 802.3 clause 22 numbering) and the bits the suite uses.
inline constexpr uint8_t MII_CONTROL = 0;
inline constexpr uint8_t MII_STATUS = 1;
inline constexpr uint8_t MII_ID1 = 2;
inline constexpr uint8_t MII_ID2 = 3;
inline constexpr uint8_t MII_ADVERTISE = 4;
inline constexpr uint8_t MII_PARTNER = 5;
inline constexpr uint8_t MII_EXPANSION = 6;
inline constexpr uint8_t MII_1000_CONTROL = 9;
inline constexpr uint8_t MII_1000_STATUS = 10;

inline constexpr uint16_t ctl_reset = 0x8000;
inline constexpr uint16_t ctl_loopback = 0x4000;
inline constexpr uint16_t ctl_speed_100 = 0x2000;
inline constexpr uint16_t ctl_autoneg = 0x1000;
inline constexpr uint16_t ctl_isolate = 0x0400;
inline constexpr uint16_t ctl_restart_autoneg = 0x0200;
inline constexpr uint16_t ctl_full_duplex = 0x0100;
inline constexpr uint16_t ctl_speed_1000 = 0x0040;
inline constexpr uint16_t status_link = 0x0004;
inline constexpr uint16_t status_autoneg_done = 0x0020;
inline constexpr uint16_t adv_10_half = 0x0020;
inline constexpr uint16_t adv_10_full = 0x0040;
inline constexpr uint16_t adv_100_half = 0x0080;
inline constexpr uint16_t adv_100_full = 0x0100;
inline constexpr uint16_t adv_next_page = 0x8000;
inline constexpr uint16_t adv_selector = 0x0001;
inline constexpr uint16_t exp_page_received = 0x0002;
inline constexpr uint16_t gctl_1000_full = 0x0200;
inline constexpr uint16_t gctl_1000_half = 0x0100;
inline constexpr uint16_t gstat_partner_1000_full = 0x0800;
inline constexpr uint16_t gstat_partner_1000_half = 0x0400;

// The 1000 Mb/s test set-up of the gigabit PHY, forced from the media setting, and the writes that
// take it out again after the test. Each write is followed by 5 ms.
struct MiiWrite {
    uint8_t reg;
    uint16_t value;
};
inline constexpr unsigned mii_test_write_ms = 5;
inline constexpr MiiWrite gigabit_test_enter[] = {{0x13, 0x0400}, {MII_CONTROL, 0x0140}, {0x0E, 0x0210},
                                                  {0x0C, 0x0200}, {0x17, 0x0108},       {0x17, 0x0138}};
inline constexpr MiiWrite gigabit_test_leave[] = {
    {0x17, 0x2108}, {0x0C, 0x1007}, {0x0E, 0x0000}, {MII_CONTROL, 0x1140}, {0x13, 0x0000}};

// ---------------------------------------------------------------- EECTL and the EEPROM

inline constexpr unsigned ee_data_shift = 16;
inline constexpr unsigned ee_addr_shift = 10;
inline constexpr uint32_t ee_op_read = 0x00000200;
inline constexpr uint32_t ee_op_write = 0x00000100;
inline constexpr uint32_t ee_busy = 0x00000080;  // written 1 to start; cleared when done
inline constexpr uint32_t ee_write_enable = 0x0000C080;
inline constexpr uint32_t ee_write_disable = 0x00000080;

inline constexpr unsigned eeprom_words = 64;
inline constexpr uint16_t eeprom_addr_mask = 0x3F;

constexpr uint32_t ee_read_cmd(uint16_t addr) {
    return (uint32_t(addr & eeprom_addr_mask) << ee_addr_shift) | ee_op_read | ee_busy;
}
constexpr uint32_t ee_write_cmd(uint16_t addr, uint16_t data) {
    return (uint32_t(data) << ee_data_shift) | (uint32_t(addr & eeprom_addr_mask) << ee_addr_shift) | ee_op_write |
           ee_busy;
}

// EEPROM word map (words are 16 bits, low byte first).
inline constexpr uint16_t ee_word_device = 0;
inline constexpr uint16_t ee_word_config = 2;
inline constexpr uint16_t ee_config_rgmii = 0x0080;
inline constexpr uint16_t ee_word_mac = 3;  // words 3, 4, 5: station address bytes 0..5

// ---------------------------------------------------------------- south bridge and APC bank

inline constexpr uint16_t sb_vendor = 0x1039;
inline constexpr uint16_t sb_devices[] = {0x0965, 0x0966, 0x0968};
constexpr bool is_south_bridge(uint16_t vendor, uint16_t device) {
    return vendor == sb_vendor && (device == 0x0965 || device == 0x0966 || device == 0x0968);
}
inline constexpr uint8_t sb_cfg_apc_gate = 0x48;  // bit 1 set: the bank is closed
inline constexpr uint32_t sb_apc_gate_bit = 0x00000002;
inline constexpr uint8_t sb_cfg_pm_base = 0x74;   // of bus 0, device 2, function 0
inline constexpr uint32_t sb_pm_base_address = 0x80001074;
inline constexpr uint16_t pm1_control_high = 5;   // byte at PM base + 5
inline constexpr uint8_t pm1_sleep_s5 = 0x34;     // sleep type 5, sleep enable

inline constexpr uint16_t APC_INDEX = 0x78;
inline constexpr uint16_t APC_DATA = 0x79;
inline constexpr uint8_t apc_wake = 0x05;
inline constexpr uint8_t apc_wake_enable = 0x20;
inline constexpr uint8_t apc_control = 0x07;
inline constexpr uint8_t apc_mac = 0x09;  // 0x09..0x0E: station address bytes 0..5
inline constexpr uint8_t apc_config = 0x12;
inline constexpr uint8_t apc_rgmii = 0x80;

// ---------------------------------------------------------------- descriptors (16 bytes each)

inline constexpr unsigned desc_size = 16;
inline constexpr unsigned ring_entries = 16;
inline constexpr uint32_t OWN = 0x80000000;       // dword 1: the controller owns the descriptor
inline constexpr uint32_t RING_END = 0x80000000;  // dword 3: last descriptor of the ring

// Byte offsets of the fields of a descriptor in memory (little-endian), the same for both rings.
namespace desc {
inline constexpr uint16_t status = 0;   // dword 0. TXD: the frame length; RXD: rx_good and the length received
inline constexpr uint16_t flags = 4;    // dword 1: OWN and, in a TXD, the command word and the status bits
inline constexpr uint16_t flags_low = 4;  // dword 1 bits 15..0
inline constexpr uint16_t command = 6;  // dword 1 bits 31..16: a TXD's command word, OWN in its top bit
inline constexpr uint16_t buffer = 8;   // dword 2: physical address of the buffer
inline constexpr uint16_t size = 12;    // dword 3 bits 15..0. TXD: the frame length; RXD: the buffer size
inline constexpr uint16_t ring = 14;    // dword 3 bits 31..16: RING_END in its top bit
inline constexpr uint16_t own_word = uint16_t(OWN >> 16);            // OWN as seen in `command`
inline constexpr uint16_t ring_end_word = uint16_t(RING_END >> 16);  // RING_END as seen in `ring`
}  // namespace desc
static_assert(desc::ring + 2 == desc_size && desc::command == desc::flags + 2 && desc::size + 4 == desc_size);

// TXD dword 1 bits 31..16: the command word.
inline constexpr uint16_t tx_cmd_base = 0x7023;
inline constexpr uint16_t tx_cmd_half_duplex = 0x001C;
inline constexpr uint16_t tx_cmd_half_1000 = 0x00C0;
inline constexpr uint32_t tx_status_mask = 0x000F0000;  // dword 1 bits 19..16: not completed when any is set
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
inline constexpr uint32_t rx_good = 0x00010000;  // dword 0: received without error
inline constexpr uint32_t rx_length_mask = 0x0000FFFF;
inline constexpr uint16_t rx_buffer_size = 1552;

// ---------------------------------------------------------------- WUFCTL / WUFDATA

inline constexpr unsigned wuf_frames = 8;
inline constexpr unsigned wuf_pattern_bytes = 128;
inline constexpr unsigned wuf_mask_bytes = 16;
inline constexpr uint32_t wuf_enable_all = 0x000000FF;
inline constexpr unsigned wuf_frame_shift = 8;
inline constexpr uint32_t wuf_select_crc = 0x00000800;
inline constexpr unsigned wuf_mask_shift = 12;
inline constexpr uint32_t wuf_magic = 0x01000000;
inline constexpr uint32_t wuf_cleared = 0x80FF0000;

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
constexpr unsigned hash_index_of(uint32_t crc) { return crc & 63; }
inline unsigned hash_index(const uint8_t mac[6]) { return hash_index_of(frame_crc(mac, 6)); }

// Loads wake-up frame `frame` (0..7): its CRC, then its four mask dwords.
void wuf_load(platform::Platform& p, uint16_t io_base, unsigned frame, const uint8_t pattern[wuf_pattern_bytes],
              const uint8_t mask[wuf_mask_bytes]);
// Zeroes all eight frames; leaves WUFCTL 0x80FF0000 and PMCTL 0xFFFF0000.
void wuf_clear(platform::Platform& p, uint16_t io_base);

}  // namespace qiv::regs
