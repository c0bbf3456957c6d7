/*
 * Reads a PSF console font, gzip-compressed or not, into a ConsoleFont that maps each code page
 * 437 byte to a glyph through the font's Unicode table, then draws a TextScreen with it as
 * 8-pixel-wide RGB cells and writes them as a PNG. load parses the file and hands the glyph bits
 * and a Unicode-to-glyph map to the constructor, which resolves all 256 lookups once.
 * render_screen then asks glyph() for each cell and cell_look for its colours. write_screen_dump
 * writes the text file before it loads the font, so a missing font still leaves the text.
 */
#include "front/picture.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qiv::front {

namespace {

// Appends the whole decompressed file to `out`. gzread returns 0 at the end and a negative count
// on error, so only a loop that ends on 0 counts as success.
bool read_all(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string& error) {
    // gzread passes files that are not compressed through unchanged.
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path.string();
        return false;
    }
    uint8_t buf[16384];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = n == 0;
    gzclose(f);
    if (!ok) error = "cannot read " + path.string();
    return ok;
}

// Little-endian 32-bit read; the caller must make sure four bytes are readable at `p`.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Decodes one UTF-8 character at `p` (bounded by `end`); 0xFFFFFFFF when malformed.
char32_t utf8_at(const uint8_t*& p, const uint8_t* end) {
    uint8_t b = *p++;
    // The lead byte gives the number of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three. A stray continuation byte, or anything from 0xF8 up, is malformed.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return 0xFFFFFFFF;
    // Keeps the payload bits of the lead byte: with two extra bytes the mask is 0x3F >> 2 = 0x0F,
    // so 0xE2 gives 0x2.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
        if (p >= end || (*p & 0xC0) != 0x80) return 0xFFFFFFFF;
        // Bytes E2 94 80 give 0x2 << 6 | 0x14 = 0x94, then 0x94 << 6 | 0x00 = 0x2500.
        c = c << 6 | (*p++ & 0x3F);
    }
    return c;
}

}  // namespace

ConsoleFont::ConsoleFont(int height, std::vector<uint8_t> glyphs, std::map<char32_t, int> unicode)
    : height_(height), glyphs_(std::move(glyphs)), blank_(size_t(height), 0) {
    // A zero height gives a count of 0, so every byte maps to -1 instead of dividing by zero.
    int count = height > 0 ? int(glyphs_.size()) / height : 0;
    for (int b = 0; b < 256; ++b) {
        auto it = unicode.find(cp437_to_unicode(uint8_t(b)));
        // An index at or past the number of whole glyphs becomes -1, so glyph() never reads past
        // the bits it was given.
        map_[size_t(b)] = it != unicode.end() && it->second < count ? it->second : -1;
    }
}

const uint8_t* ConsoleFont::glyph(uint8_t cp437) const {
    int g = map_[cp437];
    // Glyph g starts at byte g * height; `blank_` holds `height` zero bytes for bytes the font
    // does not cover.
    return g < 0 ? blank_.data() : &glyphs_[size_t(g * height_)];
}

std::filesystem::path console_font_path() {
    // The copy under $QIV_DATA/fonts/ is used only when it is a regular file; the error_code
    // overload reports a bad path instead of throwing.
    if (const char* d = std::getenv("QIV_DATA"); d && *d) {
        std::filesystem::path p = std::filesystem::path(d) / "fonts" / std::filesystem::path(default_font_path).filename();
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p;
    }
    return default_font_path;
}

std::optional<ConsoleFont> ConsoleFont::load(const std::filesystem::path& path, std::string& error) {
    std::vector<uint8_t> d;
    if (!read_all(path, d, error)) return std::nullopt;
    std::map<char32_t, int> uni;
    auto bad = [&](const char* why) {
        error = path.string() + ": " + why;
        return std::nullopt;
    };

    // PSF version 1: mode bit 0 selects 512 glyphs instead of 256, bits 1 and 2 say a Unicode
    // table follows, and each glyph is `height` bytes. A height of 16 with 256 glyphs puts the
    // table at 4 + 4096 = 4100.
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        int mode = d[2], height = d[3];
        int count = (mode & 1) ? 512 : 256;
        size_t glyph_end = 4 + size_t(count * height);
        if (height == 0 || d.size() < glyph_end) return bad("truncated font");
        if (!(mode & 6)) return bad("the font has no Unicode table");
        size_t p = glyph_end;
        // The table holds one list per glyph in glyph order, made of little-endian 16-bit values
        // and ended by 0xFFFF. Values after 0xFFFE are sequences and are skipped. emplace keeps
        // the first glyph a character is given.
        for (int g = 0; g < count && p + 1 < d.size(); ++g) {
            bool sequence = false;
            for (; p + 1 < d.size(); p += 2) {
                uint16_t v = uint16_t(d[p] | d[p + 1] << 8);
                if (v == 0xFFFF) {
                    // Steps over the terminator, so the next glyph's list starts after it.
                    p += 2;
                    break;
                }
                if (v == 0xFFFE) sequence = true;
                if (!sequence) uni.emplace(v, g);
            }
        }
        return ConsoleFont(height, std::vector<uint8_t>(d.begin() + 4, d.begin() + std::ptrdiff_t(glyph_end)), uni);
    }

    // PSF version 2: a 32-byte header of little-endian words gives the header size, the flags, the
    // glyph count, the bytes per glyph, the height and the width.
    if (d.size() >= 32 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        uint32_t header = le32(&d[8]), flags = le32(&d[12]), count = le32(&d[16]), size = le32(&d[20]);
        uint32_t height = le32(&d[24]), width = le32(&d[28]);
        // A width of at most 8 fits one byte per row, so the bytes per glyph must equal the
        // height.
        if (width == 0 || width > 8 || height == 0 || height > 64 || size != height) return bad("not an 8-pixel-wide font");
        // The glyph area must lie inside the file. The product is taken in 64 bits, so a large
        // count times size does not wrap.
        if (count > 65536 || header > d.size() || d.size() - header < uint64_t(count) * size) return bad("truncated font");
        if (!(flags & 1)) return bad("the font has no Unicode table");
        const uint8_t* p = d.data() + header + size_t(count) * size;
        const uint8_t* end = d.data() + d.size();
        // Each glyph's entries are UTF-8 characters ended by 0xFF; 0xFE starts sequences, which
        // are skipped as in version 1. One malformed character rejects the whole font.
        for (uint32_t g = 0; g < count && p < end; ++g) {
            bool sequence = false;
            while (p < end && *p != 0xFF) {
                if (*p == 0xFE) {
                    sequence = true;
                    ++p;
                    continue;
                }
                char32_t c = utf8_at(p, end);
                if (c == 0xFFFFFFFF) return bad("bad Unicode table");
                if (!sequence) uni.emplace(c, int(g));
            }
            // Steps over the 0xFF that ended this glyph's list.
            ++p;
        }
        auto first = d.begin() + std::ptrdiff_t(header);
        return ConsoleFont(int(height), std::vector<uint8_t>(first, first + std::ptrdiff_t(size_t(count) * size)), uni);
    }
    return bad("not a PSF font");
}

