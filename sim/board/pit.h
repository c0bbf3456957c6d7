// The 8254 interval timer at ports 0x40..0x43. Channel 0 counts down from its reload value (65536
// at power-on, or what a program writes to port 0x40, low byte then high byte) at 1.193182 MHz and
// starts again; its count and latch are what programs read, and the PC raises IRQ 0 once a period.
// The other channels are not modelled.
#pragma once

#include <cstdint>

#include "sim/clock.h"
#include "sim/device.h"

namespace qiv::sim {

class Pit final : public IoDevice {
public:
    static constexpr uint64_t hz = 1193182;
    explicit Pit(const Clock& clock) : clock_(clock) {}

    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    // The count of channel 0 now.
    uint16_t count() const;
    // The period of channel 0 (the time between two timer interrupts).
    Nanos period() const;

private:
    uint8_t read(int channel);
    void write_command(uint8_t value);

    const Clock& clock_;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool high_next_ = false;
    uint32_t reload_ = 0x10000;
    Nanos start_ = 0;            // when the count last started from the reload value
    bool write_high_next_ = false;
    uint8_t reload_low_ = 0;
};

}  // namespace qiv::sim
