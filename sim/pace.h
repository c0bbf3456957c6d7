// Pacing a PC's virtual clock to real time: a one-second hardware wait takes a second, and a PC
// waiting for frames from another process sees them when they come. Put on a clock as its gate.
// The clock may run up to `slack` ahead of real time before the pacer sleeps; when the host falls
// behind, the clock is not made to catch up (it goes on at real speed from there).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "sim/clock.h"

namespace qiv::sim {

class RealTimePacer {
public:
    explicit RealTimePacer(Nanos start, Nanos slack = 2 * ms);
    void gate(Nanos to);
    // Called while the pacer waits, and every `poll_every` of virtual time: looks for what other
    // processes sent (the cross-process wire), with the virtual time it has reached.
    void set_poll(std::function<void(Nanos now)> poll, Nanos poll_every = 100 * us) {
        poll_ = std::move(poll);
        poll_every_ = poll_every;
    }

private:
    using Wall = std::chrono::steady_clock;
    Wall::time_point wall_start_;
    Nanos virt_start_;
    Nanos slack_;
    Nanos last_poll_ = 0;
    Nanos poll_every_ = 100 * us;
    std::function<void(Nanos)> poll_;
};

}  // namespace qiv::sim
