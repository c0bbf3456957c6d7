// qivsim boot: DOS boots from a directory's CONFIG.SYS; the drivers print, the trace shows the
// requests and interrupts, faults end the run with their status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

using ::testing::HasSubstr;

// status stays -1 when popen fails or when the child did not exit normally; out holds what the
// child wrote to stdout, and err holds the contents of its stderr file.
struct Result {
    int status = -1;
    std::string out, err;
};

// Reads the whole file in binary mode, so CR LF pairs that the emulated drivers print reach the
// assertions byte for byte.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs qivsim through the shell from inside dir, with env put in front as variable assignments
// (for example "QIV_TRACE=trace.txt"). Standard input comes from /dev/null so the run cannot wait
// on the terminal. Standard error goes to a file in dir, and standard output comes back through
// the pipe.
Result qivsim(const test::TempDir& dir, const std::string& args, const std::string& env = {}) {
    std::string cmd = "cd '" + dir.path().string() + "' && " + env + " '" + QIV_QIVSIM + "' " + args + " 2>'" +
                      (dir.path() / "stderr.txt").string() + "' </dev/null";
    Result r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the shell and returns its wait status, which WIFEXITED and WEXITSTATUS
    // decode below.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The stderr file is read only after pclose, when the child can no longer be writing to it.
    r.err = slurp(dir.path() / "stderr.txt");
    return r;
}

// dos is initialised from dir.path(), so dir must stay declared before it. The constructor writes
// CONFIG.SYS verbatim, so each test chooses its own line endings.
struct BootDir {
    test::TempDir dir;
    std::filesystem::path dos = dir.path() / "dos";
    explicit BootDir(const std::string& config) {
        std::filesystem::create_directory(dos);
        std::filesystem::copy_file(QIV_SAMPLE_DRIVER, dos / "SAMPLE.SYS");
        std::ofstream(dos / "CONFIG.SYS", std::ios::binary) << config;
    }
};

TEST(BootCommand, TwoInstancesPrintInOrderAndOnlyTheGoodOnesStayResident) {
    // The middle DEVICE line asks the sample to fail its INIT; the other two must load.
    BootDir b("DEVICE=SAMPLE.SYS\r\nDEVICE=SAMPLE.SYS /FAIL\r\nDEVICE=SAMPLE.SYS\r\n");
    Result r = qivsim(b.dir, "boot dos --devices", "QIV_TRACE=trace.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("SAMPLE$: loaded"));
    // Each instance finishes INIT, including its interrupt, before the next DEVICE line is loaded.
    EXPECT_LT(r.out.find("SAMPLE$: interrupt taken"), r.out.find("SAMPLE1$: loaded"));
    EXPECT_LT(r.out.find("SAMPLE1$: failing INIT as asked"), r.out.find("SAMPLE1$: INIT failed"));
    // The failed instance left its name free: the third load is SAMPLE1$ again.
    EXPECT_THAT(r.out, HasSubstr("SAMPLE1$: interrupt taken"));
    // The device listing starts at the first line beginning with "SAMPLE$" padded by two spaces.
    size_t listing = r.out.find("\nSAMPLE$  ");
    ASSERT_NE(listing, std::string::npos) << r.out;
    // The regex allows exactly two entries, so the failed instance must not be listed. The names
    // are padded to one width: two spaces after SAMPLE$, one after SAMPLE1$.
    EXPECT_THAT(r.out.substr(listing), ::testing::MatchesRegex("\nSAMPLE\\$  [0-9A-F:]+ SAMPLE.SYS\nSAMPLE1\\$ [0-9A-F:]+ SAMPLE.SYS\n"));
    // The trace: the requests and the controller's interrupt on the emulated CPU.
    std::string trace = slurp(b.dir.path() / "trace.txt");
    EXPECT_THAT(trace, HasSubstr("event device SAMPLE.SYS request 0 status 0100"));  // INIT
    EXPECT_THAT(trace, HasSubstr("event device SAMPLE.SYS INIT failed: nothing resident"));
    EXPECT_THAT(trace, HasSubstr("event device SAMPLE$ request 13 status 0100"));  // the name probe's OPEN
    EXPECT_THAT(trace, HasSubstr("event cpu interrupt vector 115"));               // IRQ 11
}

TEST(BootCommand, AFaultEndsTheRunWithItsMessageAndStatus) {
    BootDir b("DEVICE=FAULT.SYS\n");
    // A 32-byte zero-filled image; sizeof header - 1 leaves out the string literal's terminating
    // zero.
    std::string drv(32, '\0');
    const char header[] = "\xFF\xFF\xFF\xFF\x00\x80\x12\x00\x13\x00" "FAULT   " "\xCB\x0F\xFF";
    std::memcpy(drv.data(), header, sizeof header - 1);
    std::ofstream(b.dos / "FAULT.SYS", std::ios::binary) << drv;
    Result r = qivsim(b.dir, "boot dos");
    // A CPU fault ends the run with exit status 125, as distinct from the status 1 of a refused
    // directory.
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, HasSubstr("qivsim boot: emulated CPU: invalid opcode at "));
    // The same driver in place of QIVA.DOS on the stations of ndis-echo.
    r = qivsim(b.dir, "ndis-echo --frames 1 --driver dos/FAULT.SYS");
    EXPECT_EQ(r.status, 125);
    // The message must give the fault's place as a four-hex-digit segment and offset 0013,
    // followed by a single newline.
    EXPECT_THAT(r.err, ::testing::MatchesRegex("qivsim ndis-echo: emulated CPU: invalid opcode at [0-9A-F]{4}:0013\n"));
}

TEST(BootCommand, ADirectoryWithoutConfigSysIsRefused) {
    test::TempDir dir;
    // An empty temporary directory has no CONFIG.SYS, so boot must refuse it before anything runs.
    Result r = qivsim(dir, "boot .");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("has no CONFIG.SYS"));
}

}  // namespace
}  // namespace qiv
