// The emulated CPU on a simulated PC: ports, time, interrupts, faults, calls and traps. The code
// under test is machine code written out byte by byte, each line one instruction.
#include "sim/cpu/cpu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <vector>

#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv {
namespace {

using sim::Cpu;
using sim::CpuRegs;
using sim::TraceRecord;
using ::testing::HasSubstr;

constexpr uint16_t code_seg = 0x2000;
constexpr uint16_t data_seg = 0x4000;

const std::string qivb_bench = test::one_qivb_bench("cpu");

struct CpuFixture : ::testing::Test {
    test::PcFixture f{qivb_bench};
    Cpu cpu{*f.pc, Cpu::Mode::real};
    test::TraceLog trace;

    CpuFixture() {
        trace.attach(*f.pc);
    }
    void put(uint16_t seg, uint16_t off, std::vector<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), f.pc->memory(FarPtr{off, seg}.linear(), uint32_t(bytes.size())));
        cpu.code_changed(FarPtr{off, seg}.linear(), uint32_t(bytes.size()));
    }
    void code(std::vector<uint8_t> bytes, uint16_t off = 0) { put(code_seg, off, std::move(bytes)); }
    CpuRegs call(uint16_t off = 0, CpuRegs in = {}) {
        in.ss = 0x3000;
        in.esp = 0xFFF0;
        in.ds = in.es = data_seg;
        return cpu.call_far(FarPtr{off, code_seg}, in);
    }
    std::string fault_of(uint16_t off = 0) {
        try {
            call(off);
        } catch (const sim::CpuFault& e) {
            return e.message;
        }
        return "no fault";
    }
    std::vector<std::string> ports() const {
        std::vector<std::string> out;
        for (const TraceRecord& r : trace.records()) {
            if (r.kind == TraceRecord::Kind::event) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s %u %04x %x", r.kind == TraceRecord::Kind::in ? "in" : "out", r.width,
                          r.port, r.value);
            out.push_back(buf);
        }
        return out;
    }
};

TEST_F(CpuFixture, PortAccessesOfEveryWidthAndTheStringFormsReachThePc) {
    code({
        0xBA, 0xF8, 0x0C,                    // mov dx, 0CF8h
        0x66, 0xB8, 0x00, 0x20, 0x00, 0x80,  // mov eax, 80002000h
        0x66, 0xEF,                          // out dx, eax
        0xBA, 0xFC, 0x0C,                    // mov dx, 0CFCh
        0x66, 0xED,                          // in eax, dx
        0x66, 0x89, 0xC3,                    // mov ebx, eax
        0xED,                                // in ax, dx
        0x42, 0x42,                          // inc dx, inc dx
        0xEC,                                // in al, dx
        0x4A, 0x4A,                          // dec dx, dec dx
        0x31, 0xFF,                          // xor di, di
        0xB9, 0x02, 0x00,                    // mov cx, 2
        0xF3, 0x6D,                          // rep insw
        0x31, 0xF6,                          // xor si, si
        0xB9, 0x03, 0x00,                    // mov cx, 3
        0xBA, 0x80, 0x00,                    // mov dx, 80h
        0xF3, 0x6E,                          // rep outsb
        0xCB,                                // retf
    });
    CpuRegs out = call();
    EXPECT_EQ(out.ebx, 0x01911039u);
    EXPECT_THAT(ports(), ::testing::ElementsAre("out 32 0cf8 80002000", "in 32 0cfc 1911039", "in 16 0cfc 1039",
                                                "in 8 0cfe 91", "in 16 0cfc 1039", "in 16 0cfc 1039", "out 8 0080 39",
                                                "out 8 0080 10", "out 8 0080 39"));
    const uint8_t* data = f.pc->memory(data_seg * 16, 4);
    EXPECT_EQ(data[0], 0x39);
    EXPECT_EQ(data[3], 0x10);
}

TEST_F(CpuFixture, VirtualTimeAdvancesWithTheInstructionsExecuted) {
    code({
        0xB9, 0xE8, 0x03,  // mov cx, 1000
        0xE2, 0xFE,        // loop $
        0xE4, 0x61,        // in al, 61h
        0xCB,              // retf
    });
    uint64_t n0 = cpu.instructions();
    sim::Nanos t0 = f.pc->now();
    trace.clear();
    call();
    EXPECT_EQ(cpu.instructions() - n0, 1003u);
    ASSERT_EQ(trace.records().size(), 1u);
    sim::Nanos port_at = trace.records()[0].time;
    // The port is read once the IN itself has begun (1002 instructions), and costs one I/O cycle.
    EXPECT_EQ(port_at, t0 + 1002 * Cpu::instruction_time + sim::Pc::port_cost);
    EXPECT_EQ(f.pc->now(), t0 + 1003 * Cpu::instruction_time + sim::Pc::port_cost);
}

