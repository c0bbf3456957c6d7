// PCs of one process that share a wire, taking turns on one time line. Each PC runs its program on
// a thread of its own, but only one thread runs at a time. A PC whose clock would get more than
// `slack` ahead of another's hands over to the one that is furthest behind (ties to the PC that
// joined first) and waits; its clock asks before every event on the way (Clock::set_gate), not
// only at the end of a wait, so a frame sent in the middle of a long wait leaves at its own time.
// So the clocks never drift apart by more than the slack, a frame reaches another PC at most that
// late (when that PC's clock had already passed its arrival), and the same runs give the same
// results, bit for bit: who runs when depends on virtual time only. The slack keeps two PCs that
// both poll in small steps from handing over at every step.
//
//   Lockstep steps(2);
//   std::thread a([&] { steps.run(0, [&](Clock& c) ... ); });  // see Lockstep::Member
//
// A member takes its turn with `begin`, puts `gate` on its PC's clock, and says `end` when its
// program has ended and its PC is taken apart; nothing of a member's PC may be touched outside its
// turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "sim/clock.h"

namespace qiv::sim {

class Lockstep {
public:
    static constexpr Nanos slack = 100 * us;

    // `lag`: how far a clock may get ahead of another (the slack by default). A smaller lag brings
    // frames to the other PCs closer to their time, at more turns.
    explicit Lockstep(size_t members, Nanos lag = slack)
        : lag_(lag), wish_(members, 0), limit_(members, 0), active_(members, true) {}
    Lockstep(const Lockstep&) = delete;
    Lockstep& operator=(const Lockstep&) = delete;

    // Waits for member `i`'s first turn.
    void begin(size_t i);
    // Member `i`'s clock wants to move to `to`: returns when it may.
    void gate(size_t i, Nanos to);
    // Member `i` is done; the others go on without it.
    void end(size_t i);
    // The gate of member `i` for its clock.
    Clock::Gate gate_for(size_t i) {
        return [this, i](Nanos to) { gate(i, to); };
    }

private:
    size_t next() const;  // the active member that goes least far; size() when none
    void pass_to(size_t i, std::unique_lock<std::mutex>& lock);
    void wait_turn(size_t i, std::unique_lock<std::mutex>& lock);
    void take_turn(size_t i);  // with the lock: how far member i may now go without looking

    const Nanos lag_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::vector<Nanos> wish_;
    // While member i runs, the others wait and their wishes stand still: up to limit_[i] its clock
    // moves on without taking the lock.
    std::vector<Nanos> limit_;
    std::vector<bool> active_;
    std::atomic<size_t> running_{0};
};

}  // namespace qiv::sim
