// How a diag process ends when the run does not end in the program: a signal, a file that fills
// the disk, a wire it cannot use. What it leaves behind is whole and its status says what happened.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "tests/diag/diag_support.h"
#include "tests/support/capture_reader.h"
#include "tests/support/spawn.h"

namespace qiv::diag::test {
namespace {

using Clock = std::chrono::steady_clock;

// The external loopback through the default bench's plug, without end, at real speed.
const std::string endless_loopback = keys::tests + "Down Down Enter Enter \"0\" Enter";

std::uintmax_t size_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

TEST(DiagRunEnd, ASignalEndsTheRunWith128PlusItAndLeavesEveryFileWhole) {
    struct Case {
        int sig;
        const char* name;
        int status;  // -1: killed, no status of its own
    } cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}, {SIGKILL, "SIGKILL", -1}};
    qiv::test::TempDir tmp;
    struct Run {
        Case c;
        std::filesystem::path dir;
        pid_t pid = -1;
        std::uintmax_t seen = 0;  // the capture's size when the signal went
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        Run r{c, tmp.path() / c.name};
        std::filesystem::create_directories(r.dir);
        std::ofstream(r.dir / "bench.toml") << tree_bench("default");
        r.pid = qiv::test::spawn_program(QIV_DIAG_BIN, {"/e"}, r.dir,
                                         {"QIV_KEYS=" + endless_loopback, "QIV_PACE=real",
                                          "QIV_CAPTURE=" + (r.dir / "frames.pcap").string(),
                                          "QIV_TRACE=" + (r.dir / "trace.txt").string(),
                                          "QIV_SCREEN_DUMP=" + (r.dir / "screen").string(),
                                          "QIV_BENCH=" + (r.dir / "bench.toml").string()});
        ASSERT_GT(r.pid, 0);
        runs.push_back(r);
    }
    // Each signal comes in the middle of the run, once the capture shows frames going by: it is
    // written as the run goes.
    for (Run& r : runs) {
        auto until = Clock::now() + std::chrono::seconds(30);
        while (size_of(r.dir / "frames.pcap") < 2000 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.seen = size_of(r.dir / "frames.pcap");
        ::kill(r.pid, r.c.sig);
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.c.name);
        EXPECT_EQ(qiv::test::wait_exit(r.pid), r.c.status) << read_file(r.dir / "err.txt");
        EXPECT_GE(r.seen, 2000u);
        // Every record whole, also after kill -9, and nothing the run had shown is lost.
        auto frames = qiv::test::read_capture(r.dir / "frames.pcap");
        EXPECT_GE(24 + frames.size() * (16 + 1514), r.seen);
        if (r.c.sig == SIGKILL) continue;
        std::string err = read_file(r.dir / "err.txt");
        EXPECT_NE(err.find(std::string("qiv: the run was stopped by ") + r.c.name), std::string::npos)
            << err;
        std::string trace = read_file(r.dir / "trace.txt");
        EXPECT_TRUE(trace.ends_with(" event machine stopped: signal\n")) << trace.substr(trace.size() - std::min<size_t>(trace.size(), 200));
        EXPECT_NE(read_file(r.dir / "screen.txt").find("External Loopback"), std::string::npos);
    }
}

TEST(DiagRunEnd, ACaptureThatFillsTheDiskIsCutAtAWholeFrameAndTheStatusSaysSo) {
    qiv::test::TempDir tmp;
    std::ofstream(tmp.path() / "bench.toml") << tree_bench("default");
    // A file system that holds 1500 bytes per file: the limit the child inherits, with the signal
    // such a limit sends ignored, so that a write meets a full disk as on a small file system.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1500;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    pid_t pid = qiv::test::spawn_program(QIV_DIAG_BIN, {"/e"}, tmp.path(),
                                         {"QIV_KEYS=" + keys::tests + "Down Down Enter Enter \"20\" Enter",
                                          "QIV_CAPTURE=" + (tmp.path() / "frames.pcap").string(),
                                          "QIV_BENCH=" + (tmp.path() / "bench.toml").string()});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(qiv::test::wait_exit(pid), front::exit_setup_error);
    std::string err = read_file(tmp.path() / "err.txt");
    auto frames = qiv::test::read_capture(tmp.path() / "frames.pcap");
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(size_of(tmp.path() / "frames.pcap"), 1500u);
    std::string said = "qiv: the capture " + (tmp.path() / "frames.pcap").string() + " is not complete: File too large; it holds the first " +
                       std::to_string(frames.size()) + " frames, the last ";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    // The run itself went on to its end: the loopback ran its twenty frames.
    EXPECT_NE(read_file(tmp.path() / "loop.log").find("External loopack"), std::string::npos);
}

TEST(DiagRunEnd, AWireThatCannotBeUsedStopsTheRunBeforeItStarts) {
    struct Case {
        const char* what;
        std::string runtime;  // XDG_RUNTIME_DIR, under the test's folder
        std::string pace;
        const char* said;
    } cases[] = {
        {"fast pace on a wire between processes", "run", "fast",
         "qiv: QIV_PACE=fast cannot be used on a wire between processes"},
        {"a runtime folder open to others", "open", "", "/qiv-wires is not a private folder of this user"},
        {"a path too long for a socket", "run/" + std::string(90, 'x'), "", "is too long for a socket"},
    };
    qiv::test::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "open" / "qiv-wires");
    std::filesystem::permissions(tmp.path() / "open" / "qiv-wires", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::path runtime = tmp.path() / c.runtime;
        std::filesystem::create_directories(runtime);
        std::vector<std::string> vars{"QIV_BENCH=" + qiv::test::source_dir().string() + "/benches/wire-station-a.toml",
                                      "QIV_KEYS=Right Enter", "XDG_RUNTIME_DIR=" + runtime.string()};
        if (!c.pace.empty()) vars.push_back("QIV_PACE=" + c.pace);
        pid_t pid = qiv::test::spawn_program(QIV_DIAG_BIN, tmp.path(), vars);
        EXPECT_EQ(qiv::test::wait_exit(pid), front::exit_setup_error);
        std::string err = read_file(tmp.path() / "err.txt");
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(read_file(tmp.path() / "out.txt"), "") << "the program did not start";
    }
}

}  // namespace
}  // namespace qiv::diag::test