TEST_F(CpuFixture, SoftwareInterruptsGoThroughTheVectorTableToCodeOrToTheHostServices) {
    // INT 60h: a handler of the program's own.
    code({0xB8, 0x34, 0x12, 0xCF}, 0x100);  // mov ax, 1234h; iret
    cpu.write32(4 * 0x60, FarPtr{0x100, code_seg}.packed());
    code({
        0xCD, 0x60,        // int 60h
        0x89, 0xC5,        // mov bp, ax
        0xB4, 0x02,        // mov ah, 2
        0xB2, 0x41,        // mov dl, 'A'
        0xCD, 0x21,        // int 21h: console output
        0xB4, 0x48,        // mov ah, 48h
        0xBB, 0xFF, 0xFF,  // mov bx, 0FFFFh
        0xCD, 0x21,        // int 21h: allocate more memory than there is
        0x9C,              // pushf
        0x5B,              // pop bx
        0xCB,              // retf
    });
    CpuRegs out = call();
    EXPECT_EQ(out.ebp & 0xFFFF, 0x1234u);
    EXPECT_EQ(f.out, "A");
    EXPECT_EQ(out.eax & 0xFFFF, 8u);  // not enough memory
    EXPECT_TRUE(out.ebx & sim::flag_cf);
    EXPECT_EQ(out.esp, 0xFFF0u);
}

// The program's handler for IRQ 5 sets a byte and acknowledges the interrupt; the main code
// unmasks IRQ 5 and waits for the byte.
struct HardwareInterrupt : CpuFixture {
    void build(uint8_t sti_or_cli) {
        code({
            0xC6, 0x06, 0x00, 0x00, 0x01,  // mov byte [0], 1
            0xB0, 0x20,                    // mov al, 20h
            0xE6, 0x20,                    // out 20h, al
            0xCF,                          // iret
        }, 0x200);
        cpu.write32(4 * 0x0D, FarPtr{0x200, code_seg}.packed());
        code({
            0xE4, 0x21,                          // in al, 21h
            0x24, 0xDF,                          // and al, 0DFh
            0xE6, 0x21,                          // out 21h, al
            sti_or_cli,                          // sti / cli
            0x80, 0x3E, 0x00, 0x00, 0x00,        // cmp byte [0], 0
            0x74, 0xF9,                          // je (the cmp)
            0xCB,                                // retf
        });
        f.pc->clock().schedule_in(50 * sim::us, [this] { f.pc->set_irq_line(5, true); });
    }
};

TEST_F(HardwareInterrupt, IsTakenBetweenSlicesWhenTheInterruptFlagIsSet) {
    build(0xFB);
    call();
    EXPECT_EQ(*f.pc->memory(data_seg * 16, 1), 1);
    EXPECT_THAT(ports(), ::testing::Contains("out 8 0020 20"));
    // The handler returned into the waiting loop, which then ended: nothing is left in service.
    EXPECT_EQ(f.pc->pending_interrupt(), -1);
}

TEST_F(HardwareInterrupt, WaitsWhileTheInterruptFlagIsClear) {
    build(0xFA);
    cpu.set_limit(100000);
    EXPECT_THAT(fault_of(), HasSubstr("runaway"));
    EXPECT_EQ(*f.pc->memory(data_seg * 16, 1), 0);
}

TEST_F(HardwareInterrupt, AFaultLeavesThroughTheCallWithoutTakingAnInterruptThatWaits) {
    // IRQ 5 is requested; the code unmasks it with interrupts disabled and faults. Its handler
    // would fault too: the call's own fault comes out, and the request is still there.
    code({0x0F, 0x0B}, 0x200);  // the handler: invalid opcode
    cpu.write32(4 * 0x0D, FarPtr{0x200, code_seg}.packed());
    code({
        0xFA,                    // cli
        0xE4, 0x21,              // in al, 21h
        0x24, 0xDF,              // and al, 0DFh
        0xE6, 0x21,              // out 21h, al
        0x0F, 0x0B,              // invalid opcode
    });
    f.pc->set_interrupt_flag(true);
    f.pc->set_irq_line(5, true);
    EXPECT_EQ(fault_of(), "emulated CPU: invalid opcode at 2000:0007");
    EXPECT_EQ(f.pc->pending_interrupt(), 5);
}

