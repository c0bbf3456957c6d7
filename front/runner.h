// Running a program of the suite on a simulated PC: the bench, the front ends and the environment
// contract (QIV_BENCH, QIV_KEYS, QIV_SCREEN_DUMP, QIV_TRACE).
#pragma once

#include "machine/machine.h"

namespace qiv::front {

using ProgramMain = int (*)(Machine& machine, int argc, char** argv);

// Exit statuses of runs that did not end in the program itself. No program of the suite uses
// these numbers for anything else.
inline constexpr int exit_bench_error = 120;   // the bench cannot be read
inline constexpr int exit_no_more_keys = 121;  // the program waits for a key that can never come
inline constexpr int exit_reset = 122;         // the program reset the machine
inline constexpr int exit_power_off = 123;     // the program switched the machine off (S5)
inline constexpr int exit_setup_error = 124;   // a front end could not be set up (key script, trace)
inline constexpr int exit_cpu_fault = 125;     // emulated x86 code (a device driver) faulted
inline constexpr int exit_woken = 126;         // the machine switched off (S5) and a wake-up event woke it
inline constexpr int exit_signal_base = 128;   // plus the signal that ended the run (SIGINT, SIGTERM, SIGHUP)

// Builds the PC the environment describes, runs `main` on it with the command line, and returns
// the process exit status.
int run_program(int argc, char** argv, ProgramMain main);

}  // namespace qiv::front
