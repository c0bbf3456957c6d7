// The graphics library on the simulated PC: fonts from the DOS folder, choosing a font by its
// options, modes on the three kinds of display, text in cells and font text in its colour.
#include <gtest/gtest.h>

#include "tests/gfx/gfx_support.h"

namespace qiv::gfx::test {
namespace {

TEST(Gfx, RegisterFontsCountsAndRefuses) {
    GfxRig r;
    EXPECT_EQ(register_fonts(r.g, "modern.fon"), err_no_file);
    r.write_file("junk.fon", std::vector<uint8_t>(3000, 0x4D));
    EXPECT_EQ(register_fonts(r.g, "junk.fon"), err_not_font);
    r.write_file("mixed.fon", mixed_fon());
    EXPECT_EQ(register_fonts(r.g, "mixed.fon"), 3);
    r.copy_modern();
    EXPECT_EQ(register_fonts(r.g, "modern.fon"), 1);
    EXPECT_EQ(r.g.fonts.size(), 4u);
    release_fonts(r.g);
    EXPECT_TRUE(r.g.fonts.empty());
    EXPECT_EQ(select_font(r.g, "t'modern'h24w18b"), err_no_font);
}

TEST(Gfx, SelectFontByOptions) {
    GfxRig r;
    r.write_file("mixed.fon", mixed_fon());  // 0 stroke, 1 bitmap 16, 2 bitmap 24
    ASSERT_EQ(register_fonts(r.g, "mixed.fon"), 3);
    struct Case {
        const char* options;
        int result;
    } cases[] = {
        {"t'modern'h24w18b", 0},  // the stroke face has every size
        {"t'MODERN' h30 w24 b", 0},
        {"t'modern'h16r", 1},
        {"t'modern'h17r", err_no_font},  // no bitmap of that height without best fit
        {"t'modern'h17rb", 1},
        {"t'modern'h22rb", 2},
        {"rn3", 2},
        {"n2", 1},
        {"n4", err_no_font},
        {"v", 0},
        {"f", err_no_font},  // every face here has variable pitch
        {"p h24 r", 2},
        {"t'roman'h24b", err_no_font},
        {"t'modern", err_bad_options},
        {"tmodern", err_bad_options},
        {"h", err_bad_options},
        {"h0", err_bad_options},
        {"h99999", err_bad_options},
        {"x", err_bad_options},
    };
    for (const Case& c : cases) EXPECT_EQ(select_font(r.g, c.options), c.result) << c.options;
}

TEST(Gfx, ModesOnEachDisplayAndTheRestore) {
    for (const char* offer : {"vesa", "vga", "none"}) {
        SCOPED_TRACE(offer);
        GfxRig r(offer);
        uint8_t start = platform::video_get_mode(r.pf);
        int rc = set_video_mode(r.g, Mode::highest_resolution);
        if (std::string(offer) == "none") {
            EXPECT_EQ(rc, err_no_mode);
            EXPECT_FALSE(r.fx.pc->graphics().graphics());
            EXPECT_EQ(platform::video_get_mode(r.pf), start);
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(r.fx.pc->graphics().graphics());
        EXPECT_EQ(r.g.kind, std::string(offer) == "vesa" ? Kind::vesa_packed : Kind::vga_planar);
        EXPECT_EQ(r.g.width, 640);
        EXPECT_EQ(r.g.height, 480);
        EXPECT_EQ(set_video_mode(r.g, Mode::restore), 0);
        EXPECT_FALSE(r.fx.pc->graphics().graphics());
        EXPECT_EQ(platform::video_get_mode(r.pf), start);
    }
}

// Font text lands where it was asked, in its colour, in both modes; a text that crosses the first
// bank boundary (y = 102 at 640 bytes a line) is whole on both sides of it.
TEST(Gfx, FontTextInItsColourAtItsPlace) {
    for (const char* offer : {"vesa", "vga"}) {
        SCOPED_TRACE(offer);
        GfxRig r(offer);
        r.copy_modern();
        ASSERT_EQ(register_fonts(r.g, "modern.fon"), 1);
        ASSERT_EQ(set_video_mode(r.g, Mode::highest_resolution), 0);
        ASSERT_GE(select_font(r.g, "t'modern'h30w24b"), 0);
        set_colour(r.g, colour_fail);
        move_to(r.g, 450, 90);
        ASSERT_EQ(draw_font_text(r.g, "FAIL"), 0);
        sim::GraphicsPicture p = r.picture();
        uint8_t drawn = std::string(offer) == "vesa" ? colour_fail : 12;  // light red of the 16
        Ink k = ink(p, drawn);
        EXPECT_GT(k.count, 200);
        EXPECT_GE(k.left, 449);
        EXPECT_LE(k.right, 450 + font_text_width(r.g, "FAIL") + 2);
        EXPECT_GE(k.top, 89);
        EXPECT_LE(k.bottom, 90 + 30 + 1);
        EXPECT_GT(ink(p, drawn, 0, 90, 640, 102).count, 20);
        EXPECT_GT(ink(p, drawn, 0, 103, 640, 121).count, 20);
        // Nothing else was drawn.
        EXPECT_EQ(ink(p, 0).count + k.count, 640 * 480);
        // The text view has the word at its nearest cell.
        EXPECT_EQ(p.chars[size_t(5 * 80 + 56)], 'F');
        EXPECT_TRUE(p.font_text[size_t(5 * 80 + 56)]);
    }
}

TEST(Gfx, PaletteEntriesForTheVerdicts) {
    GfxRig r;
    ASSERT_EQ(set_video_mode(r.g, Mode::highest_resolution), 0);
    sim::GraphicsPicture p = r.picture();
    auto rgb = [&](int i) { return std::array<int, 3>{p.palette[size_t(i * 3)], p.palette[size_t(i * 3 + 1)], p.palette[size_t(i * 3 + 2)]}; };
    // PASS green, FAIL red-orange, the address cyan.
    EXPECT_EQ(rgb(colour_pass), (std::array<int, 3>{0, 48, 0}));
    EXPECT_EQ(rgb(colour_fail), (std::array<int, 3>{63, 20, 0}));
    EXPECT_EQ(rgb(colour_address), (std::array<int, 3>{0, 44, 52}));
    EXPECT_EQ(rgb(15), (std::array<int, 3>{63, 63, 63}));  // the rest stays the BIOS's own
    // On a terminal: green, light red and cyan.
    EXPECT_EQ(front::nearest_bios_colour(p.palette, colour_pass), 2);
    EXPECT_EQ(front::nearest_bios_colour(p.palette, colour_fail), 12);
    EXPECT_EQ(front::nearest_bios_colour(p.palette, colour_address), 3);
}

TEST(Gfx, TextInCellsWrapsAtNewlineAndDropsWhatIsOffScreen) {
    GfxRig r;
    ASSERT_EQ(set_video_mode(r.g, Mode::highest_resolution), 0);
    set_text_position(r.g, 30, 79);
    out_text(r.g, "ABC\nD");
    set_text_position(r.g, 2, 3);
    out_text(r.g, "x\ny");
    sim::GraphicsPicture p = r.picture();
    EXPECT_EQ(p.chars[size_t(29 * 80 + 78)], 'A');
    EXPECT_EQ(p.chars[size_t(29 * 80 + 79)], 'B');
    EXPECT_EQ(p.chars[size_t(1 * 80 + 2)], 'x');
    EXPECT_EQ(p.chars[size_t(2 * 80 + 0)], 'y');
    // The glyph is drawn in bright white inside its cell and nowhere else.
    Ink k = ink(p, text_colour);
    EXPECT_GT(k.count, 0);
    EXPECT_GE(k.top, 16);
    EXPECT_LE(k.bottom, 479);
}

TEST(Gfx, TextBeforeAnyGraphicsModeGoesToTheTextScreen) {
    GfxRig r;
    set_text_position(r.g, 1, 1);
    out_text(r.g, " Error 4 : can't find modern.fon !");
    const uint8_t* text = r.fx.pc->memory(0xB8000, 160);
    std::string row;
    for (int i = 0; i < 34; ++i) row.push_back(char(text[2 * i]));
    EXPECT_EQ(row, " Error 4 : can't find modern.fon !");
}

}  // namespace
}  // namespace qiv::gfx::test
