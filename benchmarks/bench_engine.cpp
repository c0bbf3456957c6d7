// Host cost of the engine's hot path: loopback steps on the default bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "sim/bench.h"
#include "sim/pc.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qiv;

// Internal loopback at 1000 Mb/s, one step after another, so that the frame sizes sweep 64 to
// 1513 bytes and start again. Items are loopback steps; sim_s_per_host_s is virtual seconds per
// second of host time.
void BM_LoopbackStep(benchmark::State& state) {
    test::TempDir tmp("qiv-bench");
    const std::filesystem::path& dir = tmp.path();
    sim::BenchError err;
    auto bench = sim::load_bench_text(sim::default_bench_text(), "default.toml", dir / "state", err);
    if (!bench) {
        state.SkipWithError(err.text().c_str());
        return;
    }
    {
        sim::Pc pc(*bench);
        pc.set_dos_dir(dir);
        pc.set_console([](uint16_t, std::string_view) {});
        platform::Platform p(pc);
        engine::Engine e(p);
        if (engine::start_up(e, 0, nullptr, nullptr, 2) != 0) {
            state.SkipWithError("start-up failed");
        } else {
            engine::ADAPTER& a = e.adapters[0];
            engine::start_internal_loopback(e, a, 1000);
            uint16_t step = 0;
            uint32_t data = 0, lost = 0, tx = 0;
            sim::Nanos t0 = pc.now();
            for (auto _ : state) engine::loopback_step(e, a, step, data, lost, tx);
            double virtual_s = double(pc.now() - t0) / 1e9;
            state.SetItemsProcessed(int64_t(state.iterations()));
            state.counters["sim_s_per_host_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
            state.counters["errors"] = double(data + lost + tx);
            state.SetLabel("items = loopback steps");
        }
    }
}
BENCHMARK(BM_LoopbackStep)->MinTime(2.0)->UseRealTime();

}  // namespace
