#include "sim/board/pit.h"

namespace qiv::sim {

uint32_t Pit::io_read(uint16_t port, unsigned) {
    if (port == 0x43) return 0xFF;  // the mode register is write-only
    return read(port - 0x40);
}

void Pit::io_write(uint16_t port, unsigned, uint32_t value) {
    if (port == 0x43) write_command(uint8_t(value));
    if (port != 0x40) return;  // the other channels are not modelled
    if (!write_high_next_) {
        reload_low_ = uint8_t(value);
        write_high_next_ = true;
        return;
    }
    write_high_next_ = false;
    uint32_t v = uint32_t(reload_low_) | (uint32_t(value & 0xFF) << 8);
    reload_ = v ? v : 0x10000;
    start_ = clock_.now();
}

uint16_t Pit::count() const {
    uint64_t ticks = scale(clock_.now() - start_, hz, sec);
    return uint16_t(reload_ - ticks % reload_);
}

Nanos Pit::period() const { return scale(reload_, sec, hz); }

void Pit::write_command(uint8_t value) {
    if ((value & 0xC0) != 0) return;  // other channels are not modelled
    if ((value & 0x30) == 0) {        // counter latch command
        if (!latched_) {
            latched_ = true;
            latch_ = count();
            high_next_ = false;
        }
        return;
    }
    high_next_ = false;  // a new access mode restarts the low/high sequence
    write_high_next_ = false;
}

uint8_t Pit::read(int channel) {
    if (channel != 0) return 0xFF;
    uint16_t v = latched_ ? latch_ : count();
    uint8_t out = high_next_ ? uint8_t(v >> 8) : uint8_t(v);
    if (high_next_) latched_ = false;
    high_next_ = !high_next_;
    return out;
}

}  // namespace qiv::sim
