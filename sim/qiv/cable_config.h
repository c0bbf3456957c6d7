// The cable in an adapter's port as a physical thing: its length, what is at its far end, and per
// pair a fault at a distance, noise, and how a link partner sees the pair. Every medium has one
// (an empty port is a cable of no length with nothing at its end); a bench describes it for
// medium "cable" and "partner".
#pragma once

#include <array>
#include <cstdint>

namespace qiv::sim {

class BenchReader;

enum class CableFault : uint8_t { none, open, shorted, coupled };
enum class CableFarEnd : uint8_t {
    open,        // nothing plugged in: the pulse comes back whole
    terminated,  // a quiet station or a terminator: a small mismatch reflection
    link,        // a station that links: terminated as a quiet one, and sending while it has no link
    plug,        // a loopback plug: pair A joined to pair B, C to D
};

struct CablePairConfig {
    CableFault fault = CableFault::none;
    uint32_t at_cm = 0;     // where the fault is
    int coupled_to = -1;    // coupled: the other pair (0..3 for A..D)
    uint32_t noise = 0;     // level the PHY's noise meter reads on this pair (0: quiet)
    bool inverted = false;  // link: the pair's polarity is reversed
    uint8_t skew = 0;       // link: the pair's delay against the fastest one, 0..15
};

struct QivCableConfig {
    uint32_t line = 0;
    uint32_t length_cm = 3000;
    CableFarEnd far_end = CableFarEnd::terminated;
    bool crossover = false;  // link: A and B exchanged, and C and D
    std::array<CablePairConfig, 4> pairs;

    // A pair without an open or a short carries a signal from end to end (a coupled one too, if
    // weakened); one that touches another pair carries no link of its own.
    bool reaches_far_end(unsigned pair) const {
        CableFault f = pairs[pair & 3].fault;
        return f == CableFault::none || f == CableFault::coupled;
    }
    bool intact(unsigned pair) const { return pairs[pair & 3].fault == CableFault::none; }
};

// A cable of no length with `far_end` right at the connector: an empty port (open), a loopback
// plug in the jack (plug).
QivCableConfig cable_at_the_jack(CableFarEnd far_end);
// What the port holds when a bench says nothing of a cable: 30 m of good cable to a station.
QivCableConfig cable_to_a_station();

// Reads an [adapter.cable] table; `far_end` is the default and `far_ends` the choices allowed.
void read_cable_config(BenchReader& t, QivCableConfig& c, bool partner);

}  // namespace qiv::sim
