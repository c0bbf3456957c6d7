// The simulated PC's motherboard, BIOS and DOS, driven the way software drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/dos/dos.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::sim {
namespace {

using test::PcFixture;
using test::TempDir;
using test::bench_from_text;

// Builds a mechanism-one configuration address at port 0xCF8, then reads the dword at data port
// 0xCFC. Bit 31 enables the cycle, bits 23-16 hold the bus, 15-11 the device, 10-8 the function
// and the low byte the register. For bus 1, device 3, function 2, register 0 that is 0x80000000 |
// 0x10000 | 0x1800 | 0x200 = 0x80011A00. The register byte is used as given, so callers pass
// dword-aligned offsets.
uint32_t cfg_read(Pc& pc, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
    pc.out32(0xCF8, 0x80000000u | (uint32_t(bus) << 16) | (uint32_t(dev) << 11) | (uint32_t(fn) << 8) | reg);
    return pc.in32(0xCFC);
}

// Two functions: one at 00:00.0, where the missing function key still lands it at function 0, and
// one at 01:03.2 with class 0x020000. Because the second sits on bus 1, the BIOS reports 1 as the
// last bus. Its revision, I/O range and IRQ are read back by the tests below.
const char* two_functions = R"(
name = "pci"
[[pci]]
bus = 0
device = 0
vendor = 0x1039
device_id = 0x0661
class = 0x060000
[[pci]]
bus = 1
device = 3
function = 2
vendor = 0x1234
device_id = 0x5678
class = 0x020000
revision = 7
io_base = 0xD000
io_size = 0x40
irq = 10
)";

TEST(PcTime, PortAccessesAndDelaysMoveTheClock) {
    PcFixture f;
    Pc& pc = *f.pc;
    Nanos t0 = pc.now();
    pc.in8(0x80);
    EXPECT_EQ(pc.now() - t0, Pc::port_cost);
    // 2000 repeated reads of port 0x61 make one virtual millisecond; every delay in this file is
    // built on that scale.
    pc.in8_repeat(0x61, 2000ull * 1000);  // what delay_ms(1000) does
    EXPECT_EQ(pc.now() - t0, Pc::port_cost + 1000 * ms);
}

TEST(PcTime, BiosTickFollowsTheClockAt18Hz) {
    PcFixture f;
    Pc& pc = *f.pc;
    pc.in8_repeat(0x61, 2000ull * 10000);  // 10 s
    uint32_t ticks;
    // The BIOS tick count is the dword at linear 0x46C, so it is read straight out of emulated
    // memory.
    std::memcpy(&ticks, pc.memory(0x46C, 4), 4);
    EXPECT_EQ(ticks, 182u);  // 10 s at 1193182 / 65536 Hz
}

TEST(PcTime, IntervalTimerLatchCountsDownAt1193182Hz) {
    PcFixture f;
    Pc& pc = *f.pc;
    auto latch = [&] {
        // Writing 0x00 to the mode port latches channel 0's count; the two data reads then return
        // its low byte and then its high byte.
        pc.out8(0x43, 0x00);
        uint8_t lo = pc.in8(0x40);
        uint8_t hi = pc.in8(0x40);
        return uint16_t(lo | (hi << 8));
    };
    uint16_t a = latch();
    pc.in8_repeat(0x61, 2000);  // 1 ms
    uint16_t b = latch();
    // 1 ms plus the three port accesses of the latch itself: about 1193 counts.
    int moved = (int(a) - int(b) + 0x10000) % 0x10000;
    EXPECT_GE(moved, 1193);
    EXPECT_LE(moved, 1196);
}

TEST(PcKeyboard, BiosBufferHoldsFifteenKeysInOrder) {
    PcFixture f;
    Pc& pc = *f.pc;
    // Each key has 0x1E in the high byte and a letter's ASCII code in the low byte, so every one
    // of the fifteen can be told apart when it comes back out.
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc.push_key(uint16_t(0x1E00 + 'a' + i))) << i;
    EXPECT_FALSE(pc.push_key(0x1C0D));  // the 16th does not fit
    Regs r;
    // AH=05h stores the key in CX through the BIOS, which is a second way to fill the same buffer.
    r.set_ah(0x05);
    r.set_cx(0x011B);
    pc.intr(0x16, r);
    EXPECT_EQ(r.al(), 1);  // int 16h push reports the full buffer too
    r = Regs{};
    // AH=01h only peeks: ZF clear and AX holding the oldest key, which stays in the buffer. The
    // AH=00h reads below then remove the keys in the order they were pushed.
    r.set_ah(0x01);
    pc.intr(0x16, r);
    EXPECT_FALSE(r.zf);
    EXPECT_EQ(r.ax(), 0x1E00 + 'a');
    for (int i = 0; i < 15; ++i) {
        r = Regs{};
        r.set_ah(0x00);
        pc.intr(0x16, r);
        EXPECT_EQ(r.ax(), 0x1E00 + 'a' + i);
    }
    EXPECT_EQ(pc.keys_buffered(), 0);
}

TEST(PcKeyboard, WaitingForAKeyThatCannotComeStopsTheMachine) {
    PcFixture f;
    Regs r;
    r.set_ah(0x00);
    try {
        // With an empty buffer and no key source, a blocking read would never return, so the
        // machine throws MachineStopped rather than hang.
        f.pc->intr(0x16, r);
        FAIL() << "a blocking read without any key source returned";
    } catch (const MachineStopped& s) {
        EXPECT_EQ(s.reason, StopReason::no_more_keys);
    }
}

