// Host cost of the simulated PC's basic operations.
#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "sim/pc.h"

namespace {

using namespace qiv;

void BM_PortAccess(benchmark::State& state) {
    sim::Pc pc(sim::default_bench());
    // A configuration read: a write of the address and a read of the data port, both dispatched.
    for (auto _ : state) {
        pc.out32(0xCF8, 0x80002000u);
        benchmark::DoNotOptimize(pc.in32(0xCFC));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("items = port accesses");
}
BENCHMARK(BM_PortAccess);

void BM_Delay1000ms(benchmark::State& state) {
    sim::Pc pc(sim::default_bench());
    platform::Platform p(pc);
    for (auto _ : state) platform::delay_ms(p, 1000);
    state.counters["virtual_s_per_host_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Delay1000ms);

// Building a PC from a bench: what every test and every fuzz input pays before it starts.
void BM_PowerOn(benchmark::State& state) {
    const sim::Bench bench = sim::default_bench();
    for (auto _ : state) {
        sim::Pc pc(bench);
        benchmark::DoNotOptimize(pc.memory(0, 1));
    }
}
BENCHMARK(BM_PowerOn);

}  // namespace
