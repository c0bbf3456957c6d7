// Run record files (QIV_RECORD) as a test reads them: every line parsed, and a line with what
// changes from run to run (the times, the host) taken out, to compare with a golden file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.h"

namespace qiv::test {

// The lines of a record file, each parsed; a line that is not JSON, or a last line without its
// line end, fails the test.
inline std::vector<nlohmann::ordered_json> record_lines(const std::filesystem::path& p) {
    std::vector<nlohmann::ordered_json> out;
    std::string text = read_file(p);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto j = nlohmann::ordered_json::parse(text.substr(start, end - start), nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << text.substr(start, end - start);
        out.push_back(std::move(j));
        start = end + 1;
    }
    return out;
}

// One record as indented text without its start, end and host, for EXPECT_GOLDEN.
inline std::string record_text(nlohmann::ordered_json j) {
    for (const char* k : {"start", "end", "host"}) {
        EXPECT_TRUE(j.contains(k)) << k;
        j.erase(k);
    }
    return j.dump(2) + "\n";
}

// The record file holds the line of one run, as the golden file tests/PATH has it (its times and
// host left out).
inline void expect_one_record(const std::filesystem::path& file, const std::string& path) {
    auto lines = record_lines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GOLDEN(record_text(lines[0]), path);
}

}  // namespace qiv::test
