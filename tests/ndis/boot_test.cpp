// qivsim boot with the protocol manager: PROTMAN.DOS reads PROTOCOL.INI and reports its bad lines,
// then both instances of the sample driver find their sections and register, in CONFIG.SYS order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

TEST(BootWithProtman, TheProtocolManagerAndTwoSampleInstancesPrintInOrder) {
    test::TempDir dir;
    std::filesystem::path dos = dir.path() / "dos";
    std::filesystem::create_directories(dos / "NET");
    std::filesystem::copy_file(QIV_SAMPLE_DRIVER, dos / "SAMPLE.SYS");
    // Binary mode keeps the CRLF line endings exactly as written.
    std::ofstream(dos / "CONFIG.SYS", std::ios::binary)
        << "DEVICE=PROTMAN.DOS /I:C:\\NET\r\nDEVICE=SAMPLE.SYS\r\nDEVICE=SAMPLE.SYS\r\n";
    std::ofstream(dos / "NET" / "PROTOCOL.INI", std::ios::binary)
        << "[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n"
           "[SAMPLE_NIF]\r\nDRIVERNAME = SAMPLE$\r\nSPEED = 100 MBIT\r\n"
           "[SAMPLE1_NIF]\r\nDRIVERNAME = sample1$\r\n";
    // Standard error goes to a file so it can be shown if the exit status is wrong, and standard
    // input comes from /dev/null so the simulator never waits on the terminal.
    std::string cmd = "cd '" + dir.path().string() + "' && '" + QIV_QIVSIM + "' boot dos --devices 2>'" +
                      (dir.path() / "stderr.txt").string() + "' </dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns the wait status that the WIFEXITED and WEXITSTATUS checks take apart.
    int st = pclose(p);
    std::stringstream err;
    err << std::ifstream(dir.path() / "stderr.txt").rdbuf();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << err.str();

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<std::string> want_in_order = {
        "PROTOCOL.INI line 5: a number with the character ' ' in it",
        "SAMPLE$: loaded",
        "SAMPLE$: registered as NDIS module SAMPLE_NIF",
        "SAMPLE1$: loaded",
        "SAMPLE1$: registered as NDIS module SAMPLE1_NIF",
        "PROTMAN$",
        "SAMPLE$",
        "SAMPLE1$",
    };
    // Ordered prefix search: `at` only moves forward, so each wanted line must start a line at or
    // after the one that matched the previous want. Any line in between is ignored.
    size_t at = 0;
    for (const std::string& want : want_in_order) {
        while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
        // Once `at` reaches the end, this want and every later one fail, and the whole output is
        // printed.
        EXPECT_LT(at, lines.size()) << "no line starting \"" << want << "\" in order in:\n" << out;
    }
}

}  // namespace
}  // namespace qiv
