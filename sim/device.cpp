/*
 * Models PCI configuration space as 256 little-endian bytes with read/write and write-one-to-clear
 * masks for each dword. Bus writes go through write32, which keeps those masks, while set32 and
 * set16 store device-held values directly. PciFunction reads its class code and I/O BAR from that
 * space to name its class and report its port window.
 */
#include "sim/device.h"

namespace qiv::sim {

uint32_t ConfigSpace::read32(uint8_t reg) const {
    reg &= 0xFC;
    return uint32_t(bytes_[reg]) | (uint32_t(bytes_[reg + 1]) << 8) | (uint32_t(bytes_[reg + 2]) << 16) |
           (uint32_t(bytes_[reg + 3]) << 24);
}

void ConfigSpace::set32(uint8_t reg, uint32_t value) {
    reg &= 0xFC;
    for (int i = 0; i < 4; ++i) bytes_[reg + i] = uint8_t(value >> (8 * i));
}

void ConfigSpace::set16(uint8_t reg, uint16_t value) {
    bytes_[reg] = uint8_t(value);
    bytes_[reg + 1] = uint8_t(value >> 8);
}

void ConfigSpace::declare(uint8_t reg, uint32_t rw, uint32_t w1c) {
    rw_[reg >> 2] = rw;
    w1c_[reg >> 2] = w1c;
}

void ConfigSpace::write32(uint8_t reg, uint32_t value, uint32_t mask) {
    reg &= 0xFC;
    uint32_t old = read32(reg);
    uint32_t rw = rw_[reg >> 2] & mask;
    uint32_t w1c = w1c_[reg >> 2] & mask;
    // With rw 0xFFFF and w1c 0xFFFF0000, an old 0x80000005 and a written 0x80000003 first give
    // 0x80000003, then the written 0x80000000 clears bit 31, leaving 0x00000003.
    uint32_t v = (old & ~rw) | (value & rw);
    v &= ~(value & w1c);
    set32(reg, v);
}

std::string PciFunction::class_name() const {
    switch (class_code() >> 8) {
        case 0x0200: return "Ethernet controller";
        case 0x0600: return "Host bridge";
        case 0x0601: return "ISA bridge";
        case 0x0604: return "PCI bridge";
        case 0x0300: return "VGA compatible controller";
        default: return "Unclassified device";
    }
}

void PciFunction::add_io_bar_window(std::vector<IoWindow>& out, uint8_t reg, uint16_t size, IoDevice* dev) const {
    if ((config_.read16(0x04) & 0x0001) == 0) return;  // I/O space disabled
    uint32_t bar = config_.read32(reg);
    if ((bar & 1) == 0) return;
    // A BAR of 0xC021 with size 32 drops the indicator bits and aligns down to base 0xC000.
    uint16_t base = uint16_t(bar & 0xFFFC & ~uint32_t(size - 1));
    if (base == 0) return;
    out.push_back(IoWindow{base, size, dev});
}

}  // namespace qiv::sim
