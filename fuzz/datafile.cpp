// onyk's EEPROM data file: any text through the reader. It is refused with a line and a reason, or
// read; a file that was read is rewritten (after the address moves on, as a run does) into text that
// reads back to the same image (when its lines fit in one piece each).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "onyk/datafile.h"

namespace {
// True when every line fits in one piece: then the three readings of the file (image, address
// check, limit) see the same lines. Longer lines are read in pieces counted from different places
// by each reading, as the tool always has; a rewrite that widens a word can move those pieces.
bool lines_fit(std::string_view t) {
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        size_t len = (end == std::string_view::npos ? t.size() : end + 1) - start;
        if (len > size_t(qiv::onyk::line_limit)) return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv::onyk;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    DataFile df;
    DataFileError err;
    if (!read_data_file(text, df, err)) {
        if (err.reason.empty() || err.line < 1 || err.line > image_words + 2) {
            std::fprintf(stderr, "refused at line %d: '%s'\n", err.line, err.reason.c_str());
            std::abort();
        }
        return 0;
    }
    uint8_t mac[6];
    mac_from_image(df.image, mac);
    advance_image(df.image);

    std::string rewritten = data_file_text(df);
    if (!lines_fit(text) || !lines_fit(rewritten)) return 0;
    DataFile again;
    DataFileError err2;
    if (!read_data_file(rewritten, again, err2)) {
        std::fprintf(stderr, "the rewritten file does not read: line %d: %s\n", err2.line, err2.reason.c_str());
        std::abort();
    }
    if (std::memcmp(again.image, df.image, sizeof df.image) != 0) {
        std::fprintf(stderr, "the rewritten file reads differently\n");
        std::abort();
    }
    return 0;
}
