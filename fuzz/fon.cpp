#include "fuzz/fon.h"

#include "gfx/fon.h"

namespace qiv::fuzz {

int fuzz_one_fon(const uint8_t* data, size_t size) {
    using namespace gfx;
    std::vector<Font> fonts = read_fon(data, size);
    unsigned sum = 0;
    for (const Font& f : fonts)
        for (int c = 0; c < 256; ++c)
            if (const Glyph* g = f.glyph(uint8_t(c))) {
                for (int8_t s : g->strokes) sum += uint8_t(s);
                for (uint8_t p : g->pixels) sum += p;
                // A raster glyph always covers its whole cell.
                if (!f.info.vector && g->pixels.size() != size_t(g->width) * size_t(f.info.pix_height)) __builtin_trap();
            }
    volatile unsigned sink = sum;  // keeps the reads
    (void)sink;
    return 0;
}

}  // namespace qiv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return qiv::fuzz::fuzz_one_fon(data, size); }
