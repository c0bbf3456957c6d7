// Host cost of emulated code: instructions per second, and port accesses per second made by
// emulated code (each one a real access of the simulated PC, with its device and its time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "sim/bench.h"
#include "sim/cpu/cpu.h"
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

}  // namespace
