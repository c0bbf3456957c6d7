// Files a test reads: what a run wrote, the benches of the tree, and golden files.
//
// A golden file is the expected output of a run, kept in the tree under tests/. With
// QIV_UPDATE_GOLDEN=1 in the environment a test first writes what its run produced into the golden
// file (to be read over in `git diff` before it is committed), then compares as always.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qiv::test {

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::filesystem::path source_dir() { return std::filesystem::path(QIV_SOURCE_DIR); }

// The text of benches/NAME.toml; the test fails when there is none.
inline std::string tree_bench(const std::string& name) {
    std::string text = read_file(source_dir() / "benches" / (name + ".toml"));
    EXPECT_FALSE(text.empty()) << "no bench " << name;
    return text;
}

// The golden file tests/PATH, written from `actual` first when QIV_UPDATE_GOLDEN is set.
inline std::string golden(const std::string& path, const std::string& actual) {
    std::filesystem::path p = source_dir() / "tests" / path;
    if (const char* u = std::getenv("QIV_UPDATE_GOLDEN"); u && *u) std::ofstream(p, std::ios::binary) << actual;
    std::string expected = read_file(p);
    EXPECT_TRUE(std::filesystem::exists(p)) << "no golden file " << p;
    return expected;
}

}  // namespace qiv::test

// Compares a run's output with the golden file tests/PATH (see golden() above).
#define EXPECT_GOLDEN(actual, path)                                              \
    do {                                                                         \
        const std::string golden_actual_ = (actual);                             \
        EXPECT_EQ(golden_actual_, ::qiv::test::golden(path, golden_actual_)) << "golden file tests/" << (path); \
    } while (0)
