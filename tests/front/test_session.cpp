/*
 * Runs DOS-style program bodies on the simulated machine in-process and checks their exit status,
 * captured output and last text screen. run_in_process takes a ProgramSetup holding a key script
 * and bench text. A program that waits or polls once the script is used up ends with
 * exit_no_more_keys instead of hanging. The Environment fixture drives a Session from the
 * QIV_BENCH, QIV_KEYS and QIV_SCREEN_DUMP variables, with standard input on /dev/null, and undoes
 * all of it after each test.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "front/harness.h"
#include "front/screen.h"
#include "front/session.h"
#include "tests/front/kit_demo.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace qiv::front {
namespace {

using test::kit_demo_main;

using qiv::test::read_file;

// With the script "x" the first read takes 'x' and the second finds nothing left, which is how the
// run reaches exit_no_more_keys after printing "waiting".
int wait_for_key(Machine& m, int, char**) {
    platform::Platform p(m);
    platform::dos_printf(p, "waiting\n");
    platform::bios_read_key(p);
    platform::bios_read_key(p);
    return 0;
}

// Never returns; the run ends only when the harness judges that the program keeps polling with no
// key left to come.
int poll_forever(Machine& m, int, char**) {
    platform::Platform p(m);
    for (;;) {
        if (platform::bios_key_waiting(p)) platform::bios_read_key(p);
        platform::delay_ms(p, 10);
    }
}

TEST(Harness, KeyScriptDrivesAKitMenuAndTheLastScreenComesBack) {
    ProgramSetup setup;
    setup.keys = "Down Down Enter";  // Exit
    ProgramRun run = run_in_process(kit_demo_main, setup);
    // Two Downs from the first item land on the third, so the demo exits with 3.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "chose 3\n");
    EXPECT_EQ(run.screen.ch(0, 0), ' ');  // reset_screen ran last
    EXPECT_EQ(run.screen.attr(0, 0), 0x07);
}

TEST(Harness, ScreenWhileTheProgramWaitsShowsFrameBarAndForm) {
    ProgramSetup setup;
    setup.keys = "s Enter \"ab\" Tab 7";  // Save, type over both fields, then no more keys
    ProgramRun run = run_in_process(kit_demo_main, setup);
    // The script runs out while the form still waits, so the screen returned is the form at that
    // moment.
    EXPECT_EQ(run.status, exit_no_more_keys);
    EXPECT_NE(run.err.find("no key can come"), std::string::npos) << run.err;
    const TextScreen& s = run.screen;
    EXPECT_EQ(s.ch(0, 1), 0xB1);  // the shaded background
    EXPECT_NE(s.line(6).find("┌"), std::string::npos);
    EXPECT_NE(s.line(6).find("Demo"), std::string::npos);
    EXPECT_NE(s.text().find("Name : abv     "), std::string::npos) << s.text();
    EXPECT_NE(s.text().find("Count: 70   "), std::string::npos);
    EXPECT_NE(s.text().find("Press F10 when ready"), std::string::npos);
    // The bar stays on "Save" under the form, in bar colours (7, 0).
    size_t col = s.line(8).find("Save");
    ASSERT_NE(col, std::string::npos);
    EXPECT_EQ(s.bytes(32, 8, 4), "Save");
    // Columns 31 and 33 beside the hot letter at 32 carry the bar attribute, while the letter has
    // its own.
    EXPECT_EQ(s.attr(31, 8), 0x70);
    EXPECT_EQ(s.attr(33, 8), 0x70);
    EXPECT_EQ(s.attr(32, 8), 0x0E);  // its hot letter in hotkey colours (0, 14)
    EXPECT_EQ(s.attr(33, 7), 0x30);  // "Open" in the default item colours
    EXPECT_EQ(s.line(24).substr(0, 17), "Press [ESC] Quit.");
    EXPECT_EQ(s.attr(0, 24), 0x79);
}

TEST(Harness, ProgramWaitingOnAnEmptyScriptEndsInsteadOfHanging) {
    ProgramSetup setup;
    setup.keys = "x";
    ProgramRun run = run_in_process(wait_for_key, setup);
    EXPECT_EQ(run.status, exit_no_more_keys);
    EXPECT_EQ(run.out, "waiting\n");
    EXPECT_NE(run.err.find("the program waits for a key and no key can come any more"), std::string::npos);

    ProgramRun polling = run_in_process(poll_forever, ProgramSetup{});
    EXPECT_EQ(polling.status, exit_no_more_keys);
    EXPECT_NE(polling.err.find("keeps polling"), std::string::npos) << polling.err;
}

TEST(Harness, BadBenchAndBadScriptAreReported) {
    ProgramSetup setup;
    setup.bench = "name = \"t\"\nnonsense = 1\n";
    ProgramRun run = run_in_process(kit_demo_main, setup);
    EXPECT_EQ(run.status, exit_bench_error);
    EXPECT_NE(run.err.find("nonsense"), std::string::npos);
    // The bench is made valid again so the run gets as far as reading the key script.
    setup.bench = "name = \"t\"\n";
    setup.keys = "Enter Bogus";
    run = run_in_process(kit_demo_main, setup);
    EXPECT_EQ(run.status, exit_setup_error);
    // The error names the script line and quotes the unknown key.
    EXPECT_NE(run.err.find("line 1: unknown key \"Bogus\""), std::string::npos) << run.err;
}

class Environment : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QIV_BENCH", (dir / "t.toml").c_str(), 1);
        // The bench file exists before any run reads QIV_BENCH.
        std::ofstream(dir / "t.toml") << "name = \"t\"\n";
        // Run as CI does, without a terminal, also when a person runs the tests in one.
        saved_stdin = ::dup(0);
        // fd 0 is copied first because dup2 onto it closes the original descriptor, and TearDown
        // needs the copy to put it back.
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
    }
    // Restores standard input and clears all three variables so later tests in the same process
    // see none of them.
    void TearDown() override {
        ::dup2(saved_stdin, 0);
        ::close(saved_stdin);
        ::unsetenv("QIV_BENCH");
        ::unsetenv("QIV_KEYS");
        ::unsetenv("QIV_SCREEN_DUMP");
    }
    int run_demo() {
        Session s;
        // A failure while reading the environment, such as a bad key script or an unwritable dump
        // prefix, returns its status before the program runs.
        if (int st = s.open_from_environment(); st != 0) return st;
        std::string out;
        s.capture_output(&out, nullptr);
        char name[] = "kit_demo";
        // argv ends in a null pointer, as C programs expect, with argc 1.
        char* argv[] = {name, nullptr};
        return s.run(1, argv, kit_demo_main);
    }
    qiv::test::TempDir tmp;
    // A reference into tmp; it must stay declared after tmp because members are initialised in
    // declaration order.
    const std::filesystem::path& dir = tmp.path();
    int saved_stdin = -1;
};

TEST_F(Environment, KeysFromAFileOrAsTextAndTheScreenDump) {
    std::ofstream(dir / "keys.txt") << "# pick Open, then leave\nEnter\nwait 1s\nEsc\n";
    ::setenv("QIV_KEYS", (dir / "keys.txt").c_str(), 1);
    std::string prefix = (dir / "screen").string();
    ::setenv("QIV_SCREEN_DUMP", prefix.c_str(), 1);
    // Enter picks the first item, Open, so the demo exits with 1; the '#' line is not taken as a
    // key.
    EXPECT_EQ(run_demo(), 1);
    // The last screen is the one reset_screen left: blank.
    EXPECT_EQ(read_file(prefix + ".txt"), std::string(25, ' ').replace(0, 25, "") +
                                          [] {
                                              std::string t;
                                              // Twenty-five lines of eighty spaces, each ended by
                                              // a newline, which is what text() gives for a blank
                                              // screen.
                                              for (int r = 0; r < 25; ++r) t += std::string(80, ' ') + "\n";
                                              return t;
                                          }());
    EXPECT_TRUE(std::filesystem::exists(prefix + ".png"));

    ::setenv("QIV_KEYS", "x", 1);  // not a file: the script itself
    EXPECT_EQ(run_demo(), exit_no_more_keys);
    std::string t = read_file(prefix + ".txt");
    EXPECT_NE(t.find("Demo"), std::string::npos);  // the dump is written also when the machine stopped
    EXPECT_NE(t.find("│ Open          │"), std::string::npos) << t;  // widened for the footer

    ::setenv("QIV_KEYS", "Enter wait", 1);
    testing::internal::CaptureStderr();
    // A bare "wait" is refused while the script is read, and stderr names the variable and the
    // line.
    EXPECT_EQ(run_demo(), exit_setup_error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("QIV_KEYS, line 1"), std::string::npos);

    ::setenv("QIV_KEYS", "Esc", 1);
    ::setenv("QIV_SCREEN_DUMP", (dir / "no" / "such" / "dir").c_str(), 1);
    testing::internal::CaptureStderr();
    // A dump prefix inside folders that do not exist is refused as a setup error with its own
    // message.
    EXPECT_EQ(run_demo(), exit_setup_error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot write the screen dump"), std::string::npos);
}

}  // namespace
}  // namespace qiv::front
