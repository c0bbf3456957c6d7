/*
 * Reads and writes fixed-size tables of hex values as text. Reading drops everything from '#' and
 * the label up to a colon, takes whitespace-separated hex words of at most `digits` characters,
 * and succeeds only with exactly `count` values. Writing produces the same layout with a comment
 * line and hex row labels, through a .tmp file that is renamed over the target.
 */
#include "sim/qiv/state_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qiv::sim {

bool read_state_values(const std::filesystem::path& file, unsigned count, unsigned digits, std::vector<uint32_t>& out) {
    std::ifstream in(file);
    if (!in) return false;
    std::vector<uint32_t> values;
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // The row label ("08:") only helps a reader.
        size_t colon = line.find(':');
        std::istringstream s(colon == std::string::npos ? line : line.substr(colon + 1));
        std::string word;
        while (s >> word) {
            // With digits 2, "1ff" fails the whole read.
            if (word.size() > digits) return false;
            uint32_t v = 0;
            for (char c : word) {
                if (!std::isxdigit(uint8_t(c))) return false;
                v = v * 16 + uint32_t(std::isdigit(uint8_t(c)) ? c - '0' : std::tolower(uint8_t(c)) - 'a' + 10);
            }
            values.push_back(v);
        }
    }
    // On any failure `out` is left as it was.
    if (values.size() != count) return false;
    out = std::move(values);
    return true;
}

bool write_state_values(const std::filesystem::path& file, const std::string& comment,
                        const std::vector<uint32_t>& values, unsigned per_line, unsigned digits) {
    std::error_code ec;
    // A failure here is ignored; opening the .tmp file then fails.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        out << "# " << comment << '\n';
        char buf[32];
        for (size_t i = 0; i < values.size(); ++i) {
            if (i % per_line == 0) {
                // The label is the index of the row's first value: with 16 per line, rows are 00:,
                // 10:, ... f0:.
                std::snprintf(buf, sizeof buf, "%02zx:", i);
                out << buf;
            }
            std::snprintf(buf, sizeof buf, " %0*x", int(digits), unsigned(values[i]));
            out << buf;
            // A newline ends each full row and the last value.
            if (i % per_line == per_line - 1 || i + 1 == values.size()) out << '\n';
        }
        if (!out.flush()) return false;
    }
    // The target is replaced only after the whole table was flushed; a failed write leaves the old
    // file untouched.
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

}  // namespace qiv::sim
