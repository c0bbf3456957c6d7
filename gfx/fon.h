// Windows .FON font files: the NE executable container, its font directory and its font resources.
//
// Raster fonts are decoded by FreeType's Windows font driver; vector (stroke) fonts, which FreeType
// does not read, by our own reader. Every offset and size in a file is checked before it is used: a
// file that is not a font file, a truncated one, or one with absurd sizes yields no fonts at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qiv::gfx {

// Header fields of one font resource that selection and drawing use.
struct FontInfo {
    std::string face;          // typeface name ("Modern")
    bool vector = false;       // strokes rather than bitmaps
    bool proportional = false; // variable pitch
    uint16_t version = 0;      // 0x100, 0x200 or 0x300
    int points = 0;
    int pix_height = 0;        // cell height in font units (raster: pixels)
    int pix_width = 0;         // fixed pitch: the cell width; 0 for a variable-pitch raster font
    int avg_width = 0;
    int max_width = 0;
    int ascent = 0;
    int weight = 0;
    bool italic = false;
    int charset = 0;
    uint8_t first_char = 0, last_char = 0, default_char = 0, break_char = 0;
};

// Vector fonts: the byte before a pair that moves the pen without drawing.
inline constexpr int8_t stroke_pen_up = -128;

struct Glyph {
    int width = 0;  // advance in font units
    // Vector fonts: (dx, dy) pairs of signed bytes, a pair after the marker -128 moves the pen
    // without drawing. Origin at the top left of the cell, y downwards; the reader has made sure
    // that every pair is whole and that the pen stays inside the cell (width x the cell height).
    std::vector<int8_t> strokes;
    // Raster fonts: width x info.pix_height pixels, one byte each (0 or 1), row by row.
    std::vector<uint8_t> pixels;
};

struct Font {
    FontInfo info;
    std::vector<Glyph> glyphs;  // first_char .. last_char

    // The glyph a character is drawn with: its own, or the default character's when it has none.
    const Glyph* glyph(uint8_t c) const;
};

// Every font of a .FON image, in resource order. Empty when the image is not a sound .FON file or
// any of its font resources is unsound; `why` then says what was wrong.
std::vector<Font> read_fon(const uint8_t* data, size_t size, std::string* why = nullptr);

// One font resource (.FNT image) read on its own; false when it is unsound. Raster fonts need
// the whole .FON image and the resource's index in it (FreeType reads them from there).
bool read_vector_fnt(const uint8_t* data, size_t size, Font& out, std::string* why = nullptr);

}  // namespace qiv::gfx
