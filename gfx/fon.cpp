#include "gfx/fon.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>

#include "standards/mz.h"
#include "standards/ne.h"

namespace qiv::gfx {

namespace {

constexpr uint16_t rt_font = NE_RT_FONT;
constexpr uint16_t rt_fontdir = NE_RT_FONTDIR;
constexpr size_t fnt_header_v1 = 117;  // the character table follows at once
constexpr size_t fnt_header_v2 = 118;
constexpr size_t fnt_header_v3 = 148;
// No font of a display font file comes near these; anything larger is a damaged or hostile file.
constexpr int max_cell = 1024;
constexpr size_t max_resources = 1024;

// A bounds-checked little-endian view of a byte range.
struct View {
    const uint8_t* p = nullptr;
    size_t n = 0;

    bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
    uint8_t u8(size_t off) const { return has(off, 1) ? p[off] : 0; }
    uint16_t u16(size_t off) const { return has(off, 2) ? uint16_t(p[off] | p[off + 1] << 8) : 0; }
    uint32_t u32(size_t off) const { return has(off, 4) ? uint32_t(u16(off)) | uint32_t(u16(off + 2)) << 16 : 0; }
    View sub(size_t off, size_t len) const { return has(off, len) ? View{p + off, len} : View{}; }
    // A zero-terminated string starting at `off`, at most `max` bytes; false when unterminated.
    bool cstr(size_t off, size_t max, std::string& out) const {
        out.clear();
        for (size_t i = off; i < n && i - off < max; ++i) {
            if (p[i] == 0) return true;
            out.push_back(char(p[i]));
        }
        return false;
    }
};

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Header fields shared by every version; checks what every reader relies on.
bool read_header(View f, FontInfo& info, std::string* why) {
    if (f.n < fnt_header_v1) return fail(why, "font resource shorter than its header");
    info.version = f.u16(0);
    if (info.version != 0x100 && info.version != 0x200 && info.version != 0x300)
        return fail(why, "unknown font resource version");
    uint32_t size = f.u32(2);
    if (size > f.n || size < fnt_header_v1) return fail(why, "font resource size beyond its data");
    uint16_t type = f.u16(66);
    info.vector = type & 1;
    info.points = f.u16(68);
    info.ascent = f.u16(74);
    info.italic = f.u8(80) != 0;
    info.weight = f.u16(83);
    info.charset = f.u8(85);
    info.pix_width = f.u16(86);
    info.pix_height = f.u16(88);
    // The low bit of the pitch byte is set for variable pitch.
    info.proportional = f.u8(90) & 1;
    info.avg_width = f.u16(91);
    info.max_width = f.u16(93);
    info.first_char = f.u8(95);
    info.last_char = f.u8(96);
    info.default_char = f.u8(97);
    info.break_char = f.u8(98);
    if (info.last_char < info.first_char) return fail(why, "empty character range");
    if (info.pix_height <= 0 || info.pix_height > max_cell || info.max_width > max_cell || info.avg_width > max_cell)
        return fail(why, "absurd character cell");
    uint32_t face = f.u32(105);
    if (face >= size || !f.sub(0, size).cstr(face, 64, info.face) || info.face.empty())
        return fail(why, "typeface name missing or unterminated");
    return true;
}

// The resources of one type in an NE resource table: (offset, length) in bytes.
struct Resource {
    size_t offset, length;
};

bool ne_resources(View file, uint16_t wanted, std::vector<Resource>& out, std::string* why) {
    if (file.n < MZ_STUB_SIZE || file.u16(MZ_SIGNATURE) != MZ_MAGIC) return fail(why, "not an executable (no MZ header)");
    uint32_t ne = file.u32(MZ_NEW_HEADER);
    if (!file.has(ne, NE_HEADER_SIZE) || file.u16(ne + NE_SIGNATURE) != NE_MAGIC) return fail(why, "not an NE executable");
    uint16_t rtab = file.u16(ne + NE_RESOURCE_TABLE);
    uint16_t rnames = file.u16(ne + NE_RESIDENT_NAMES);
    size_t pos = size_t(ne) + rtab;
    // The resource table ends where the resident name table begins.
    size_t end = rnames > rtab ? size_t(ne) + rnames : file.n;
    if (!file.has(pos, NE_RSRC_TYPES) || end > file.n) return fail(why, "resource table outside the file");
    uint16_t shift = file.u16(pos + NE_RSRC_SHIFT);
    if (shift > 16) return fail(why, "absurd resource alignment");
    pos += NE_RSRC_TYPES;
    size_t total = 0;
    for (;;) {
        if (pos + 2 > end) return fail(why, "resource table truncated");
        uint16_t type = file.u16(pos + NE_RTYPE_ID);
        if (type == 0) break;
        if (pos + NE_RTYPE_SIZE > end) return fail(why, "resource table truncated");
        uint16_t count = file.u16(pos + NE_RTYPE_COUNT);
        pos += NE_RTYPE_SIZE;
        if (count > max_resources || (total += count) > max_resources) return fail(why, "absurd resource count");
        if (pos + size_t(count) * NE_RINFO_SIZE > end) return fail(why, "resource table truncated");
        for (uint16_t i = 0; i < count; ++i, pos += NE_RINFO_SIZE) {
            if (type != wanted) continue;
            size_t off = size_t(file.u16(pos + NE_RINFO_OFFSET)) << shift;
            size_t len = size_t(file.u16(pos + NE_RINFO_LENGTH)) << shift;
            if (!file.has(off, len) || len == 0) return fail(why, "resource outside the file");
            out.push_back({off, len});
        }
    }
    return true;
}

// The font directory: a count and, per font, an ordinal and the font's header fields followed by
// its device and face names. It must agree with the font resources in number.
bool check_fontdir(View file, size_t fonts, std::string* why) {
    std::vector<Resource> dirs;
    if (!ne_resources(file, rt_fontdir, dirs, why)) return false;
    if (dirs.empty()) return true;  // optional: the resources themselves carry everything
    View d = file.sub(dirs[0].offset, dirs[0].length);
    uint16_t count = d.u16(0);
    if (count != fonts) return fail(why, "font directory does not match the font resources");
    size_t pos = 2;
    std::string s;
    for (uint16_t i = 0; i < count; ++i) {
        pos += 2 + 113;
        if (!d.has(pos, 0)) return fail(why, "font directory truncated");
        for (int k = 0; k < 2; ++k) {  // device name, face name
            if (!d.cstr(pos, d.n, s)) return fail(why, "font directory truncated");
            pos += s.size() + 1;
        }
    }
    return true;
}

struct FtLibrary {
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib)) lib = nullptr;
    }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct FtFace {
    FT_Face face = nullptr;
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
};

