// A simulated PC with the graphics library on it, its fonts in the DOS folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "front/graphics_picture.h"
#include "gfx/gfx.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "tools/fonts/fon_writer.h"
#include "tools/fonts/hershey.h"

namespace qiv::gfx::test {

inline std::string bench_with_graphics(const char* offer) { return std::string("graphics = \"") + offer + "\"\n"; }

struct GfxRig {
    explicit GfxRig(const char* offer = "vesa") : fx(bench_with_graphics(offer)), pf(*fx.pc), g(pf) {
        front::install_bios_font(*fx.pc);
    }
    qiv::test::PcFixture fx;
    platform::Platform pf;
    Gfx g;

    void write_file(const std::string& name, const std::vector<uint8_t>& data) {
        std::ofstream out(fx.dir.path() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    void copy_modern() { std::filesystem::copy_file(QIV_MODERN_FON, fx.dir.path() / "modern.fon"); }
    sim::GraphicsPicture picture() {
        auto p = fx.pc->graphics().picture();
        EXPECT_TRUE(p.has_value());
        return p ? *p : sim::GraphicsPicture{};
    }
};

// The stroke face and two bitmap sizes drawn from it, as one file.
inline std::vector<uint8_t> mixed_fon() {
    std::ifstream in(QIV_HERSHEY_ROMAN);
    std::stringstream s;
    s << in.rdbuf();
    std::string error;
    auto v = fonts::hershey_face(s.str(), "Modern", error);
    if (!v) return {};
    return fonts::fon_file({fonts::vector_fnt(*v), fonts::raster_fnt(fonts::rasterize(*v, 16, 8)),
                            fonts::raster_fnt(fonts::rasterize(*v, 24, 12))},
                           "Modern");
}

// Where a colour is on a picture: the box around every pixel of it, and how many there are.
struct Ink {
    int count = 0, left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
inline Ink ink(const sim::GraphicsPicture& p, uint8_t colour, int x0 = 0, int y0 = 0, int x1 = 640, int y1 = 480) {
    Ink k;
    for (int y = y0; y < y1 && y < p.height; ++y)
        for (int x = x0; x < x1 && x < p.width; ++x)
            if (p.pixels[size_t(y * p.width + x)] == colour) {
                ++k.count;
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
    return k;
}

}  // namespace qiv::gfx::test
