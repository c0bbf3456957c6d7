#include "sim/lockstep.h"

namespace qiv::sim {

size_t Lockstep::next() const {
    size_t best = wish_.size();
    for (size_t i = 0; i < wish_.size(); ++i)
        if (active_[i] && (best == wish_.size() || wish_[i] < wish_[best])) best = i;
    return best;
}

void Lockstep::pass_to(size_t i, std::unique_lock<std::mutex>& lock) {
    running_ = next();
    turn_.notify_all();
    turn_.wait(lock, [&] { return running_ == i; });
}

void Lockstep::begin(size_t i) {
    std::unique_lock lock(mutex_);
    turn_.wait(lock, [&] { return running_ == i; });
}

void Lockstep::gate(size_t i, Nanos to) {
    std::unique_lock lock(mutex_);
    wish_[i] = to;
    bool alone = true;
    Nanos least = 0;
    for (size_t j = 0; j < wish_.size(); ++j)
        if (j != i && active_[j] && (alone || wish_[j] < least)) {
            least = wish_[j];
            alone = false;
        }
    if (alone || to <= least + slack) return;
    pass_to(i, lock);
}

void Lockstep::end(size_t i) {
    std::unique_lock lock(mutex_);
    active_[i] = false;
    running_ = next();
    turn_.notify_all();
}

}  // namespace qiv::sim