// A program that polls an empty keyboard once a millisecond, doing `between` before each poll for
// its first `working` polls and only waiting after that: the virtual time in milliseconds at which
// the machine stopped it, or -1 when it was still running after `give_up` polls.
int polls_until_stopped(Pc& pc, const std::function<void()>& between, int working, int give_up) {
    Regs r;
    try {
        // Each poll advances one millisecond and then peeks with AH=01h, expecting ZF set because
        // nothing ever arrives. When the idle limit runs out, the peek throws, and the virtual
        // time at that moment is returned.
        for (int polls = 0; polls < give_up; ++polls) {
            if (polls < working) between();
            pc.in8_repeat(0x61, 2000);  // 1 ms
            r = Regs{};
            r.set_ah(0x01);
            pc.intr(0x16, r);
            EXPECT_TRUE(r.zf);
        }
    } catch (const MachineStopped& s) {
        EXPECT_EQ(s.reason, StopReason::no_more_keys);
        return int(pc.now() / ms);
    }
    return -1;
}

TEST(PcKeyboard, OnlyAProgramThatDoesNothingButWaitEndsAfterTheIdleLimit) {
    struct Case {
        const char* what;
        std::function<void(Pc&)> between;
        int working;   // polls with the work before them
        int stops_at;  // virtual ms, -1: never
    } cases[] = {
        {"nothing but the delay", [](Pc&) {}, 0, 2000},
        {"the timer, port 0x61, the keyboard controller and the interrupt controllers",
         [](Pc& pc) {
             // These are the ports a delay or a poll loop touches while waiting, so they must not
             // count as progress.
             pc.out8(0x43, 0x00);
             pc.in8(0x40);
             pc.in8(0x61);
             pc.in8(0x64);
             pc.in8(0x21);
         },
         1000000, 2000},
        {"a PCI configuration read", [](Pc& pc) { cfg_read(pc, 0, 0, 0, 0); }, 1000000, -1},
        {"a DOS file call", [](Pc& pc) { uint16_t h; pc.dos_open("missing", DosAccess::read, DosShare::compat, h); },
         1000000, -1},
        // The idle time is counted from the last piece of work.
        {"work for three seconds, then nothing", [](Pc& pc) { cfg_read(pc, 0, 0, 0, 0); }, 3000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcFixture f;
        // With a 2 s limit, a case that stops does so about 2000 ms after its last piece of work;
        // 3000 ms of work puts the stop near 5000. A case that never stops must outlast 10000
        // one-millisecond polls.
        f.pc->set_idle_key_limit(2 * sec);
        int stopped = polls_until_stopped(*f.pc, [&] { c.between(*f.pc); }, c.working, 10000);
        if (c.stops_at < 0) {
            EXPECT_EQ(stopped, -1);
        } else {
            EXPECT_GE(stopped, c.stops_at);
            // The 100 ms window allows for the polling step and the port accesses around it.
            EXPECT_LT(stopped, c.stops_at + 100);
        }
    }
}

TEST(PcKeyboard, ScriptedKeysArriveAtTheirVirtualTime) {
    struct Later : KeySource {
        int step = 0;
        // First poll: nothing yet, ask again at 5 s. Once the clock has reached 5 s, push one key
        // and report ready. After that the source is exhausted.
        Poll poll(Pc& pc, bool) override {
            if (step == 0) {
                step = 1;
                return {Status::later, 5 * sec};
            }
            if (step == 1 && pc.now() >= 5 * sec) {
                step = 2;
                pc.push_key(0x011B);
                return {Status::ready, 0};
            }
            return {step == 2 ? Status::exhausted : Status::later, 5 * sec};
        }
    } source;
    PcFixture f;
    f.pc->set_key_source(&source);
    Regs r;
    r.set_ah(0x00);
    // The blocking AH=00h read does not stop at the empty buffer: it moves virtual time on to the
    // time the source named, then returns the key the source pushed.
    f.pc->intr(0x16, r);
    EXPECT_EQ(r.ax(), 0x011B);
    EXPECT_GE(f.pc->now(), 5 * sec);
}

TEST(PcMachine, KeyboardControllerResetStopsTheRun) {
    PcFixture f;
    try {
        // Command 0xFE to port 0x64 throws a reset stop; FAIL catches the case where the write
        // simply returns.
        f.pc->out8(0x64, 0xFE);
        FAIL();
    } catch (const MachineStopped& s) {
        EXPECT_EQ(s.reason, StopReason::reset);
    }
}

TEST(PcPci, MechanismOneReadsFunctionsAndAllOnesForAbsentOnes) {
    PcFixture f(two_functions);
    Pc& pc = *f.pc;
    // Register 0 packs device_id << 16 | vendor. Register 8 packs class << 8 | revision, so
    // 0x020000 and 7 give 0x02000007.
    EXPECT_EQ(cfg_read(pc, 0, 0, 0, 0x00), 0x06611039u);
    EXPECT_EQ(cfg_read(pc, 1, 3, 2, 0x00), 0x56781234u);
    EXPECT_EQ(cfg_read(pc, 1, 3, 2, 0x08), 0x02000007u);
    // No function at 00:05.0, and no function 1 at 01:03, so both read as all ones.
    EXPECT_EQ(cfg_read(pc, 0, 5, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(cfg_read(pc, 1, 3, 1, 0x00), 0xFFFFFFFFu);
    // Without the enable bit the data port is not a configuration cycle.
    pc.out32(0xCF8, 0x00000000);
    EXPECT_EQ(pc.in32(0xCFC), 0xFFFFFFFFu);
    // Byte and word reads of the data port pick the lane.
    pc.out32(0xCF8, 0x80000000u | (1u << 16) | (3u << 11) | (2u << 8));
    // With the address pointing at register 0 of 01:03.2, port 0xCFE reads the upper 16 bits,
    // which hold the device ID. Port 0xCFD reads byte 1, which is the vendor's high byte 0x12.
    EXPECT_EQ(pc.in16(0xCFE), 0x5678);
    EXPECT_EQ(pc.in8(0xCFD), 0x12);
}

TEST(PcPci, BiosServicesAnswerFromConfigurationSpace) {
    PcFixture f(two_functions);
    Pc& pc = *f.pc;
    Regs r;
    // AX=B101h is the installation check: CF clear, a signature in EDX, and CL set to the highest
    // bus present.
    r.set_ax(0xB101);
    pc.intr(0x1A, r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.edx, 0x20494350u);  // "PCI "
    EXPECT_EQ(r.cl(), 1);           // last bus

    r = Regs{};
    r.set_ax(0xB102);
    r.set_cx(0x5678);
    r.set_dx(0x1234);
    r.set_si(0);
    pc.intr(0x1A, r);
    EXPECT_FALSE(r.cf);
    // AX=B102h finds a device by ID (CX) and vendor (DX), with SI as the match index. BX comes
    // back as bus << 8 | device << 3 | function = 0x100 | 0x18 | 2 = 0x11A. Index 1 asks for a
    // second match, which does not exist.
    EXPECT_EQ(r.bx(), (1 << 8) | (3 << 3) | 2);
    r.set_ax(0xB102);
    r.set_si(1);
    pc.intr(0x1A, r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x86);

    r = Regs{};
    r.set_ax(0xB103);
    // AX=B103h searches by the class code in ECX, and 0x060000 belongs to the 00:00.0 function.
    r.ecx = 0x060000;
    r.set_si(0);
    pc.intr(0x1A, r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.bx(), 0x0000);

    // Word write then read back through the BIOS: the command register of the generic function.
    r = Regs{};
    r.set_ax(0xB10C);
    // BX=0x011A is 01:03.2, the function found above, and DI=0x04 is its command register.
    r.set_bx(0x011A);
    r.set_di(0x04);
    r.set_cx(0x0005);
    pc.intr(0x1A, r);
    EXPECT_FALSE(r.cf);
    r = Regs{};
    r.set_ax(0xB109);
    r.set_bx(0x011A);
    r.set_di(0x04);
    pc.intr(0x1A, r);
    EXPECT_EQ(r.cx(), 0x0005);
    // Misaligned word register.
    r.set_ax(0xB109);
    r.set_di(0x03);
    pc.intr(0x1A, r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x87);
}

// A device with one I/O BAR of 16 ports that answers with its own port number.
struct EchoFunction : PciFunction, IoDevice {
    EchoFunction() : PciFunction(PciAddress{0, 9, 0}) {
        // Vendor and device IDs go at offsets 0 and 2. BAR0 at 0x10 holds 0xC001: bit 0 marks an
        // I/O BAR, and the base is 0xC000. The test below relies on its writes to 0x04 and 0x10
        // taking effect.
        config().set16(0x00, 0xABCD);
        config().set16(0x02, 0x0001);
        config().set32(0x10, 0xC001);
        config().declare(0x04, 0x0001);
        config().declare(0x10, 0xFFF0);
    }
    // The 16-port window is placed from the current BAR value, so wherever the BAR points, that is
    // where the device answers.
    void io_windows(std::vector<IoWindow>& out) override { add_io_bar_window(out, 0x10, 16, this); }
    std::string device_name() const override { return "echo"; }
    // Reads answer with the port that arrived, which shows exactly which address was routed to the
    // device.
    uint32_t io_read(uint16_t port, unsigned) override { return port; }
    void io_write(uint16_t port, unsigned, uint32_t v) override { writes.emplace_back(port, v); }
    std::vector<std::pair<uint16_t, uint32_t>> writes;
};

TEST(PcPci, IoWindowFollowsTheBarAndTheCommandRegister) {
    PcFixture f;
    Pc& pc = *f.pc;
    // add_pci_function returns the base reference; the cast recovers the concrete device so the
    // test can inspect its recorded writes.
    auto& echo = static_cast<EchoFunction&>(pc.add_pci_function(std::make_unique<EchoFunction>()));
    auto cfg_write = [&](uint8_t reg, uint32_t v) {
        // Bus 0, device 9, function 0, the place EchoFunction gave itself in its constructor.
        pc.out32(0xCF8, 0x80000000u | (9u << 11) | reg);
        pc.out32(0xCFC, v);
    };
    // Until bit 0 of the command register is set, nothing decodes the window, and the read floats
    // to all ones.
    EXPECT_EQ(pc.in16(0xC004), 0xFFFF);  // I/O space not enabled yet
    cfg_write(0x04, 0x0001);
    EXPECT_EQ(pc.in16(0xC004), 0xC004);
    pc.out32(0xC008, 7);
    ASSERT_EQ(echo.writes.size(), 1u);
    EXPECT_EQ(echo.writes[0], (std::pair<uint16_t, uint32_t>{0xC008, 7}));
    // Rewriting the BAR moves the window from 0xC000 to 0xD000 at once, with no reset or re-enable
    // needed.
    cfg_write(0x10, 0xD000);  // moved: the old window is gone, the new one answers
    EXPECT_EQ(pc.in16(0xC004), 0xFFFF);
    EXPECT_EQ(pc.in16(0xD004), 0xD004);
    // Clearing the command register closes the window again, even though the BAR still points at
    // 0xD000.
    cfg_write(0x04, 0x0000);
    EXPECT_EQ(pc.in16(0xD004), 0xFFFF);
}

TEST(PcPci, RoutingTableBufferSizeHandshake) {
    const char* bench = R"(
name = "routing"
[[adapter]]
model = "QivB"
bus = 0
device = 4
slot = 3
irq = 11
[[adapter]]
model = "QivA"
bus = 1
device = 0
io_base = 0xE000
slot = 5
irq = 10
)";
    PcFixture f(bench);
    Pc& pc = *f.pc;
    // The request descriptor at 1F00:0000 (linear 0x1F000) holds three words: the buffer size,
    // then the buffer's offset and segment. Here those point at 1F00:0010, which is linear
    // 0x1F010.
    uint8_t* desc = pc.memory(0x1F000, 6);
    auto call = [&](uint16_t size) {
        uint16_t off = 0x0010, seg = 0x1F00;
        std::memcpy(desc, &size, 2);
        std::memcpy(desc + 2, &off, 2);
        std::memcpy(desc + 4, &seg, 2);
        Regs r;
        r.set_ax(0xB10E);
        r.es = 0x1F00;
        r.set_di(0);
        r.ds = 0xF000;
        pc.intr(0x1A, r);
        return r;
    };
    // Each routing entry is 16 bytes, so two adapters need 32. A 16-byte buffer fails with AH=89h,
    // and the needed size is written back into the descriptor's size word.
    Regs r = call(16);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ah(), 0x89);  // buffer too small, and the size it needs
    uint16_t need;
    std::memcpy(&need, desc, 2);
    EXPECT_EQ(need, 32);
    r = call(128);
    EXPECT_FALSE(r.cf);
    const uint8_t* e = pc.memory(0x1F010, 32);
    // Entry 0 is bus 0 with device 4 << 3 in byte 1 and slot 3 in byte 14. Entry 1 starts 16 bytes
    // later: bus 1, device 0, slot 5 at byte 30.
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 4 << 3);
    EXPECT_EQ(e[14], 3);
    EXPECT_EQ(e[16], 1);
    EXPECT_EQ(e[17], 0);
    EXPECT_EQ(e[30], 5);
    // BX is a bitmap of the IRQs the adapters use, so irq 11 and irq 10 set bits 11 and 10.
    EXPECT_EQ(r.bx(), (1 << 11) | (1 << 10));

    // With irq_routing turned off in the bench, the same call fails with CF set.
    PcFixture none("name = \"x\"\nirq_routing = false\n");
    Regs q;
    q.set_ax(0xB10E);
    none.pc->intr(0x1A, q);
    EXPECT_TRUE(q.cf);
}

