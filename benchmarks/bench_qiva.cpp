// Frames per second through QIVA.DOS: a protocol on one simulated PC sends to a second PC on a
// wire, whose own QIVA.DOS and protocol either send every frame back (echoed: the next frame goes
// when the echo of the last has been checked) or only count them (one way: the sender keeps its
// transmit ring full). Echoed frames may also be sent a few ahead of their echoes. Both rates are counters: per second of virtual time (what the driver and the
// simulated controller achieve) and per second of host time (what the simulation costs here). The
// set-up of the two PCs (boot, bind, open) is outside both spans.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "instruments/ip_host.h"
#include "instruments/wire_echo.h"

namespace {

using namespace qiv;

void run(benchmark::State& state, bool echo) {
    const uint16_t size = uint16_t(state.range(0));
    const uint32_t frames = uint32_t(state.range(1));
    const unsigned window = echo ? unsigned(state.range(2)) : 1;
    double virtual_s = 0, host_s = 0, done = 0, sent = 0, sender_instructions = 0, responder_instructions = 0,
           received = 0;
    for (auto _ : state) {
        sim::ndis::StationsDir dir("bench-qiva");
        sim::ndis::EchoRunSetup setup;
        setup.driver = QIV_QIVA_DOS;
        setup.dir = dir.path;
        setup.echo = echo;
        setup.options.expect_echo = echo;
        setup.options.frames = frames;
        setup.options.window = window;
        setup.options.min_size = setup.options.max_size = size;
        sim::ndis::EchoRun r = sim::ndis::run_ndis_echo(setup);
        if (!r.result.faults.empty()) {
            state.SkipWithError(r.result.faults.front().c_str());
            return;
        }
        virtual_s += double(r.result.virtual_ns) / 1e9;
        host_s += r.result.host_seconds;
        sent += r.result.sent;
        done += echo ? double(r.result.echoed) : double(r.responder_received);
        received += double(r.responder_received);
        sender_instructions += double(r.result.instructions);
        responder_instructions += double(r.responder_instructions);
    }
    state.counters["frames_per_virtual_s"] = done / virtual_s;
    state.counters["frames_per_host_s"] = done / host_s;
    state.counters["delivered_of_sent"] = done / sent;
    // The drivers' emulated instructions per frame: one way, the sender's per frame sent and
    // confirmed and the receiver's per frame received and indicated; echoed, each station's per
    // frame it sent and received.
    state.counters["sender_instructions_per_frame"] = sender_instructions / sent;
    state.counters["receiver_instructions_per_frame"] = responder_instructions / received;
    state.SetLabel(echo ? (window == 1 ? "echoed, one at a time" : "echoed, up to " + std::to_string(window) + " in flight")
                        : "one way");
}

void BM_QivaEchoed(benchmark::State& state) { run(state, true); }
void BM_QivaOneWay(benchmark::State& state) { run(state, false); }

// The TAP bridge's path (qivsim ndis-tap): the IPv4 host on QIVA.DOS answering a burst of echo
// requests from a second PC, replies per second of each time.
void BM_QivaIpHostPingBurst(benchmark::State& state) {
    double virtual_s = 0, host_s = 0, replies = 0, sent = 0, dropped = 0, missed = 0;
    for (auto _ : state) {
        sim::ndis::StationsDir dir("bench-qiva");
        sim::ndis::PingRunSetup setup;
        setup.driver = QIV_QIVA_DOS;
        setup.dir = dir.path;
        setup.count = uint32_t(state.range(1));
        setup.data_len = uint16_t(state.range(0) - 42);
        sim::ndis::PingRun r = sim::ndis::run_ping_burst(setup);
        virtual_s += double(r.burst.virtual_ns) / 1e9;
        host_s += r.burst.host_seconds;
        replies += r.burst.replies;
        sent += r.burst.sent;
        dropped += double(r.replies_dropped);
        missed += double(r.host.status_no_buffer + r.pinger.status_no_buffer);
    }
    state.counters["replies_per_virtual_s"] = replies / virtual_s;
    state.counters["replies_per_host_s"] = replies / host_s;
    state.counters["replied_of_sent"] = replies / sent;
    state.counters["replies_dropped"] = dropped / double(state.iterations());
    state.counters["frames_missed"] = missed / double(state.iterations());
    state.SetLabel("IPv4 host, a burst of pings");
}

// Arguments: frame size, frames, frames in flight (echoed: sent ahead of their echoes).
BENCHMARK(BM_QivaEchoed)
    ->Args({64, 2000, 1})->Args({1514, 2000, 1})->Args({64, 2000, 3})->Args({1514, 2000, 3})
    ->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QivaOneWay)->Args({64, 2000, 1})->Args({1514, 2000, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

// Arguments: frame size of the requests (60 or more), requests.
BENCHMARK(BM_QivaIpHostPingBurst)->Args({60, 2000})->Args({1514, 2000})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