TEST_F(CpuFixture, FaultsEndTheCallWithAMessageNamingCsIp) {
    struct Case {
        std::vector<uint8_t> code;
        const char* message;
    } cases[] = {
        {{0x90, 0x0F, 0x0B}, "emulated CPU: invalid opcode at 2000:0001"},
        {{0x31, 0xDB, 0xF6, 0xF3}, "emulated CPU: divide error at 2000:0002"},
        {{0xEA, 0x10, 0x00, 0xFF, 0xFF}, "emulated CPU: jump to memory that does not exist at FFFF:0010"},
        {{0xFA, 0xF4}, "emulated CPU: HLT with interrupts disabled at 2000:0001"},
        {{0x90, 0xEB, 0xFE}, "emulated CPU: runaway: 5000 instructions without returning to the host at 2000:0001"},
    };
    cpu.set_limit(5000);
    for (const Case& c : cases) {
        code(c.code);
        EXPECT_EQ(fault_of(), c.message);
    }
    // The CPU is sound after a fault.
    code({0xB8, 0x05, 0x00, 0xCB});  // mov ax, 5; retf
    EXPECT_EQ(call().eax & 0xFFFF, 5u);
}

TEST_F(CpuFixture, HostErrorsInPortAccessesLeaveThroughTheCall) {
    code({
        0xB0, 0xFE,  // mov al, 0FEh
        0xE6, 0x64,  // out 64h, al: reset through the keyboard controller
        0xEB, 0xFE,  // jmp $
    });
    try {
        call();
        ADD_FAILURE() << "the reset did not stop the machine";
    } catch (const sim::MachineStopped& s) {
        EXPECT_EQ(s.reason, sim::StopReason::reset);
    }
}

TEST_F(CpuFixture, TrapsAndCallsNestWithPascalArguments) {
    std::vector<std::string> log;
    FarPtr inner_trap = cpu.add_trap(
        [&](Cpu& c) {
            log.push_back("B");
            CpuRegs r = c.regs();
            r.ebx = 100;
            c.set_regs(r);
        },
        Cpu::TrapReturn::ret);
    code({0x9A, uint8_t(inner_trap.off), uint8_t(inner_trap.off >> 8), uint8_t(inner_trap.seg),
          uint8_t(inner_trap.seg >> 8),  // call far inner trap
          0xCB},                         // retf
         0x300);
    // The outer trap takes two word arguments, Pascal order (the first pushed first), removes them
    // on return, and calls emulated code that itself traps.
    FarPtr outer_trap = cpu.add_trap(
        [&](Cpu& c) {
            uint32_t top = c.stack_top();
            uint16_t first = c.read16(top + 6), second = c.read16(top + 4);
            log.push_back("A1");
            CpuRegs in = c.regs();
            in.esp -= 0x40;
            CpuRegs nested = c.call_far(FarPtr{0x300, code_seg}, in);
            log.push_back("A2");
            CpuRegs r = c.regs();
            r.eax = uint16_t(first - second + nested.ebx);
            c.set_regs(r);
        },
        Cpu::TrapReturn::ret, 4);
    code({
        0x68, 0x0A, 0x00,  // push 10
        0x68, 0x03, 0x00,  // push 3
        0x9A, uint8_t(outer_trap.off), uint8_t(outer_trap.off >> 8), uint8_t(outer_trap.seg),
        uint8_t(outer_trap.seg >> 8),  // call far outer trap
        0xCB,                          // retf
    });
    CpuRegs out = call();
    EXPECT_THAT(log, ::testing::ElementsAre("A1", "B", "A2"));
    EXPECT_EQ(out.eax & 0xFFFF, 107u);
    EXPECT_EQ(out.esp, 0xFFF0u);
}

TEST_F(CpuFixture, StoresOverCodeThatRanReplaceItAndStoresBesideItTakeTheShortWay) {
    // A routine that returns its immediate, and one that stores beside it and then over it.
    code({0xB8, 0x01, 0x00, 0xCB}, 0x100);  // mov ax, 1; retf
    code({
        0x2E, 0xC6, 0x06, 0x04, 0x01, 0x77,  // mov byte [cs:104h], 77h: beside the code
        0x2E, 0xC6, 0x06, 0x01, 0x01, 0x02,  // mov byte [cs:101h], 2: its immediate
        0xCB,                                // retf
    });
    EXPECT_EQ(call(0x100).eax & 0xFFFF, 1u);
    EXPECT_EQ(call(0x100).eax & 0xFFFF, 1u);  // translated by now
    call();
    EXPECT_EQ(f.pc->peek8(FarPtr{0x104, code_seg}.linear()), 0x77);
    EXPECT_EQ(call(0x100).eax & 0xFFFF, 2u);
    // On the library release measured, those stores took the short way.
    unsigned major = 0, minor = 0;
    unsigned patch = (uc_version(&major, &minor) >> 8) & 0xFF;
    if (major == 2 && minor == 0 && patch <= 1) {
        EXPECT_TRUE(sim::emulated_stores_fast());
    }
}

