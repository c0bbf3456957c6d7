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

    // A gate every forward move passes first, with the time it moves to: pacing to real time, or
    // taking turns with the clocks of other PCs on one wire. It may block.
    using Gate = std::function<void(Nanos to)>;
    void set_gate(Gate gate) { gate_ = std::move(gate); }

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
    EventId next_id_ = 1;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
    std::vector<std::pair<EventId, Handler>> handlers_;  // sorted by id; small
};

}  // namespace qiv::sim
