#include "fuzz/fon.h"

#include <string>

#include "gfx/fon.h"
#include "gfx/gfx.h"

namespace qiv::fuzz {

namespace {

// Draws `text` at pelto's two sizes, at a place of the screen, and traps on a pixel outside the
// text's box: a font that passed the reader must never draw beside its text.
void draw_inside_its_box(const gfx::Font& f, const char* text) {
    struct Size {
        int h, w;
    };
    for (Size z : {Size{24, 18}, Size{30, 24}}) {
        gfx::FontSize s = gfx::font_size(f, z.h, z.w);
        constexpr int x = 100, y = 200;
        gfx::TextBox box = gfx::font_text_box(f, s, x, y, text);
        gfx::font_text_pixels(f, s, x, y, text, [&box](int px, int py) {
            if (px < box.left || px > box.right || py < box.top || py > box.bottom) __builtin_trap();
        });
    }
}

}  // namespace

int fuzz_one_fon(const uint8_t* data, size_t size) {
    using namespace gfx;
    std::vector<Font> fonts = read_fon(data, size);
    unsigned sum = 0;
    for (const Font& f : fonts) {
        for (int c = 0; c < 256; ++c)
            if (const Glyph* g = f.glyph(uint8_t(c))) {
                for (int8_t s : g->strokes) sum += uint8_t(s);
                for (uint8_t p : g->pixels) sum += p;
                // A raster glyph always covers its whole cell.
                if (!f.info.vector && g->pixels.size() != size_t(g->width) * size_t(f.info.pix_height)) __builtin_trap();
            }
        // What pelto draws, and a spread of the font's own characters.
        draw_inside_its_box(f, "PASS FAIL Node ID : 00 11 22 aa bb cc ");
        std::string spread;
        for (int k = 0; k < 32; ++k) spread.push_back(char(f.info.first_char + (f.info.last_char - f.info.first_char) * k / 31));
        draw_inside_its_box(f, spread.c_str());
    }
    volatile unsigned sink = sum;  // keeps the reads
    (void)sink;
    return 0;
}

}  // namespace qiv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qiv::fuzz::fuzz_one_fon(data, size); }
