// Pacing a PC's virtual clock to real time: a one-second hardware wait takes a second, and a PC
// waiting for frames from another process sees them when they come. Put on a clock as its pace
// (Clock::set_pace): the clock runs every event at its own virtual time and the pacer waits only
// through the stretches in which nothing is due, so a frame sent in the middle of a wait leaves
// at its own time, not at the end of the wait.
//
// The clock may run up to `slack` ahead of real time before the pacer waits. When the host falls
// behind by more than `max_lag`, the clock is not made to catch up: it goes on at real speed from
// there, and the time base moves with it (calendar time stays real time).
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "sim/clock.h"

namespace qiv::sim {

class RealTimePacer {
public:
    static constexpr Nanos default_slack = 500 * us;
    static constexpr Nanos max_lag = 100 * ms;
    // The longest single wait: whatever the stretch, the input is looked at this often (the
    // wires then greet their peers and notice the silent ones).
    static constexpr Nanos longest_wait = 100 * ms;

    // Virtual time `start` is now; the time base is the host's calendar clock from here on.
    explicit RealTimePacer(Nanos start, Nanos slack = default_slack);

    // The clock's pace (see Clock::Pace).
    Nanos pace(Nanos from, Nanos to);

    // What comes in from outside (the wires between processes): `fds` are waited on while the
    // pacer waits; `take` is called with the clock's time when one is readable, and at least
    // every `poll_every` of virtual time while the clock runs, and says whether anything came in
    // for the PC (frames, stations coming or going).
    void set_input(std::vector<int> fds, std::function<bool(Nanos now)> take, Nanos poll_every = 100 * us);

    // Calendar time of virtual time, on the host's clock.
    const TimeBase& time_base() const { return base_; }
    // The virtual time that real time has reached now.
    Nanos virtual_now() const;

private:
    using Wall = std::chrono::steady_clock;
    void anchor(Wall::time_point wall, Nanos virt);

    Wall::time_point wall_start_;
    Nanos virt_start_;
    int64_t calendar_start_;  // calendar nanoseconds at wall_start_
    Nanos slack_;
    TimeBase base_;
    std::vector<int> fds_;
    std::function<bool(Nanos)> take_;
    Nanos poll_every_ = 100 * us;
    Nanos last_poll_ = 0;
    bool input_ready_ = false;
};

}  // namespace qiv::sim