TEST(PcInterrupts, DeviceLineRunsTheHookedHandlerOnlyWhenUnmasked) {
    PcFixture f;
    Pc& pc = *f.pc;
    int runs = 0;
    FarPtr handler{0x0100, 0x0800};
    // bind_code runs this lambda when execution reaches the far address. It sends end-of-interrupt
    // to the slave controller first and then the master, since IRQ 11 arrives through the cascade.
    pc.bind_code(handler, [&] {
        ++runs;
        pc.out8(0xA0, 0x20);
        pc.out8(0x20, 0x20);
    });
    // Vector 0x73 is IRQ 11.
    std::memcpy(pc.memory(4 * 0x73, 4), &handler, 4);
    pc.set_irq_line(11, true);
    EXPECT_EQ(runs, 0);  // the slave mask still closes it
    pc.set_irq_line(11, false);
    pc.out8(0xA1, 0xF7);  // open IRQ 11 (cascade is open on the master)
    pc.set_irq_line(11, true);
    EXPECT_EQ(runs, 1);
    // The line is lowered before each raise, so every test step starts from a released line.
    pc.set_irq_line(11, false);
    // set_interrupt_flag returns the previous flag, which shows that interrupts were enabled up to
    // this point.
    bool was = pc.set_interrupt_flag(false);
    EXPECT_TRUE(was);
    pc.set_irq_line(11, true);
    EXPECT_EQ(runs, 1);
    pc.set_interrupt_flag(true);  // the pending request is taken when interrupts are enabled
    EXPECT_EQ(runs, 2);
}

