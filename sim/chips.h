// The motherboard chips of the simulated PC that programs reach by port: the 8259 interrupt
// controller pair and channel 0 of the 8254 interval timer.
#pragma once

#include <cstdint>

#include "sim/clock.h"

namespace qiv::sim {

class Pic {
public:
    Pic();
    // Ports 0x20/0x21 (chip 0) and 0xA0/0xA1 (chip 1).
    uint8_t read(int chip, bool data_port);
    void write(int chip, bool data_port, uint8_t value);

    // An interrupt request line changed. A rising edge latches the request.
    void set_line(int irq, bool asserted);
    // The highest-priority request that the masks let through and no in-service interrupt of equal
    // or higher priority holds back, or -1.
    int pending() const;
    // The CPU takes interrupt `irq`: it goes in service. Returns its vector.
    uint8_t acknowledge(int irq);
    uint8_t mask(int chip) const { return imr_[chip]; }

private:
    int pending_on(int chip) const;
    void eoi(int chip, int level);

    uint8_t imr_[2];
    uint8_t irr_[2] = {0, 0};
    uint8_t isr_[2] = {0, 0};
    uint8_t base_[2] = {0x08, 0x70};
    bool read_isr_[2] = {false, false};
    int init_step_[2] = {0, 0};  // ICW2..ICW4 still expected
    bool icw4_[2] = {false, false};
    uint16_t lines_ = 0;
};

class Pit {
public:
    static constexpr uint64_t hz = 1193182;
    explicit Pit(const Clock& clock) : clock_(clock) {}
    uint8_t read(int channel);
    void write_command(uint8_t value);
    void write(int channel, uint8_t value) { (void)channel, (void)value; }  // reload values are not modelled
    // The count of channel 0 now (it counts down from 65536 and wraps).
    uint16_t count() const;

private:
    const Clock& clock_;
    bool latched_ = false;
    uint16_t latch_ = 0;
    bool high_next_ = false;
};

}  // namespace qiv::sim
