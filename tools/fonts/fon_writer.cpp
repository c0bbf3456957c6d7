/*
 * Builds Windows font resources byte by byte and packs them into an NE font file. vector_fnt and
 * raster_fnt each write the common header through header, which leaves the file size, width bytes,
 * face-name offset and bits offset as zeros. They then lay out the glyph table and data and patch
 * those fields at their fixed offsets 2, 99, 105 and 113. fon_file takes finished resources of
 * that form: it copies each one's first 109 bytes and face name into a font directory and writes
 * an MZ stub, an NE header and its tables. It then places the directory and the fonts at 16-byte
 * boundaries and patches their offsets and lengths into the resource table; rasterize turns a
 * vector face into a raster one for raster_fnt.
 */
#include "tools/fonts/fon_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "standards/mz.h"
#include "standards/ne.h"

namespace qiv::fonts {

namespace {

// Growing little-endian byte buffer. u8, u16, u32 and str append, while put16 and put32 overwrite
// bytes already written, so a field is reserved with zeros and patched once its value is known; at
// + 1 (or at + 3) must lie inside b.
struct Out {
    std::vector<uint8_t> b;
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        u8(0);
    }
    void put16(size_t at, unsigned v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    }
    void put32(size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    // Appends zeros until the size is a multiple of align: size 37 with align 16 gets 11 zeros,
    // and a size already aligned gets none.
    void pad(size_t align) {
        while (b.size() % align) u8(0);
    }
};

// Both header resolutions, and the divisor when a pixel height becomes points: 32 pixels give 32 *
// 72 / 96 = 24.
constexpr int dpi = 96;
constexpr uint8_t pitch_variable = 1, family_modern = 0x30;

struct HeaderFields {
    uint16_t version;
    uint16_t type;
    int points, ascent, pix_width, pix_height, avg_width, max_width;
    int first, last;
    bool proportional;
};

// Writes the header up to and including the bits offset; the caller adds the version's tail.
void header(Out& o, const HeaderFields& h) {
    // Positions follow from the byte counts: size at 2, width bytes at 99, face-name offset at 105
    // and bits offset at 113, the offsets the callers patch; the header ends at 117.
    o.u16(h.version);
    o.u32(0);  // size, patched
    std::string copyright = "Free font data, public domain";
    copyright.resize(60, '\0');
    o.b.insert(o.b.end(), copyright.begin(), copyright.end());
    o.u16(h.type);
    o.u16(unsigned(h.points));
    o.u16(dpi);
    o.u16(dpi);
    o.u16(unsigned(h.ascent));
    o.u16(0);  // internal leading
    o.u16(0);  // external leading
    o.u8(0);   // italic
    o.u8(0);   // underline
    o.u8(0);   // strike-out
    o.u16(400);
    o.u8(0);  // ANSI
    o.u16(unsigned(h.pix_width));
    o.u16(unsigned(h.pix_height));
    o.u8((h.proportional ? pitch_variable : 0) | family_modern);
    o.u16(unsigned(h.avg_width));
    o.u16(unsigned(h.max_width));
    o.u8(unsigned(h.first));
    o.u8(unsigned(h.last));
    o.u8(unsigned('?' - h.first));  // default, relative to the first character
    o.u8(unsigned(' ' - h.first));  // break
    o.u16(0);                       // width bytes, patched for bitmaps
    o.u32(0);                       // device name: none
    o.u32(0);                       // face name, patched
    o.u32(0);                       // bits pointer (set by the loader)
    o.u32(0);                       // bits offset, patched
}

// Mean advance truncated toward zero, e.g. {5, 6} gives 11 / 2 = 5; an empty list gives 0 instead
// of dividing by zero.
int average(const std::vector<int>& w) {
    if (w.empty()) return 0;
    long s = 0;
    for (int x : w) s += x;
    return int(s / long(w.size()));
}

}  // namespace

std::vector<uint8_t> vector_fnt(const VectorFace& f) {
    std::vector<int> widths;
    for (const StrokeGlyph& g : f.glyphs) widths.push_back(g.width);
    // With no glyphs, last ends up as first - 1.
    int first = f.first_char, last = first + int(f.glyphs.size()) - 1;
    Out o;
    header(o, {0x100, 1, f.height * 72 / dpi, f.ascent, 0, f.height, average(widths),
               widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end()), first, last, true});
    // Stroke data first, to know the offsets.
    std::vector<uint8_t> strokes;
    std::vector<unsigned> offsets;
    for (const StrokeGlyph& g : f.glyphs) {
        offsets.push_back(unsigned(strokes.size()));
        for (const StrokeGlyph::Move& m : g.moves) {
            int dx = m.dx, dy = m.dy;
            bool draw = m.draw;
            // Moves longer than a byte are split into pieces in the same direction.
            while (dx || dy || draw) {
                // Each piece is clamped to ±127, so no piece byte can equal 0x80, the pen-up
                // marker written before every piece of a pen-up move; dx 300 becomes pieces 127,
                // 127 and 46.
                int sx = std::clamp(dx, -127, 127), sy = std::clamp(dy, -127, 127);
                if (!draw) strokes.push_back(0x80);
                strokes.push_back(uint8_t(int8_t(sx)));
                strokes.push_back(uint8_t(int8_t(sy)));
                dx -= sx;
                dy -= sy;
                // The break is needed because draw stays true: without it a draw move would loop
                // forever once dx and dy reach 0. A zero-length draw move still emits one 0, 0
                // piece, while a zero-length pen-up move emits nothing.
                if (!dx && !dy) break;
            }
        }
    }
    // A sentinel entry holds the end of the stroke data, so glyph i's strokes span offsets[i] to
    // offsets[i + 1]; its width is written as 0.
    offsets.push_back(unsigned(strokes.size()));
    for (size_t i = 0; i < offsets.size(); ++i) {
        o.u16(offsets[i]);
        o.u16(i < f.glyphs.size() ? unsigned(f.glyphs[i].width) : 0);
    }
    size_t bits = o.b.size();
    o.b.insert(o.b.end(), strokes.begin(), strokes.end());
    size_t face = o.b.size();
    o.str(f.face);
    o.put32(113, uint32_t(bits));
    o.put32(105, uint32_t(face));
    o.put32(2, uint32_t(o.b.size()));
    return o.b;
}