TEST(PcVideo, ModeSetPicksTheSegmentAndClearsTheScreen) {
    PcFixture f("name = \"m\"\ndisplay = \"vga-mono\"\n");
    Pc& pc = *f.pc;
    // A monochrome display starts with its text memory at segment B000h.
    EXPECT_EQ(pc.video_base(), 0xB0000u);
    Regs r;
    r.set_ax(0x1A00);
    // AX=1A00h reads the display combination: AL=1Ah means the service exists, and BL holds the
    // active display code.
    pc.intr(0x10, r);
    EXPECT_EQ(r.al(), 0x1A);
    EXPECT_EQ(r.bl(), 0x07);
    r = Regs{};
    // Setting mode 3 moves text memory to B8000h and fills it with spaces in attribute 0x07.
    r.set_ax(0x0003);
    pc.intr(0x10, r);
    EXPECT_EQ(pc.video_base(), 0xB8000u);
    EXPECT_EQ(pc.memory(0xB8000, 2)[0], ' ');
    EXPECT_EQ(pc.memory(0xB8000, 2)[1], 0x07);

    PcFixture ega("name = \"e\"\ndisplay = \"ega-colour\"\n");
    Regs q;
    q.set_ax(0x1A00);
    ega.pc->intr(0x10, q);
    EXPECT_NE(q.al(), 0x1A);  // no display combination service
    q = Regs{};
    // AH=12h with BL=10h asks for EGA information. The answer replaces BL and sets BH to 0 for a
    // colour display.
    q.set_ah(0x12);
    q.set_bl(0x10);
    ega.pc->intr(0x10, q);
    EXPECT_EQ(q.bh(), 0);  // colour
    EXPECT_NE(q.bl(), 0x10);
}

