// Host cost of emulated code: instructions per second, and port accesses per second made by
// emulated code (each one a real access of the simulated PC, with its device and its time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "sim/bench.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/pc.h"

namespace {

using namespace qiv;

void put(sim::Pc& pc, uint32_t at, const std::vector<uint8_t>& code) {
    std::copy(code.begin(), code.end(), pc.memory(at, uint32_t(code.size())));
}

sim::CpuRegs stack() {
    sim::CpuRegs in;
    in.ss = 0x3000;
    in.esp = 0xFFF0;
    return in;
}

// A counted loop of register arithmetic: 4 instructions per turn, 65536 turns a call.
void BM_EmulatedInstructions(benchmark::State& state) {
    sim::Pc pc(sim::default_bench());
    sim::Cpu cpu(pc, sim::Cpu::Mode::real);
    put(pc, 0x20000, {
                         0x31, 0xC9,  // xor cx, cx
                         0x01, 0xC8,  // add ax, cx      <- loop
                         0x31, 0xC3,  // xor bx, ax
                         0x49,        // dec cx
                         0x75, 0xF9,  // jnz loop
                         0xCB,        // retf
                     });
    uint64_t before = cpu.instructions();
    for (auto _ : state) cpu.call_far(FarPtr{0, 0x2000}, stack());
    state.counters["instructions/s"] =
        benchmark::Counter(double(cpu.instructions() - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatedInstructions)->Unit(benchmark::kMillisecond);

// 32-bit reads of a Qiv controller register (the controller's I/O window on the default bench).
void BM_EmulatedPortAccesses(benchmark::State& state) {
    sim::Pc pc(sim::default_bench());
    sim::Cpu cpu(pc, sim::Cpu::Mode::real);
    put(pc, 0x20000, {
                         0xBA, 0x00, 0xE8,        // mov dx, 0E800h
                         0xB9, 0x00, 0x10,        // mov cx, 4096
                         0x66, 0xED,              // in eax, dx       <- loop
                         0xE2, 0xFC,              // loop
                         0xCB,                    // retf
                     });
    uint64_t accesses = 0;
    for (auto _ : state) {
        cpu.call_far(FarPtr{0, 0x2000}, stack());
        accesses += 4096;
    }
    state.counters["port accesses/s"] = benchmark::Counter(double(accesses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatedPortAccesses)->Unit(benchmark::kMillisecond);

// Requests DOS makes of a resident driver in x86 code (strategy and interrupt entries by far call,
// a request header in memory), as host code's device I/O makes them.
void BM_DriverRequests(benchmark::State& state) {
    sim::Pc pc(sim::default_bench());
    pc.boot();
    put(pc, 0x20000, {
                         0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0x12, 0x00, 0x1E, 0x00,  // header
                         'B', 'E', 'N', 'C', 'H', '$', ' ', ' ',
                         0x2E, 0x89, 0x1E, 0x30, 0x00,        // strategy: mov [cs:30h], bx
                         0x2E, 0x8C, 0x06, 0x32, 0x00,        //           mov [cs:32h], es
                         0xCB, 0x90,                          //           retf
                         0x2E, 0xC4, 0x1E, 0x30, 0x00,        // interrupt: les bx, [cs:30h]
                         0x26, 0xC7, 0x47, 0x03, 0x00, 0x01,  //            status: done
                         0xCB,                                //            retf
                     });
    sim::DosDevice dev{FarPtr{0, 0x2000}, "BENCH$", "BENCH.SYS", nullptr};
    constexpr uint32_t request = 0x9000;
    uint64_t requests = 0;
    for (auto _ : state) {
        pc.poke8(request + 2, 4);  // INPUT
        benchmark::DoNotOptimize(pc.dos().device_request(dev, request));
        ++requests;
    }
    state.counters["requests/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriverRequests);

}  // namespace
