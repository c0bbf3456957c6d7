#include "sim/pace.h"

#include <thread>

namespace qiv::sim {

RealTimePacer::RealTimePacer(Nanos start, Nanos slack) : wall_start_(Wall::now()), virt_start_(start), slack_(slack) {}

void RealTimePacer::gate(Nanos to) {
    if (poll_ && to - last_poll_ >= poll_every_) {
        last_poll_ = to;
        poll_(to);
    }
    auto due = wall_start_ + std::chrono::nanoseconds(to - virt_start_);
    auto now = Wall::now();
    if (due <= now + std::chrono::nanoseconds(slack_)) {
        // Behind real time by more than a second: the host was busy; go on from here.
        if (now - due > std::chrono::seconds(1)) {
            wall_start_ = now;
            virt_start_ = to;
        }
        return;
    }
    // Sleep in short steps so that frames from other processes are taken while waiting.
    while ((now = Wall::now()) < due) {
        auto step = std::min<Wall::duration>(due - now, std::chrono::milliseconds(1));
        std::this_thread::sleep_for(step);
        if (poll_) poll_(to);
    }
}

}  // namespace qiv::sim
