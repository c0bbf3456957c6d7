// Driving a simulated Qiv controller the way a program does: ports, configuration cycles and
// descriptors in memory. Deliberately independent of the suite's own controller code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/crc.h"

namespace qiv::test {

// Register offsets.
enum : uint16_t {
    TXCTL = 0x00, TXDESC = 0x04, RXCTL = 0x10, RXDESC = 0x14, INTSTS = 0x20, INTMASK = 0x24, CHIPCTL = 0x28,
    REG2C = 0x2C, PMCTL = 0x30, REG38 = 0x38, EECTL = 0x3C, STACTL = 0x40, MIICTL = 0x44, RXMACCTL = 0x60,
    STADDR = 0x64, HASH0 = 0x68, HASH1 = 0x6C, WUFCTL = 0x70, WUFDATA = 0x74,
};

// A bench with one adapter; `adapter_keys` go into its [[adapter]] table, `more` after it.
inline std::string one_adapter(const std::string& adapter_keys, const std::string& more = "") {
    return "[south_bridge]\n[[adapter]]\nio_base = 0xE800\nstation_address = \"00:11:22:33:44:55\"\n" + adapter_keys +
           "\n" + more;
}

// The memory a test lays out for the rings: descriptors at 0x30000 (transmit) and 0x30100
// (receive), buffers from 0x40000 (transmit) and 0x50000 (receive), 0x600 bytes each.
inline constexpr uint32_t tx_ring = 0x30000, rx_ring = 0x30100, tx_bufs = 0x40000, rx_bufs = 0x50000;

struct QivPc : PcFixture {
    explicit QivPc(const std::string& bench, uint16_t io_base = 0xE800) : PcFixture(bench), io(io_base) {}
    uint16_t io;

    uint32_t rd(uint16_t reg) { return pc->in32(uint16_t(io + reg)); }
    void wr(uint16_t reg, uint32_t v) { pc->out32(uint16_t(io + reg), v); }
    void wait_ms(uint64_t n) { pc->in8_repeat(0x61, 2000 * n); }
    void wait_us(uint64_t n) { pc->in8_repeat(0x61, 2 * n); }

    uint32_t cfg(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
        pc->out32(0xCF8, 0x80000000u | (uint32_t(bus) << 16) | (uint32_t(dev) << 11) | (uint32_t(fn) << 8) | reg);
        return pc->in32(0xCFC);
    }
    void cfg_write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint32_t v) {
        pc->out32(0xCF8, 0x80000000u | (uint32_t(bus) << 16) | (uint32_t(dev) << 11) | (uint32_t(fn) << 8) | reg);
        pc->out32(0xCFC, v);
    }

    // One MII access, polled without pause; the value, or -1 when it never completes.
    int mii(uint8_t phy, uint8_t reg, int write_value = -1) {
        uint32_t cmd = (uint32_t(reg) << 11) | (uint32_t(phy) << 6) | 0x10;
        if (write_value >= 0) cmd |= 0x20 | (uint32_t(write_value) << 16);
        wr(MIICTL, cmd);
        for (int i = 0; i < 10000; ++i) {
            uint32_t v = rd(MIICTL);
            if (!(v & 0x10)) return int(v >> 16);
        }
        return -1;
    }
    uint16_t mii_read(uint8_t phy, uint8_t reg) { return uint16_t(mii(phy, reg)); }
    void mii_write(uint8_t phy, uint8_t reg, uint16_t v) { mii(phy, reg, v); }

    // One EEPROM instruction, polled 1 ms apart; EECTL at the end, or ~0 when it stays busy.
    uint32_t ee(uint32_t instruction) {
        wr(EECTL, instruction);
        for (int i = 0; i < 100; ++i) {
            uint32_t v = rd(EECTL);
            if (!(v & 0x80)) return v;
            wait_ms(1);
        }
        return ~0u;
    }
    uint16_t ee_read(unsigned a) { return uint16_t(ee((a << 10) | 0x280) >> 16); }
    void ee_write(unsigned a, uint16_t d) { ee((uint32_t(d) << 16) | (a << 10) | 0x180); }

