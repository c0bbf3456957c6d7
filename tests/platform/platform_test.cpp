// The hardware support module against the simulated PC.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::platform {
namespace {

using test::PcFixture;

struct PlatformFixture : PcFixture {
    explicit PlatformFixture(const std::string& bench = "name = \"t\"\n") : PcFixture(bench), p(*pc) {
        trace.attach(*pc);
    }
    Platform p;
    test::TraceLog trace;

    std::vector<std::pair<uint16_t, uint8_t>> writes8() const {
        std::vector<std::pair<uint16_t, uint8_t>> w;
        for (auto& r : trace.records())
            if (r.kind == sim::TraceRecord::Kind::out && r.width == 8) w.emplace_back(r.port, uint8_t(r.value));
        return w;
    }
};

TEST(PlatformIrq, HookingIrq2TakesVector71AndOpensCascadeAndIrq9) {
    PlatformFixture f;
    port_out8(f.p, 0x21, 0xFF);
    port_out8(f.p, 0xA1, 0xFF);
    FarPtr before = vector_get(f.p, 0x71);
    f.trace.clear();
    FarPtr handler{0x0040, 0x1234};
    FarPtr old = irq_hook(f.p, 2, true, handler);
    EXPECT_EQ(old, before);
    EXPECT_EQ(vector_get(f.p, 0x71), handler);
    EXPECT_EQ(port_in8(f.p, 0x21), 0xFB);  // bit 2 cleared, nothing else
    EXPECT_EQ(port_in8(f.p, 0xA1), 0xFD);  // bit 1 (IRQ 9) cleared
    // Three reads of port 0x61 between each mask read and its write.
    int reads61 = 0;
    for (auto& r : f.trace.records())
        if (r.kind == sim::TraceRecord::Kind::in && r.port == 0x61) ++reads61;
    EXPECT_EQ(reads61, 6);
    // The end of interrupt goes to both controllers, the slave first.
    f.trace.clear();
    pic_eoi(f.p);
    EXPECT_EQ(f.writes8(), (std::vector<std::pair<uint16_t, uint8_t>>{{0xA0, 0x20}, {0x20, 0x20}}));
    // Disabling sets the mask bit again; a master IRQ ends with one EOI.
    irq_hook(f.p, 5, false, handler);
    EXPECT_EQ(port_in8(f.p, 0x21) & 0x20, 0x20);
    f.trace.clear();
    pic_eoi(f.p);
    EXPECT_EQ(f.writes8(), (std::vector<std::pair<uint16_t, uint8_t>>{{0x20, 0x20}}));
}

TEST(PlatformIrq, EachHookedIrqKeepsItsOwnController) {
    // A driver on IRQ 11 (slave) and a program on IRQ 5 (master), hooked through one module.
    PlatformFixture f;
    irq_hook(f.p, 11, true, FarPtr{0x0010, 0x0800});
    irq_hook(f.p, 5, true, FarPtr{0x0020, 0x0900});
    struct Case {
        int irq;
        std::vector<std::pair<uint16_t, uint8_t>> eoi;
    };
    const Case cases[] = {
        {11, {{0xA0, 0x20}, {0x20, 0x20}}},
        {5, {{0x20, 0x20}}},
        {2, {{0xA0, 0x20}, {0x20, 0x20}}},  // IRQ 2 arrives as IRQ 9
        {-1, {{0x20, 0x20}}},               // without an IRQ: the last one hooked
    };
    for (const Case& c : cases) {
        f.trace.clear();
        if (c.irq < 0) pic_eoi(f.p);
        else pic_eoi(f.p, c.irq);
        EXPECT_EQ(f.writes8(), c.eoi) << "IRQ " << c.irq;
    }
}

TEST(PlatformMemory, BlockAtSegment2000WithoutDmaServicesHasPhysical20010) {
    PlatformFixture f;
    uint32_t phys = 0;
    FarPtr data = dma_lock(f.p, 256, &phys);
    ASSERT_FALSE(data.null());
    EXPECT_EQ(data.seg, 0x2000);
    EXPECT_EQ(data.off, 16);
    EXPECT_EQ(phys, 0x00020010u);
    // The header paragraph: size, data offset, segment, buffer id, physical address.
    FarPtr h{0, data.seg};
    EXPECT_EQ(peek32(f.p, h), 256u);
    EXPECT_EQ(peek32(f.p, h + 4), 16u);
    EXPECT_EQ(peek16(f.p, h + 8), 0x2000);
    EXPECT_EQ(peek32(f.p, h + 12), 0x20010u);
    // (256 + 15) / 16 + 1 = 17 paragraphs: the next block starts 18 paragraphs on (with its MCB).
    FarPtr next = mem_alloc(f.p, 16);
    EXPECT_EQ(next.seg, 0x2000 + 17 + 1);
}

TEST(PlatformMemory, DmaServicesLockWithTheirAddressAndCanRefuse) {
    PlatformFixture f("name = \"vds\"\nmemory_manager = true\nvds_physical_offset = 0x00400000\nvds_refuse_after = 1\n");
    uint32_t phys = 0;
    FarPtr a = dma_lock(f.p, 100, &phys);
    ASSERT_FALSE(a.null());
    EXPECT_EQ(phys, 0x00420010u);  // what the memory manager says, not segment x 16
    phys = 0;
    FarPtr b = dma_lock(f.p, 100, &phys);
    EXPECT_TRUE(b.null());  // the second lock is refused
    // The refused block stays allocated: the next allocation lies beyond it.
    FarPtr c = mem_alloc(f.p, 16);
    EXPECT_EQ(c.seg, 0x2000 + 2 * (8 + 1));
    f.trace.clear();
    dma_unlock(f.p, a);
    // Unlocking went through the DMA services and the block is free again.
    FarPtr d = mem_alloc(f.p, 100);
    EXPECT_EQ(d.seg, 0x2000);
}

TEST(PlatformMemory, FreeOfNullDoesNothingAndExhaustionGivesNull) {
    PlatformFixture f("name = \"small\"\ndos_memory_kb = 160\n");
    f.trace.clear();
    mem_free(f.p, FarPtr{});
    EXPECT_TRUE(f.trace.records().empty());
    // 160 KiB ends at 0x2800: 0x800 paragraphs from 0x2000. 24,832 bytes fit once only.
    EXPECT_FALSE(mem_alloc(f.p, 24832).null());
    EXPECT_TRUE(mem_alloc(f.p, 24832).null());
    uint32_t phys = 1;
    EXPECT_TRUE(dma_lock(f.p, 24832, &phys).null());
    EXPECT_EQ(phys, 1u);  // untouched on failure
}

TEST(PlatformMemory, FreeRunsAsTheRecordedProcess) {
    PlatformFixture f;
    FarPtr a = mem_alloc(f.p, 32);
    uint16_t recorded = f.p.recorded_psp;
    Regs r;
    r.set_ah(0x50);
    r.set_bx(0x4444);
    f.pc->intr(0x21, r);  // something else became current meanwhile
    mem_free(f.p, a);
    EXPECT_EQ(f.pc->current_psp(), 0x4444);  // put back afterwards
    // The block is free: the same segment comes back.
    r = Regs{};
    r.set_ah(0x50);
    r.set_bx(recorded);
    f.pc->intr(0x21, r);
    EXPECT_EQ(mem_alloc(f.p, 32).seg, a.seg);
}

TEST(PlatformMemory, FarCopyAndZero) {
    PlatformFixture f;
    FarPtr src = mem_alloc(f.p, 16);
    FarPtr dst = mem_alloc(f.p, 16);
    for (int i = 0; i < 16; ++i) {
        poke8(f.p, src + uint16_t(i), uint8_t(0xA0 + i));
        poke8(f.p, dst + uint16_t(i), 0xEE);
    }
    far_copy(f.p, dst, src, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(peek8(f.p, dst + uint16_t(i)), 0xA0 + i);
    EXPECT_EQ(peek8(f.p, dst + 6), 0xEE);
    far_copy(f.p, dst + 8, src, 0);
    EXPECT_EQ(peek8(f.p, dst + 8), 0xEE);
    far_zero(f.p, dst, 3);
    EXPECT_EQ(peek32(f.p, dst), 0xA3000000u);
    EXPECT_EQ(linear_addr(0x0010, 0x2000), 0x20010u);
}

TEST(PlatformTime, DelaysAndTheMillisecondClock) {
    PlatformFixture f;
    sim::Nanos t0 = f.pc->now();
    f.trace.clear();
    delay_ms(f.p, 1000);
    // One record stands for the whole loop of port 0x61 reads.
    ASSERT_EQ(f.trace.records().size(), 1u);
    EXPECT_EQ(f.trace.records()[0].port, 0x61);
    EXPECT_EQ(f.trace.records()[0].repeat, 2000000u);
    EXPECT_EQ(f.pc->now() - t0, 1000 * sim::ms);
    delay_short(f.p, 4);
    EXPECT_EQ(f.pc->now() - t0, 1001 * sim::ms);
    EXPECT_EQ(tick_ms(f.p), 18u * 55u);  // 18 ticks have passed after 1.001 s
}

TEST(PlatformPci, MechanismOneAndBiosAgree) {
    PlatformFixture f(R"(
name = "p"
[[pci]]
bus = 2
device = 7
vendor = 0x1111
device_id = 0x2222
class = 0x020000
)");
    EXPECT_EQ(pci_cfg_read32(f.p, 2, 7, 0, 0), 0x22221111u);
    EXPECT_EQ(pci_cfg_read32_at(f.p, pci_config_address(2, 7, 0, 0)), 0x22221111u);
    uint16_t bdf = 0;
    ASSERT_EQ(pci_bios_find_device(f.p, 0x1111, 0x2222, 0, &bdf), pci_ok);
    EXPECT_EQ(bdf, pci_bdf(2, 7, 0));
    EXPECT_EQ(pci_bios_find_device(f.p, 0x1111, 0x2222, 1, &bdf), pci_device_not_found);
    uint16_t w = 0;
    ASSERT_EQ(pci_bios_read16(f.p, pci_bdf(2, 7, 0), 0x02, &w), pci_ok);
    EXPECT_EQ(w, 0x2222);
    uint8_t last = 0xFF;
    EXPECT_EQ(pci_bios_present(f.p, &last), pci_ok);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(pci_bios_find_class(f.p, 0x020000, 0, &bdf), pci_ok);
}

TEST(PlatformPci, RoutingQueryFillsTheCallersBuffer) {
    PlatformFixture f(R"(
name = "r"
[[adapter]]
model = "QivB"
bus = 0
device = 4
slot = 2
)");
    uint8_t buf[irq_routing_size];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(pci_irq_routing_query(f.p, buf), pci_ok);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 4 << 3);
    EXPECT_EQ(buf[14], 2);
    EXPECT_EQ(buf[16], 0);  // one entry only; the rest zero

    PlatformFixture none("name = \"n\"\nirq_routing = false\n");
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_NE(pci_irq_routing_query(none.p, buf), pci_ok);
    for (uint8_t b : buf) ASSERT_EQ(b, 0);  // zero-filled when the BIOS has no table
}

TEST(PlatformPci, RoutingQueryBorrowsDosMemoryAndGivesItBack) {
    PlatformFixture f("name = \"r\"\n[[adapter]]\nmodel = \"QivB\"\nbus = 0\ndevice = 4\nslot = 2\n");
    // Something of the program's own right below the arena's free memory stays untouched.
    uint8_t* mine = f.pc->memory(0x1F000, 256);
    std::memset(mine, 0xA5, 256);
    uint8_t buf[irq_routing_size];
    EXPECT_EQ(pci_irq_routing_query(f.p, buf), pci_ok);
    EXPECT_EQ(buf[1], 4 << 3);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(mine[i], 0xA5) << i;
    // The work area went back to DOS: the program's first block is where it would have been.
    EXPECT_EQ(mem_alloc(f.p, 16).seg, 0x2000);
}

TEST(PlatformConsole, PutcPutsAndPrintf) {
    PlatformFixture f;
    console_putc(f.p, '>');
    console_puts(f.p, "ok ");
    dos_printf(f.p, "Card %x Initial Fail!\n", 2);
    EXPECT_EQ(f.out, ">ok Card 2 Initial Fail!\n");
}

TEST(PlatformFiles, StreamsWriteAppendAndReadLines) {
    PlatformFixture f;
    DosFile* w = dos_fopen(f.p, "loop.log", "w");
    ASSERT_NE(w, nullptr);
    dos_fprintf(w, " packet count :%5u ,", 7u);
    dos_fclose(w);
    DosFile* a = dos_fopen(f.p, "loop.log", "a+");
    ASSERT_NE(a, nullptr);
    dos_fprintf(a, " data error , packet size =%5u\n", 70u);
    dos_fputs(a, "second\n");
    dos_fclose(a);
    DosFile* r = dos_fopen(f.p, "loop.log", "r");
    ASSERT_NE(r, nullptr);
    char line[80];
    ASSERT_TRUE(dos_fgets(r, line, sizeof line));
    EXPECT_STREQ(line, " packet count :    7 , data error , packet size =   70\n");
    ASSERT_TRUE(dos_fgets(r, line, 4));  // a short buffer reads the line in pieces
    EXPECT_STREQ(line, "sec");
    ASSERT_TRUE(dos_fgets(r, line, sizeof line));
    EXPECT_STREQ(line, "ond\n");
    EXPECT_FALSE(dos_fgets(r, line, sizeof line));
    dos_fclose(r);
    EXPECT_EQ(dos_fopen(f.p, "missing.txt", "r"), nullptr);
}

TEST(PlatformFiles, StreamsOpenWhenTheMachineStopsAreReleased) {
    // Under the sanitizers a stream left behind by the unwinding shows as a leak.
    PlatformFixture f;
    DosFile* w = dos_fopen(f.p, "left.log", "w");
    ASSERT_NE(w, nullptr);
    dos_fputs(w, "unflushed");
    EXPECT_THROW(port_out8(f.p, 0x64, 0xFE), sim::MachineStopped);
    // The machine closed the handle when it stopped; the buffered text never reached DOS.
    EXPECT_EQ(f.pc->dos_close(dos_fhandle(w)), dos_error::invalid_handle);
}

TEST(PlatformKeys, PushAndReadThroughTheBios) {
    PlatformFixture f;
    EXPECT_FALSE(bios_key_waiting(f.p));
    EXPECT_TRUE(bios_push_key(f.p, 0x4800));  // Up
    uint16_t k = 0;
    EXPECT_TRUE(bios_key_waiting(f.p, &k));
    EXPECT_EQ(k, 0x4800);
    EXPECT_EQ(bios_read_key(f.p), 0x4800);
    // DOS reads without echo: extended keys come as 0 and then the scan code.
    bios_push_key(f.p, 0x4800);
    EXPECT_EQ(dos_getch(f.p), 0);
    EXPECT_EQ(dos_getch(f.p), 0x48);
}

}  // namespace
}  // namespace qiv::platform
