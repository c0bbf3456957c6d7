#include "sim/lockstep.h"

#include <limits>
#include <thread>

namespace qiv::sim {

namespace {

// A turn handed back soon is taken without sleeping: the waiting thread looks at the turn for a
// little while before it blocks.
constexpr int spins_before_sleeping = 2000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

size_t Lockstep::next() const {
    size_t best = wish_.size();
    for (size_t i = 0; i < wish_.size(); ++i)
        if (active_[i] && (best == wish_.size() || wish_[i] < wish_[best])) best = i;
    return best;
}

void Lockstep::take_turn(size_t i) {
    bool alone = true;
    Nanos least = 0;
    for (size_t j = 0; j < wish_.size(); ++j)
        if (j != i && active_[j] && (alone || wish_[j] < least)) {
            least = wish_[j];
            alone = false;
        }
    limit_[i] = alone ? std::numeric_limits<Nanos>::max() : least + lag_;
}

void Lockstep::wait_turn(size_t i, std::unique_lock<std::mutex>& lock) {
    if (running_.load(std::memory_order_acquire) != i) {
        lock.unlock();
        for (int n = 0; n < spins_before_sleeping && running_.load(std::memory_order_acquire) != i; ++n) relax();
        lock.lock();
        turn_.wait(lock, [&] { return running_.load(std::memory_order_acquire) == i; });
    }
    take_turn(i);
}

void Lockstep::pass_to(size_t i, std::unique_lock<std::mutex>& lock) {
    running_.store(next(), std::memory_order_release);
    turn_.notify_all();
    wait_turn(i, lock);
}

void Lockstep::begin(size_t i) {
    std::unique_lock lock(mutex_);
    wait_turn(i, lock);
}

void Lockstep::gate(size_t i, Nanos to) {
    if (to <= limit_[i]) {
        wish_[i] = to;  // read by the others under the lock, once this member hands over
        return;
    }
    std::unique_lock lock(mutex_);
    wish_[i] = to;
    take_turn(i);
    if (to <= limit_[i]) return;
    pass_to(i, lock);
}

void Lockstep::end(size_t i) {
    std::unique_lock lock(mutex_);
    active_[i] = false;
    running_.store(next(), std::memory_order_release);
    turn_.notify_all();
}

}  // namespace qiv::sim
