// Runs a program of the suite in-process on a bench given as text, with a key script given as
// text, in a given DOS directory, and hands back what a test looks at: the exit status, standard
// output and error, and the last text screen.
//
//   ProgramSetup setup;
//   setup.bench = "name = \"t\"\n";         // TOML; this one is a PC with no devices
//   setup.keys = "Down Enter wait 2s Esc";  // key script (see front/README.md)
//   setup.dos_dir = dir;                    // files the program writes land here
//   setup.args = {"/e"};                    // argv[1..]
//   ProgramRun run = run_in_process(diag_main, setup);
//   EXPECT_EQ(run.status, 0);
//   EXPECT_EQ(run.screen.ch(0, 24), 'P');   // character and attribute of any cell
//   EXPECT_NE(run.screen.text().find("Choose one Adapter"), std::string::npos);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "front/runner.h"
#include "front/screen.h"
#include "sim/board/graphics.h"

namespace qiv::sim {
class Pc;
class WireSpace;
}

namespace qiv::front {

struct ProgramSetup {
    std::string bench = "name = \"t\"\n";
    std::string keys;                     // key script text; empty: no keys at all
    std::filesystem::path dos_dir;        // empty: a fresh folder under the system's temporary folder
    std::filesystem::path state_dir;      // empty: "bench.state" inside the DOS directory
    std::string program = "prog";         // argv[0]
    std::vector<std::string> args;        // argv[1..]
    std::string stdin_text;               // DOS standard input, when not empty
    std::string dump_prefix;              // also write PREFIX.txt and PREFIX.png, when not empty
    std::function<void(sim::Pc&)> prepare;  // a last look at the PC before the program starts
    std::shared_ptr<sim::WireSpace> wires;  // shared with the other PCs of the test; empty: its own
    std::string record;                   // a run record file to append the run's line to, when not empty
    std::string station;                  // the station's name in the record (empty: the host name)
};

struct ProgramRun {
    int status = 0;
    std::string out;  // DOS standard output
    std::string err;  // DOS standard error and the run's own messages (bench, keys, stop)
    TextScreen screen;
    std::optional<sim::GraphicsPicture> graphics;  // the last graphics screen, when there was one
    std::filesystem::path dos_dir;
    std::shared_ptr<const std::filesystem::path> owned_dir;  // a fresh DOS folder, removed with the last copy
};

ProgramRun run_in_process(ProgramMain main, const ProgramSetup& setup);

}  // namespace qiv::front
