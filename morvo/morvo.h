// morvo, the unattended LAN test of the production line: every adapter found (up to four) gets a
// panel and runs a fixed list of loopback tests judged against an error limit; "morvo.log" keeps
// the run, "failid" (shared by every station working in the same folder) the station address of
// each failed adapter, and the exit code tells the calling script whether anything failed.
//
// Everything one run keeps lives in a Morvo record (with the engine's and the kit's records inside
// it), passed first to every step.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "machine/machine.h"
#include "textkit/kit.h"

namespace qiv::morvo {

inline constexpr int exit_passed = 0;
inline constexpr int exit_failed = 7;
inline constexpr int exit_no_controller = 8;
inline constexpr int exit_usage = 9;
inline constexpr int exit_not_recorded = engine::exit_log_set;  // a result file cannot be written

// Role options: only the first one given counts.
inline constexpr uint16_t role_sender = 1u << 1;     // "/snd"
inline constexpr uint16_t role_responder = 1u << 2;  // "/rsp"

struct Options {
    uint32_t loop_count = 0;  // loopback steps per test
    int16_t limit = 0;        // error limit; compared as its sign-extended 32-bit pattern
    bool no_wait = false;     // "/r": end without waiting for ESC
    bool h = false;           // "/h": with "/snd", three tests instead of one
    uint16_t role = 0;
};

struct Morvo {
    explicit Morvo(Machine& m);
    Morvo(const Morvo&) = delete;
    Morvo& operator=(const Morvo&) = delete;

    platform::Platform pf;
    engine::Engine e;
    textkit::Kit kit;
    Options opt;
    int windows[engine::max_adapters] = {-1, -1, -1, -1};  // the adapter panels' menus
    int current = 0;  // the adapter tested last
};

// The program: command line, start-up, panels and tests; returns the exit code.
int morvo_main(Machine& machine, int argc, char** argv);

// Fills the options from the command line; 0, or the exit code after the usage line. The numbers
// are read as the C library reads them, held at the bounds of their types (engine::read_long,
// engine::read_int16) rather than wrapped.
int parse_command_line(Morvo& m, int argc, char** argv);

// How many tests of the list an adapter runs, from the options and its first PHY's identity.
int tests_to_run(const Options& o, uint16_t id1, uint16_t id2);
// The error total fails a test when it reaches the limit, and ends a test's loop when it passes
// it; a negative limit is taken as its 32-bit pattern, so -1 never fails.
constexpr uint32_t limit_value(int16_t limit) { return uint32_t(int32_t(limit)); }

// Panel geometry of adapter `index` among `count`.
struct Panel {
    int base = 0;   // first column of the panel's window
    int r = 0;      // row offset of the panel
    int right = 0;  // last column inside the panel's frame
};
Panel panel_of(int index, int count);

void main_screen(Morvo& m);
void information_panel(Morvo& m, int index);
// Runs the adapter's test list; true when the adapter failed.
bool test_list(Morvo& m, int index);
// Puts a failed adapter's address in "failid" under the lock, waiting for it as long as it takes,
// and sets the exit code: 7, or 99 when the line could not be written (said on the panel and on
// standard error).
void record_failed(Morvo& m, int index);

}  // namespace qiv::morvo
