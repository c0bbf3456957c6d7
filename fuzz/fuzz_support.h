// What the fuzz targets share: a scratch folder for the process (state files, DOS files), and a
// simulated PC built from a bench text with its console thrown away.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "sim/bench.h"
#include "sim/pc.h"
#include "tests/support/benches.h"
#include "tests/support/temp_dir.h"

namespace qiv::fuzz {

// One folder under the temporary directory for the whole run, removed at exit.
inline const std::filesystem::path& scratch() {
    static const test::TempDir dir("qiv-fuzz");
    return dir.path();
}

// A PC from a bench text that is known to read; aborts when it does not (a broken target, not a
// finding). The text is read once per process; its state folder starts empty for every PC, so each
// input starts from the bench.
inline std::unique_ptr<sim::Pc> make_pc(const std::string& bench_text) {
    static std::map<std::string, sim::Bench> read;
    auto it = read.find(bench_text);
    if (it == read.end()) {
        sim::BenchError err;
        auto bench = sim::load_bench_text(bench_text, "fuzz.toml", scratch() / "state", err);
        if (!bench) {
            std::fprintf(stderr, "qiv fuzz: the target's own bench does not read: %s\n", err.text().c_str());
            std::abort();
        }
        it = read.emplace(bench_text, std::move(*bench)).first;
    }
    std::error_code ec;
    std::filesystem::remove_all(scratch() / "state", ec);
    auto pc = std::make_unique<sim::Pc>(it->second);
    pc->set_dos_dir(scratch());
    pc->set_console([](uint16_t, std::string_view) {});
    return pc;
}

}  // namespace qiv::fuzz
