// What a bench says about a cable in an adapter's port (medium "cable"): its length, the far end,
// and per pair a fault at a distance, noise, and how a link partner sees the pair.
#pragma once

#include <array>
#include <cstdint>

namespace qiv::sim {

class BenchReader;

enum class CableFault : uint8_t { none, open, shorted, coupled };
enum class CableFarEnd : uint8_t {
    open,        // nothing plugged in: the pulse comes back whole
    terminated,  // a quiet station or a terminator: a small mismatch reflection
    link,        // a gigabit link partner: the link comes up, its signal is on every pair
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
};

// Reads an [adapter.cable] table.
void read_cable_config(BenchReader& t, QivCableConfig& c);

}  // namespace qiv::sim
