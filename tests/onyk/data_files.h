// Data files for the tests: 32 word lines with comments, then the two limit lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qiv::test {

struct DataFileParams {
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t end[4] = {0x00, 0x11, 0x22, 0xFF};  // the end OUA, most significant byte first
    uint16_t word0 = 0x0190;
    std::string tail = "; anything below the limit lines is dropped\n";
};

// The words in upper case, with a comment on every line (one of them with a tab and CR LF), so that
// a rewrite shows both the normalised words and the comments kept.
inline std::string data_file(const DataFileParams& s = {}) {
    std::string t;
    char line[128];
    for (int w = 0; w < 32; ++w) {
        unsigned v = w == 0 ? s.word0 : w == 1 ? 0x1F : w == 2 ? 0xC : 0;
        if (w >= 3 && w <= 5) v = unsigned(s.mac[2 * (w - 3)] | (s.mac[2 * (w - 3) + 1] << 8));
        if (w == 6) v = 0x1039;
        if (w == 7) std::snprintf(line, sizeof line, "%X\t; subsystem, CR LF line\r\n", 0xBEEF);
        else std::snprintf(line, sizeof line, "%X ; word %d\n", v, w);
        t += line;
    }
    std::snprintf(line, sizeof line, "00 00 %02X %02X %02X %02X ; last OUA\n", s.end[0], s.end[1], s.end[2], s.end[3]);
    t += line;
    t += "; end of the address range\n";
    t += s.tail;
    return t;
}

}  // namespace qiv::test
