// pelto, the go/no-go loopback test of the production line: internal, 10 and 100 Mb/s and, with
// the gigabit PHY, 1000 Mb/s loopback tests of the first adapter on one graphics screen with a
// large PASS or FAIL beside each, "pelto.log", and an exit code for the line's script.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "gfx/gfx.h"
#include "machine/machine.h"

namespace qiv::pelto {

inline constexpr int exit_pass = 0;
inline constexpr int exit_usage = 1;
inline constexpr int exit_no_controller = 2;
inline constexpr int exit_no_font_file = 4;
inline constexpr int exit_no_video_mode = 5;
inline constexpr int exit_no_font = 6;
inline constexpr int exit_internal_failed = 7;
inline constexpr int exit_external_failed = 8;  // also: internal passed and "/i" was given

inline constexpr const char* font_file = "modern.fon";
inline constexpr const char* log_file = "pelto.log";

struct Pelto {
    explicit Pelto(Machine& m);
    Pelto(const Pelto&) = delete;
    Pelto& operator=(const Pelto&) = delete;

    platform::Platform pf;
    engine::Engine e;
    gfx::Gfx g;

    uint32_t loops = 10000;
    uint32_t limit = 0;  // the signed 16-bit limit widened with its sign
    bool internal_only = false;  // "/i"
    bool no_wait = false;        // "/r"
    uint16_t id1 = 0, id2 = 0;   // the first PHY's identifiers
};

// The whole program; returns the exit code.
int pelto_main(Machine& machine, int argc, char** argv);

// Command line: 0 to go on, or exit_usage after the usage line.
int parse_command_line(Pelto& p, int argc, char** argv);
// The loop count and limit as the line's scripts give them.
uint32_t read_loop_count(const char* text);
uint32_t read_limit(const char* text);

// The graphics screen and the tests: 0, 7 or 8 as the tests ended, or 4, 5 or 6 when the screen
// could not be set up.
int test_screen(Pelto& p);

}  // namespace qiv::pelto
