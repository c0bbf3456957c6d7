/*
 * Runs each station's program on a thread of its own and waits for all of them; the results come
 * back in the order of the stations. Each setup is wrapped so that its PC's clock takes this
 * station's gate from one shared Lockstep, and a setup without wires is given the one in-process
 * wire space that all such stations share.
 */
#include "front/stations.h"

#include <thread>

#include "sim/lockstep.h"
#include "sim/pc.h"

namespace qiv::front {

std::vector<ProgramRun> run_stations(const std::vector<Station>& stations) {
    std::vector<ProgramRun> runs(stations.size());
    sim::Lockstep steps(stations.size());
    // The stations meet on the wires their benches name, and only they.
    auto wires = std::make_shared<sim::InProcessWires>();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < stations.size(); ++i) {
        threads.emplace_back([&, i] {
            steps.begin(i);
            ProgramSetup setup = stations[i].setup;
            if (!setup.wires) setup.wires = wires;
            auto prepare = setup.prepare;
            // The clock gets its gate before the setup's own prepare runs, which still runs after
            // it.
            setup.prepare = [&, i, prepare](sim::Pc& pc) {
                pc.clock().set_gate(steps.gate_for(i));
                if (prepare) prepare(pc);
            };
            runs[i] = run_in_process(stations[i].main, setup);
            steps.end(i);
        });
    }
    for (std::thread& t : threads) t.join();
    return runs;
}

}  // namespace qiv::front
