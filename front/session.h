// One run of a program on a simulated PC with its front ends, set up from the environment.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "front/runner.h"
#include "sim/pc.h"

namespace qiv::front {

class Session {
public:
    Session();
    ~Session();

    // Reads QIV_BENCH (or takes the built-in bench) and the other variables, and builds the PC.
    // Returns 0, or the exit status to end with after a message on standard error.
    int open_from_environment();
    // The same with a bench given directly (tests).
    void open(const sim::Bench& bench);

    sim::Pc& pc() { return *pc_; }

    // Runs the program; turns a machine that stopped under it into its exit status.
    int run(int argc, char** argv, ProgramMain main);

private:
    std::optional<sim::Bench> bench_;
    std::unique_ptr<sim::Pc> pc_;
    std::FILE* trace_ = nullptr;
};

// Reads the bench a variable names (or the built-in one when it is unset or empty).
std::optional<sim::Bench> bench_from_environment(sim::BenchError& error);

}  // namespace qiv::front