TEST_F(CpuFixture, CodeStoredIntoAPageOfDataRunsAndIsReplacedWhenStoredOverAgain) {
    // A page the CPU only stored data to (its stores went straight to memory), then code stored
    // there by emulated code, run, and stored over: the new code runs. Then the same once the CPU
    // has forgotten the code there (as after a driver's initialisation).
    constexpr uint16_t page_seg = 0x5000;  // linear 50000h, a page of its own
    auto store = [&](uint16_t off, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> routine = {0x1E, 0xB8, uint8_t(page_seg), uint8_t(page_seg >> 8), 0x8E, 0xD8};  // push ds; mov ax, seg; mov ds, ax
        for (size_t i = 0; i < bytes.size(); ++i) {
            uint16_t at = uint16_t(off + i);
            routine.insert(routine.end(), {0xC6, 0x06, uint8_t(at), uint8_t(at >> 8), bytes[i]});  // mov byte [at], b
        }
        routine.insert(routine.end(), {0x1F, 0xCB});  // pop ds; retf
        code(routine, 0x200);
        call(0x200);
    };
    store(0x80, {0x11, 0x22, 0x33});  // data first
    store(0, {0xB8, 0x01, 0x00, 0xCB});  // mov ax, 1; retf
    CpuRegs in;
    in.ss = 0x3000, in.esp = 0xFFF0;
    EXPECT_EQ(cpu.call_far(FarPtr{0, page_seg}, in).eax & 0xFFFF, 1u);
    EXPECT_EQ(cpu.call_far(FarPtr{0, page_seg}, in).eax & 0xFFFF, 1u);
    store(1, {0x02});
    EXPECT_EQ(cpu.call_far(FarPtr{0, page_seg}, in).eax & 0xFFFF, 2u);
    cpu.forget_code(uint32_t(page_seg) << 4, 0x1000);
    store(0x80, {0x44});
    store(1, {0x03});
    EXPECT_EQ(cpu.call_far(FarPtr{0, page_seg}, in).eax & 0xFFFF, 3u);
    store(1, {0x04});
    EXPECT_EQ(cpu.call_far(FarPtr{0, page_seg}, in).eax & 0xFFFF, 4u);
}

TEST(CpuFlat32, RunsThirtyTwoBitCodeOverTheWholeMemoryAndPorts) {
    test::PcFixture f(qivb_bench);
    Cpu cpu(*f.pc, Cpu::Mode::flat32);
    std::vector<uint8_t> code = {
        0xB8, 0x78, 0x56, 0x34, 0x12,  // mov eax, 12345678h
        0xA3, 0x00, 0x00, 0x09, 0x00,  // mov [90000h], eax
        0xBA, 0xF8, 0x0C, 0x00, 0x00,  // mov edx, 0CF8h
        0xB8, 0x00, 0x20, 0x00, 0x80,  // mov eax, 80002000h
        0xEF,                          // out dx, eax
        0xBA, 0xFC, 0x0C, 0x00, 0x00,  // mov edx, 0CFCh
        0xED,                          // in eax, dx
        0xC3,                          // ret
        0xB8, 0x00, 0x00, 0x00, 0x10,  // mov eax, 10000000h
        0xFF, 0xE0,                    // jmp eax
    };
    std::copy(code.begin(), code.end(), f.pc->memory(0x50000, uint32_t(code.size())));
    CpuRegs in;
    in.esp = 0x60000;
    CpuRegs out = cpu.call_near(0x50000, in);
    EXPECT_EQ(out.eax, 0x01911039u);
    EXPECT_EQ(cpu.read32(0x90000), 0x12345678u);
    EXPECT_EQ(out.esp, 0x60000u);
    try {
        cpu.call_near(0x5001C, in);
        ADD_FAILURE() << "no fault";
    } catch (const sim::CpuFault& e) {
        EXPECT_EQ(e.message, "emulated CPU: jump to memory that does not exist at 0000:10000000");
    }
}

}  // namespace
}  // namespace qiv
