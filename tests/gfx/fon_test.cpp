// The .FON reader: the shipped "modern.fon", raster faces through FreeType, and files that must be
// refused without a read out of bounds.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fuzz/fon.h"
#include "gfx/fon.h"
#include "tools/fonts/fon_writer.h"
#include "tools/fonts/hershey.h"
#include "tests/support/fon_layout.h"

namespace qiv::gfx::test {
namespace {

std::vector<uint8_t> read_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fonts::VectorFace hershey() {
    std::ifstream in(QIV_HERSHEY_ROMAN);
    std::stringstream s;
    s << in.rdbuf();
    std::string error;
    auto f = fonts::hershey_face(s.str(), "Modern", error);
    EXPECT_TRUE(f) << error;
    return f ? *f : fonts::VectorFace{};
}

// A file with the stroke face and two bitmap sizes drawn from it.
std::vector<uint8_t> mixed_file() {
    fonts::VectorFace v = hershey();
    return fonts::fon_file({fonts::vector_fnt(v), fonts::raster_fnt(fonts::rasterize(v, 16, 8)),
                            fonts::raster_fnt(fonts::rasterize(v, 24, 12))},
                           "Modern");
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST(Fon, ShippedModernIsAStrokeFaceInAnNeFile) {
    std::vector<uint8_t> file = read_bytes(QIV_MODERN_FON);
    ASSERT_GT(file.size(), 0x80u);
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[1], 'Z');
    uint32_t ne = le16(file, 0x3C);
    EXPECT_EQ(file[ne], 'N');
    EXPECT_EQ(file[ne + 1], 'E');

    std::string why;
    std::vector<Font> fonts = read_fon(file.data(), file.size(), &why);
    ASSERT_EQ(fonts.size(), 1u) << why;
    const Font& f = fonts[0];
    EXPECT_EQ(f.info.face, "Modern");
    EXPECT_TRUE(f.info.vector);
    EXPECT_TRUE(f.info.proportional);
    EXPECT_EQ(f.info.first_char, ' ');
    EXPECT_GE(f.info.last_char, '~');
    // Letters have strokes and an advance; the space has an advance only.
    EXPECT_FALSE(f.glyph('P')->strokes.empty());
    EXPECT_GT(f.glyph('W')->width, f.glyph('i')->width);
    EXPECT_TRUE(f.glyph(' ')->strokes.empty());
    EXPECT_GT(f.glyph(' ')->width, 0);
}

TEST(Fon, RasterFacesComeThroughFreeTypeWithTheirBitmaps) {
    std::vector<uint8_t> file = mixed_file();
    std::string why;
    std::vector<Font> fonts = read_fon(file.data(), file.size(), &why);
    ASSERT_EQ(fonts.size(), 3u) << why;
    EXPECT_TRUE(fonts[0].info.vector);
    for (size_t i : {1u, 2u}) {
        const Font& f = fonts[i];
        EXPECT_FALSE(f.info.vector);
        EXPECT_EQ(f.info.face, "Modern");
        EXPECT_EQ(f.info.pix_height, i == 1 ? 16 : 24);
        // An "I" is a vertical bar: the middle row has ink, and only a little of it.
        const Glyph* g = f.glyph('I');
        ASSERT_EQ(g->pixels.size(), size_t(g->width * f.info.pix_height));
        int mid = f.info.pix_height / 2, ink = 0;
        for (int x = 0; x < g->width; ++x) ink += g->pixels[size_t(mid * g->width + x)];
        EXPECT_GE(ink, 1);
        EXPECT_LE(ink, 3);
        // The same letter from FreeType matches what the writer put in.
        fonts::RasterFace r = fonts::rasterize(hershey(), f.info.pix_height, i == 1 ? 8 : 12);
        EXPECT_EQ(g->pixels, r.glyphs['I' - 32].pixels);
    }
}

// Every prefix of a sound file, and sound files with one field made absurd, are refused whole.
TEST(Fon, DamagedFilesRegisterNothing) {
    std::vector<uint8_t> file = mixed_file();
    for (size_t n = 0; n < file.size(); n += (n < 0x300 ? 1 : 7)) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(n));
        EXPECT_TRUE(read_fon(cut.data(), cut.size()).empty()) << "prefix of " << n << " bytes";
        fuzz::fuzz_one_fon(cut.data(), cut.size());
    }

