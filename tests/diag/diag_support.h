// Running diag in-process on a bench with a key script, and reading what it left: the last screen,
// standard output, the exit code, the log files and the PHY management frames it sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "front/harness.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/files.h"
#include "tests/support/trace_log.h"

namespace qiv::diag::test {

using qiv::test::read_file;
using qiv::test::tree_bench;

// Keys that reach places from the start (the main bar, "Adapter Information" current).
namespace keys {
inline const std::string info = "Enter Enter ";              // information screen of adapter 1
inline const std::string tests = "Right Enter Enter ";       // test menu of adapter 1
inline const std::string register_test = tests + "Enter ";  // the "I/O Test" window
inline const std::string grid = register_test + "1 ";        // the PHY register grid
}  // namespace keys

struct DiagRun {
    std::shared_ptr<qiv::test::TempDir> dir = std::make_shared<qiv::test::TempDir>();  // the DOS folder
    front::ProgramRun run;
    std::vector<std::string> events;  // device events of the trace ("qiv 00:04.0: mii write ...")

    int status() const { return run.status; }
    const front::TextScreen& screen() const { return run.screen; }
    std::string file(const std::string& name) const { return read_file(run.dos_dir / name); }
    std::string text(int col, int row, int len) const { return run.screen.bytes(col, row, len); }
    uint8_t attr(int col, int row) const { return run.screen.attr(col, row); }
    // The events that contain `what`, in order.
    std::vector<std::string> events_with(const std::string& what) const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.find(what) != std::string::npos) out.push_back(e);
        return out;
    }
};

struct Options {
    std::string bench = "default";  // a bench of the tree
    std::string bench_text;         // or this text
    std::vector<std::string> args;
    bool trace = false;
    std::function<void(const std::filesystem::path& dos_dir)> before;  // files in the DOS folder
};

inline DiagRun run_diag(const std::string& key_script, Options o = {}) {
    DiagRun r;
    front::ProgramSetup setup;
    setup.bench = o.bench_text.empty() ? tree_bench(o.bench) : o.bench_text;
    setup.keys = key_script;
    setup.program = "diag";
    setup.args = o.args;
    qiv::test::TraceLog trace(qiv::test::TraceLog::event);
    if (o.trace) setup.prepare = [trace](sim::Pc& pc) { trace.attach(pc); };
    setup.dos_dir = r.dir->path();
    if (o.before) o.before(setup.dos_dir);
    r.run = front::run_in_process(diag_main, setup);
    r.events = trace.events();
    return r;
}

// Colours as an attribute byte.
constexpr uint8_t colours(int bg, int fg) { return uint8_t(bg << 4 | fg); }

}  // namespace qiv::diag::test
