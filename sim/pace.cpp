#include "sim/pace.h"

#include <poll.h>
#include <time.h>

#include <algorithm>

namespace qiv::sim {

namespace {

int64_t calendar_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * int64_t(sec) + ts.tv_nsec;
}

}  // namespace

RealTimePacer::RealTimePacer(Nanos start, Nanos slack)
    : wall_start_(Wall::now()), virt_start_(start), calendar_start_(calendar_now()), slack_(slack) {
    base_.origin = calendar_start_ - int64_t(virt_start_);
}

void RealTimePacer::anchor(Wall::time_point wall, Nanos virt) {
    // The calendar follows the steady clock from the first anchor on, so that a step of the
    // host's calendar clock in the middle of a run does not move the stations apart.
    calendar_start_ += std::chrono::duration_cast<std::chrono::nanoseconds>(wall - wall_start_).count();
    wall_start_ = wall;
    virt_start_ = virt;
    base_.origin = calendar_start_ - int64_t(virt_start_);
}

void RealTimePacer::set_input(std::vector<int> fds, std::function<bool(Nanos)> take, Nanos poll_every) {
    fds_ = std::move(fds);
    take_ = std::move(take);
    poll_every_ = poll_every;
}

Nanos RealTimePacer::virtual_now() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Wall::now() - wall_start_).count();
    return virt_start_ + Nanos(std::max<int64_t>(elapsed, 0));
}

Nanos RealTimePacer::pace(Nanos from, Nanos to) {
    if (take_ && (input_ready_ || from < last_poll_ || from - last_poll_ >= poll_every_)) {
        input_ready_ = false;
        last_poll_ = from;
        // What came in may be due before `to`: the clock looks at its events again first.
        if (take_(from)) return from;
    }
    auto now = Wall::now();
    auto due = wall_start_ + std::chrono::nanoseconds(int64_t(to) - int64_t(virt_start_));
    if (due <= now + std::chrono::nanoseconds(slack_)) {
        if (now - due > std::chrono::nanoseconds(max_lag)) anchor(now, to);  // the host was busy: go on from here
        return to;
    }
    auto wait = std::min<Wall::duration>(due - now, std::chrono::nanoseconds(longest_wait));
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec ts{time_t(ns / int64_t(sec)), long(ns % int64_t(sec))};
    std::vector<pollfd> fds;
    for (int fd : fds_) fds.push_back(pollfd{fd, POLLIN, 0});
    // A signal ends the wait early too (EINTR): the caller looks at why.
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) > 0) input_ready_ = true;
    now = Wall::now();
    if (now >= due) return to;
    Nanos reached = virt_start_ + Nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(now - wall_start_).count());
    return std::clamp(reached, from, to);
}

}  // namespace qiv::sim
