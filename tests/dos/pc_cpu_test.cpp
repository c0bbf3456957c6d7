// The PC and its CPU together: the timer interrupt, resident emulated handlers taken while host
// code runs, host handlers reached from emulated code, and the multiplex interrupt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/bios/data_area.h"
#include "sim/cpu/cpu.h"
#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

struct PcCpu : ::testing::Test {
    test::PcFixture f;
    sim::Pc& pc = *f.pc;
    void put(FarPtr at, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), pc.memory(at.linear(), uint32_t(bytes.size())));
        pc.cpu().code_changed(at.linear(), uint32_t(bytes.size()));
    }
    uint32_t ticks() const { return pc.peek32(sim::bda::timer_ticks); }
    void run_for(sim::Nanos t) { pc.advance_to(pc.now() + t); }
};

TEST_F(PcCpu, TheTimerInterruptKeepsTheBiosTickAtTheRateChannel0IsProgrammedFor) {
    pc.cpu();
    uint32_t start = ticks();
    run_for(sim::sec);
    EXPECT_EQ(ticks() - start, 18u);  // 18.2 Hz
    // Channel 0 reprogrammed for 100 Hz (1193182 / 11932): the new period starts after the tick
    // already counting.
    pc.out8(0x43, 0x36);
    pc.out8(0x40, uint8_t(11932 & 0xFF));
    pc.out8(0x40, uint8_t(11932 >> 8));
    run_for(100 * sim::ms);
    start = ticks();
    run_for(sim::sec);
    EXPECT_NEAR(double(ticks() - start), 100.0, 1.0);
    // With interrupts off nothing is counted.
    start = ticks();
    pc.set_interrupt_flag(false);
    run_for(sim::sec);
    EXPECT_EQ(ticks(), start);
    pc.set_interrupt_flag(true);
    run_for(sim::sec);
    EXPECT_GE(ticks() - start, 99u);
}

TEST_F(PcCpu, AnEmulatedTimerHookRunsWhileHostCodeRunsAndChainsToTheBios) {
    const FarPtr hook{0x0000, 0x2000};
    put(hook, {
                  0x2E, 0xFF, 0x06, 0x00, 0x01,  // inc word [cs:100h]
                  0x2E, 0xFF, 0x2E, 0x04, 0x01,  // jmp far [cs:104h]: the handler before
              });
    pc.poke32(hook.linear() + 0x104, pc.peek32(4 * 0x08));
    pc.poke32(4 * 0x08, hook.packed());
    uint32_t start = ticks();
    run_for(sim::sec);
    EXPECT_EQ(pc.peek16(hook.linear() + 0x100), 18);
    EXPECT_EQ(ticks() - start, 18u);  // the BIOS's handler still counts, and ends the interrupt
    EXPECT_EQ(pc.pending_interrupt(), -1);
}

TEST_F(PcCpu, HostAndEmulatedHandlersReachEachOtherThroughTheVectorTable) {
    // Host code bound at an address emulated code reaches by INT 60h (a segment that is not a
    // multiple of 1000h, so that CS:IP and linear addresses differ).
    int host_calls = 0;
    const FarPtr bound{0x0010, 0x1234};
    pc.bind_code(bound, [&] { ++host_calls; });
    pc.cpu();  // made after the binding: it still stops there
    pc.poke32(4 * 0x60, bound.packed());
    const FarPtr caller{0x0000, 0x2000};
    put(caller, {0xCD, 0x60, 0xCD, 0x60, 0xCB});  // int 60h; int 60h; retf
    sim::CpuRegs in;
    pc.cpu().prepare_stack(in);
    pc.cpu().call_far(caller, in);
    EXPECT_EQ(host_calls, 2);

    // An emulated hook of int 2Fh reached from host code: registers in and out, carry returned.
    Regs r;
    r.set_ax(0xC000);
    pc.intr(0x2F, r);
    EXPECT_EQ(r.al(), 0);  // nobody is installed
    EXPECT_FALSE(r.cf);
    const FarPtr mux{0x0200, 0x2000};
    put(mux, {
                 0x80, 0xFC, 0xC0,  // cmp ah, 0C0h
                 0x75, 0x06,        // jne +6: not ours
                 0xB0, 0xFF,        // mov al, 0FFh: installed
                 0xF9,              // stc
                 0xCA, 0x02, 0x00,  // retf 2 (keeps the flags it set)
                 0xEA, 0, 0, 0, 0,  // jmp far: the handler before
             });
    pc.poke32(mux.linear() + 12, pc.peek32(4 * 0x2F));
    pc.poke32(4 * 0x2F, mux.packed());
    r = Regs{};
    r.set_ax(0xC000);
    pc.intr(0x2F, r);
    EXPECT_EQ(r.ax(), 0xC0FF);
    EXPECT_TRUE(r.cf);
    r = Regs{};
    r.set_ax(0x1100);  // somebody else's function: passed on, "not installed"
    pc.intr(0x2F, r);
    EXPECT_EQ(r.ax(), 0x1100);
    EXPECT_FALSE(r.cf);
}

}  // namespace
}  // namespace qiv
