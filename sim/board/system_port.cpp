/*
 * Reads return the low four written bits plus bit 4, which flips on every read; the first read
 * gives bit 4 set.
 */
#include "sim/board/system_port.h"

namespace qiv::sim {

uint32_t SystemControlPort::io_read(uint16_t, unsigned) {
    ++reads_;
    return uint8_t((latch_ & 0x0F) | ((reads_ & 1) << 4));
}

void SystemControlPort::io_write(uint16_t, unsigned, uint32_t value) { latch_ = uint8_t(value); }

}  // namespace qiv::sim
