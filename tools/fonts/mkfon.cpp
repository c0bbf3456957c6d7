// mkfon: makes a .FON font file from Hershey stroke data.
//
//   mkfon OUTPUT.fon FONT.jhf [FACE] [--raster HEIGHTxWIDTH ...]
//
// The file holds the stroke face (a vector font) and, for each --raster size, a bitmap face drawn
// from it at that size.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/fonts/fon_writer.h"
#include "tools/fonts/hershey.h"

int main(int argc, char** argv) {
    using namespace qiv::fonts;
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkfon OUTPUT.fon FONT.jhf [FACE] [--raster HEIGHTxWIDTH ...]\n");
        return 2;
    }
    std::string face = "Modern";
    std::vector<std::pair<int, int>> raster;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--raster" && i + 1 < argc) {
            int h = 0, w = 0;
            if (std::sscanf(argv[++i], "%dx%d", &h, &w) != 2 || h < 4 || h > 128 || w < 2 || w > 128) {
                std::fprintf(stderr, "mkfon: bad raster size %s\n", argv[i]);
                return 2;
            }
            raster.emplace_back(h, w);
        } else {
            face = a;
        }
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkfon: cannot read %s\n", argv[2]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto v = hershey_face(text.str(), face, error);
    if (!v) {
        std::fprintf(stderr, "mkfon: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    std::vector<std::vector<uint8_t>> fnts{vector_fnt(*v)};
    for (auto [h, w] : raster) fnts.push_back(raster_fnt(rasterize(*v, h, w)));
    std::vector<uint8_t> file = fon_file(fnts, face);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "mkfon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
