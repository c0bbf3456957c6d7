// Where the parts of a .FON file made by the suite's font writer (tools/fonts/) lie, so that a test
// can damage one of them: the first font resource, and in a vector font the stroke bytes of a
// character. The writer puts the font directory first and the fonts after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qiv::test {

inline uint16_t fon_u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline uint32_t fon_u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(fon_u16(b, at)) | uint32_t(fon_u16(b, at + 2)) << 16;
}

// The resource table's entry of the first font resource (its offset, then its length).
inline size_t fon_font_entry(const std::vector<uint8_t>& file) {
    size_t ne = fon_u16(file, 0x3C);
    size_t rtab = ne + fon_u16(file, ne + 0x24);
    // The alignment shift, the font directory's type block (8) and entry (12), the font type block (8).
    return rtab + 2 + 8 + 12 + 8;
}

// Byte offset of the first font resource in the file.
inline size_t fon_first_font(const std::vector<uint8_t>& file) {
    size_t ne = fon_u16(file, 0x3C);
    size_t rtab = ne + fon_u16(file, ne + 0x24);
    return size_t(fon_u16(file, fon_font_entry(file))) << fon_u16(file, rtab);
}

// The stroke bytes of character `c` in the first font, a proportional vector font of the first
// version: (offset in the file, length).
struct FonRange {
    size_t at = 0, length = 0;
};
inline FonRange fon_glyph_strokes(const std::vector<uint8_t>& file, uint8_t c) {
    size_t font = fon_first_font(file);
    size_t table = font + 117 + 4 * size_t(c - file[font + 95]);
    size_t bits = font + fon_u32(file, font + 113);
    return {bits + fon_u16(file, table), size_t(fon_u16(file, table + 4) - fon_u16(file, table))};
}

}  // namespace qiv::test
