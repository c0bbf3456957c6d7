// The qiv command: its list and version, which names it runs, and a tree laid out as the package
// installs it (bin/qiv, lib/qiv/, share/qiv/), where a program finds the suite's benches by name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qiv_version.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Spawns the qiv command with given arguments and optional environment entries, each run in its
// own temporary folder, and checks its exit status and merged output. The helper qiv() waits for
// the child to exit and reads the output back from out.txt in that folder. The tests cover the
// program list and --version, running suite programs by bare name with status 2 for anything else,
// and a copy laid out under a temporary prefix finding a bench by name.
const fs::path bin_dir = QIV_BIN_DIR;

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome qiv(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& vars = {}) {
    TempDir t;
    Outcome r;
    // The output file is read only after wait_exit returns, so it holds everything the child
    // printed; the temporary folder goes away when this function returns.
    r.status = wait_exit(spawn_program(program.string(), args, t.path(), vars, ChildOutput{.merged = true}));
    std::ifstream in(t.path() / "out.txt");
    std::ostringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

TEST(QivCommand, ListsProgramsThatAreThereAndSaysItsVersion) {
    Outcome list = qiv(bin_dir / "qiv", {});
    EXPECT_EQ(list.status, 0);
    // Every program listed is one the build made, and the list has them all.
    size_t at = list.out.find("programs:\n");
    ASSERT_NE(at, std::string::npos) << list.out;
    // The offset 10 is the length of "programs:\n", so parsing starts on the first listed line.
    std::istringstream lines(list.out.substr(at + 10));
    int listed = 0;
    // Only the indented block right after the header counts: the first line not starting with two
    // spaces ends it. The name runs from column 2 to the next space, e.g. "  diag  ..." gives
    // "diag".
    for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0; ++listed) {
        std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_TRUE(fs::is_regular_file(bin_dir / name)) << name;
    }
    EXPECT_GT(listed, 0) << list.out;
    EXPECT_THAT(list.out, HasSubstr("\n  diag "));
    EXPECT_THAT(list.out, HasSubstr("\n  qivsim "));

    Outcome version = qiv(bin_dir / "qiv", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qiv ") + QIV_VERSION + "\n");
}

TEST(QivCommand, RunsTheSuitesProgramsByNameOnly) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"trelm", "--version"}, 0, "trelm (qiv) " QIV_VERSION "\n"},
        {{"qivsim", "--version"}, 0, "qivsim (qiv) " QIV_VERSION "\n"},
        {{"nope"}, 2, "\"nope\" is not a program of the suite"},
        {{"../bin/qiv"}, 2, "is not a program of the suite"},  // a name is never a path
        {{"help", "nope"}, 2, "is not a program of the suite"},
    };
    for (const Case& c : cases) {
        Outcome r = qiv(bin_dir / "qiv", c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_THAT(r.out, HasSubstr(c.says)) << c.args[0];
    }
}

TEST(QivCommand, InstalledProgramsFindTheSuitesBenchesByName) {
    TempDir t;
    fs::path prefix = t.path() / "usr";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib" / "qiv");
    fs::create_directories(prefix / "share" / "qiv" / "benches");
    // The launcher is a real copy and trelm a link into the build, so lib/qiv must be searched
    // relative to the copied bin/qiv.
    fs::copy_file(bin_dir / "qiv", prefix / "bin" / "qiv");
    fs::create_symlink(bin_dir / "trelm", prefix / "lib" / "qiv" / "trelm");
    fs::copy_file(fs::path(QIV_SOURCE_DIR) / "benches" / "cable-30m-b-open.toml",
                  prefix / "share" / "qiv" / "benches" / "open-b.toml");
    // QIV_BENCH names the bench by the copy's file name without ".toml", and XDG_STATE_HOME keeps
    // any state the run writes inside the temporary folder.
    Outcome r = qiv(prefix / "bin" / "qiv", {"trelm"},
                {"QIV_BENCH=open-b", "XDG_STATE_HOME=" + (t.path() / "state").string()});
    EXPECT_EQ(r.status, 1) << r.out;  // pair B is open: a fault found
    EXPECT_THAT(r.out, HasSubstr(" B = CD_OPEN"));
}

}  // namespace
}  // namespace qiv::test
