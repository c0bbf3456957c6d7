// What a simulated device plugs into: I/O port handling and PCI configuration space.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qiv::sim {

// A device that answers port accesses. `width` is 1, 2 or 4 bytes; `port` is the port the CPU
// named (not an offset).
class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual uint32_t io_read(uint16_t port, unsigned width) = 0;
    virtual void io_write(uint16_t port, unsigned width, uint32_t value) = 0;
};

// A window of I/O ports decoded by one device.
struct IoWindow {
    uint16_t base = 0;
    uint16_t size = 0;  // in ports
    IoDevice* device = nullptr;
    bool contains(uint16_t port) const { return port >= base && uint32_t(port) < uint32_t(base) + size; }
};

// Location of a PCI function.
struct PciAddress {
    uint8_t bus = 0;
    uint8_t device = 0;    // 0..31
    uint8_t function = 0;  // 0..7
    uint16_t bdf() const { return uint16_t((bus << 8) | (device << 3) | function); }
    friend bool operator==(const PciAddress&, const PciAddress&) = default;
};

// 256 bytes of configuration space with a write behaviour declared per bit: read-only (the
// default), read/write, or write-one-to-clear.
class ConfigSpace {
public:
    uint32_t read32(uint8_t reg) const;
    uint8_t read8(uint8_t reg) const { return bytes_[reg]; }
    uint16_t read16(uint8_t reg) const { return uint16_t(bytes_[reg] | (bytes_[reg + 1] << 8)); }

    // A bus write of the bits in `mask` of the dword at `reg` (dword aligned).
    void write32(uint8_t reg, uint32_t value, uint32_t mask = 0xFFFFFFFFu);

    // Sets a dword as the device holds it, whatever the bits' write behaviour.
    void set32(uint8_t reg, uint32_t value);
    void set16(uint8_t reg, uint16_t value);
    void set8(uint8_t reg, uint8_t value) { bytes_[reg] = value; }

    // Declares the write behaviour of a dword's bits: `rw` bits take what is written, `w1c` bits
    // clear where a one is written, all others are read-only.
    void declare(uint8_t reg, uint32_t rw, uint32_t w1c = 0);
    uint32_t rw_mask(uint8_t reg) const { return rw_[reg >> 2]; }
    uint32_t w1c_mask(uint8_t reg) const { return w1c_[reg >> 2]; }

private:
    std::array<uint8_t, 256> bytes_{};
    std::array<uint32_t, 64> rw_{};
    std::array<uint32_t, 64> w1c_{};
};

class Pc;

// One PCI function. The default behaviour is plain configuration space; devices override the
// accessors where a register has side effects.
class PciFunction {
public:
    explicit PciFunction(PciAddress where) : where_(where) {}
    virtual ~PciFunction() = default;

    PciAddress address() const { return where_; }
    ConfigSpace& config() { return config_; }
    const ConfigSpace& config() const { return config_; }

    virtual uint32_t cfg_read32(uint8_t reg) { return config_.read32(reg); }
    virtual void cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) { config_.write32(reg, value, mask); }

    // The I/O windows this function decodes now (its I/O BARs while I/O space is enabled).
    virtual void io_windows(std::vector<IoWindow>& out) { (void)out; }

    // Names shown by the bench tool, as "Ethernet controller" and "QivB".
    virtual std::string class_name() const;
    virtual std::string device_name() const = 0;

    uint16_t vendor_id() const { return config_.read16(0x00); }
    uint16_t device_id() const { return config_.read16(0x02); }
    uint8_t revision() const { return config_.read8(0x08); }
    uint32_t class_code() const { return config_.read32(0x08) >> 8; }

protected:
    // Fills an I/O window list from an I/O BAR at `reg` decoding `size` ports, when the command
    // register enables I/O space.
    void add_io_bar_window(std::vector<IoWindow>& out, uint8_t reg, uint16_t size, IoDevice* dev) const;

private:
    PciAddress where_;
    ConfigSpace config_;
};

}  // namespace qiv::sim
