// Driver files: the EXE header and its relocations, binary images, and files that cannot load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sim/dos/dos.h"
#include "sim/dos/mz.h"
#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

using ::testing::HasSubstr;

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// An EXE driver whose interrupt entry loads DS from a relocated word and prints from it: without
// the relocation applied it would print whatever lies at 0000:0050.
std::vector<uint8_t> reloc_driver() {
    std::vector<uint8_t> img(0x60, 0x90);
    const uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x12, 0x00, 0x1E, 0x00, 'R', 'E', 'L', 'O', 'C', ' ', ' ', ' '};
    const uint8_t strategy[] = {0x2E, 0x89, 0x1E, 0x40, 0x00,   // mov [cs:40h], bx
                                0x2E, 0x8C, 0x06, 0x42, 0x00,   // mov [cs:42h], es
                                0xCB};                          // retf
    const uint8_t interrupt[] = {0x2E, 0xC4, 0x1E, 0x40, 0x00,  // les bx, [cs:40h]
                                 0xB8, 0x00, 0x00,              // mov ax, SEG (relocated)
                                 0x8E, 0xD8,                    // mov ds, ax
                                 0xBA, 0x50, 0x00,              // mov dx, 50h
                                 0xB4, 0x09, 0xCD, 0x21,        // print string
                                 0x26, 0xC7, 0x47, 0x03, 0x00, 0x01,  // status: done
                                 0x26, 0xC7, 0x47, 0x0E, 0x60, 0x00,  // break offset 60h
                                 0x26, 0x8C, 0x5F, 0x10,              // break segment: DS
                                 0xCB};
    std::copy(std::begin(header), std::end(header), img.begin());
    std::copy(std::begin(strategy), std::end(strategy), img.begin() + 0x12);
    std::copy(std::begin(interrupt), std::end(interrupt), img.begin() + 0x1E);
    const char msg[] = "RELOC OK\r\n$";
    std::copy(msg, msg + sizeof msg - 1, img.begin() + 0x50);
    std::vector<uint8_t> file(0x20 + img.size(), 0);
    file[0] = 'M', file[1] = 'Z';
    put16(file, 2, 0x80);  // bytes in the last page
    put16(file, 4, 1);     // pages
    put16(file, 6, 1);     // relocations
    put16(file, 8, 2);     // header paragraphs
    put16(file, 0x18, 0x1C);
    put16(file, 0x1C, 0x24);  // the word of "mov ax, SEG"
    put16(file, 0x1E, 0);
    for (size_t i = 0; i < img.size(); ++i) file[0x20 + i] = img[i];
    return file;
}

TEST(DriverFile, RelocationsAreAppliedToTheLoadedCopy) {
    std::vector<uint8_t> file = reloc_driver();
    sim::DriverImage d;
    std::string error;
    ASSERT_TRUE(sim::parse_driver_file(file, d, error)) << error;
    EXPECT_TRUE(d.exe);
    EXPECT_EQ(d.image.size(), 0x60u);
    ASSERT_EQ(d.relocations, std::vector<uint32_t>{0x24});
    sim::relocate(d, 0x1234);
    EXPECT_EQ(d.image[0x24] | d.image[0x25] << 8, 0x1234);

    // Loaded by CONFIG.SYS: the code runs with the segment it was loaded at.
    test::PcFixture f;
    std::ofstream(f.dir.path() / "RELOC.EXE", std::ios::binary).write(reinterpret_cast<char*>(file.data()), file.size());
    std::ofstream(f.dir.path() / "config.sys") << "DEVICE=reloc.exe\n";
    f.pc->boot();
    EXPECT_EQ(f.out, "RELOC OK\r\n");
    ASSERT_EQ(f.pc->dos().devices().size(), 1u);
    uint16_t seg = f.pc->dos().devices()[0].header.seg;
    EXPECT_EQ(f.pc->peek16(seg * 16u + 0x24), seg);
    // What stays resident is what the break address asked for: six paragraphs.
    EXPECT_EQ(f.pc->peek16((seg - 1u) * 16 + 3), 6);
    EXPECT_EQ(f.pc->current_psp(), seg + 6 + 1);
}

TEST(DriverFile, FilesThatCannotLoadAreRefusedWithTheReason) {
    const std::vector<uint8_t> good = reloc_driver();
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* error;
    } cases[] = {
        {"binary too short", [](auto& b) { b.assign(10, 0x90); }, "too short for a device header"},
        {"binary over 64 KiB", [](auto& b) { b.assign(0x10001, 0x90); }, "fit one 64 KiB segment"},
        {"EXE header cut", [](auto& b) { b.resize(0x10); }, "EXE header is cut short"},
        {"no pages", [](auto& b) { put16(b, 4, 0); }, "impossible file size"},
        {"last page over 511", [](auto& b) { put16(b, 2, 600); }, "impossible file size"},
        {"file shorter than the header says", [](auto& b) { put16(b, 4, 3); }, "shorter than its EXE header says"},
        {"header past the file", [](auto& b) { put16(b, 8, 0x100); }, "header size lies outside the file"},
        {"header too small", [](auto& b) { put16(b, 8, 1); }, "header size lies outside the file"},
        {"image shorter than a device header", [](auto& b) { put16(b, 2, 0x28); b.resize(0x28); }, "too short for a device header"},
        {"relocation table past the header", [](auto& b) { put16(b, 6, 0x4000); }, "relocation table lies outside"},
        {"relocation past the image", [](auto& b) { put16(b, 0x1C, 0x5F); }, "relocation 1 points outside the load image"},
        {"relocation by segment past the image", [](auto& b) { put16(b, 0x1E, 0xFFFF); }, "relocation 1 points outside"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        c.damage(file);
        sim::DriverImage d;
        std::string error;
        EXPECT_FALSE(sim::parse_driver_file(file, d, error)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
        EXPECT_TRUE(d.image.empty()) << c.what;
    }
    // A binary image is taken as it stands.
    std::vector<uint8_t> bin(18, 0xFF);
    sim::DriverImage d;
    std::string error;
    ASSERT_TRUE(sim::parse_driver_file(bin, d, error));
    EXPECT_FALSE(d.exe);
    EXPECT_EQ(d.image, bin);
}

}  // namespace
}  // namespace qiv
