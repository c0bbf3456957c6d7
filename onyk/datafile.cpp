#include "onyk/datafile.h"

#include <algorithm>
#include <cstdio>

namespace qiv::onyk {

namespace {

// A reading position in the file's text, with the two ways the tool reads: a line of at most
// `line_limit` characters, and a hexadecimal number after white space.
struct Cursor {
    std::string_view s;
    size_t pos = 0;

    bool at_end() const { return pos >= s.size(); }

    // One line piece: up to `line_limit` characters, ending after a line feed. False at the end.
    bool line(std::string* out) {
        if (at_end()) return false;
        size_t start = pos;
        while (pos < s.size() && pos - start < size_t(line_limit)) {
            if (s[pos++] == '\n') break;
        }
        // Kept byte for byte: a NUL in a comment goes back into the file as it came.
        if (out) *out = std::string(s.substr(start, pos - start));
        return true;
    }

    // A number as "%x" reads it into a 16-bit value: white space (line ends included) skipped, an
    // optional sign, an optional 0x, hexadecimal digits. `crossed_line` tells whether a line end
    // was skipped on the way to it.
    bool hex(uint16_t* value, bool* crossed_line = nullptr) {
        bool crossed = false;
        while (pos < s.size() && is_space(s[pos])) crossed |= s[pos++] == '\n';
        if (crossed_line) *crossed_line = crossed;
        size_t p = pos;
        bool negative = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
        if (p + 2 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') && digit(s[p + 2]) >= 0)
            p += 2;
        if (p >= s.size() || digit(s[p]) < 0) return false;
        uint32_t v = 0;
        while (p < s.size() && digit(s[p]) >= 0) v = v * 16 + uint32_t(digit(s[p++]));
        if (negative) v = 0u - v;
        pos = p;
        *value = uint16_t(v);
        return true;
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    static int digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

uint16_t swap16(uint16_t w) { return uint16_t((w << 8) | (w >> 8)); }

bool fail(DataFileError& err, int line, const char* reason) {
    err.line = line;
    err.reason = reason;
    return false;
}

constexpr const char* too_short = "the file ends before line 34";
constexpr const char* no_word = "the line does not begin with a hexadecimal number";
constexpr const char* no_limit = "the limit lines do not hold six hexadecimal numbers";
constexpr const char* too_long = "the line is longer than 78 characters with its line end";

// The first of lines 1..34 that is over the limit, or 0. Read in pieces, such a line would count
// as two, and everything after it would be read one line off.
int first_long_line(std::string_view s) {
    size_t pos = 0;
    for (int line = 1; line <= file_lines && pos < s.size(); ++line) {
        size_t end = s.find('\n', pos);
        size_t len = (end == std::string_view::npos ? s.size() : end + 1) - pos;
        if (len > size_t(line_limit)) return line;
        pos += len;
    }
    return 0;
}

}  // namespace

bool read_data_file(std::string_view content, DataFile& df, DataFileError& err) {
    DataFile out;
    content = content.substr(0, std::min(content.size(), read_limit));
    if (int line = first_long_line(content)) return fail(err, line, too_long);

    // The image reading: a word, the rest of its line, 32 times; then the two limit lines.
    Cursor c{content};
    for (int i = 0; i < image_words; ++i) {
        bool crossed = false;
        bool ok = c.hex(&out.image[i], &crossed);
        if (!ok || crossed) return fail(err, i + 1, !ok && c.at_end() ? too_short : no_word);
        if (!c.line(&out.text[i])) out.text[i].clear();
    }
    for (int i = 0; i < 2; ++i)
        if (!c.line(&out.limit[i])) return fail(err, image_words + 1 + i, too_short);

    // The address check: lines 1..3 dropped, word 3, the rest of line 4, word 4.
    Cursor a{content};
    uint16_t w3 = 0, w4 = 0;
    for (int i = 0; i < 3; ++i)
        if (!a.line(nullptr)) return fail(err, i + 1, too_short);
    if (!a.hex(&w3)) return fail(err, 4, no_word);
    a.line(nullptr);
    if (!a.hex(&w4)) return fail(err, 5, no_word);
    out.current_oua = (uint32_t(swap16(w3)) << 16) | swap16(w4);

    // The limit reading: 32 lines dropped, then six numbers, all within lines 33 and 34.
    Cursor l{content};
    for (int i = 0; i < image_words; ++i)
        if (!l.line(nullptr)) return fail(err, i + 1, too_short);
    Cursor ends = l;
    if (!ends.line(nullptr) || !ends.line(nullptr)) return fail(err, image_words + 1, too_short);
    uint16_t n[6] = {};
    for (uint16_t& v : n)
        if (!l.hex(&v) || l.pos > ends.pos) return fail(err, image_words + 1, no_limit);
    out.end_oua = (uint32_t(n[2] & 0xFF) << 24) | (uint32_t(n[3] & 0xFF) << 16) | (uint32_t(n[4] & 0xFF) << 8) |
                  (n[5] & 0xFF);

    df = std::move(out);
    return true;
}

std::string data_file_text(const DataFile& df) {
    std::string s;
    char word[8];
    for (int i = 0; i < image_words; ++i) {
        std::snprintf(word, sizeof word, "%04x", unsigned(df.image[i]));
        s += word;
        s += df.text[i];
    }
    s += df.limit[0];
    s += df.limit[1];
    return s;
}

void mac_from_image(const uint16_t image[image_words], uint8_t mac[6]) {
    for (int i = 0; i < 3; ++i) {
        mac[2 * i] = uint8_t(image[3 + i]);
        mac[2 * i + 1] = uint8_t(image[3 + i] >> 8);
    }
}

bool advance_image(uint16_t image[image_words]) {
    uint8_t mac[6];
    mac_from_image(image, mac);
    uint32_t n = (uint32_t(mac[3]) << 16) | (uint32_t(mac[4]) << 8) | mac[5];
    bool used_up = n == 0xFFFFFF;
    ++n;
    if (n == 0x1000000) image[4] = uint16_t(image[4] + 1);
    image[4] = uint16_t((((n >> 16) & 0xFF) << 8) | (image[4] & 0xFF));
    image[5] = uint16_t(((n & 0xFF) << 8) | ((n >> 8) & 0xFF));
    return used_up;
}

}  // namespace qiv::onyk
