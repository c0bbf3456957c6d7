// The 8254 interval timer at ports 0x40..0x43. Channel 0 counts down from 65536 at 1.193182 MHz
// and wraps; its count and latch are what programs read. Reload values, the other channels and the
// timer interrupt are not modelled (the BIOS tick is kept from the clock).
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

private:
    uint8_t read(int channel);
    void write_command(uint8_t value);

    const Clock& clock_;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool high_next_ = false;
};

}  // namespace qiv::sim