// A raster font through FreeType: the `index`th font resource of the file, every character of its
// range decoded into a bitmap of the cell height.
bool read_raster(FT_Library lib, const uint8_t* data, size_t size, int index, Font& font, std::string* why) {
    FtFace f;
    if (FT_New_Memory_Face(lib, data, FT_Long(size), index, &f.face)) return fail(why, "raster font unreadable");
    if (f.face->num_fixed_sizes < 1 || f.face->num_charmaps < 1) return fail(why, "raster font without size or charmap");
    // The Windows font driver does not choose a charmap by itself.
    if (FT_Set_Charmap(f.face, f.face->charmaps[0]) || FT_Select_Size(f.face, 0))
        return fail(why, "raster font charmap or size refused");
    const FontInfo& in = font.info;
    int h = in.pix_height;
    int ascent = std::min(in.ascent, h);
    font.glyphs.assign(size_t(in.last_char - in.first_char + 1), Glyph{});
    for (int c = in.first_char; c <= in.last_char; ++c) {
        Glyph& g = font.glyphs[size_t(c - in.first_char)];
        FT_UInt gi = FT_Get_Char_Index(f.face, FT_ULong(c));
        if (gi == 0 || FT_Load_Glyph(f.face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
        const FT_Bitmap& bm = f.face->glyph->bitmap;
        int advance = int(f.face->glyph->advance.x >> 6);
        if (advance < 0 || advance > max_cell) return fail(why, "absurd raster glyph width");
        g.width = advance;
        g.pixels.assign(size_t(g.width) * size_t(h), 0);
        int top = ascent - f.face->glyph->bitmap_top;
        int left = f.face->glyph->bitmap_left;
        for (unsigned y = 0; y < bm.rows; ++y) {
            for (unsigned x = 0; x < bm.width; ++x) {
                const uint8_t* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
                bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x] >= 128;
                int px = left + int(x), py = top + int(y);
                if (on && px >= 0 && px < g.width && py >= 0 && py < h) g.pixels[size_t(py * g.width + px)] = 1;
            }
        }
    }
    return true;
}

// A glyph's strokes, followed from the top left of its cell: every pair whole (a pen-up marker and
// its move included) and every point the pen reaches inside the cell, its edges included. Strokes
// that leave the cell would be drawn over whatever stands beside the text.
bool strokes_in_cell(const std::vector<int8_t>& s, int width, int height, std::string* why) {
    int x = 0, y = 0;
    for (size_t i = 0; i < s.size(); i += 2) {
        if (s[i] == stroke_pen_up) ++i;
        if (i + 1 >= s.size()) return fail(why, "stroke data runs past its glyph");
        x += s[i];
        y += s[i + 1];
        if (x < 0 || x > width || y < 0 || y > height) return fail(why, "glyph strokes leave the character cell");
    }
    return true;
}

}  // namespace

