// The south bridge as far as the Qiv suite sees it: its PCI function, the byte-wide address bank
// ("APC") at ports 0x78/0x79 gated by configuration 0x48 bit 1, and the power-management block
// whose PM1 control register puts the machine into S5.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/qiv/config.h"

namespace qiv::sim {

class Pc;

class QivSouthBridge final : public PciFunction, public IoDevice {
public:
    // `initial` is the bank a fresh state folder starts with.
    QivSouthBridge(Pc& pc, const QivSouthBridgeConfig& cfg, const std::array<uint8_t, 256>& initial);

    void cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) override;
    void io_windows(std::vector<IoWindow>& out) override;
    std::string device_name() const override { return "South bridge"; }
    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    const std::array<uint8_t, 256>& bank() const { return bank_; }
    std::filesystem::path bank_file() const;
    uint16_t pm_base() const;
    // Bank index 5, bit 5: a PME from a device may wake the machine out of S5.
    bool wake_enabled() const { return (bank_[0x05] & 0x20) != 0; }
    uint32_t s5_wait_s() const { return s5_wait_s_; }

private:
    bool bank_open() const { return (config().read32(0x48) & 0x2) == 0; }
    void pm_write_byte(unsigned offset, uint8_t value);

    Pc& pc_;
    std::array<uint8_t, 256> bank_{};
    uint8_t index_ = 0;
    std::array<uint8_t, 0x80> pm_{};
    uint32_t s5_wait_s_;
};

}  // namespace qiv::sim