TEST(PcServices, UnimplementedCallsFailAndAreTraced) {
    struct Case {
        uint8_t vector;
        uint16_t ax;
        const char* line;
    };
    const Case cases[] = {
        {0x21, 0x4E00, "unimplemented int 21h function 4Eh (AX=4E00h)"},  // find first
        {0x10, 0x1300, "unimplemented int 10h function 13h (AX=1300h)"},  // no string output
        {0x16, 0x0300, "unimplemented int 16h function 03h (AX=0300h)"},
        {0x1A, 0x0200, "unimplemented int 1Ah function 02h (AX=0200h)"},
        {0x13, 0x0800, "unimplemented int 13h function 08h (AX=0800h)"},  // a vector nobody serves
    };
    for (const Case& c : cases) {
        PcFixture f;
        test::TraceLog trace(test::TraceLog::event);
        trace.attach(*f.pc);
        Regs r;
        r.set_ax(c.ax);
        // BX is set only to show that a failed call leaves the other registers alone. AX becomes 1
        // and CF is set, and exactly one trace event is written, naming the vector, function and
        // AX.
        r.set_bx(0x1234);
        f.pc->intr(c.vector, r);
        EXPECT_TRUE(r.cf) << c.line;
        EXPECT_EQ(r.ax(), 1) << c.line;
        EXPECT_EQ(r.bx(), 0x1234) << c.line;
        EXPECT_EQ(trace.events(), std::vector<std::string>{c.line});
    }
    // Implemented calls report success and trace nothing.
    PcFixture f;
    test::TraceLog trace(test::TraceLog::event);
    trace.attach(*f.pc);
    Regs r;
    r.set_ah(0x30);
    f.pc->intr(0x21, r);
    EXPECT_FALSE(r.cf);
    // records() is checked, not just events(), so a supported call must leave no trace records of
    // any kind.
    EXPECT_TRUE(trace.records().empty());
}

TEST(PcIdentity, StationsOfOneBenchKeepTheirOwnStateAndConsole) {
    TempDir dir;
    // Stations get their state folders under this root, one subfolder per station name passed to
    // the Pc constructor.
    Bench bench = bench_from_text(
        "[south_bridge]\n[[adapter]]\nio_base = 0xE800\nstation_address = \"00:11:22:33:44:55\"\n", dir.path() / "state");
    Pc a(bench, "a"), b(bench, "b");
    EXPECT_EQ(a.state_dir(), dir.path() / "state" / "a");
    EXPECT_EQ(b.state_dir(), dir.path() / "state" / "b");
    // An EEPROM word written on station a: erase/write enable, write, then wait for it to settle.
    a.out32(0xE800 + 0x3C, 0xC080);
    // Each 20000-read repeat is 10 ms of virtual time, which gives the EEPROM time to finish
    // before the next command.
    a.in8_repeat(0x61, 20000);
    a.out32(0xE800 + 0x3C, (0x0A0Bu << 16) | (4u << 10) | 0x180);
    a.in8_repeat(0x61, 20000);
    auto read_word = [](Pc& pc) {
        pc.out32(0xE800 + 0x3C, (4u << 10) | 0x280);
        pc.in8_repeat(0x61, 4000);
        return pc.in32(0xE800 + 0x3C) >> 16;
    };
    EXPECT_EQ(read_word(a), 0x0A0Bu);
    EXPECT_NE(read_word(b), 0x0A0Bu);
    // The write is kept on disk under station a's own folder, which is what lets a_again find it
    // below.
    EXPECT_TRUE(std::filesystem::exists(a.state_dir() / "eeprom-00-04-0.txt"));
    // Station a powered on again finds its word; a PC built in the same process as b does not.
    Pc a_again(bench, "a"), b_again(bench, "b");
    EXPECT_EQ(read_word(a_again), 0x0A0Bu);
    // b_again shares the bench and the process with a_again but not the folder, so a's word does
    // not reach it.
    EXPECT_NE(read_word(b_again), 0x0A0Bu);
    // Each has its own console.
    std::string out_a, out_b;
    // Each console is set on its own Pc, and DOS output on stdout goes only to the console of the
    // Pc that wrote it.
    a.set_console([&](uint16_t, std::string_view t) { out_a.append(t); });
    b.set_console([&](uint16_t, std::string_view t) { out_b.append(t); });
    uint32_t done = 0;
    a.dos_write(dos_stdout, "A", 1, done);
    b.dos_write(dos_stdout, "B", 1, done);
    EXPECT_EQ(out_a, "A");
    EXPECT_EQ(out_b, "B");
}