    uint32_t ne = le16(file, 0x3C);
    size_t rtab = ne + le16(file, ne + 0x24);
    size_t font_entry = qiv::test::fon_font_entry(file);
    size_t font_at = qiv::test::fon_first_font(file);
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
    } cases[] = {
        {"no NE signature", ne, 0x4D5A},
        {"header beyond the file", 0x3C, 0xFFF0},
        {"resource table beyond the file", ne + 0x24, 0xFFF0},
        {"alignment shift of 30", rtab, 30},
        {"resource beyond the file", font_entry, 0xFFFF},
        {"resource length beyond the file", font_entry + 2, 0xFFFF},
        {"absurd resource count", rtab + 2 + 8 + 12 + 2, 0xFFFF},
        {"font size beyond its resource", font_at + 2, 0xFFFF},
        {"unknown font version", font_at, 0x0500},
        {"cell height 40000", font_at + 88, 40000},
        {"face name beyond the font", font_at + 105, 0xFFFF},
        {"stroke data beyond the font", font_at + 113, 0xFFF0},
        {"glyph offset beyond the strokes", font_at + 117 + 4 * 40, 0xFFF0},
        {"last character before the first", font_at + 95, 0x0020 | 0x1000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = file;
        bad[c.at] = uint8_t(c.value);
        bad[c.at + 1] = uint8_t(c.value >> 8);
        std::string why;
        EXPECT_TRUE(read_fon(bad.data(), bad.size(), &why).empty()) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        fuzz::fuzz_one_fon(bad.data(), bad.size());
    }
}

// Stroke data whose offsets are sound but whose strokes are not: a pen that leaves the character
// cell (it would draw over the screen beside the text), a pair cut off at the glyph's end.
TEST(Fon, DamagedStrokesRegisterNothing) {
    const std::vector<uint8_t> file = read_bytes(QIV_MODERN_FON);
    qiv::test::FonRange p = qiv::test::fon_glyph_strokes(file, 'P');
    ASSERT_GE(p.length, 6u);
    size_t q_entry = qiv::test::fon_first_font(file) + 117 + 4 * size_t('Q' - ' ');
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* why;
    } cases[] = {
        {"a move far to the right", [&](std::vector<uint8_t>& b) { b[p.at + (b[p.at] == 0x80)] = 127; },
         "glyph strokes leave the character cell"},
        {"a move above the cell", [&](std::vector<uint8_t>& b) { b[p.at + (b[p.at] == 0x80) + 1] = uint8_t(-100); },
         "glyph strokes leave the character cell"},
        {"random bytes", [&](std::vector<uint8_t>& b) {
             for (size_t i = 0; i < p.length; ++i) b[p.at + i] = uint8_t(0x5A + 37 * i);
         },
         "glyph strokes leave the character cell"},
        {"half a pair at the end", [&](std::vector<uint8_t>& b) { ++b[q_entry]; }, "stroke data runs past its glyph"},
        {"a pen-up marker as the last byte",
         [&](std::vector<uint8_t>& b) {
             // A move to the cell's corner, pairs that stay there, and the marker with nothing after it.
             for (size_t i = 0; i < p.length; ++i) b[p.at + i] = 0;
             b[p.at] = 0x80;
             b[p.at + p.length - 1] = 0x80;
         },
         "stroke data runs past its glyph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = file;
        c.damage(bad);
        std::string why;
        EXPECT_TRUE(read_fon(bad.data(), bad.size(), &why).empty());
        EXPECT_EQ(why, c.why);
        fuzz::fuzz_one_fon(bad.data(), bad.size());
    }
}

TEST(Fon, FilesThatAreNotFontFilesAreRefused) {
    std::vector<uint8_t> exe = fonts::fon_file({}, "Empty");  // an NE file without fonts
    EXPECT_TRUE(read_fon(exe.data(), exe.size()).empty());
    std::string text = "This is not a font file at all, just some text that is long enough to be read.";
    std::vector<uint8_t> t(text.begin(), text.end());
    t.resize(200, ' ');
    EXPECT_TRUE(read_fon(t.data(), t.size()).empty());
    EXPECT_TRUE(read_fon(nullptr, 0).empty());
}

}  // namespace
}  // namespace qiv::gfx::test
