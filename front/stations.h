// Runs several programs in-process, each on a simulated PC of its own, the PCs taking turns on one
// time line (sim/lockstep.h) so that what they send each other on a wire arrives in order and the
// same setups give the same runs. Tests of two stations use it:
//
//   ProgramSetup sender, responder;          // benches naming the same wire (the stations share
//                                            // one space of wires unless a setup brings its own)
//   auto runs = run_stations({{diag_main, sender}, {diag_main, responder}});
//   EXPECT_EQ(runs[0].status, 0);
#pragma once

#include <utility>
#include <vector>

#include "front/harness.h"

namespace qiv::front {

struct Station {
    ProgramMain main = nullptr;
    ProgramSetup setup;
};

std::vector<ProgramRun> run_stations(const std::vector<Station>& stations);

}  // namespace qiv::front