std::vector<uint8_t> raster_fnt(const RasterFace& f) {
    std::vector<int> widths;
    for (const BitmapGlyph& g : f.glyphs) widths.push_back(g.width);
    int first = f.first_char, last = first + int(f.glyphs.size()) - 1;
    Out o;
    // An explicit points value wins; otherwise points come from the pixel height at 96 dpi.
    header(o, {0x200, 0, f.points ? f.points : f.height * 72 / dpi, f.ascent, 0, f.height, average(widths),
               widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end()), first, last, true});
    // This byte is the version's tail, so the glyph table starts at 118.
    o.u8(0);  // reserved
    size_t table = o.b.size();
    size_t entries = f.glyphs.size() + 1;  // the last one is the blank of the "absolute space"
    // Table entries are a fixed 4 bytes each, so the bitmap start is known before any bitmap is
    // built, and each entry can hold its glyph's offset within the resource.
    size_t bits = table + entries * 4;
    std::vector<uint8_t> bitmap;
    unsigned width_bytes = 0;
    for (size_t i = 0; i < entries; ++i) {
        // The extra entry is 8 pixels wide, and with no glyph behind it all its bits stay 0.
        int w = i < f.glyphs.size() ? f.glyphs[i].width : 8;
        o.u16(unsigned(w));
        o.u16(unsigned(bits + bitmap.size()));
        // Bitmaps are stored in 8-pixel byte columns: a width of 10 gives 2 columns of f.height
        // bytes each.
        int cols = (w + 7) / 8;
        width_bytes += unsigned(cols);
        // Column-major: every byte column of the glyph, top row to bottom row.
        for (int c = 0; c < cols; ++c)
            for (int y = 0; y < f.height; ++y) {
                uint8_t byte = 0;
                for (int b = 0; b < 8; ++b) {
                    int x = c * 8 + b;
                    // The leftmost pixel of a column is bit 0x80, and columns past the width pad
                    // with 0; pixels must hold width * height entries, row by row.
                    if (i < f.glyphs.size() && x < w && f.glyphs[i].pixels[size_t(y * w + x)]) byte |= uint8_t(0x80 >> b);
                }
                bitmap.push_back(byte);
            }
    }
    o.b.insert(o.b.end(), bitmap.begin(), bitmap.end());
    size_t face = o.b.size();
    o.str(f.face);
    // The sum of every entry's byte columns, rounded up to even, e.g. 7 becomes 8.
    o.put16(99, (width_bytes + 1) & ~1u);
    o.put32(113, uint32_t(bits));
    o.put32(105, uint32_t(face));
    o.put32(2, uint32_t(o.b.size()));
    return o.b;
}

