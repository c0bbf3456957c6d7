// The two-station test's loop, timed: in one process in virtual time (the two PCs taking turns on
// one time line), and in two diag processes on a wire between processes, each keeping to real
// time. Each reports the median time from one test frame to the next in the sender's capture; the
// two-process run also its ratio to the one-process run (1.00 when real time costs the loop
// nothing). The two-process run takes about ten seconds of real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "diag/diag.h"
#include "front/stations.h"
#include "sim/qiv/capture.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace qiv;

const std::string responder_keys = "Right Enter Enter Up Enter Enter Down Enter wait 20s Esc";
const std::string sender_keys = "Right Enter Enter Up Enter Enter Enter wait 6s \"200\" Enter \"0\" Enter";

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Median microseconds between the departures of the sender's test frames (not the search frames,
// which keep the pattern's 0x0c 0x0d at bytes 12 and 13); 0 when there are fewer than two.
double median_loop_us(const std::filesystem::path& capture) {
    std::string f = read_text(capture);
    std::vector<uint64_t> sent;
    for (size_t at = 24; at + 16 <= f.size();) {
        uint32_t h[4];
        std::memcpy(h, f.data() + at, 16);
        const uint8_t* d = reinterpret_cast<const uint8_t*>(f.data() + at + 16);
        if (at + 16 + h[2] > f.size()) break;
        if (h[2] >= 18 && d[11] == 0x55 && !(d[12] == 0x0C && d[13] == 0x0D)) sent.push_back(uint64_t(h[0]) * 1000000 + h[1]);
        at += 16 + h[2];
    }
    std::vector<double> periods;
    for (size_t i = 1; i < sent.size(); ++i) periods.push_back(double(sent[i] - sent[i - 1]));
    if (periods.empty()) return 0;
    std::sort(periods.begin(), periods.end());
    return periods[periods.size() / 2];
}

std::string tree_bench(const std::string& name) { return read_text(std::string(QIV_SOURCE_DIR) + "/benches/" + name + ".toml"); }

double one_process(const std::filesystem::path& dir) {
    auto capture = std::make_shared<sim::PcapCapture>(1798790400);
    std::string why;
    if (!capture->open((dir / "one.pcap").string(), why)) return 0;
    std::vector<front::Station> stations(2);
    for (size_t i = 0; i < 2; ++i) {
        stations[i].main = diag::diag_main;
        stations[i].setup.program = "diag";
        stations[i].setup.bench = tree_bench(i == 0 ? "wire-station-a" : "wire-station-b");
        stations[i].setup.keys = i == 0 ? sender_keys : responder_keys;
        stations[i].setup.dos_dir = dir / (i == 0 ? "one-a" : "one-b");
        std::filesystem::create_directories(stations[i].setup.dos_dir);
    }
    stations[0].setup.prepare = [capture](sim::Pc& pc) { sim::capture_qiv_frames(pc, capture.get()); };
    front::run_stations(stations);
    capture->close();
    return median_loop_us(dir / "one.pcap");
}

double two_processes(const std::filesystem::path& dir) {
    auto runtime = dir / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::string benches = std::string(QIV_SOURCE_DIR) + "/benches/";
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        std::filesystem::path d = dir / (i == 0 ? "two-b" : "two-a");
        std::filesystem::create_directories(d);
        std::vector<std::string> vars{"QIV_BENCH=" + benches + (i == 0 ? "wire-station-b.toml" : "wire-station-a.toml"),
                                      "QIV_KEYS=" + (i == 0 ? responder_keys : sender_keys),
                                      "XDG_RUNTIME_DIR=" + runtime.string()};
        if (i == 1) vars.push_back("QIV_CAPTURE=" + (dir / "two.pcap").string());
        pids[i] = test::spawn_program(QIV_DIAG_BIN, d, vars);
    }
    test::wait_exit(pids[1]);
    ::kill(pids[0], SIGTERM);
    test::wait_exit(pids[0]);
    return median_loop_us(dir / "two.pcap");
}

void BM_TwoStationLoop_OneProcess(benchmark::State& state) {
    test::TempDir tmp("qiv-bench");
    double us = 0;
    for (auto _ : state) us = one_process(tmp.path());
    if (us == 0) state.SkipWithError("no test frames in the capture");
    state.counters["us_per_loop"] = us;
}
BENCHMARK(BM_TwoStationLoop_OneProcess)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TwoStationLoop_TwoProcesses(benchmark::State& state) {
    test::TempDir tmp("qiv-bench");
    double one = one_process(tmp.path()), two = 0;
    for (auto _ : state) two = two_processes(tmp.path());
    if (one == 0 || two == 0) state.SkipWithError("no test frames in a capture");
    state.counters["us_per_loop"] = two;
    state.counters["ratio_to_one_process"] = one ? two / one : 0;
}
BENCHMARK(BM_TwoStationLoop_TwoProcesses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
