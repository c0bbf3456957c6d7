/*
 * Checks how an 80×25 screen of code-page-437 bytes and BIOS attributes becomes readable output:
 * characters to Unicode and UTF-8, BIOS colour numbers to terminal order and RGB, and attributes
 * to a cell's look in colour or monochrome. sample() builds a screen with known cells that the
 * text and dump tests read back. The dump test writes a .txt and a .png under a temporary prefix.
 * It then decodes the PNG with libpng's simplified API and samples pixels inside chosen cells of
 * 8×16 pixels.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "front/picture.h"
#include "front/screen.h"
#include "tests/support/temp_dir.h"

namespace qiv::front {
namespace {

TEST(Cp437, BytesShowAsTheirUnicodeCharacters) {
    struct {
        uint8_t byte;
        char32_t u;
    } cases[] = {{0x00, U' '}, {0x01, U'☺'}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x82, U'é'}, {0xB0, U'░'}, {0xB1, U'▒'},
                 {0xB3, U'│'}, {0xC4, U'─'}, {0xC9, U'╔'}, {0xDA, U'┌'}, {0xDB, U'█'}, {0xE0, U'α'}, {0xFE, U'■'}};
    for (auto c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.u) << int(c.byte);
    std::string s;
    append_utf8(s, U'╔');
    EXPECT_EQ(s, "\xE2\x95\x94");
}

TEST(BiosColours, RedAndBlueBitsSwapForTheTerminal) {
    // BIOS order: 1 blue, 4 red, 6 brown; terminal order: 1 red, 4 blue, 3 yellow.
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // The two orders differ by swapping bits 0 and 2 while the bright bit 3 stays: 1 (blue)
    // becomes 4, and 6 (binary 110) becomes 3 (binary 011).
    for (int c = 0; c < 16; ++c) EXPECT_EQ(bios_to_ansi(c), ansi[c]) << c;
    // Lit channels of normal colours use 0xAA; brown instead has 0x55 green, and a bright colour
    // such as 14 adds 0x55 to every channel.
    EXPECT_EQ(bios_rgb(1), (Rgb{0, 0, 0xAA}));
    EXPECT_EQ(bios_rgb(4), (Rgb{0xAA, 0, 0}));
    EXPECT_EQ(bios_rgb(6), (Rgb{0xAA, 0x55, 0}));
    EXPECT_EQ(bios_rgb(14), (Rgb{0xFF, 0xFF, 0x55}));
}

TEST(BiosColours, CellLooksInColourAndMonochrome) {
    // The low nibble is the foreground and the high nibble the background, so 0x1E gives 14 on 1.
    EXPECT_EQ(cell_look(0x1E, false), (CellLook{14, 1, false}));
    EXPECT_EQ(cell_look(0xF4, false), (CellLook{4, 15, false}));  // 16 background colours, no blinking
    // In monochrome the nibbles stop being colours: 0x70 turns into black on grey, 0x00 stays
    // invisible, and of these cases only 0x01 sets the third field.
    EXPECT_EQ(cell_look(0x07, true), (CellLook{7, 0, false}));
    EXPECT_EQ(cell_look(0x0F, true), (CellLook{15, 0, false}));
    EXPECT_EQ(cell_look(0x70, true), (CellLook{0, 7, false}));
    EXPECT_EQ(cell_look(0x01, true), (CellLook{7, 0, true}));
    EXPECT_EQ(cell_look(0x00, true), (CellLook{0, 0, false}));
}

TextScreen sample() {
    TextScreen s;
    // Cells alternate character byte and attribute byte, so cell i has its character at 2*i and
    // its attribute at 2*i+1; every cell starts as a grey space.
    for (int i = 0; i < text_cols * text_rows; ++i) {
        s.cells[size_t(2 * i)] = ' ';
        s.cells[size_t(2 * i + 1)] = 0x07;
    }
    auto put = [&](int col, int row, uint8_t c, uint8_t a) {
        // For example (79, 24) lands at (24*80+79)*2 = 3998, the last cell's character byte.
        s.cells[size_t((row * text_cols + col) * 2)] = c;
        s.cells[size_t((row * text_cols + col) * 2 + 1)] = a;
    };
    put(0, 0, 0xC9, 0x1E);
    put(1, 0, 'A', 0x1E);
    put(79, 24, 0xDB, 0x4C);
    // A space with attribute 0x20 is only a green background, which the dump test finds inside
    // cell (5, 5).
    put(5, 5, ' ', 0x20);
    return s;
}

TEST(TextScreen, TextIsTwentyFiveLinesOfEightyCharacters) {
    TextScreen s = sample();
    std::string t = s.text();
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 25);
    // ╔ takes three bytes of UTF-8, so the first four bytes are the corner plus 'A'.
    EXPECT_EQ(s.line(0).substr(0, 4), "╔A");
    EXPECT_EQ(s.line(24), std::string(79, ' ') + "█");
    // bytes() returns the raw code-page bytes rather than the UTF-8 that line() gives.
    EXPECT_EQ(s.bytes(0, 0, 2), "\xC9" "A");
}

std::vector<uint8_t> read_png(const std::filesystem::path& p, png_uint_32& w, png_uint_32& h) {
    png_image img;
    // The simplified API needs a zeroed structure with its version set before the read begins.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, p.c_str())) return {};
    // Asking for RGB makes libpng convert whatever is stored into three bytes a pixel, which
    // pixel() relies on.
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    // A row stride of 0 reads rows packed back to back; on any failure an empty vector comes back
    // and w and h keep their old values.
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    w = img.width;
    h = img.height;
    return px;
}

Rgb pixel(const std::vector<uint8_t>& px, png_uint_32 w, int x, int y) {
    // For example x = 43, y = 83 on a 640-wide picture starts at byte (83*640+43)*3.
    const uint8_t* p = &px[size_t((uint32_t(y) * w + uint32_t(x)) * 3)];
    return Rgb{p[0], p[1], p[2]};
}

TEST(ScreenPicture, ConsoleFontGivesGlyphsByCodePage) {
    std::string error;
    auto font = ConsoleFont::load(default_font_path, error);
    ASSERT_TRUE(font) << error;
    EXPECT_EQ(font->height(), 16);
    const uint8_t* block = font->glyph(0xDB);
    // Each glyph is one byte per row over 16 rows, so the full block 0xDB has every bit of every
    // row set.
    for (int y = 0; y < 16; ++y) EXPECT_EQ(block[y], 0xFF);
    const uint8_t* a = font->glyph('A');
    int lit = 0;
    for (int y = 0; y < 16; ++y) lit += __builtin_popcount(a[y]);
    EXPECT_GT(lit, 10);
    const uint8_t* space = font->glyph(' ');
    for (int y = 0; y < 16; ++y) EXPECT_EQ(space[y], 0);
    EXPECT_FALSE(ConsoleFont::load("/nonexistent/font.psf", error));
}

TEST(ScreenPicture, DumpWritesTextAndAPictureInBiosColours) {
    qiv::test::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    TextScreen s = sample();
    s.cursor_visible = true;
    s.cursor_row = 10;
    s.cursor_col = 10;
    std::string prefix = (dir / "shot").string();
    ASSERT_TRUE(write_screen_dump(s, prefix));

    std::ifstream txt(prefix + ".txt", std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(txt)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t, s.text());

    png_uint_32 w = 0, h = 0;
    auto px = read_png(prefix + ".png", w, h);
    ASSERT_FALSE(px.empty());
    // 640×400 is 80 columns of 8 pixels by 25 rows of 16.
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 400u);
    EXPECT_EQ(pixel(px, w, 5 * 8 + 3, 5 * 16 + 3), bios_rgb(2));       // a green background cell
    EXPECT_EQ(pixel(px, w, 79 * 8 + 3, 24 * 16 + 8), bios_rgb(12));    // full block in light red
    EXPECT_EQ(pixel(px, w, 10 * 8 + 3, 10 * 16 + 14), bios_rgb(7));    // the cursor's underline
    // Row 4 of the cursor's cell lies above the underline and shows the black background of
    // attribute 0x07.
    EXPECT_EQ(pixel(px, w, 10 * 8 + 3, 10 * 16 + 4), bios_rgb(0));
    bool yellow = false;  // the double corner is drawn in yellow on blue
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) yellow = yellow || pixel(px, w, x, y) == bios_rgb(14);
    EXPECT_TRUE(yellow);
    // The corner cell's attribute 0x1E paints its background in BIOS blue.
    EXPECT_EQ(pixel(px, w, 0, 0), bios_rgb(1));

    // Without a font the text is still written and the failure reported.
    std::string other = (dir / "nofont").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_screen_dump(s, other, "/nonexistent/font.psf.gz"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no picture of the screen"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(other + ".txt"));
    EXPECT_FALSE(std::filesystem::exists(other + ".png"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qiv::front
