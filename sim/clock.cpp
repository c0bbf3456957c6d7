/*
 * Runs simulated time as an event queue. schedule_at pushes an (at, id) entry and appends the
 * handler to a vector kept sorted by id. cancel removes only the handler; queue entries without a
 * handler are dropped lazily once they reach the top. advance_to runs due handlers one by one,
 * letting the gate and pace hooks see each idle stretch first.
 */
#include "sim/clock.h"

#include <algorithm>

namespace qiv::sim {

Clock::EventId Clock::schedule_at(Nanos at, Handler handler) {
    EventId id = next_id_++;
    // A time already past is clamped to now, so time never runs backwards when the event fires.
    queue_.push(Event{at < now_ ? now_ : at, id});
    handlers_.emplace_back(id, std::move(handler));  // ids grow, so the vector stays sorted
    return id;
}

void Clock::cancel(EventId id) {
    auto it = std::lower_bound(handlers_.begin(), handlers_.end(), id,
                               [](const auto& h, EventId v) { return h.first < v; });
    // Ids that are unknown, already run or already cancelled are ignored.
    if (it != handlers_.end() && it->first == id) handlers_.erase(it);
}

void Clock::drop_cancelled() {
    while (!queue_.empty()) {
        EventId id = queue_.top().id;
        auto it = std::lower_bound(handlers_.begin(), handlers_.end(), id,
                                   [](const auto& h, EventId v) { return h.first < v; });
        // Stops at the first top entry whose handler still exists.
        if (it != handlers_.end() && it->first == id) return;
        queue_.pop();
    }
}

Nanos Clock::next_event_time() {
    drop_cancelled();
    // UINT64_MAX when nothing is queued.
    return queue_.empty() ? UINT64_MAX : queue_.top().at;
}

void Clock::advance_to(Nanos t) {
    for (;;) {
        drop_cancelled();
        // The stretch up to the next event (or to `t`), in which nothing is due.
        Nanos stretch = queue_.empty() ? t : std::min(queue_.top().at, t);
        if (stretch > now_) {
            if (gate_) gate_(stretch);
            if (pace_) {
                Nanos reached = pace_(now_, stretch);
                // If pace stops short of the stretch, the loop looks again, because an event
                // scheduled meanwhile may now come first.
                if (reached > now_) now_ = std::min(reached, stretch);  // nothing was due before it
                if (now_ < stretch) continue;  // something came in: look again
            }
            drop_cancelled();
        }
        if (queue_.empty() || queue_.top().at > t) break;
        Event ev = queue_.top();
        queue_.pop();
        auto it = std::lower_bound(handlers_.begin(), handlers_.end(), ev.id,
                                   [](const auto& h, EventId v) { return h.first < v; });
        // The handler is moved out and erased before the call, so it can schedule or cancel events
        // without invalidating the iterator.
        Handler h = std::move(it->second);
        handlers_.erase(it);
        if (ev.at > now_) now_ = ev.at;
        h();
    }
    // Time always ends at `t`, even when the queue ran dry earlier.
    if (t > now_) now_ = t;
}

}  // namespace qiv::sim