std::vector<uint8_t> fon_file(const std::vector<std::vector<uint8_t>>& fnts, const std::string& module) {
    // Resource offsets and lengths are stored in units of 1 << 4 = 16 bytes.
    constexpr unsigned shift = 4;
    constexpr size_t ne = 0x80;
    Out o;
    // DOS stub: MZ header and a program that only ends itself.
    o.b.resize(MZ_NEW_HEADER, 0);
    o.put16(MZ_SIGNATURE, MZ_MAGIC);
    o.put16(MZ_LAST_PAGE_BYTES, ne % MZ_PAGE_SIZE);
    o.put16(MZ_PAGES, 1);
    o.put16(MZ_HEADER_PARAGRAPHS, MZ_STUB_SIZE / MZ_PARAGRAPH);
    o.put16(MZ_MAX_EXTRA_PARAGRAPHS, 0xFFFF);
    o.put16(MZ_SP, 0xB8);
    o.u32(uint32_t(ne));  // MZ_NEW_HEADER
    for (uint8_t c : {0xB8, 0x01, 0x4C, 0xCD, 0x21}) o.u8(c);  // mov ax,4C01h / int 21h
    o.b.resize(ne, 0);

    // NE header, patched below.
    o.b.resize(ne + NE_HEADER_SIZE, 0);
    o.put16(ne + NE_SIGNATURE, NE_MAGIC);
    o.b[ne + NE_LINKER_VERSION] = 5;
    o.b[ne + NE_LINKER_REVISION] = 10;
    o.put16(ne + NE_FLAGS, NE_FLAG_LIBRARY);
    o.put16(ne + NE_SEGMENT_TABLE, NE_HEADER_SIZE);  // empty
    o.put16(ne + NE_ALIGNMENT_SHIFT, shift);
    o.b[ne + NE_TARGET_OS] = NE_OS_WINDOWS;
    o.put16(ne + NE_EXPECTED_VERSION, 0x0300);

    // Font directory contents: count, then per font its ordinal, its header, device and face.
    Out dir;
    dir.u16(unsigned(fnts.size()));
    for (size_t i = 0; i < fnts.size(); ++i) {
        const std::vector<uint8_t>& f = fnts[i];
        // The ordinal matches the integer id i + 1 of the font resource written below.
        dir.u16(unsigned(i + 1));
        // The copy runs through the face-name offset, so each resource must be a complete, patched
        // result of vector_fnt or raster_fnt.
        dir.b.insert(dir.b.end(), f.begin(), f.begin() + 109);
        dir.u32(0);
        dir.u8(0);  // no device
        // The face-name offset is read back little-endian from bytes 105 to 108, and the name runs
        // to its zero terminator.
        uint32_t face = uint32_t(f[105] | f[106] << 8 | f[107] << 16 | uint32_t(f[108]) << 24);
        dir.str(std::string(reinterpret_cast<const char*>(&f[face])));
    }

    // Resource table.
    size_t rtab = o.b.size();
    // Like the other table offsets here except the non-resident names, this counts from the NE
    // header.
    o.put16(ne + NE_RESOURCE_TABLE, unsigned(rtab - ne));
    o.u16(shift);
    std::vector<size_t> slots;  // where each resource's offset and length go
    o.u16(NE_RT_FONTDIR);
    o.u16(1);
    o.u32(0);
    slots.push_back(o.b.size());
    o.u16(0);
    o.u16(0);
    o.u16(0x0C50);  // movable, shareable, preloaded
    o.u16(NE_ID_INTEGER | 1);
    o.u32(0);
    o.u16(NE_RT_FONT);
    // Every font sits under one FONT type, while the directory above is a type of its own with
    // count 1.
    o.u16(unsigned(fnts.size()));
    o.u32(0);
    for (size_t i = 0; i < fnts.size(); ++i) {
        slots.push_back(o.b.size());
        o.u16(0);
        o.u16(0);
        o.u16(0x1C30);
        o.u16(unsigned(NE_ID_INTEGER | (i + 1)));
        o.u32(0);
    }
    o.u16(0);  // end of types
    o.u8(0);   // no resource names

    // Resident names: the module, then the end.
    o.put16(ne + NE_RESIDENT_NAMES, unsigned(o.b.size() - ne));
    o.u8(unsigned(module.size()));
    o.b.insert(o.b.end(), module.begin(), module.end());
    o.u16(0);
    o.u8(0);
    // Module references and imported names point at the same spot, and the zero byte written next
    // is the whole imported names table.
    o.put16(ne + NE_MODULE_REFERENCES, unsigned(o.b.size() - ne));  // none
    o.put16(ne + NE_IMPORTED_NAMES, unsigned(o.b.size() - ne));  // none
    o.u8(0);
    o.put16(ne + NE_ENTRY_TABLE, unsigned(o.b.size() - ne));  // empty
    o.put16(ne + NE_ENTRY_TABLE_LENGTH, 2);
    o.u16(0);
    // Non-resident names: the description.
    std::string desc = "FONTRES 100,96,96 : " + module;
    // Unlike the other tables, this offset is absolute, counted from the start of the file.
    o.put32(ne + NE_NONRESIDENT_NAMES, uint32_t(o.b.size()));
    size_t nonres = o.b.size();
    o.u8(unsigned(desc.size()));
    o.b.insert(o.b.end(), desc.begin(), desc.end());
    o.u16(0);
    o.u8(0);
    o.put16(ne + NE_NONRESIDENT_LENGTH, unsigned(o.b.size() - nonres));

    // The resources themselves, aligned.
    auto place = [&](size_t slot, const std::vector<uint8_t>& data) {
        o.pad(size_t(1) << shift);
        // Both values are in 16-byte units, with the length rounded up: 300 bytes give (300 + 15)
        // >> 4 = 19.
        o.put16(slot + NE_RINFO_OFFSET, unsigned(o.b.size() >> shift));
        o.put16(slot + NE_RINFO_LENGTH, unsigned((data.size() + (1u << shift) - 1) >> shift));
        o.b.insert(o.b.end(), data.begin(), data.end());
    };
    // The directory goes first, then each font in id order, matching the slots recorded above.
    place(slots[0], dir.b);
    for (size_t i = 0; i < fnts.size(); ++i) place(slots[i + 1], fnts[i]);
    // The trailing padding keeps the last resource's rounded-up length inside the file.
    o.pad(size_t(1) << shift);
    return o.b;
}

