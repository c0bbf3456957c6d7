// Port 0x61, system control port B: the speaker and timer-gate bits as written, and bit 4 that
// toggles with every memory refresh cycle. Delay loops watch (or just read) it.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace qiv::sim {

class SystemControlPort final : public IoDevice {
public:
    static constexpr uint16_t port = 0x61;

    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    // `count` reads whose values nobody looks at (a delay loop): only the refresh bit moves.
    void idle_reads(uint64_t count) { reads_ += count; }

private:
    uint8_t latch_ = 0;
    uint64_t reads_ = 0;
};

}  // namespace qiv::sim
