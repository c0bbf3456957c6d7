#include "sim/board/keyboard_controller.h"

namespace qiv::sim {

namespace {
constexpr uint8_t status_idle = 0x1C;  // input buffer empty, system flag set, command last
constexpr uint8_t cmd_pulse_reset = 0xFE;
}  // namespace

uint32_t KeyboardController::io_read(uint16_t port, unsigned width) {
    if (port == 0x60) return 0x00;
    if (port == 0x64) return status_idle;
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void KeyboardController::io_write(uint16_t port, unsigned, uint32_t value) {
    if (port == 0x64 && uint8_t(value) == cmd_pulse_reset) reset_();
}

}  // namespace qiv::sim
