// The graphics library of the DOS programs: a 640 x 480 (or larger) graphics mode through the VESA
// BIOS or plain VGA, text in the BIOS's 8 x 16 character cells, and text in Windows .FON fonts
// drawn at a pixel position in a palette colour.
//
// It reaches the machine only through the hardware support module: int 10h for modes, the BIOS
// character cells and bank switching, video memory at segment 0xA000, the sequencer and graphics
// controller ports for the planar 16-colour mode, and DOS files for the font file.
//
// Palette: the library sets three entries of its own at mode set, so that the program's verdicts
// read alike on every display:
//   2  green  (DAC 0, 48, 0)    PASS
//   3  cyan   (DAC 0, 44, 52)   the station address
//   42 orange-red (DAC 63, 20, 0) FAIL
// Every other index keeps the BIOS's default palette. In the 16-colour mode an index above 15 is
// drawn as the nearest of the 16 colours (42 as light red).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "gfx/fon.h"

namespace qiv::gfx {

inline constexpr int cell_width = 8;
inline constexpr int cell_height = 16;
inline constexpr uint8_t text_colour = 15;  // the BIOS character cells are drawn in bright white

inline constexpr uint8_t colour_pass = 2;
inline constexpr uint8_t colour_address = 3;
inline constexpr uint8_t colour_fail = 42;

// Result codes (negative: failure).
inline constexpr int err_no_file = -1;      // the font file cannot be opened or read
inline constexpr int err_not_font = -2;     // it is not a sound .FON file
inline constexpr int err_no_mode = -3;      // the display has no graphics mode we can use
inline constexpr int err_no_font = -4;      // no registered font fits the options
inline constexpr int err_bad_options = -5;  // the option string cannot be read
inline constexpr int err_not_graphics = -6; // the operation needs the graphics mode

enum class Mode { highest_resolution, restore };

enum class Kind { none, vesa_packed, vga_planar };

struct Gfx {
    explicit Gfx(platform::Platform& p) : pf(&p) {}
    platform::Platform* pf;

    std::vector<Font> fonts;
    int selected = -1;  // index into fonts
    int want_height = 0, want_width = 0;

    // The display.
    Kind kind = Kind::none;
    int width = 0, height = 0, pitch = 0;
    uint16_t vesa_mode = 0;
    uint32_t granularity = 65536;  // bytes per bank step
    int bank = -1;
    bool start_recorded = false;
    uint16_t start_mode = 3;  // the mode to restore: a BIOS mode, or a VESA one (>= 0x100)

    uint8_t colour = 15;
    int text_row = 1, text_col = 1;
    int x = 0, y = 0;
};

// Reads the fonts of a .FON file (name relative to the DOS current directory) and adds them to
// those registered; returns how many it added, or a negative code.
int register_fonts(Gfx& g, const char* path);
// Forgets every registered font; nothing is selected afterwards.
void release_fonts(Gfx& g);

// Switches to the highest-resolution graphics mode the display offers (recording the mode active
// before, once), or back to that recorded mode. 0, or err_no_mode.
int set_video_mode(Gfx& g, Mode m);

// Selects a registered font by options:
//   t'name'  typeface (case does not matter)    hN  character height in pixels
//   wN       character width in pixels           b   best fit: the nearest size will do
//   f / p    fixed or proportional pitch         v / r  vector or raster
//   nN       the Nth registered font (from 1)
// Blanks between options are allowed. Vector fonts are drawn at any size; raster fonts are scaled
// to the requested size, and without "b" only a raster font of the requested height qualifies.
// Returns the font's number (from 0), or err_no_font / err_bad_options.
int select_font(Gfx& g, const char* options);

// Text in the BIOS character cells, from (row, column) counted from 1; "\n" goes on at column 1
// of the next row. Characters past the last column or row are dropped.
void set_text_position(Gfx& g, int row, int col);
void out_text(Gfx& g, const char* text);

void set_colour(Gfx& g, uint8_t index);
void move_to(Gfx& g, int x, int y);
// Draws text in the selected font and colour with its top-left corner at the current position,
// which moves to the end of the text. err_no_font when no font is selected.
int draw_font_text(Gfx& g, const char* text);

// Width in pixels of a text in the selected font (0 when none is selected).
int font_text_width(const Gfx& g, const char* text);

// A font at the size a selection asked for (0: the font's own): font units to pixels, and the
// pen its strokes are drawn with.
struct FontSize {
    double sx = 1, sy = 1;
    int pen = 1;
};
FontSize font_size(const Font& f, int want_height, int want_width);
// Every pixel a text drawn with its top-left corner at (x, y) covers, each told to `pixel` (one may
// come more than once); returns where the next text would start. This is what draw_font_text draws.
double font_text_pixels(const Font& f, const FontSize& s, int x, int y, const char* text,
                        const std::function<void(int, int)>& pixel);
// The box, inclusive, that a text drawn at (x, y) stays inside: the cells of its characters (their
// advances by the cell height) with the pen's width around them.
struct TextBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};
TextBox font_text_box(const Font& f, const FontSize& s, int x, int y, const char* text);

}  // namespace qiv::gfx