// ---- DOS memory

Regs dos(Pc& pc, Regs r) {
    // Regs is taken by value and the changed copy returned, so callers write r = dos(pc, r) and
    // keep the result.
    pc.intr(0x21, r);
    return r;
}

TEST(PcDosMemory, FirstBlockStartsAtSegment2000AndExhaustionReportsTheLargest) {
    // 192 KiB is 0x30000 bytes, so DOS memory ends at segment 0x3000.
    PcFixture f("name = \"small\"\ndos_memory_kb = 192\n");
    Pc& pc = *f.pc;
    Regs r;
    r.set_ah(0x48);
    r.set_bx(0x100);
    r = dos(pc, r);
    ASSERT_FALSE(r.cf);
    EXPECT_EQ(r.ax(), 0x2000);
    uint16_t first = r.ax();
    // 192 KiB ends at segment 0x3000: 0x0F00 paragraphs were free, 0x100 + 1 MCB are taken.
    r = Regs{};
    r.set_ah(0x48);
    r.set_bx(0xFFFF);
    r = dos(pc, r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ax(), 8);
    // Each block's control block takes one paragraph just below it, so 0x1000 - 0x100 - 1 = 0xEFF
    // paragraphs remain. AX=8 signals the failure, and BX reports the largest block that would
    // fit.
    EXPECT_EQ(r.bx(), 0x3000 - 0x2000 - 0x100 - 1);
    // Freeing gives the space back, merged with the free block after it.
    r = Regs{};
    r.set_ah(0x49);
    r.es = first;
    r = dos(pc, r);
    EXPECT_FALSE(r.cf);
    r = Regs{};
    r.set_ah(0x48);
    // 0x3000 - 0x2000 - 1 = 0xFFF paragraphs fits only if the freed block merged with the free
    // space after it into one block under a single control block.
    r.set_bx(0x3000 - 0x2000 - 1);
    r = dos(pc, r);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.ax(), 0x2000);
    // A segment that is not a block.
    r = Regs{};
    r.set_ah(0x49);
    // 0x2345 falls inside the free area and starts no block, so the free call fails with AX=9.
    r.es = 0x2345;
    r = dos(pc, r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ax(), 9);
}

TEST(PcDosMemory, AllocationsBelongToTheCurrentProcess) {
    PcFixture f;
    Pc& pc = *f.pc;
    Regs r;
    r.set_ah(0x51);
    r = dos(pc, r);
    uint16_t psp = r.bx();
    EXPECT_EQ(psp, pc.current_psp());
    r = Regs{};
    r.set_ah(0x50);
    // AH=50h makes 0x1234 the current process, even though no such PSP exists. The next allocation
    // must take its owner from this value.
    r.set_bx(0x1234);
    dos(pc, r);
    r = Regs{};
    r.set_ah(0x48);
    r.set_bx(1);
    r = dos(pc, r);
    uint16_t owner;
    // The owner word is at offset 1 of the control block, which sits one paragraph below the
    // segment returned.
    std::memcpy(&owner, pc.memory((uint32_t(r.ax()) - 1) * 16 + 1, 2), 2);
    EXPECT_EQ(owner, 0x1234);
}

TEST(PcDosMemory, ResidentBlocksGoBelowTheProgramBeforeItRuns) {
    PcFixture f;
    Pc& pc = *f.pc;
    uint16_t program = pc.current_psp();
    // The second argument is the size in paragraphs. The driver takes the program's segment, and
    // the program's PSP moves up by 0x40 + 1 paragraphs, the size plus the control block.
    uint16_t driver = pc.dos().load_resident("QIVA$", 0x40);
    ASSERT_NE(driver, 0);
    EXPECT_EQ(driver, program);  // the driver takes the program's old place
    // Its block names and owns itself; the program's block follows it.
    const uint8_t* mcb = pc.memory((uint32_t(driver) - 1) * 16, 16);
    EXPECT_EQ(mcb[0], 'M');
    EXPECT_EQ(mcb[1] | (mcb[2] << 8), driver);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mcb + 8), 5), "QIVA$");
    EXPECT_EQ(pc.current_psp(), driver + 0x40 + 1);
    // The moved PSP still starts with 0xCD, the INT opcode, so the program's PSP was rebuilt at
    // its new segment.
    EXPECT_EQ(pc.memory(uint32_t(pc.current_psp()) * 16, 2)[0], 0xCD);  // the new PSP: INT 20h
    // The program's first allocation is where it always was, and it is the program's.
    Regs r;
    r.set_ah(0x48);
    r.set_bx(1);
    r = dos(pc, r);
    ASSERT_FALSE(r.cf);
    EXPECT_EQ(r.ax(), 0x2000);
    const uint8_t* block = pc.memory((uint32_t(r.ax()) - 1) * 16, 16);
    EXPECT_EQ(block[1] | (block[2] << 8), pc.current_psp());
    // Once the program has allocated, nothing more goes below it; a block it cannot hold goes
    // above it, before the program allocates.
    EXPECT_EQ(pc.dos().load_resident("LATE$", 1), 0);
    PcFixture big;
    uint16_t program_before = big.pc->current_psp();
    // 0x1900 paragraphs cannot fit below the program, so the block goes above it at 0x2000 or
    // later and the program's PSP stays where it was.
    uint16_t huge = big.pc->dos().load_resident("HUGE$", 0x1900);
    EXPECT_GE(huge, 0x2000);
    EXPECT_EQ(big.pc->current_psp(), program_before);
}

