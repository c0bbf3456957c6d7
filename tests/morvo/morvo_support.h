// Running morvo in-process on a bench, and reading what it left: the exit code, standard output, the
// last screen (as a picture: its text and its colours), "morvo.log" and "failid".
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "front/harness.h"
#include "morvo/morvo.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/files.h"

namespace qiv::morvo::test {

using qiv::test::read_file;
using qiv::test::source_dir;
using qiv::test::tree_bench;

// The screen as a picture in text: its 25 lines, then the colours of every cell, one letter per
// colour pair, with the letters' (background, foreground) pairs below.
inline std::string picture(const front::TextScreen& s) {
    std::string out = s.text();
    out += "-- colours\n";
    std::map<uint8_t, char> letters;
    std::string legend;
    for (int row = 0; row < front::text_rows; ++row) {
        for (int col = 0; col < front::text_cols; ++col) {
            uint8_t a = s.attr(col, row);
            auto [it, fresh] = letters.emplace(a, char('a' + letters.size()));
            if (fresh) {
                char pair[16];
                std::snprintf(pair, sizeof pair, "%c=(%d,%d)\n", it->second, a >> 4, a & 15);
                legend += pair;
            }
            out += it->second;
        }
        out += '\n';
    }
    return out + legend;
}

struct MorvoRun {
    std::shared_ptr<qiv::test::TempDir> dir = std::make_shared<qiv::test::TempDir>();  // the DOS folder
    front::ProgramRun run;

    int status() const { return run.status; }
    const front::TextScreen& screen() const { return run.screen; }
    std::string file(const std::string& name) const { return read_file(run.dos_dir / name); }
    bool has(const std::string& name) const { return std::filesystem::exists(run.dos_dir / name); }
    std::string text(int col, int row, int len) const { return run.screen.bytes(col, row, len); }
    uint8_t attr(int col, int row) const { return run.screen.attr(col, row); }
};

struct Options {
    std::string bench = "default";  // a bench of the tree
    std::string bench_text;         // or this text
    std::string keys;
    std::shared_ptr<qiv::test::TempDir> dir;                            // a DOS folder to share
    std::function<void(const std::filesystem::path& dos_dir)> before;  // files in the DOS folder
    std::function<void(sim::Pc&)> prepare;
    std::string record;  // a run record file
};

inline MorvoRun run_morvo(std::vector<std::string> args, Options o = {}) {
    MorvoRun r;
    if (o.dir) r.dir = o.dir;
    front::ProgramSetup setup;
    setup.bench = o.bench_text.empty() ? tree_bench(o.bench) : o.bench_text;
    setup.keys = o.keys;
    setup.program = "morvo";
    setup.args = std::move(args);
    setup.dos_dir = r.dir->path();
    setup.state_dir = r.dir->path() / "bench.state";
    setup.prepare = o.prepare;
    setup.record = o.record;
    setup.station = "station 1";
    if (o.before) o.before(setup.dos_dir);
    r.run = front::run_in_process(morvo_main, setup);
    return r;
}

// Colours as an attribute byte.
constexpr uint8_t colours(int bg, int fg) { return uint8_t(bg << 4 | fg); }

// Occurrences of `what` in `text`.
inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace qiv::morvo::test
