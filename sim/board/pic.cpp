/*
 * Models the 8259 pair with per-chip arrays, where index 0 is the master and 1 is the slave.
 * Command writes start initialisation (ICW1) or act as OCW2/OCW3, and data writes step through
 * ICW2..ICW4 before becoming mask writes. set_line latches a request into IRR on a rising edge.
 * pending picks the highest-priority unmasked request, with the slave cascaded through master
 * input 2. acknowledge moves that request into service and returns its vector.
 */
#include "sim/board/pic.h"

namespace qiv::sim {

// The masks a BIOS leaves behind: timer, keyboard, cascade and floppy open on the master, the
// slave closed.
Pic::Pic() : imr_{0xB8, 0xFF} {}

// Ports at 0xA0 and above select chip 1; bit 0 of the port selects the data (mask) port.
uint32_t Pic::io_read(uint16_t port, unsigned) { return read(port >= 0xA0, port & 1); }

void Pic::io_write(uint16_t port, unsigned, uint32_t value) { write(port >= 0xA0, port & 1, uint8_t(value)); }

void Pic::default_eoi(int irq) {
    // The slave is ended first, then the master, because acknowledge also puts master input 2 in
    // service for every slave interrupt.
    if (irq >= 8) eoi(1, -1);
    eoi(0, -1);
}

uint8_t Pic::read(int chip, bool data_port) {
    if (data_port) return imr_[chip];
    return read_isr_[chip] ? isr_[chip] : irr_[chip];
}

void Pic::write(int chip, bool data_port, uint8_t value) {
    if (!data_port) {
        // ICW1 clears the mask, so every line stays open until the program writes a new mask after
        // initialisation. Step 2 means ICW2 comes next.
        if (value & 0x10) {  // ICW1: start of initialisation
            init_step_[chip] = 2;
            icw4_[chip] = value & 1;
            imr_[chip] = 0;
            isr_[chip] = 0;
            irr_[chip] = 0;
            read_isr_[chip] = false;
            return;
        }
        if ((value & 0x18) == 0x08) {  // OCW3
            // Bit 1 enables the selection, and bit 0 then picks ISR (1) or IRR (0) for reads of
            // the command port.
            if (value & 0x02) read_isr_[chip] = value & 0x01;
            return;
        }
        // OCW2
        uint8_t cmd = value & 0xE0;
        if (cmd == 0x20) eoi(chip, -1);              // non-specific EOI
        else if (cmd == 0x60) eoi(chip, value & 7);  // specific EOI
        return;
    }
    switch (init_step_[chip]) {
        case 2:
            // The low three bits are dropped, so the chip's vectors are base+0..base+7.
            base_[chip] = value & 0xF8;
            init_step_[chip] = 3;
            return;
        case 3:
            // The ICW3 value is ignored; ICW4 is awaited only if ICW1 had bit 0 set.
            init_step_[chip] = icw4_[chip] ? 4 : 0;
            return;
        case 4:
            init_step_[chip] = 0;
            return;
        default:
            // Once initialisation is done, data writes set the mask (OCW1).
            imr_[chip] = value;
    }
}

void Pic::eoi(int chip, int level) {
    if (level < 0) {
        // Non-specific EOI clears the lowest set bit, which is the highest priority in service.
        for (int i = 0; i < 8; ++i)
            if (isr_[chip] & (1 << i)) {
                isr_[chip] &= uint8_t(~(1 << i));
                return;
            }
        return;
    }
    isr_[chip] &= uint8_t(~(1 << level));
}

void Pic::set_line(int irq, bool asserted) {
    uint16_t bit = uint16_t(1u << irq);
    bool was = lines_ & bit;
    if (asserted) lines_ |= bit;
    else lines_ &= uint16_t(~bit);
    int chip = irq >> 3;
    uint8_t b = uint8_t(1u << (irq & 7));
    if (asserted && !was) irr_[chip] |= b;
    if (!asserted) irr_[chip] &= uint8_t(~b);  // a request withdrawn before it was taken is lost
}

int Pic::pending_on(int chip) const {
    uint8_t req = irr_[chip] & uint8_t(~imr_[chip]);
    for (int i = 0; i < 8; ++i) {
        if (isr_[chip] & (1 << i)) return -1;  // equal or higher priority in service
        if (req & (1 << i)) return i;
    }
    return -1;
}

int Pic::pending() const {
    // Returns early when no request is latched on either chip, whatever the masks say.
    if (!(irr_[0] | irr_[1])) return -1;
    // Master priorities 0, 1, then the cascade input 2 (the whole slave), then 3..7.
    uint8_t req = irr_[0] & uint8_t(~imr_[0]) & uint8_t(~0x04);
    int slave = pending_on(1);
    // A slave request counts only while master input 2 is unmasked. Any real bit 2 in the master's
    // IRR was already removed above.
    if (slave >= 0 && !(imr_[0] & 0x04)) req |= 0x04;
    for (int i = 0; i < 8; ++i) {
        if (isr_[0] & (1 << i)) return -1;
        // Example: with slave level 4 winning, input 2 is chosen and 8 + 4 = 12 is returned.
        if (req & (1 << i)) return i == 2 ? 8 + slave : i;
    }
    return -1;
}

uint8_t Pic::acknowledge(int irq) {
    if (irq >= 8) {
        int l = irq - 8;
        irr_[1] &= uint8_t(~(1 << l));
        isr_[1] |= uint8_t(1 << l);
        isr_[0] |= 0x04;
        // Example: with slave base 0x70, IRQ 12 gives vector 0x74.
        return uint8_t(base_[1] + l);
    }
    irr_[0] &= uint8_t(~(1 << irq));
    isr_[0] |= uint8_t(1 << irq);
    return uint8_t(base_[0] + irq);
}

}  // namespace qiv::sim