TEST(PcDos, VersionTimeAndConsole) {
    PcFixture f("name = \"v\"\ndos_version = \"5.00\"\nstart_time = 1798790400\n");
    Pc& pc = *f.pc;
    Regs r;
    r.set_ah(0x30);
    r = dos(pc, r);
    // AH=30h returns the major version in AL and the minor in AH, both taken from the bench's
    // dos_version.
    EXPECT_EQ(r.al(), 5);
    EXPECT_EQ(r.ah(), 0);
    pc.in8_repeat(0x61, 2000ull * 61000);  // 61 s
    r = Regs{};
    r.set_ah(0x2C);
    // AH=2Ch returns the hour in CH, the minute in CL and the second in DH, counted from the
    // bench's start_time plus the 61 s that passed.
    r = dos(pc, r);
    EXPECT_EQ(r.ch(), 8);  // 2027-01-01 08:01:01 UTC
    EXPECT_EQ(r.cl(), 1);
    EXPECT_EQ(r.dh(), 1);
    r = Regs{};
    r.set_ah(0x02);
    r.set_dl('Q');
    // AH=02h writes DL to the console. It must land before the dos_write text that follows, giving
    // "Qiv\n" in order.
    dos(pc, r);
    uint32_t done;
    pc.dos_write(dos_stdout, "iv\n", 3, done);
    EXPECT_EQ(f.out, "Qiv\n");
}

// ---- DOS files

TEST(PcDosFiles, CreateWriteReadAppend) {
    PcFixture f;
    Pc& pc = *f.pc;
    uint16_t h;
    ASSERT_EQ(pc.dos_create("LOG.TXT", h), 0);
    uint32_t n;
    ASSERT_EQ(pc.dos_write(h, "abc", 3, n), 0);
    EXPECT_EQ(pc.dos_close(h), 0);
    ASSERT_EQ(pc.dos_open("LOG.TXT", DosAccess::read, DosShare::compat, h), 0);
    char buf[8] = {};
    // A handle opened for reading only refuses writes, but it can still read the file.
    EXPECT_EQ(pc.dos_write(h, "x", 1, n), dos_error::access_denied);
    ASSERT_EQ(pc.dos_read(h, buf, sizeof buf, n), 0);
    EXPECT_EQ(std::string(buf, n), "abc");
    pc.dos_close(h);
    EXPECT_EQ(pc.dos_open("nothere", DosAccess::read, DosShare::compat, h), dos_error::file_not_found);
    // DOS names map straight to files in the fixture's folder.
    EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "LOG.TXT"));
}

TEST(PcDosFiles, SharingModesBetweenHandles) {
    PcFixture f;
    Pc& pc = *f.pc;
    uint16_t a, b;
    ASSERT_EQ(pc.dos_create("lock", a), 0);
    pc.dos_close(a);
    ASSERT_EQ(pc.dos_open("lock", DosAccess::read_write, DosShare::deny_write, a), 0);
    // Another opener that wants to write is refused; a reader is not.
    EXPECT_EQ(pc.dos_open("lock", DosAccess::read_write, DosShare::deny_write, b), dos_error::sharing_violation);
    ASSERT_EQ(pc.dos_open("lock", DosAccess::read, DosShare::deny_none, b), 0);
    pc.dos_close(b);
    pc.dos_close(a);
    // After both handles close, the deny_write hold is gone and the same open succeeds.
    ASSERT_EQ(pc.dos_open("lock", DosAccess::read_write, DosShare::deny_write, b), 0);
    pc.dos_close(b);
}

