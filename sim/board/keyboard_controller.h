// The keyboard controller at ports 0x60 (data) and 0x64 (status and command). Keys reach programs
// through the BIOS buffer, so the data port reads as empty; the one command modelled is 0xFE,
// the pulse of the reset line, which stops the machine.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/device.h"

namespace qiv::sim {

class KeyboardController final : public IoDevice {
public:
    explicit KeyboardController(std::function<void()> reset) : reset_(std::move(reset)) {}

    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

private:
    std::function<void()> reset_;
};

}  // namespace qiv::sim