    // ---- descriptors ----
    uint8_t* mem(uint32_t a, uint32_t n = 16) { return pc->memory(a, n); }
    uint32_t dword(uint32_t a) {
        uint8_t* p = mem(a, 4);
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    void set_dword(uint32_t a, uint32_t v) {
        uint8_t* p = mem(a, 4);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }
    void arm_rx(unsigned i) {
        uint32_t d = rx_ring + 16 * i;
        set_dword(d, 0);
        set_dword(d + 8, rx_bufs + 0x600 * i);
        set_dword(d + 12, 1552 | (i == 15 ? 0x80000000u : 0));
        set_dword(d + 4, 0x80000000u);  // OWN last
    }
    // Rings built, registers initialised, station address programmed; STACTL as given.
    void start(uint32_t stactl) {
        wr(CHIPCTL, 0x8000);
        wait_ms(50);
        wr(CHIPCTL, 0);
        std::memset(mem(tx_ring, 512), 0, 512);
        for (unsigned i = 0; i < 16; ++i) {
            set_dword(tx_ring + 16 * i + 8, tx_bufs + 0x600 * i);
            if (i == 15) set_dword(tx_ring + 16 * i + 12, 0x80000000u);
            arm_rx(i);
        }
        wr(TXCTL, 0x1C00);
        wr(TXDESC, tx_ring);
        wr(RXCTL, 0x00101C00);
        wr(RXDESC, rx_ring);
        wr(INTSTS, 0xFFFFFFFF);
        wr(STACTL, stactl);
        wr(RXMACCTL, 0x0F10 | (0x1100u << 16));
        wr(STADDR, 0x55443322);
        wr(TXCTL, rd(TXCTL) | 1);
        wr(RXCTL, rd(RXCTL) | 0x11);
    }
    // Queues `frame` in transmit descriptor i and demands a poll.
    void send(unsigned i, const std::vector<uint8_t>& frame, uint16_t command = 0x7023) {
        uint32_t d = tx_ring + 16 * i;
        std::memcpy(mem(tx_bufs + 0x600 * i, uint32_t(frame.size())), frame.data(), frame.size());
        set_dword(d, uint32_t(frame.size()));
        set_dword(d + 8, tx_bufs + 0x600 * i);
        set_dword(d + 12, (dword(d + 12) & 0x80000000u) | uint32_t(frame.size()));
        set_dword(d + 4, (uint32_t(command) | 0x8000u) << 16);
        wr(TXCTL, rd(TXCTL) | 0x10);
    }
    bool tx_done(unsigned i) {
        uint32_t w = dword(tx_ring + 16 * i + 4);
        return !(w & 0x80000000u) && !(w & 0x000F0000u);
    }
    bool rx_owned(unsigned i) { return dword(rx_ring + 16 * i + 4) & 0x80000000u; }
    uint32_t rx_status(unsigned i) { return dword(rx_ring + 16 * i); }
    std::vector<uint8_t> rx_data(unsigned i) {
        uint32_t n = rx_status(i) & 0xFFFF;
        uint8_t* p = mem(rx_bufs + 0x600 * i, n);
        return std::vector<uint8_t>(p, p + n);
    }
};

// A frame to our own station address: source aa:bb:cc:dd:ee:ff, then bytes (index & 0xFF).
inline std::vector<uint8_t> test_frame(size_t len, uint8_t seed = 0) {
    std::vector<uint8_t> f(len);
    for (size_t i = 0; i < len; ++i) f[i] = uint8_t(i + seed);
    const uint8_t head[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    std::memcpy(f.data(), head, std::min<size_t>(12, len));
    return f;
}

}  // namespace qiv::test
