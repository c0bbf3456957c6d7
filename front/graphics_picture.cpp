/*
 * Turns a captured graphics screen into the forms the front end hands out, and gives the simulated
 * display its BIOS font. graphics_rgb widens every 6-bit palette component of each pixel to 8
 * bits, and write_graphics_png passes that buffer to libpng's simplified writer. graphics_text
 * renders the 80 x 30 character grid as UTF-8 through code page 437. write_graphics_dump writes
 * both under one prefix and tries the text file even after the PNG fails. nearest_bios_colour
 * matches a palette entry to one of the 16 BIOS text colours by squared RGB distance.
 */
#include "front/graphics_picture.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "front/screen.h"
#include "sim/pc.h"

namespace qiv::front {

namespace {

// The glyphs of the console font in code page 437 order, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> bios_font(const std::filesystem::path& path) {
    std::string error;
    auto font = ConsoleFont::load(path, error);
    // Only a 16-row font fits the display's 8 x 16 cells; glyph c then occupies bytes c*16 ..
    // c*16+15 of the result.
    if (!font || font->height() != 16) return std::nullopt;
    std::vector<uint8_t> glyphs(256 * 16);
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 16; ++y) glyphs[size_t(c * 16 + y)] = font->glyph(uint8_t(c))[y];
    return glyphs;
}

}  // namespace

bool install_bios_font(sim::Pc& pc, const std::filesystem::path& font_path) {
    auto glyphs = bios_font(font_path);
    if (!glyphs) return false;
    pc.graphics().set_font(*glyphs);
    return true;
}

std::vector<uint8_t> graphics_rgb(const sim::GraphicsPicture& pic) {
    std::vector<uint8_t> rgb(size_t(pic.width) * size_t(pic.height) * 3);
    // The second bound keeps a pixel vector longer than width x height from writing past the
    // buffer; missing pixels stay black.
    for (size_t i = 0; i < pic.pixels.size() && i * 3 + 2 < rgb.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            unsigned v = pic.palette[size_t(pic.pixels[i]) * 3 + size_t(c)] & 0x3F;
            // Copying the top two bits into the bottom fills the range: 63 gives 252|3 = 255, 32
            // gives 128|2 = 130, 0 stays 0.
            rgb[i * 3 + size_t(c)] = uint8_t((v << 2) | (v >> 4));
        }
    return rgb;
}

bool write_graphics_png(const sim::GraphicsPicture& pic, const std::filesystem::path& path, std::string& error) {
    std::vector<uint8_t> rgb = graphics_rgb(pic);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(pic.width);
    img.height = png_uint_32(pic.height);
    img.format = PNG_FORMAT_RGB;
    // The row stride is width * 3 bytes, matching the packed RGB buffer.
    if (!png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), pic.width * 3, nullptr)) {
        error = "cannot write " + path.string() + ": " + img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

std::string graphics_text(const sim::GraphicsPicture& pic) {
    std::string out;
    for (int row = 0; row < sim::GraphicsPicture::rows; ++row) {
        for (int col = 0; col < sim::GraphicsPicture::cols; ++col) {
            uint8_t c = pic.chars[size_t(row * sim::GraphicsPicture::cols + col)];
            append_utf8(out, c ? cp437_to_unicode(c) : U' ');
        }
        out += '\n';
    }
    return out;
}

int nearest_bios_colour(const std::array<uint8_t, 768>& palette, uint8_t index) {
    int best = 0, best_d = 1 << 30;
    for (int c = 0; c < 16; ++c) {
        Rgb b = bios_rgb(c);
        int d = 0;
        for (int k = 0; k < 3; ++k) {
            // Each 6-bit component is scaled to 0..255 to compare with bios_rgb: 63 gives 255, 32
            // gives 129.
            int v = (palette[size_t(index) * 3 + size_t(k)] & 0x3F) * 255 / 63;
            int w = k == 0 ? b.r : k == 1 ? b.g : b.b;
            d += (v - w) * (v - w);
        }
        // With "<=" a later colour at the same distance replaces an earlier one, so ties go to the
        // highest index.
        if (d <= best_d) best = c, best_d = d;
    }
    return best;
}

bool write_graphics_dump(const sim::GraphicsPicture& pic, const std::string& prefix) {
    bool ok = true;
    std::string error;
    if (!write_graphics_png(pic, prefix + ".png", error)) {
        std::fprintf(stderr, "qiv: %s\n", error.c_str());
        ok = false;
    }
    std::ofstream txt(prefix + ".txt", std::ios::binary | std::ios::trunc);
    txt << graphics_text(pic);
    // flush also reports a file that could not be opened, since writing to a failed stream leaves
    // it failed.
    if (!txt.flush()) {
        std::fprintf(stderr, "qiv: cannot write %s.txt\n", prefix.c_str());
        ok = false;
    }
    return ok;
}

}  // namespace qiv::front