const Glyph* Font::glyph(uint8_t c) const {
    if (glyphs.empty()) return nullptr;
    if (c < info.first_char || c > info.last_char) c = uint8_t(info.first_char + info.default_char);
    if (c < info.first_char || c > info.last_char) return &glyphs[0];
    return &glyphs[size_t(c - info.first_char)];
}

bool read_vector_fnt(const uint8_t* data, size_t size, Font& font, std::string* why) {
    View f{data, size};
    if (!read_header(f, font.info, why)) return false;
    const FontInfo& in = font.info;
    if (!in.vector) return fail(why, "not a vector font");
    f = f.sub(0, f.u32(2));  // nothing beyond the stated size is font data
    size_t table = in.version == 0x100 ? fnt_header_v1 : in.version == 0x200 ? fnt_header_v2 : fnt_header_v3;
    size_t entries = size_t(in.last_char - in.first_char) + 2;  // one more: the end of the last glyph
    size_t entry = in.proportional ? 4 : 2;
    if (!f.has(table, entries * entry)) return fail(why, "character table truncated");
    uint32_t bits = f.u32(113);
    if (!f.has(bits, 0)) return fail(why, "stroke data outside the font");
    View strokes = f.sub(bits, f.n - bits);
    font.glyphs.assign(entries - 1, Glyph{});
    for (size_t i = 0; i + 1 < entries; ++i) {
        size_t at = table + i * entry;
        uint16_t start = f.u16(at), stop = f.u16(at + entry);
        if (stop < start || !strokes.has(start, size_t(stop - start)))
            return fail(why, "glyph strokes outside the font");
        Glyph& g = font.glyphs[i];
        g.width = in.proportional ? f.u16(at + 2) : in.pix_width;
        if (g.width > max_cell) return fail(why, "absurd glyph width");
        g.strokes.assign(strokes.p + start, strokes.p + stop);
        if (!strokes_in_cell(g.strokes, g.width, in.pix_height, why)) return false;
    }
    return true;
}

std::vector<Font> read_fon(const uint8_t* data, size_t size, std::string* why) {
    View file{data, size};
    std::vector<Resource> res;
    if (!data || !ne_resources(file, rt_font, res, why)) return {};
    if (res.empty()) {
        fail(why, "no font resources");
        return {};
    }
    if (!check_fontdir(file, res.size(), why)) return {};
    std::unique_ptr<FtLibrary> ft;
    std::vector<Font> fonts;
    for (size_t i = 0; i < res.size(); ++i) {
        View r = file.sub(res[i].offset, res[i].length);
        Font font;
        if (!read_header(r, font.info, why)) return {};
        if (font.info.vector) {
            if (!read_vector_fnt(r.p, r.n, font, why)) return {};
        } else {
            if (font.info.version == 0x100) {
                fail(why, "raster font of the first version");
                return {};
            }
            if (!ft) ft = std::make_unique<FtLibrary>();
            if (!ft->lib || !read_raster(ft->lib, data, size, int(i), font, why)) return {};
        }
        fonts.push_back(std::move(font));
    }
    return fonts;
}

}  // namespace qiv::gfx
