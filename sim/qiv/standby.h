// A machine that switched itself off into S5 while one of its adapters is on a wire: the adapters
// keep their standby power, so their wake logic goes on listening, and the machine stays off until
// a wake-up event (a magic packet for the station, a matching wake-up frame, a change of link)
// reaches one that may wake it, or until the south bridge's wait limit has passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qiv::sim {

class Pc;

struct S5Outcome {
    enum class Kind : uint8_t {
        off,     // nothing can wake the machine, or nothing did within the limit
        woken,   // a wake-up event woke it
    } kind = Kind::off;
    std::string text;  // what happened, one line for the person who ran it
};

// Call after the machine stopped on its S5 request (Pc::stop with StopReason::power_off). Without
// a wire it returns at once. `waiting` hears one line when a wait begins (what the machine waits
// for, and for how long).
S5Outcome stay_in_s5(Pc& pc, const std::function<void(const std::string&)>& waiting);

}  // namespace qiv::sim
