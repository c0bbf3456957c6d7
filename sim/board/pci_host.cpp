/*
 * Implements PCI configuration mechanism #1. A dword written to 0xCF8 is latched, and each access
 * to 0xCFC..0xCFF is split into bus, device, function and register fields and becomes a
 * configuration cycle on the function found there. Cycles always read or write whole dwords of the
 * function, shifting and masking them to the byte lane and width asked for. Adding a function, or
 * writing the command register or a BAR, calls the decode callback so port decoding can follow.
 */
#include "sim/board/pci_host.h"

#include <algorithm>

namespace qiv::sim {

namespace {

constexpr uint16_t config_address_port = 0xCF8;
constexpr uint16_t config_data_port = 0xCFC;
constexpr uint32_t config_enable = 0x80000000u;

// Width 4 is special-cased because shifting by 32 is undefined; width 1 gives 0xFF and width 2
// gives 0xFFFF.
uint32_t all_ones(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace

// The raw pointer is taken before the move empties `fn`. Sorting moves only the unique_ptrs, so
// the returned reference stays valid.
PciFunction& PciHostBridge::add(std::unique_ptr<PciFunction> fn) {
    PciFunction* raw = fn.get();
    functions_.push_back(std::move(fn));
    std::sort(functions_.begin(), functions_.end(),
              [](const auto& a, const auto& b) { return a->address().bdf() < b->address().bdf(); });
    decode_changed_();
    return *raw;
}

PciFunction* PciHostBridge::find(uint8_t bus, uint8_t dev, uint8_t fn) const {
    for (auto& f : functions_) {
        PciAddress a = f->address();
        if (a.bus == bus && a.device == dev && a.function == fn) return f.get();
    }
    return nullptr;
}

uint32_t PciHostBridge::io_read(uint16_t port, unsigned width) {
    // The address register answers only a dword read at 0xCF8. Byte or word reads there, and reads
    // of 0xCF9..0xCFB, give all ones.
    if (port < config_data_port) return width == 4 && port == config_address_port ? config_address_ : all_ones(width);
    if (!(config_address_ & config_enable)) return all_ones(width);
    // The dword-aligned register from the address plus the byte lane from the data port. For
    // example, register 0x10 read through 0xCFE gives register 0x12.
    uint8_t reg = uint8_t((config_address_ & 0xFC) + (port - config_data_port));
    return cfg_read(uint8_t(config_address_ >> 16), (config_address_ >> 11) & 31, (config_address_ >> 8) & 7, reg,
                    width);
}

void PciHostBridge::io_write(uint16_t port, unsigned width, uint32_t value) {
    if (port < config_data_port) {
        // The mask keeps the enable bit and the bus, device, function and register fields. It
        // drops bits 24..30 and the low two bits, so the latched register is always dword-aligned.
        if (width == 4 && port == config_address_port) config_address_ = value & 0x80FFFFFCu;
        return;
    }
    if (!(config_address_ & config_enable)) return;
    uint8_t reg = uint8_t((config_address_ & 0xFC) + (port - config_data_port));
    cfg_write(uint8_t(config_address_ >> 16), (config_address_ >> 11) & 31, (config_address_ >> 8) & 7, reg, width,
              value);
}

uint32_t PciHostBridge::cfg_read(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width) {
    PciFunction* f = find(bus, dev, fn);
    if (!f) return all_ones(width);
    // Example: a byte read of register 0x0E reads dword 0x0C, shifts it right by 16 and keeps
    // 0xFF.
    uint32_t v = f->cfg_read32(reg & 0xFC) >> (8 * (reg & 3));
    return v & all_ones(width);
}

void PciHostBridge::cfg_write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width, uint32_t value) {
    PciFunction* f = find(bus, dev, fn);
    if (!f) return;
    unsigned shift = 8 * (reg & 3);
    // Example: a word write at register 0x06 shifts the value by 16, and the mask 0xFFFF0000
    // selects the upper half of dword 0x04.
    uint32_t mask = all_ones(width) << shift;
    f->cfg_write32(reg & 0xFC, value << shift, mask);
    uint8_t r = reg & 0xFC;
    // 0x04 is the command register and 0x10..0x24 are the six BARs. Any write to them calls the
    // callback, even one that changes nothing.
    if (r == 0x04 || (r >= 0x10 && r <= 0x24)) decode_changed_();
}

}  // namespace qiv::sim