RasterFace rasterize(const VectorFace& v, int height, int avg_width) {
    // points stays 0, so raster_fnt derives it from the height.
    RasterFace r;
    r.face = v.face;
    r.height = height;
    r.first_char = v.first_char;
    // Vertical scale from font units to pixels: a 32-unit cell drawn 16 pixels high gives 0.5.
    double sy = double(height) / v.height;
    long sum = 0;
    for (const StrokeGlyph& g : v.glyphs) sum += g.width;
    double mean = v.glyphs.empty() ? 1 : double(sum) / double(v.glyphs.size());
    // The horizontal scale makes the mean advance avg_width: a mean of 20 units with avg_width 8
    // gives 0.4. An empty face or a mean of 0 keeps a scale of 1.
    double sx = mean > 0 ? avg_width / mean : 1;
    r.ascent = int(std::lround(v.ascent * sy));
    for (const StrokeGlyph& g : v.glyphs) {
        BitmapGlyph b;
        b.width = std::max(1, int(std::lround(g.width * sx)));
        b.pixels.assign(size_t(b.width * height), 0);
        int x = 0, y = 0;
        for (const StrokeGlyph::Move& m : g.moves) {
            int nx = x + m.dx, ny = y + m.dy;
            if (m.draw) {
                // A draw move is sampled at four times its longer axis plus the start point: dx 3,
                // dy 1 gives 12 steps and 13 samples. Each sample is rounded to a pixel, and
                // samples outside the glyph box are dropped.
                int steps = std::max({std::abs(m.dx), std::abs(m.dy), 1}) * 4;
                for (int s = 0; s <= steps; ++s) {
                    int px = int(std::lround((x + double(m.dx) * s / steps) * sx));
                    int py = int(std::lround((y + double(m.dy) * s / steps) * sy));
                    if (px >= 0 && px < b.width && py >= 0 && py < height) b.pixels[size_t(py * b.width + px)] = 1;
                }
            }
            // Pen-up moves only shift the position, which stays in font units until each sample is
            // scaled.
            x = nx;
            y = ny;
        }
        r.glyphs.push_back(std::move(b));
    }
    return r;
}

}  // namespace qiv::fonts
