// The PE32 loader: base relocations, and images it must refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/cpu/cpu.h"
#include "sim/cpu/pe.h"
#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

using ::testing::HasSubstr;

// Reads the whole file as bytes; a missing file yields an empty vector, which each test rejects
// before using it.
std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Copies four bytes in host byte order with no bounds check, so the caller must keep at + 4 within
// the buffer.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Pick returns table[2] = 33 only if the loader patched the absolute address of table after
// placing the image away from its preferred base; the assert that load_address differs from
// image_base makes sure a fixup was actually needed.
TEST(PeLoader, AppliesBaseRelocationsWhenTheImageMoves) {
    std::vector<uint8_t> file = read_file(QIV_MOVED_DLL);
    ASSERT_FALSE(file.empty());
    test::PcFixture f;
    std::string error;
    sim::pe::LoadedDll dll;
    ASSERT_TRUE(sim::pe::load(*f.pc, file, dll, error)) << error;
    ASSERT_FALSE(dll.image.fixups.empty());
    ASSERT_NE(dll.load_address, dll.image.image_base);
    sim::Cpu cpu(*f.pc, sim::Cpu::Mode::flat32);
    uint32_t result = 0;
    ASSERT_TRUE(sim::pe::call_stdcall0(cpu, dll, "Pick", result, error)) << error;
    EXPECT_EQ(result, 33u);

    // The same image with its relocations marked stripped cannot move.
    size_t pe_at = get32(file, 0x3C);
    // The characteristics word sits 22 bytes past the PE signature: 4 signature bytes plus 18
    // bytes of file header fields before it.
    put16(file, pe_at + 22, uint16_t(dll.image.characteristics | sim::pe::file_relocs_stripped));
    EXPECT_FALSE(sim::pe::load(*f.pc, file, dll, error));
    EXPECT_THAT(error, HasSubstr("relocations were stripped"));
}

TEST(PeLoader, RefusesMalformedImagesWithAClearError) {
    const std::vector<uint8_t> good = read_file(QIV_PROBE98_DLL);
    ASSERT_FALSE(good.empty());
    std::string error;
    auto img = sim::pe::parse(good, error);
    ASSERT_TRUE(img) << error;
    const size_t pe_at = get32(good, 0x3C);
    // The section table follows the 4-byte signature, the 20-byte file header and an optional
    // header whose size is the 16-bit value at pe_at + 20; with a size of 224 it starts at pe_at +
    // 248.
    const size_t sections = pe_at + 24 + (good[pe_at + 20] | good[pe_at + 21] << 8);
    // Gives the file offset of the section's 40-byte table entry together with its parsed form; an
    // absent section fails the test and yields offset 0.
    auto section_at = [&](const char* name) {
        for (size_t i = 0; i < img->sections.size(); ++i)
            if (img->sections[i].name == name) return std::pair{sections + 40 * i, img->sections[i]};
        ADD_FAILURE() << "no section " << name;
        return std::pair{size_t(0), sim::pe::Section{}};
    };
    auto [edata_entry, edata] = section_at(".edata");
    auto [rsrc_entry, rsrc] = section_at(".rsrc");
    // Valid only for RVAs inside .edata: for example, an RVA 0x40 past the section's rva maps to
    // raw_offset + 0x40.
    auto file_of = [&](uint32_t rva) { return edata.raw_offset + (rva - edata.rva); };
    // Offset 32 of the export directory holds the RVA of the name pointer table, whose first entry
    // a case later overwrites.
    uint32_t names_rva = get32(good, file_of(img->directory(sim::pe::dir_export).rva) + 32);

    // The damaged fields include section entry offsets 8 (virtual size) and 20 (raw data pointer),
    // and optional header offsets 56 (image size) and 96 (export directory).
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* error;
    } cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, "no MZ header"},
        {"cut inside the file header", [](auto& b) { b.resize(0x90); }, "file header is cut short"},
        {"PE header beyond the end", [](auto& b) { put32(b, 0x3C, 0xFFFFFFF0u); }, "no PE header"},
        {"64-bit machine", [&](auto& b) { put16(b, pe_at + 4, 0x8664); }, "not a 32-bit x86 image"},
        {"no sections", [&](auto& b) { put16(b, pe_at + 6, 0); }, "0 sections"},
        {"cut inside the section table", [&](auto& b) { b.resize(sections + 20); }, "does not fit the image or the file"},
        {"section data beyond the end", [&](auto& b) { put32(b, rsrc_entry + 20, 0x7FFFFFF0u); }, "section .rsrc lies outside the file"},
        {"file cut inside a section", [&](auto& b) { b.resize(rsrc.raw_offset + 16); }, "section .rsrc lies outside the file"},
        {"section beyond the image", [&](auto& b) { put32(b, rsrc_entry + 8, 0x7FFFFFF0u); }, "runs past its end"},
        {"huge image size", [&](auto& b) { put32(b, pe_at + 24 + 56, 0xFFFFFFF0u); }, "image size"},
        {"export directory beyond the image", [&](auto& b) { put32(b, pe_at + 24 + 96, 0x7FFFFFF0u); }, "data directory 0 lies outside"},
        {"export name beyond the image", [&](auto& b) { put32(b, file_of(names_rva), 0x7FFFFFF0u); }, "export name 0 is not a string inside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        // Cleared so that a message left by an earlier case cannot satisfy the substring check.
        error.clear();
        EXPECT_FALSE(sim::pe::parse(bad, error));
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

}  // namespace
}  // namespace qiv
