// Virtual time of the simulated PC, in nanoseconds, with an ordered queue of device events.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace qiv::sim {

using Nanos = uint64_t;

inline constexpr Nanos us = 1000;
inline constexpr Nanos ms = 1000 * us;
inline constexpr Nanos sec = 1000 * ms;

// t * num / den without overflow.
inline uint64_t scale(uint64_t t, uint64_t num, uint64_t den) {
    __extension__ using u128 = unsigned __int128;
    return uint64_t(u128(t) * num / den);
}

class Clock {
public:
    using EventId = uint64_t;
    using Handler = std::function<void()>;

    Nanos now() const { return now_; }

    // Runs `handler` when the clock reaches `at` (at once on the next advance when `at` has
    // passed). Events at the same time run in the order they were scheduled.
    EventId schedule_at(Nanos at, Handler handler);
    EventId schedule_in(Nanos delay, Handler handler) { return schedule_at(now_ + delay, std::move(handler)); }
    // Cancels a pending event; cancelling one that has run or was cancelled does nothing.
    void cancel(EventId id);

    // A gate every forward move passes, stretch by stretch: before the clock moves on to its next
    // event (or to the end of the move) it is called with that time, and may block until the
    // clock may go there (taking turns with the clocks of other PCs on one wire), so that an event
    // is never run while another PC lags further behind it than the gate allows.
    using Gate = std::function<void(Nanos to)>;
    void set_gate(Gate gate) { gate_ = std::move(gate); }

    // Keeps the clock to an outside time (real time): called before each stretch of time in which
    // no event is due, from `from` (now) to `to` (the next event, or the end of the move). It may
    // wait, and returns how far time may go: `to`, or less (not less than `from`) when something
    // came in while it waited. The clock then moves to that time, looks at its events again and
    // asks once more for what is left, so that every event happens at its own time and only the
    // time in which nothing happens is waited through.
    using Pace = std::function<Nanos(Nanos from, Nanos to)>;
    void set_pace(Pace pace) { pace_ = std::move(pace); }

    // Moves time forward to `t`, running every event due on the way, each with now() at its own
    // time. Host cost is O(events), whatever the distance.
    void advance_to(Nanos t);
    void advance(Nanos dt) { advance_to(now_ + dt); }

    // Time of the earliest pending event, or UINT64_MAX when there is none.
    Nanos next_event_time();
    bool idle() { return next_event_time() == UINT64_MAX; }

private:
    struct Event {
        Nanos at;
        EventId id;
        bool operator>(const Event& o) const { return at != o.at ? at > o.at : id > o.id; }
    };
    void drop_cancelled();

    Nanos now_ = 0;
    Gate gate_;
    Pace pace_;
    EventId next_id_ = 1;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
    std::vector<std::pair<EventId, Handler>> handlers_;  // sorted by id; small
};

// Where virtual time stands on the calendar: virtual time v is `origin + v` nanoseconds since
// 1970. PCs in one process share one time line and so one base; a PC kept to real time takes the
// host's clock, so that the stations of a wire between processes share one base too.
struct TimeBase {
    int64_t origin = 0;

    int64_t calendar(Nanos v) const { return origin + int64_t(v); }
    // The virtual time of a calendar time (0 for one before virtual time began).
    Nanos virtual_time(int64_t calendar) const { return calendar > origin ? Nanos(calendar - origin) : 0; }
    static TimeBase from_seconds(int64_t seconds) { return TimeBase{seconds * int64_t(sec)}; }
};

}  // namespace qiv::sim
