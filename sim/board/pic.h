// The 8259 interrupt controller pair at ports 0x20/0x21 (master) and 0xA0/0xA1 (slave).
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace qiv::sim {

class Pic final : public IoDevice {
public:
    Pic();

    // Ports 0x20/0xA0 (command, IRR/ISR) and 0x21/0xA1 (mask).
    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    uint8_t read(int chip, bool data_port);
    void write(int chip, bool data_port, uint8_t value);

    // An interrupt request line changed. A rising edge latches the request.
    void set_line(int irq, bool asserted);
    // The highest-priority request that the masks let through and no in-service interrupt of equal
    // or higher priority holds back, or -1.
    int pending() const;
    // The CPU takes interrupt `irq`: it goes in service. Returns its vector.
    uint8_t acknowledge(int irq);
    // What the BIOS's default handler does for an interrupt nobody hooked: end of interrupt on
    // the chips that hold it in service.
    void default_eoi(int irq);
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

}  // namespace qiv::sim
