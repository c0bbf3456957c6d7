// The PCI host bridge: the bus of PCI functions and configuration mechanism #1 at ports 0xCF8
// (configuration address, dword access only) and 0xCFC..0xCFF (configuration data).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/device.h"

namespace qiv::sim {

class PciHostBridge final : public IoDevice {
public:
    // `decode_changed` is called after a write that may have moved a function's I/O decoding
    // (the command register or a BAR).
    explicit PciHostBridge(std::function<void()> decode_changed) : decode_changed_(std::move(decode_changed)) {}

    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    // The functions on the bus, in bus/device/function order.
    PciFunction& add(std::unique_ptr<PciFunction> fn);
    PciFunction* find(uint8_t bus, uint8_t dev, uint8_t fn) const;
    PciFunction* find(uint16_t bdf) const { return find(uint8_t(bdf >> 8), (bdf >> 3) & 31, bdf & 7); }
    const std::vector<std::unique_ptr<PciFunction>>& functions() const { return functions_; }

    // Configuration cycles, as mechanism #1 and the PCI BIOS make them: an absent function reads
    // as all ones and ignores writes.
    uint32_t cfg_read(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width);
    void cfg_write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width, uint32_t value);

private:
    std::vector<std::unique_ptr<PciFunction>> functions_;
    std::function<void()> decode_changed_;
    uint32_t config_address_ = 0;
};

}  // namespace qiv::sim
