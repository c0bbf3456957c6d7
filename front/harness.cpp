/*
 * Runs a program's main function inside this process on a simulated PC built from bench text. The
 * run first settles its DOS folder, making a fresh one owned through a shared pointer whose
 * deleter removes the tree, then loads the bench and opens a Session whose output is captured into
 * the result. Key script, screen dump, record, DOS folder, standard input and the prepare hook are
 * applied in that order before argv is built and the program runs. A bad bench or key script
 * returns early with its exit status and message, leaving the screens empty.
 */
#include "front/harness.h"

#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "front/session.h"
#include "sim/bench.h"
#include "sim/pc.h"

namespace qiv::front {

namespace {

// A folder of the run's own (unique also among processes started at once), removed with the last
// copy of the run that refers to it.
std::shared_ptr<const std::filesystem::path> fresh_dir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template lives in a writable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qiv-run-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::filesystem::filesystem_error("mkdtemp", tmpl, std::error_code(errno, std::generic_category()));
    // The deleter removes the whole tree and ignores failures through the error code, so dropping
    // the last copy never throws.
    return std::shared_ptr<const std::filesystem::path>(new std::filesystem::path(tmpl),
                                                        [](const std::filesystem::path* p) {
                                                            std::error_code ec;
                                                            std::filesystem::remove_all(*p, ec);
                                                            delete p;
                                                        });
}

}  // namespace

ProgramRun run_in_process(ProgramMain main, const ProgramSetup& setup) {
    ProgramRun run;
    if (setup.dos_dir.empty()) {
        run.owned_dir = fresh_dir();
        run.dos_dir = *run.owned_dir;
    } else {
        run.dos_dir = setup.dos_dir;
    }
    // By default the bench state sits inside the DOS folder, so a fresh folder takes it along when
    // removed.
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
    if (!setup.record.empty()) session.set_record(setup.record, setup.station);
    session.pc().set_dos_dir(run.dos_dir);
    if (!setup.stdin_text.empty()) session.pc().set_stdin_text(setup.stdin_text);
    // The hook runs after every other setting, so it sees the PC exactly as the program will.
    if (setup.prepare) setup.prepare(session.pc());

    std::vector<std::string> args;
    args.push_back(setup.program);
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, which therefore must outlive session.run; argc counts
    // the strings but not the closing null.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    run.status = session.run(int(args.size()), argv.data(), main);
    run.screen = session.last_screen();
    run.graphics = session.last_graphics();
    return run;
}

}  // namespace qiv::front
