// The 16-bit tool chain: a device driver of the tests, C compiled for real mode behind an MZ
// header, loaded and initialised on the emulated CPU the way DOS does it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "sim/cpu/cpu.h"
#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

const std::string qivb_bench = qiv::test::one_qivb_bench("rm16");

TEST(Rm16Driver, LoadsFromItsMzImageAndAnswersInitThroughItsEntries) {
    std::ifstream in(QIV_TOY_DRIVER, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(file.size(), 32u + 18u);
    // MZ header: the size in pages, no relocations, and the load image right after 2 paragraphs.
    ASSERT_EQ(file[0], 'M');
    ASSERT_EQ(file[1], 'Z');
    uint32_t pages = file[4] | file[5] << 8, last = file[2] | file[3] << 8;
    EXPECT_EQ((pages - 1) * 512 + last, file.size());
    EXPECT_EQ(file[6] | file[7] << 8, 0);
    uint32_t header = (file[8] | file[9] << 8) * 16u;
    ASSERT_EQ(header, 32u);
    std::vector<uint8_t> image(file.begin() + header, file.end());
    EXPECT_LE(image.size(), 0x10000u);
    // The device header: end of chain, a character device, its name.
    EXPECT_EQ(std::string(image.begin() + 10, image.begin() + 18), "TOYDEV  ");
    uint16_t strategy = uint16_t(image[6] | image[7] << 8), interrupt = uint16_t(image[8] | image[9] << 8);

    test::PcFixture f(qivb_bench);
    constexpr uint16_t seg = 0x2000, req = 0x4000;
    std::copy(image.begin(), image.end(), f.pc->memory(seg * 16u, uint32_t(image.size())));
    sim::Cpu cpu(*f.pc, sim::Cpu::Mode::real);
    // An INIT request header as DOS builds it: length, unit, command 0, status 0.
    uint8_t* r = f.pc->memory(req * 16u, 26);
    std::fill(r, r + 26, 0);
    r[0] = 26;
    sim::CpuRegs regs;
    regs.ss = 0x3000;
    regs.esp = 0xFFF0;
    regs.es = req;
    regs.ebx = 0;
    regs.ds = 0x1234;
    cpu.call_far(FarPtr{strategy, seg}, regs);
    sim::CpuRegs out = cpu.call_far(FarPtr{interrupt, seg}, regs);

    EXPECT_EQ(f.out, "TOYDEV: PCI 00:04.0 is 01911039\r\n");
    EXPECT_EQ(r[3] | r[4] << 8, 0x0100);  // done, no error
    uint16_t break_off = uint16_t(r[14] | r[15] << 8), break_seg = uint16_t(r[16] | r[17] << 8);
    EXPECT_EQ(break_seg, seg);
    EXPECT_GT(break_off, 0x20);
    EXPECT_LT(break_off, image.size());
    // The caller's registers and stack come back as they were.
    EXPECT_EQ(out.ds, 0x1234);
    EXPECT_EQ(out.es, req);
    EXPECT_EQ(out.ss, 0x3000);
    EXPECT_EQ(out.esp, 0xFFF0u);

    // An unknown command is refused through the same entries.
    r[2] = 0x55;
    cpu.call_far(FarPtr{strategy, seg}, regs);
    cpu.call_far(FarPtr{interrupt, seg}, regs);
    EXPECT_EQ(r[3] | r[4] << 8, 0x8103);
}

}  // namespace
}  // namespace qiv