TEST(PcDosFiles, DenyWriteHoldsAgainstAnotherProcess) {
    PcFixture f;
    Pc& pc = *f.pc;
    uint16_t h;
    ASSERT_EQ(pc.dos_create("qivlock1", h), 0);
    pc.dos_close(h);
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child gives its answer over the pipes. 'y' means it got the deny_write handle, and then
    // it waits for 'g' before closing. Exit codes 2 to 4 mark a failed pipe step.
    if (pid == 0) {
        // A second simulated PC in another process, sharing the directory.
        // _exit runs no destructors: the child's fixture, and with it its folder, ends first.
        _exit([&] {
            test::PcFixture other;
            // The child's PC is pointed at the parent's folder, so both simulated PCs open the
            // same host file.
            other.pc->set_dos_dir(f.dir.path());
            uint16_t lh;
            char c = other.pc->dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, lh) == 0 ? 'y' : 'n';
            if (write(to_parent[1], &c, 1) != 1) return 2;
            if (read(to_child[0], &c, 1) != 1) return 3;
            other.pc->dos_close(lh);
            c = 'c';
            if (write(to_parent[1], &c, 1) != 1) return 4;
            return 0;
        }());
    }
    char c = 0;
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // While the child holds its handle, the parent is refused, so the deny_write hold reaches
    // across processes.
    EXPECT_EQ(pc.dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, h), dos_error::sharing_violation);
    c = 'g';
    ASSERT_EQ(write(to_child[1], &c, 1), 1);
    ASSERT_EQ(read(to_parent[0], &c, 1), 1);
    // The child has sent 'c' after closing, so the parent can now open.
    EXPECT_EQ(pc.dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, h), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PcDosFiles, RegionLockOnAFileReplacedUnderItsNameFails) {
    PcFixture f;
    Pc& pc = *f.pc;
    uint16_t a, b, w;
    uint32_t n;
    ASSERT_EQ(pc.dos_create("data.dat", w), 0);
    pc.dos_write(w, "old", 3, n);
    pc.dos_close(w);
    ASSERT_EQ(pc.dos_open("data.dat", DosAccess::read_write, DosShare::deny_none, a), 0);
    ASSERT_EQ(pc.dos_open("data.dat", DosAccess::read_write, DosShare::deny_none, b), 0);
    // A range of 0xFFFFFFFF from offset 0 covers the whole file. Both handles were opened with
    // deny_none, so only the lock keeps b out.
    ASSERT_EQ(pc.dos_lock(a, 0, 0xFFFFFFFF, true), 0);
    EXPECT_EQ(pc.dos_lock(b, 0, 0xFFFFFFFF, true), dos_error::lock_violation);
    // The holder replaces the file by renaming a new one over it, then lets go.
    ASSERT_EQ(pc.dos_create("data.tmp", w), 0);
    pc.dos_write(w, "new", 3, n);
    pc.dos_commit(w);
    pc.dos_close(w);
    ASSERT_EQ(pc.dos_rename("data.tmp", "data.dat"), 0);
    pc.dos_close(a);
    // b still stands for the old file: its lock protects nothing and is refused.
    EXPECT_EQ(pc.dos_lock(b, 0, 0xFFFFFFFF, true), dos_error::lock_violation);
    pc.dos_close(b);
    ASSERT_EQ(pc.dos_open("data.dat", DosAccess::read_write, DosShare::deny_none, b), 0);
    // Reopening by name reaches the new file; the lock now succeeds, and the read shows its
    // content.
    EXPECT_EQ(pc.dos_lock(b, 0, 0xFFFFFFFF, true), 0);
    char buf[4] = {};
    pc.dos_read(b, buf, 3, n);
    EXPECT_EQ(std::string(buf, n), "new");
}

// ---- benches

struct BenchCase {
    const char* name;
    const char* text;
    // line is the line the error must report; reason only has to appear within the error text.
    uint32_t line;
    const char* reason;  // a piece of the message
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const BenchCase& c, std::ostream* os) { *os << c.name; }

class BenchErrors : public ::testing::TestWithParam<BenchCase> {};

TEST_P(BenchErrors, StopWithFileLineAndReason) {
    const BenchCase& c = GetParam();
    BenchError e;
    // The arguments are the bench text, the file name used in messages, a state folder, and the
    // error to fill in.
    auto b = load_bench_text(c.text, "bad.toml", "/tmp/none", e);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(e.file, "bad.toml");
    EXPECT_EQ(e.line, c.line) << e.text();
    // An empty reason is found in any message, so the syntax case checks only the file and the
    // line.
    EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.text();
}

INSTANTIATE_TEST_SUITE_P(
    Pc, BenchErrors,
    ::testing::Values(
        BenchCase{"syntax", "name = \"x\"\ndisplay = \n", 2, ""},
        BenchCase{"unknown_key", "name = \"x\"\n\ncolour = true\n", 3, "unknown key \"colour\""},
        BenchCase{"wrong_type", "name = \"x\"\ndos_memory_kb = \"lots\"\n", 2, "expected an integer"},
        BenchCase{"out_of_range", "dos_memory_kb = 4096\n", 1, "out of range"},
        BenchCase{"bad_choice", "display = \"plasma\"\n", 1, "is not one of"},
        BenchCase{"same_place",
                  "[[pci]]\nbus = 0\ndevice = 4\ndevice_id = 1\n[[adapter]]\nmodel = \"QivB\"\nbus = 0\ndevice = 4\n", 5,
                  "two functions at PCI place 00:04.0"},
        BenchCase{"overlap",
                  "[[adapter]]\ndevice = 4\nio_base = 0xE800\n[[adapter]]\ndevice = 5\nio_base = 0xE800\n", 4,
                  "overlaps"},
        BenchCase{"unknown_in_adapter", "[[adapter]]\nmodel = \"QivB\"\nspeed = 100\n", 3,
                  "unknown key \"adapter[0].speed\""}),
    [](const ::testing::TestParamInfo<BenchCase>& i) { return std::string(i.param.name); });

TEST(PcBench, DefaultBenchReadsAndHasAQivBAtDevice4) {
    Bench b = default_bench();
    Pc pc(b);
    // Reads register 0 of 00:04.0, where the default bench places a QivB, to check that its vendor
    // and device IDs are present.
    EXPECT_EQ(cfg_read(pc, 0, 4, 0, 0x00), 0x01911039u);
}

}  // namespace
}  // namespace qiv::sim