std::vector<uint8_t> render_screen(const TextScreen& s, const ConsoleFont& font, int& width, int& height) {
    int fh = font.height();
    // With a 16-line font the picture is 640 x 400 pixels, three bytes each.
    width = text_cols * 8;
    height = text_rows * fh;
    std::vector<uint8_t> px(size_t(width * height * 3));
    auto put = [&](int x, int y, Rgb c) {
        uint8_t* p = &px[size_t((y * width + x) * 3)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    };
    for (int row = 0; row < text_rows; ++row) {
        for (int col = 0; col < text_cols; ++col) {
            CellLook look = cell_look(s.attr(col, row), s.mono);
            Rgb fg = bios_rgb(look.fg), bg = bios_rgb(look.bg);
            const uint8_t* g = font.glyph(s.ch(col, row));
            for (int y = 0; y < fh; ++y) {
                uint8_t bits = g[y];
                // Underlined cells, which only monochrome mode gives, light the second-to-last row
                // fully.
                if (look.underline && y == fh - 2) bits = 0xFF;
                // Bit 7 of a glyph row is the leftmost pixel.
                for (int x = 0; x < 8; ++x) put(col * 8 + x, row * fh + y, (bits & (0x80 >> x)) ? fg : bg);
            }
        }
    }
    if (s.cursor_visible && s.cursor_row < text_rows && s.cursor_col < text_cols) {
        // Shapes given in 8-line terms (the usual 6..7) are scaled to the font, as VGA BIOSes do.
        int start = s.cursor_start, end = s.cursor_end;
        if (end < 8 && fh > 8) {
            // A 6..7 shape on a 16-line font gives start 6 * 16 / 8 = 12 and end (7 + 1) * 16 / 8
            // - 1 = 15.
            start = start * fh / 8;
            end = (end + 1) * fh / 8 - 1;
        }
        // Shapes that reach below the font's last row are cut off there.
        end = std::min(end, fh - 1);
        // The cursor takes the foreground colour of the cell it sits on.
        Rgb c = bios_rgb(cell_look(s.attr(s.cursor_col, s.cursor_row), s.mono).fg);
        for (int y = start; y <= end; ++y)
            for (int x = 0; x < 8; ++x) put(s.cursor_col * 8 + x, s.cursor_row * fh + y, c);
    }
    return px;
}

bool write_screen_png(const TextScreen& s, const ConsoleFont& font, const std::filesystem::path& path,
                      std::string& error) {
    int w = 0, h = 0;
    std::vector<uint8_t> px = render_screen(s, font, w, h);
    png_image img;
    // libpng's simplified API needs a zeroed png_image with its version set; the row stride is
    // width * 3 for packed RGB.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path.c_str(), 0, px.data(), w * 3, nullptr)) {
        error = "cannot write " + path.string() + ": " + img.message;
        // Releases what libpng kept after the failed write.
        png_image_free(&img);
        return false;
    }
    return true;
}

bool write_screen_dump(const TextScreen& s, const std::string& prefix, const std::filesystem::path& font_path) {
    bool ok = true;
    std::string txt = prefix + ".txt";
    {
        std::ofstream out(txt, std::ios::binary | std::ios::trunc);
        out << s.text();
        // Closing before the stream is tested makes a failed final flush count as a failure.
        out.close();
        if (!out) {
            std::fprintf(stderr, "qiv: cannot write the screen dump %s\n", txt.c_str());
            ok = false;
        }
    }
    std::string error;
    auto font = ConsoleFont::load(font_path, error);
    if (!font) {
        std::fprintf(stderr, "qiv: no picture of the screen: %s\n", error.c_str());
        // Without a font no picture can be drawn; the text file has already been written.
        return false;
    }
    if (!write_screen_png(s, *font, prefix + ".png", error)) {
        std::fprintf(stderr, "qiv: %s\n", error.c_str());
        return false;
    }
    // The PNG was written; a failed text file still makes the result false.
    return ok;
}

}  // namespace qiv::front
