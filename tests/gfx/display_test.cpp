// The display's graphics side driven the way a DOS program drives it: int 10h, the window at
// 0xA000 and the DAC and plane ports.
#include <gtest/gtest.h>

#include "tests/gfx/gfx_support.h"

namespace qiv::gfx::test {
namespace {

Regs call(sim::Pc& pc, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.set_ax(ax);
    r.set_bx(bx);
    r.set_cx(cx);
    r.set_dx(dx);
    pc.intr(0x10, r);
    return r;
}

TEST(Display, VesaBanksMoveTheWindowOverVideoMemory) {
    qiv::test::PcFixture fx(bench_with_graphics("vesa"));
    sim::Pc& pc = *fx.pc;
    ASSERT_EQ(call(pc, 0x4F02, 0x101).ax(), 0x004F);
    uint8_t* win = pc.memory(0xA0000, 0x10000);
    win[5] = 7;                                    // bank 0: pixel (5, 0)
    ASSERT_EQ(call(pc, 0x4F05, 0, 0, 4).ax(), 0x004F);
    EXPECT_EQ(win[5], 0);                          // the window now shows bank 4
    win[0xAFFF] = 9;  // the last pixel of the screen
    EXPECT_EQ(call(pc, 0x4F05, 0x0100).dx(), 4);   // the window's position reads back
    EXPECT_EQ(call(pc, 0x4F05, 0, 0, 5).ax(), 0x014F);  // beyond the 300 KiB of the mode
    ASSERT_EQ(call(pc, 0x4F05, 0, 0, 0).ax(), 0x004F);
    EXPECT_EQ(win[5], 7);                          // bank 0 kept what was written to it
    sim::GraphicsPicture p = *pc.graphics().picture();
    EXPECT_EQ(p.pixels[5], 7);
    EXPECT_EQ(p.pixels[0x4AFFF], 9);
    EXPECT_EQ(ink(p, 0).count, 640 * 480 - 2);
    EXPECT_EQ(call(pc, 0x4F03).bx(), 0x101);

    // Back to text: the last graphics screen stays for the pictures.
    call(pc, 0x0003);
    EXPECT_FALSE(pc.graphics().graphics());
    EXPECT_EQ(pc.graphics().picture()->pixels[0x4AFFF], 9);
}

TEST(Display, VesaInformationDescribesTheMode) {
    qiv::test::PcFixture fx(bench_with_graphics("vesa"));
    sim::Pc& pc = *fx.pc;
    Regs r;
    r.set_ax(0x4F00);
    r.es = 0x2000;
    r.set_di(0);
    pc.intr(0x10, r);
    ASSERT_EQ(r.ax(), 0x004F);
    const uint8_t* info = pc.memory(0x20000, 512);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info), 4), "VESA");
    uint32_t list = uint32_t(info[16] | info[17] << 8) * 16 + uint32_t(info[14] | info[15] << 8);
    const uint8_t* modes = pc.memory(list, 4);
    EXPECT_EQ(modes[0] | modes[1] << 8, 0x101);
    EXPECT_EQ(modes[2] | modes[3] << 8, 0xFFFF);
    r.set_ax(0x4F01);
    r.set_cx(0x101);
    pc.intr(0x10, r);
    ASSERT_EQ(r.ax(), 0x004F);
    EXPECT_EQ(info[18] | info[19] << 8, 640);
    EXPECT_EQ(info[20] | info[21] << 8, 480);
    EXPECT_EQ(info[25], 8);
    EXPECT_EQ(info[8] | info[9] << 8, 0xA000);
    r.set_ax(0x4F01);
    r.set_cx(0x103);
    pc.intr(0x10, r);
    EXPECT_EQ(r.ax(), 0x014F);
}

TEST(Display, DacTakesAndGivesColoursAndModeSetRestoresTheDefaults) {
    qiv::test::PcFixture fx(bench_with_graphics("vesa"));
    sim::Pc& pc = *fx.pc;
    call(pc, 0x4F02, 0x101);
    pc.out8(0x3C8, 42);
    for (uint8_t v : {1, 2, 3, 4, 5, 0x7F}) pc.out8(0x3C9, v);  // entries 42 and 43, 6 bits each
    pc.out8(0x3C7, 42);
    std::vector<uint8_t> back;
    for (int i = 0; i < 6; ++i) back.push_back(pc.in8(0x3C9));
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0x3F}));
    call(pc, 0x4F02, 0x101);
    pc.out8(0x3C7, 40);
    back.clear();
    for (int i = 0; i < 9; ++i) back.push_back(pc.in8(0x3C9));
    // The default palette's red, its orange and the next step towards yellow.
    EXPECT_EQ(back, (std::vector<uint8_t>{63, 0, 0, 63, 16, 0, 63, 31, 0}));
}

TEST(Display, PlanarModeWritesThePlanesTheMapMaskSelects) {
    qiv::test::PcFixture fx(bench_with_graphics("vga"));
    sim::Pc& pc = *fx.pc;
    call(pc, 0x0012);
    ASSERT_TRUE(pc.graphics().graphics());
    EXPECT_EQ(pc.video_mode(), 0x12);
    uint8_t* win = pc.memory(0xA0000, 0x10000);
    pc.out8(0x3C4, 2);
    pc.out8(0x3C5, 0x05);  // planes 0 and 2: colour 5
    win[0] = 0x80;         // pixel (0, 0)
    pc.out8(0x3C5, 0x08);  // plane 3 alone
    win[80] = 0x01;        // pixel (7, 1): colour 8
    pc.out8(0x3CE, 4);
    pc.out8(0x3CF, 2);  // reading plane 2 shows the first byte
    EXPECT_EQ(win[0], 0x80);
    EXPECT_EQ(win[80], 0x00);
    sim::GraphicsPicture p = *pc.graphics().picture();
    EXPECT_EQ(p.pixels[0], 5);
    EXPECT_EQ(p.pixels[640 + 7], 8);
    EXPECT_EQ(ink(p, 0).count, 640 * 480 - 2);
}

TEST(Display, WithoutGraphicsNoModeIsTaken) {
    for (const char* offer : {"vga", "none"}) {
        SCOPED_TRACE(offer);
        qiv::test::PcFixture fx(bench_with_graphics(offer));
        sim::Pc& pc = *fx.pc;
        EXPECT_NE(call(pc, 0x4F00).ax(), 0x004F);
        EXPECT_NE(call(pc, 0x4F02, 0x101).ax(), 0x004F);
        call(pc, 0x0012);
        EXPECT_EQ(pc.graphics().graphics(), std::string(offer) == "vga");
        EXPECT_FALSE(pc.graphics().graphics() && std::string(offer) == "none");
    }
}

TEST(Display, BenchRefusesAnUnknownOffer) {
    qiv::test::TempDir dir;
    sim::BenchError err;
    EXPECT_FALSE(sim::load_bench_text("graphics = \"svga\"\n", "t.toml", dir.path(), err));
    EXPECT_NE(err.text().find("graphics"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace qiv::gfx::test
