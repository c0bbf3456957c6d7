#include "sim/clock.h"

#include <algorithm>

namespace qiv::sim {

Clock::EventId Clock::schedule_at(Nanos at, Handler handler) {
    EventId id = next_id_++;
    queue_.push(Event{at < now_ ? now_ : at, id});
    handlers_.emplace_back(id, std::move(handler));  // ids grow, so the vector stays sorted
    return id;
}

void Clock::cancel(EventId id) {
    auto it = std::lower_bound(handlers_.begin(), handlers_.end(), id,
                               [](const auto& h, EventId v) { return h.first < v; });
    if (it != handlers_.end() && it->first == id) handlers_.erase(it);
}

void Clock::drop_cancelled() {
    while (!queue_.empty()) {
        EventId id = queue_.top().id;
        auto it = std::lower_bound(handlers_.begin(), handlers_.end(), id,
                                   [](const auto& h, EventId v) { return h.first < v; });
        if (it != handlers_.end() && it->first == id) return;
        queue_.pop();
    }
}

Nanos Clock::next_event_time() {
    drop_cancelled();
    return queue_.empty() ? UINT64_MAX : queue_.top().at;
}

void Clock::advance_to(Nanos t) {
    if (gate_ && t > now_) gate_(t);
    for (;;) {
        drop_cancelled();
        if (queue_.empty() || queue_.top().at > t) break;
        Event ev = queue_.top();
        queue_.pop();
        auto it = std::lower_bound(handlers_.begin(), handlers_.end(), ev.id,
                                   [](const auto& h, EventId v) { return h.first < v; });
        Handler h = std::move(it->second);
        handlers_.erase(it);
        if (ev.at > now_) now_ = ev.at;
        h();
    }
    if (t > now_) now_ = t;
}

}  // namespace qiv::sim
