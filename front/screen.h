// The simulated PC's text screen as the front ends see it: a snapshot of text video memory and the
// cursor, code page 437 to Unicode, and the 16 BIOS text colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qiv::sim {
class Pc;
}

namespace qiv::front {

inline constexpr int text_cols = 80;
inline constexpr int text_rows = 25;

// The Unicode character a code page 437 byte shows as (the control range as its glyphs; 0 blank).
char32_t cp437_to_unicode(uint8_t byte);
void append_utf8(std::string& out, char32_t c);

struct Rgb {
    uint8_t r, g, b;
    friend bool operator==(Rgb, Rgb) = default;
};
// The 16 text colours in BIOS order: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright.
Rgb bios_rgb(int colour);
// The terminal (ANSI / curses) colour number of a BIOS colour: red and blue bits swap places.
int bios_to_ansi(int colour);

// How one cell looks: foreground and background as BIOS colours, and underline (monochrome).
struct CellLook {
    int fg = 7, bg = 0;
    bool underline = false;
    friend bool operator==(CellLook, CellLook) = default;
};
// Colour text modes take the attribute's high nibble as 16 background colours (no blinking);
// monochrome mode 7 shows normal, bright, underlined, reverse and hidden cells in greys.
CellLook cell_look(uint8_t attr, bool mono);

struct TextScreen {
    std::array<uint8_t, text_cols * text_rows * 2> cells{};  // character, attribute
    uint8_t cursor_row = 0, cursor_col = 0;
    bool cursor_visible = false;
    uint8_t cursor_start = 6, cursor_end = 7;  // scan lines of the cursor shape
    bool mono = false;                         // mode 7

    uint8_t ch(int col, int row) const { return cells[size_t((row * text_cols + col) * 2)]; }
    uint8_t attr(int col, int row) const { return cells[size_t((row * text_cols + col) * 2 + 1)]; }
    // One row as UTF-8 (80 characters), and the whole screen as 25 such lines each ended by "\n".
    std::string line(int row) const;
    std::string text() const;
    // The code page 437 bytes of `len` cells from (col, row) on.
    std::string bytes(int col, int row, int len) const;
    friend bool operator==(const TextScreen&, const TextScreen&) = default;
};

TextScreen capture_screen(sim::Pc& pc);

}  // namespace qiv::front
