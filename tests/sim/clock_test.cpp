#include <gtest/gtest.h>

#include <vector>

#include "sim/clock.h"

namespace qiv::sim {
namespace {

TEST(Clock, RunsEventsInTimeOrderAndSameTimeInScheduleOrder) {
    Clock c;
    std::vector<int> seen;
    std::vector<Nanos> at;
    c.schedule_at(300, [&] { seen.push_back(3), at.push_back(c.now()); });
    c.schedule_at(100, [&] { seen.push_back(1), at.push_back(c.now()); });
    c.schedule_at(200, [&] { seen.push_back(2), at.push_back(c.now()); });
    c.schedule_at(200, [&] { seen.push_back(22), at.push_back(c.now()); });
    c.advance_to(250);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 22}));
    EXPECT_EQ(at, (std::vector<Nanos>{100, 200, 200}));
    EXPECT_EQ(c.now(), 250u);
    c.advance(1000);
    EXPECT_EQ(seen.back(), 3);
    EXPECT_EQ(at.back(), 300u);
}

TEST(Clock, EventsScheduledByEventsAndCancellation) {
    Clock c;
    std::vector<Nanos> fired;
    Clock::EventId doomed = c.schedule_at(50, [&] { fired.push_back(999); });
    c.schedule_at(10, [&] {
        fired.push_back(c.now());
        // A follow-up inside the same advance runs too, at its own time.
        c.schedule_in(15, [&] { fired.push_back(c.now()); });
    });
    c.cancel(doomed);
    c.advance_to(100);
    EXPECT_EQ(fired, (std::vector<Nanos>{10, 25}));
    EXPECT_TRUE(c.idle());
}

TEST(Clock, LongAdvanceIsOneStep) {
    Clock c;
    int n = 0;
    c.schedule_at(3600 * sec, [&] { ++n; });
    c.advance(10 * 3600 * sec);  // ten hours of virtual time: no per-nanosecond work
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c.now(), 10 * 3600 * sec);
}

// A gate and a pace see the stretches between events one by one, so that a PC taking turns with
// others, or keeping to real time, stops before an event that lies too far ahead, not only at the
// end of a long wait.
TEST(Clock, GateAndPaceSeeEachStretchInWhichNothingIsDue) {
    Clock c;
    std::vector<Nanos> gated, fired;
    std::vector<std::pair<Nanos, Nanos>> paced;
    c.set_gate([&](Nanos to) { gated.push_back(to); });
    c.set_pace([&](Nanos from, Nanos to) {
        paced.emplace_back(from, to);
        return to;
    });
    c.schedule_at(100, [&] { fired.push_back(c.now()); });
    c.schedule_at(200, [&] { fired.push_back(c.now()); });
    c.advance_to(300);
    EXPECT_EQ(gated, (std::vector<Nanos>{100, 200, 300}));
    EXPECT_EQ(paced, (std::vector<std::pair<Nanos, Nanos>>{{0, 100}, {100, 200}, {200, 300}}));
    EXPECT_EQ(fired, (std::vector<Nanos>{100, 200}));
    c.advance_to(300);  // going nowhere asks nobody
    EXPECT_EQ(gated.size(), 3u);
}

TEST(Clock, WhatComesInWhileThePaceWaitsHappensAtItsOwnTime) {
    Clock c;
    std::vector<Nanos> fired;
    std::vector<std::pair<Nanos, Nanos>> paced;
    c.schedule_at(1000, [&] { fired.push_back(c.now()); });
    c.set_pace([&](Nanos from, Nanos to) {
        paced.emplace_back(from, to);
        // The first wait is cut short at 400 by a frame that left another PC at 500.
        if (paced.size() == 1) {
            c.schedule_at(500, [&] { fired.push_back(c.now()); });
            return Nanos(400);
        }
        return to;
    });
    c.advance_to(2000);
    EXPECT_EQ(fired, (std::vector<Nanos>{500, 1000}));
    EXPECT_EQ(paced, (std::vector<std::pair<Nanos, Nanos>>{{0, 1000}, {400, 500}, {500, 1000}, {1000, 2000}}));
    EXPECT_EQ(c.now(), 2000u);
}

TEST(Clock, ScaleDoesNotOverflow) {
    // Ten hours of nanoseconds in interval timer counts.
    EXPECT_EQ(scale(36000 * sec, 1193182, sec), 36000ull * 1193182);
}

}  // namespace
}  // namespace qiv::sim
