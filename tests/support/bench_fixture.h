// Helpers for tests that build a simulated PC from a bench text in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "sim/bench.h"
#include "sim/pc.h"
#include "tests/support/benches.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {

// Reads a bench from text with its state in `state`; the test fails if the bench does not read.
inline sim::Bench bench_from_text(const std::string& text, const std::filesystem::path& state) {
    sim::BenchError err;
    auto b = sim::load_bench_text(text, "test.toml", state, err);
    EXPECT_TRUE(b.has_value()) << err.text();
    return b ? *b : sim::Bench{};
}

// A PC on a bench text, with its DOS directory and state folder in a temporary folder and its
// console captured.
struct PcFixture {
    explicit PcFixture(const std::string& bench_text = "name = \"t\"\n")
        : bench(bench_from_text(bench_text, dir.path() / "state")), pc(std::make_unique<sim::Pc>(bench)) {
        pc->set_dos_dir(dir.path());
        pc->set_console([this](uint16_t h, std::string_view t) { (h == 2 ? err : out).append(t); });
    }
    TempDir dir;
    sim::Bench bench;
    std::unique_ptr<sim::Pc> pc;
    std::string out, err;
};

}  // namespace qiv::test
