// The EEPROM data file: 32 word lines (the EEPROM image, words 3..5 holding the next station address
// to hand out, each word followed by free text), then two limit lines whose six numbers give the
// highest address allowed. Everything here works on the file's text; the tool's file access (lock,
// atomic rewrite) lives with the tool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qiv::onyk {

inline constexpr int image_words = 32;
inline constexpr int programmed_words = 16;  // only these go to the EEPROM and are compared
// Lines are read with this limit, line end included; a longer line would be read in pieces, each
// piece counting as a line, which shifts every line after it: a file with such a line among its
// first 34 is refused.
inline constexpr int line_limit = 78;
inline constexpr int file_lines = image_words + 2;
// The readings never look past the first 34 lines, so no more than this is ever read: one byte
// more than 34 lines of the limit shows whether line 34 is longer than it may be.
inline constexpr size_t read_limit = size_t(file_lines) * line_limit + 1;

struct DataFile {
    uint16_t image[image_words] = {};
    std::string text[image_words];  // what follows each word on its line, line end included
    std::string limit[2];           // lines 33 and 34 as read
    uint32_t current_oua = 0;       // station address bytes 0..3, big-endian
    uint32_t end_oua = 0;           // from the limit lines
};

struct DataFileError {
    int line = 0;  // 1-based line of the file where it stops making sense
    std::string reason;
};

// Reads the file's text the way the tool always has: the address check reads lines 1..3, word 3
// and word 4; the limit reading skips 32 lines and scans six numbers; the image reading scans each
// word and keeps the rest of its line, as read, NUL bytes included. A file those readings cannot
// make sense of (too few lines, a line over the limit, a word line that does not begin with a
// hexadecimal number, limit lines without six numbers) is refused with the line and the reason,
// so that nothing is ever programmed from it. Only the first `read_limit` bytes of `content` are
// looked at.
bool read_data_file(std::string_view content, DataFile& df, DataFileError& err);

// The file's new text: each word as four lowercase hexadecimal digits followed at once by its
// line text, then the two limit lines as read. Anything after line 34 is not kept.
std::string data_file_text(const DataFile& df);

// Station address bytes 0..5 from image words 3..5 (low byte of each word first).
void mac_from_image(const uint16_t image[image_words], uint8_t mac[6]);

// Moves image words 4 and 5 to the next address: the last three bytes count up; past ff ff ff they
// wrap to 00 00 00 and byte 2 goes up by one (without carrying into byte 1). Returns true when the
// last three bytes were ff ff ff before, i.e. the address block is used up.
bool advance_image(uint16_t image[image_words]);

}  // namespace qiv::onyk
