// Writing Windows .FON files: font resources (vector fonts of the first version, raster fonts of
// the second) in an NE container with a font directory, as the display font files of that system
// are laid out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qiv::fonts {

// One stroke glyph: moves in font units from the top left of the cell, y downwards.
struct StrokeGlyph {
    int width = 0;  // advance
    struct Move {
        int dx, dy;
        bool draw;  // false: the pen is lifted for this move
    };
    std::vector<Move> moves;
};

struct VectorFace {
    std::string face;
    int height = 0;  // cell height in font units
    int ascent = 0;
    int first_char = 32;
    std::vector<StrokeGlyph> glyphs;  // first_char, first_char + 1, ...
};

// One bitmap glyph: `width` x face height pixels, row by row, 0 or 1.
struct BitmapGlyph {
    int width = 0;
    std::vector<uint8_t> pixels;
};

struct RasterFace {
    std::string face;
    int height = 0;
    int ascent = 0;
    int points = 0;
    int first_char = 32;
    std::vector<BitmapGlyph> glyphs;
};

std::vector<uint8_t> vector_fnt(const VectorFace& f);
std::vector<uint8_t> raster_fnt(const RasterFace& f);

// The NE file holding the given font resources, with its module name.
std::vector<uint8_t> fon_file(const std::vector<std::vector<uint8_t>>& fnts, const std::string& module);

// A raster face drawn from a vector face at `height` pixels with `avg_width` as the mean advance.
RasterFace rasterize(const VectorFace& v, int height, int avg_width);

}  // namespace qiv::fonts
