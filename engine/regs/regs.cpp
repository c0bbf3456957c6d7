/*
 * Carries out the controller's register-level operations over 32-bit port I/O at `io_base` plus a
 * register offset. MII frames and EEPROM words each go through a single command register: the
 * command is written first, then the register is polled until its busy bit clears. The other
 * operations pulse the CHIPCTL reset, program the station address, and load or zero the wake-up
 * frames along with the CRC each pattern needs. Timeouts hand back the last value read rather than
 * an error, except in `mii_wait` and `eeprom_read_word_polled`.
 */
#include "engine/regs/regs.h"

namespace qiv::regs {

using platform::Platform;

namespace {

// The port number is `io_base + reg` truncated to 16 bits.
uint32_t rd(Platform& p, uint16_t io_base, uint16_t reg) { return platform::port_in32(p, uint16_t(io_base + reg)); }
void wr(Platform& p, uint16_t io_base, uint16_t reg, uint32_t v) { platform::port_out32(p, uint16_t(io_base + reg), v); }

// The polling loop shared by both MII accesses: up to 2000 reads, 2 ms apart while busy.
uint32_t mii_poll(Platform& p, uint16_t io_base) {
    uint32_t v = 0;
    for (int i = 0; i < 2000; ++i) {
        // Returns the last value read, so the caller gets the data field; after 2000 busy reads
        // that value still has `mii_busy` set.
        v = rd(p, io_base, MIICTL);
        if (!(v & mii_busy)) break;
        platform::delay_ms(p, 2);
    }
    return v;
}

}  // namespace

// The names come from expanding QIV_REGISTERS once as string literals, in register order, so index
// i names offset 4*i; for example, offset 0x1C gives names[7].
const char* register_name(uint16_t offset) {
#define QIV_REGISTER_NAME(name, offset) #name,
    static const char* const names[register_count] = {QIV_REGISTERS(QIV_REGISTER_NAME)};
#undef QIV_REGISTER_NAME
    // Offsets that are not word-aligned, or that lie past the I/O window, have no entry.
    if (offset & 3 || offset >= io_window_size) return nullptr;
    return names[offset / 4];
}

uint16_t mii_read(Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg) {
    wr(p, io_base, MIICTL, mii_read_cmd(phy, reg));
    // The data is the polled MIICTL value shifted down by `mii_data_shift`, taken whether or not
    // the access completed.
    return uint16_t(mii_poll(p, io_base) >> mii_data_shift);
}

void mii_write(Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg, uint16_t value) {
    wr(p, io_base, MIICTL, mii_write_cmd(phy, reg, value));
    mii_poll(p, io_base);
}

int mii_wait(Platform& p, uint16_t io_base, uint8_t phy, uint8_t reg, uint16_t mask, bool wait_set, uint16_t* last) {
    for (int i = 0; i < 1000; ++i) {
        uint16_t v = mii_read(p, io_base, phy, reg);
        if (last) *last = v;
        // With `wait_set` false, any mask bit that reads 0 ends the wait: mask 0x0004 and value
        // 0x7809 give ~v & mask = 0x0004, so it returns 1.
        if (wait_set ? (v & mask) != 0 : (~v & mask) != 0) return 1;
        platform::delay_ms(p, 1);
    }
    return 0;
}

uint16_t eeprom_read_word(Platform& p, uint16_t io_base, uint16_t addr) {
    wr(p, io_base, EECTL, ee_read_cmd(addr));
    // A fixed 200 ms wait comes before the first poll, and up to 2000 further polls 10 ms apart
    // can follow.
    platform::delay_ms(p, 200);
    uint32_t v = 0;
    int i = 0;
    for (; i < 2000; ++i) {
        v = rd(p, io_base, EECTL);
        if (!(v & ee_busy)) break;
        platform::delay_ms(p, 10);
    }
    // A completed read breaks out with i below 2000, so i == 2000 means that every poll found the
    // engine busy.
    if (i == 2000) platform::dos_printf(p, "i==2000\n");
    return uint16_t(v >> ee_data_shift);
}

void eeprom_write_word(Platform& p, uint16_t io_base, uint16_t addr, uint16_t data) {
    wr(p, io_base, EECTL, ee_write_enable);
    for (int i = 0; i < 50; ++i) {
        // These reads are not checked; together with the 1 ms delays they only pace the 50 ms
        // after each write.
        rd(p, io_base, EECTL);
        platform::delay_ms(p, 1);
    }
    wr(p, io_base, EECTL, ee_write_cmd(addr, data));
    for (int i = 0; i < 50; ++i) {
        rd(p, io_base, EECTL);
        platform::delay_ms(p, 1);
    }
}

bool eeprom_read_word_polled(Platform& p, uint16_t io_base, uint16_t addr, unsigned reads, uint16_t& word) {
    wr(p, io_base, EECTL, ee_read_cmd(addr));
    uint32_t v = 0;
    // With `reads` 0, EECTL is never read: `word` becomes 0 and the result is true.
    for (unsigned i = 0; i < reads; ++i) {
        v = rd(p, io_base, EECTL);
        if (!(v & ee_busy)) break;
        platform::delay_ms(p, 1);
    }
    word = uint16_t(v >> ee_data_shift);
    return !(v & ee_busy);
}

void eeprom_write_disable(Platform& p, uint16_t io_base, uint32_t poll_ms) {
    wr(p, io_base, EECTL, ee_write_disable);
    for (int i = 0; i < 100; ++i) {
        if (!(rd(p, io_base, EECTL) & ee_busy)) break;
        // With `poll_ms` 0, the up to 100 reads follow one another with no delay.
        if (poll_ms) platform::delay_ms(p, poll_ms);
    }
}

void eeprom_write(Platform& p, uint16_t io_base, uint16_t first, const uint16_t* words, unsigned count) {
    // With a `count` of 0, only the write disable is sent; addresses past 0xFFFF wrap around
    // through the uint16_t cast.
    for (unsigned i = 0; i < count; ++i) eeprom_write_word(p, io_base, uint16_t(first + i), words[i]);
    eeprom_write_disable(p, io_base);
}

void reset_pulse(Platform& p, uint16_t io_base, bool read_back) {
    wr(p, io_base, CHIPCTL, chipctl_reset);
    // The read-backs are optional reads of CHIPCTL; their values are discarded.
    if (read_back) rd(p, io_base, CHIPCTL);
    platform::delay_ms(p, 50);
    wr(p, io_base, CHIPCTL, 0);
    if (read_back) rd(p, io_base, CHIPCTL);
}

void reset_pulse_rmw(Platform& p, uint16_t io_base) {
    // During the pulse, every other bit of CHIPCTL stays as it was read; afterwards only the bits
    // in `chipctl_low_bits` are written back.
    uint32_t v = rd(p, io_base, CHIPCTL) | chipctl_reset;
    wr(p, io_base, CHIPCTL, v);
    platform::delay_ms(p, 5);
    wr(p, io_base, CHIPCTL, v & chipctl_low_bits);
}

void set_station_address(Platform& p, uint16_t io_base, const uint8_t mac[6], bool read_back) {
    // For mac 12 34 56 78 9A BC, `high` is 0x34120000; the OR keeps the lower half of RXMACCTL as
    // it was read.
    uint32_t high = uint32_t(mac[0] | (mac[1] << 8)) << 16;
    wr(p, io_base, RXMACCTL, rd(p, io_base, RXMACCTL) | high);
    if (read_back) rd(p, io_base, RXMACCTL);
    // The same address gives STADDR 0xBC9A7856, with byte 2 in the lowest byte.
    wr(p, io_base, STADDR, uint32_t(mac[2]) | (uint32_t(mac[3]) << 8) | (uint32_t(mac[4]) << 16) |
                               (uint32_t(mac[5]) << 24));
    if (read_back) rd(p, io_base, STADDR);
}

uint32_t wuf_crc(const uint8_t pattern[wuf_pattern_bytes], const uint8_t mask[wuf_mask_bytes]) {
    uint32_t crc = QIV_CRC_INIT;
    for (unsigned i = 0; i < wuf_pattern_bytes; ++i)
        if ((mask[i / 8] >> (i % 8)) & 1) crc = qiv_crc_byte(crc, pattern[i]);
    return crc;
}

uint32_t frame_crc(const uint8_t* data, size_t n) {
    uint32_t crc = QIV_CRC_INIT;
    // With an `n` of 0, the result is QIV_CRC_INIT.
    for (size_t i = 0; i < n; ++i) crc = qiv_crc_byte(crc, data[i]);
    return crc;
}

void wuf_load(Platform& p, uint16_t io_base, unsigned frame, const uint8_t pattern[wuf_pattern_bytes],
              const uint8_t mask[wuf_mask_bytes]) {
    // Only the low three bits of `frame` are used, so frame 9 loads slot 1.
    uint32_t f = uint32_t(frame & 7) << wuf_frame_shift;
    // Each WUFCTL write selects the slot that the following WUFDATA write fills, so every pair
    // must stay in this order.
    wr(p, io_base, WUFCTL, f | wuf_select_crc);
    wr(p, io_base, WUFDATA, wuf_crc(pattern, mask));
    for (uint32_t j = 0; j < 4; ++j) {
        const uint8_t* m = mask + 4 * j;
        wr(p, io_base, WUFCTL, f | (j << wuf_mask_shift));
        // Mask bytes 4j..4j+3 form dword j, low byte first; this reads 16 mask bytes in all.
        wr(p, io_base, WUFDATA, uint32_t(m[0]) | (uint32_t(m[1]) << 8) | (uint32_t(m[2]) << 16) | (uint32_t(m[3]) << 24));
    }
}

void wuf_clear(Platform& p, uint16_t io_base) {
    for (uint32_t f = 0; f < wuf_frames; ++f) {
        wr(p, io_base, WUFCTL, (f << wuf_frame_shift) | wuf_select_crc);
        wr(p, io_base, WUFDATA, 0);
        for (uint32_t j = 0; j < 4; ++j) {
            wr(p, io_base, WUFCTL, (f << wuf_frame_shift) | (j << wuf_mask_shift));
            wr(p, io_base, WUFDATA, 0);
        }
    }
    // These final writes come after every frame's CRC and mask slots have been zeroed.
    wr(p, io_base, WUFCTL, wuf_cleared);
    wr(p, io_base, PMCTL, pmctl_init);
}

}  // namespace qiv::regs
