#include "front/harness.h"

#include <unistd.h>

#include <atomic>

#include "front/session.h"
#include "sim/bench.h"
#include "sim/pc.h"

namespace qiv::front {

namespace {

std::filesystem::path fresh_dir() {
    static std::atomic<unsigned> counter{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("qiv-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

ProgramRun run_in_process(ProgramMain main, const ProgramSetup& setup) {
    ProgramRun run;
    run.dos_dir = setup.dos_dir.empty() ? fresh_dir() : setup.dos_dir;
    std::filesystem::path state = setup.state_dir.empty() ? run.dos_dir / "bench.state" : setup.state_dir;

    sim::BenchError error;
    auto bench = sim::load_bench_text(setup.bench, "<bench>", state, error);
    if (!bench) {
        run.status = exit_bench_error;
        run.err = "qiv: bench error: " + error.text() + "\n";
        return run;
    }
    Session session;
    session.capture_output(&run.out, &run.err);
    sim::PcSetup pc_setup;
    pc_setup.wires = setup.wires;
    session.open(*bench, std::move(pc_setup));
    std::string why;
    if (!setup.keys.empty() && !session.set_key_script(setup.keys, why)) {
        run.status = exit_setup_error;
        run.err += "qiv: key script, " + why + "\n";
        return run;
    }
    if (!setup.dump_prefix.empty()) session.set_screen_dump(setup.dump_prefix);
    session.pc().set_dos_dir(run.dos_dir);
    if (!setup.stdin_text.empty()) session.pc().set_stdin_text(setup.stdin_text);
    if (setup.prepare) setup.prepare(session.pc());

    std::vector<std::string> args;
    args.push_back(setup.program);
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run.status = session.run(int(args.size()), argv.data(), main);
    run.screen = session.last_screen();
    run.graphics = session.last_graphics();
    return run;
}

}  // namespace qiv::front
