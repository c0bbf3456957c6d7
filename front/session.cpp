#include "front/session.h"

#include <cstdlib>

namespace qiv::front {

std::optional<sim::Bench> bench_from_environment(sim::BenchError& error) {
    const char* path = std::getenv("QIV_BENCH");
    if (!path || !*path) return sim::default_bench();
    return sim::load_bench_file(path, error);
}

Session::Session() = default;

Session::~Session() {
    pc_.reset();
    if (trace_) std::fclose(trace_);
}

void Session::open(const sim::Bench& bench) {
    bench_ = bench;
    pc_ = std::make_unique<sim::Pc>(*bench_);
}

int Session::open_from_environment() {
    sim::BenchError error;
    auto bench = bench_from_environment(error);
    if (!bench) {
        std::fprintf(stderr, "qiv: bench error: %s\n", error.text().c_str());
        return exit_bench_error;
    }
    open(*bench);
    if (const char* t = std::getenv("QIV_TRACE"); t && *t) {
        trace_ = std::fopen(t, "w");
        if (!trace_) {
            std::fprintf(stderr, "qiv: cannot write the trace file %s\n", t);
            return exit_setup_error;
        }
        pc_->set_trace_file(trace_);
    }
    return 0;
}

int Session::run(int argc, char** argv, ProgramMain main) {
    try {
        return main(*pc_, argc, argv);
    } catch (const sim::MachineStopped& stop) {
        switch (stop.reason) {
            case sim::StopReason::no_more_keys:
                std::fprintf(stderr, "qiv: %s; the run ends here\n", stop.detail.c_str());
                return exit_no_more_keys;
            case sim::StopReason::reset:
                std::fprintf(stderr, "qiv: the machine was reset\n");
                return exit_reset;
            case sim::StopReason::power_off:
                std::fprintf(stderr, "qiv: the machine was switched off (S5)\n");
                return exit_power_off;
        }
    }
    return exit_setup_error;
}

}  // namespace qiv::front
