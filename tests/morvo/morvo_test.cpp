// morvo end to end on benches: command line and exit codes, the panels as pictures of the screen,
// the test list per option and PHY, the limit, the loop count, ESC, an unplugged port, and
// "morvo.log" and "failid" as the program leaves them.
#include <algorithm>
#include <cstring>
#include <optional>

#include "front/screen.h"
#include "tests/morvo/morvo_support.h"
#include "tests/support/records.h"
#include "tests/support/trace_log.h"

namespace qiv::morvo::test {
namespace {

const std::string usage = "Usage : morvo <loopcount> <limit> \n\n";
const std::string rule = "-------------------------------------------------  \n";

// Runs morvo without "/r", keeps the screen as it stands at the final wait (the screen after the
// run is the one reset_screen left) and ends the wait with ESC: a key typed earlier would be taken
// by a running test.
struct EndRun {
    MorvoRun run;
    front::TextScreen screen;
    bool reached_end = false;
    std::string text(int col, int row, int len) const { return screen.bytes(col, row, len); }
    uint8_t attr(int col, int row) const { return screen.attr(col, row); }
};

EndRun run_to_end(std::vector<std::string> args, Options o = {}) {
    auto end = std::make_shared<EndRun>();
    o.prepare = [end](sim::Pc& pc) {
        pc.set_host_hook([end, &pc] {
            if (end->reached_end) return;
            front::TextScreen s = front::capture_screen(pc);
            if (s.bytes(0, 24, 15) == "Test Complete!!") {
                end->screen = s;
                end->reached_end = true;
                pc.push_key(0x011B);
            }
        });
    };
    end->run = run_morvo(std::move(args), o);
    return *end;
}

// ---------------------------------------------------------------- command line

// Numbers too large for their types are held at the bounds: a count never wraps to 0 (no frame
// sent, the board passed untested) nor a limit to -1 (nothing can fail) or 0 (everything fails).
TEST(MorvoCommandLine, NumbersAreReadAsALongIsAndHeldAtItsBounds) {
    struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"100", 100},
        {"  +42x", 42},
        {"\t-1", -1},
        {"12 34", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967295", INT32_MAX},
        {"4294967296", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-4294967297", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(engine::read_long(c.text), c.value) << '"' << c.text << '"';
}

TEST(MorvoCommandLine, LoopCountIsUnsignedAndTheLimitKeeps16Bits) {
    struct {
        std::vector<std::string> args;
        uint32_t loops;
        int16_t limit;
        bool no_wait, h;
        uint16_t role;
    } cases[] = {
        {{"100", "5"}, 100, 5, false, false, 0},
        {{"-1", "-1"}, 0xFFFFFFFFu, -1, false, false, 0},
        {{"4294967296", "65536"}, 0x7FFFFFFFu, 32767, false, false, 0},
        {{"7", "65535"}, 7, 32767, false, false, 0},
        {{"7", "32768"}, 7, 32767, false, false, 0},
        {{"7", "-32769"}, 7, -32768, false, false, 0},
        {{"1", "1", "/r", "/h", "/snd"}, 1, 1, true, true, role_sender},
        {{"1", "1", "/snd", "/rsp"}, 1, 1, false, false, role_sender},  // the second role is ignored
        {{"1", "1", "/rsp", "/snd"}, 1, 1, false, false, role_responder},
        {{"1", "1", "/R", "/H", "/SND", "/Rsp"}, 1, 1, false, false, 0},  // compared case-sensitively
        {{"1", "1", "r", "snd", "-r", "/r2", "/"}, 1, 1, false, false, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all = {"morvo"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        qiv::test::PcFixture f;
        Morvo m(*f.pc);
        ASSERT_EQ(parse_command_line(m, int(argv.size()), argv.data()), 0);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(m.opt.loop_count, c.loops);
        EXPECT_EQ(m.opt.limit, c.limit);
        EXPECT_EQ(m.opt.no_wait, c.no_wait);
        EXPECT_EQ(m.opt.h, c.h);
        EXPECT_EQ(m.opt.role, c.role);
    }
}

TEST(MorvoCommandLine, TheLimitIsComparedAsIts32BitPattern) {
    EXPECT_EQ(limit_value(-1), 0xFFFFFFFFu);
    EXPECT_EQ(limit_value(-32768), 0xFFFF8000u);
    EXPECT_EQ(limit_value(32767), 32767u);
    EXPECT_EQ(limit_value(0), 0u);
}

// ---------------------------------------------------------------- start-up and exit codes

TEST(MorvoStart, EndsWithTheCodeOfEachWayItCannotTest) {
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string bench;
        std::string bench_text;
        int status;
        std::string out;
        std::function<void(const std::filesystem::path&)> before;
    } cases[] = {
        {"no arguments", {}, "default", "", exit_usage, usage, nullptr},
        {"one argument", {"100"}, "default", "", exit_usage, usage, nullptr},
        {"no controller", {"100", "1", "/r"}, "", "name = \"t\"\n", exit_no_controller,
         "Please wait ....\n Error 2 : QivA/QivB LAN adapter not found", nullptr},
        {"PHY silent", {"100", "1", "/r"}, "fault-phy-silent", "", 3, "", nullptr},
        {"morvo.log cannot be created", {"100", "1", "/r"}, "default", "", 99, "Can't open morvo.log\n",
         [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "morvo.log"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MorvoRun r = run_morvo(c.args, {.bench = c.bench, .bench_text = c.bench_text, .before = c.before});
        EXPECT_EQ(r.status(), c.status);
        if (c.status == 3) {
            EXPECT_TRUE(r.run.out.ends_with("Initial Fail!\n")) << r.run.out;
        } else {
            EXPECT_EQ(r.run.out, c.out);
        }
        EXPECT_FALSE(r.has("failid"));
    }
}

TEST(MorvoStart, EmptiesTheLogSetEvenForTheUsageLine) {
    MorvoRun r = run_morvo({"100"}, {.before = [](const std::filesystem::path& d) {
                                         for (const char* n : {"regs.log", "loop.log", "morvo.log", "pelto.log", "failid"})
                                             std::ofstream(d / n) << "old line\n";
                                     }});
    ASSERT_EQ(r.status(), exit_usage);
    for (const char* n : {"regs.log", "loop.log", "morvo.log", "pelto.log"}) EXPECT_EQ(r.file(n), "") << n;
    EXPECT_EQ(r.file("failid"), "old line\n");
}

// ---------------------------------------------------------------- a whole run

TEST(MorvoRun, DefaultBenchPassesAllFourTests) {
    MorvoRun r = run_morvo({"100", "1", "/r"});
    EXPECT_EQ(r.status(), exit_passed);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 0\n");
    EXPECT_GOLDEN(r.file("morvo.log"), "morvo/golden/pass-default.log");
    EXPECT_FALSE(r.has("failid"));
    EXPECT_FALSE(r.has("qivlock1"));  // taken only for a failed adapter
    EXPECT_EQ(r.file("loop.log"), "");  // morvo never logs single frames
}

TEST(MorvoRun, AFailingAdapterIsRecordedAndTheNextOneStillTested) {
    MorvoRun r = run_morvo({"100", "1", "/r"}, {.bench = "morvo-failing"});
    EXPECT_EQ(r.status(), exit_failed);
    EXPECT_TRUE(r.run.out.ends_with("Return 7\n")) << r.run.out;
    EXPECT_EQ(r.file("failid"), "00 11 22 AA BB 0A \n");
    EXPECT_TRUE(r.has("qivlock1"));  // the lock stays on disk
    EXPECT_GOLDEN(r.file("morvo.log"), "morvo/golden/failing.log");

    // A second run starts a new log but adds to the fail list.
    Options again{.bench = "morvo-failing"};
    again.dir = r.dir;
    MorvoRun second = run_morvo({"100", "1", "/r"}, again);
    EXPECT_EQ(second.status(), exit_failed);
    EXPECT_EQ(second.file("failid"), "00 11 22 AA BB 0A \n00 11 22 AA BB 0A \n");
    EXPECT_EQ(second.file("morvo.log"), r.file("morvo.log"));
}

TEST(MorvoRun, TheFinalWaitEndsOnlyWithEsc) {
    MorvoRun esc = run_morvo({"100", "1"}, {.keys = "wait 1min x Enter Esc"});
    EXPECT_EQ(esc.status(), exit_passed);
    EXPECT_EQ(esc.run.out, "Please wait ....\nReturn 0\n");
    // Without a key the station stays on its verdicts: the harness ends the run as waiting.
    MorvoRun waiting = run_morvo({"100", "1", "/R"});
    EXPECT_EQ(waiting.status(), front::exit_no_more_keys);
    EXPECT_EQ(waiting.text(0, 24, 37), "Test Complete!! Press [ESC] to Quit. ");
    EXPECT_EQ(waiting.attr(0, 24), colours(7, 1));
}

// A station without keys whose run goes on longer than the idle limit: a program that checks for
// ESC between frames is working, so the run ends with its own verdict, however long it takes.
TEST(MorvoRun, ALongRunWithoutKeysEndsWithItsVerdict) {
    std::string always_losing = tree_bench("fault-frame-loss");
    always_losing.replace(always_losing.find("lose_every = 7"), 14, "lose_every = 1");
    struct {
        const char* what;
        std::string bench;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"passing, about ten seconds", tree_bench("default"), {"400", "1", "/r"}, exit_passed},
        {"losing every frame, a second each", always_losing, {"20", "10", "/r"}, exit_failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MorvoRun r = run_morvo(c.args, {.bench_text = c.bench, .prepare = [](sim::Pc& pc) {
                                            pc.set_idle_key_limit(sim::sec);
                                        }});
        EXPECT_EQ(r.status(), c.status) << r.run.err;
        EXPECT_TRUE(r.run.out.ends_with("Return " + std::to_string(c.status) + "\n")) << r.run.out;
    }
    // Without "/r" the station then waits for ESC, doing nothing else: that wait ends the run.
    MorvoRun waiting = run_morvo({"400", "1"}, {.prepare = [](sim::Pc& pc) { pc.set_idle_key_limit(sim::sec); }});
    EXPECT_EQ(waiting.status(), front::exit_no_more_keys);
    EXPECT_EQ(count_of(waiting.file("morvo.log"), "\n PASS\n"), 4u);
}

// ---------------------------------------------------------------- screens

TEST(MorvoScreens, PanelsStandAtTheirPlacesForOneToFourAdapters) {
    struct {
        const char* bench;
        const char* picture;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"default", "one-adapter.screen", {"100", "1"}, exit_passed},
        {"two-adapters", "two-adapters.screen", {"100", "1"}, exit_passed},
        {"morvo-failing", "three-adapters-one-failing.screen", {"100", "1"}, exit_failed},
        {"four-adapters", "four-adapters.screen", {"100", "1"}, exit_passed},
        {"morvo-mono", "monochrome.screen", {"100", "1"}, exit_passed},
        {"morvo-unplugged-pair", "unplugged-pair.screen", {"100", "1"}, exit_failed},
        {"fault-corruption", "data-errors.screen", {"100", "-1"}, exit_passed},
        {"fault-tx-stuck", "tx-errors.screen", {"20", "-1", "/snd"}, exit_passed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench);
        EndRun r = run_to_end(c.args, {.bench = c.bench});
        ASSERT_TRUE(r.reached_end);
        EXPECT_EQ(r.run.status(), c.status);
        EXPECT_GOLDEN(picture(r.screen), std::string("morvo/golden/") + c.picture);
    }
}

TEST(MorvoScreens, OneAdapterShowsItsInformationAndPhyPanel) {
    EndRun r = run_to_end({"100", "1"});
    ASSERT_TRUE(r.reached_end);
    EXPECT_NE(r.screen.line(4).find("─ Card 1 ─"), std::string::npos);
    EXPECT_EQ(r.text(1, 7, 38), "Node ID:  00 11 22 33 44 55           ");
    EXPECT_EQ(r.text(1, 8, 38), "I/O Base: e800      IRQ    : 000b     ");
    EXPECT_EQ(r.text(1, 9, 38), "Tests      Pkts   Loss  RxErr  TxErr  ");
    EXPECT_EQ(r.attr(1, 9), colours(7, 0));
    EXPECT_EQ(r.attr(1, 7), colours(7, 9));
    EXPECT_EQ(r.text(41, 7, 37), "PHY Information                      ");
    EXPECT_EQ(r.text(41, 8, 12), "PHY Addr: 1 ");
    EXPECT_EQ(r.text(41, 9, 15), "ID0     : 1c   ");
    EXPECT_EQ(r.text(41, 10, 15), "ID1     : c912 ");
    const char* labels[] = {"Internal : Pass ", "10 Full  : Pass ", "100 Full : Pass ", "1000 Full: Pass "};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.text(1, 10 + i, 16), labels[i]);
        EXPECT_EQ(r.attr(12, 10 + i), colours(7, 1));  // "Pass "
        EXPECT_EQ(r.attr(1, 10 + i), colours(7, 9));   // the label
    }
    EXPECT_EQ(r.text(9, 1, 60).substr(0, 2), "\xBA\xB0");
    EXPECT_NE(r.screen.line(1).find("Qiv PCI Giga Ethernet Diagnostic Utility   Ver 2.32"), std::string::npos);
}

TEST(MorvoScreens, ARunningTestShowsItsLoopCountWhereWaitWas) {
    // The screen at the first look at the keyboard: the internal test has sent its first frame.
    auto first = std::make_shared<std::optional<front::TextScreen>>();
    MorvoRun r = run_morvo({"100", "1", "/r"}, {.prepare = [first](sim::Pc& pc) {
                                                   pc.set_host_hook([first, &pc] {
                                                       if (!*first) *first = front::capture_screen(pc);
                                                   });
                                               }});
    ASSERT_TRUE(first->has_value());
    const front::TextScreen& s = **first;
    EXPECT_EQ(s.bytes(1, 10, 38), "Internal : 1                          ");
    EXPECT_EQ(s.attr(12, 10), colours(7, 9));  // the count
    for (int col = 13; col <= 16; ++col) EXPECT_EQ(s.attr(col, 10), colours(7, 1)) << col;
    for (int col = 17; col <= 19; ++col) EXPECT_EQ(s.attr(col, 10), colours(7, 9)) << col;
    EXPECT_EQ(s.bytes(1, 11, 10), "          ");  // the next test has not begun
    EXPECT_EQ(s.bytes(0, 24, 24), "Please wait ....        ");
}

// ---------------------------------------------------------------- the test list

// The tests a run logged, by their headings.
std::vector<std::string> logged_tests(const std::string& log) {
    std::vector<std::string> out;
    for (const char* h : {"Internal : \n", "10M Full : \n", "100M Full : \n", "1000M Full : \n"})
        if (log.find(rule + h) != std::string::npos) out.push_back(h);
    return out;
}

TEST(MorvoTestList, RolesAndPhyChooseTheTests) {
    struct {
        std::vector<std::string> options;
        size_t gigabit_phy;  // QivB with the 0x001C/0xC912 PHY: always four
        size_t other_phy;    // a QivA with a 10/100 PHY
    } cases[] = {
        {{}, 4, 3},
        {{"/snd"}, 4, 1},
        {{"/snd", "/h"}, 4, 3},
        {{"/h", "/snd"}, 4, 3},
        {{"/h"}, 4, 3},
        {{"/rsp"}, 4, 0},
        {{"/rsp", "/snd"}, 4, 0},
        {{"/snd", "/rsp"}, 4, 1},
        {{"/SND"}, 4, 3},
        {{"/RSP", "rsp"}, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        for (bool gigabit : {true, false}) {
            std::vector<std::string> args = {"50", "1", "/r"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            MorvoRun r = run_morvo(args, {.bench = gigabit ? "default" : "qiva-rev0"});
            EXPECT_EQ(r.status(), exit_passed);
            std::string log = r.file("morvo.log");
            size_t expected = gigabit ? c.gigabit_phy : c.other_phy;
            auto tests = logged_tests(log);
            EXPECT_EQ(tests.size(), expected) << log;
            EXPECT_EQ(count_of(log, "\n PASS\n"), expected);
            // Always the first ones of the list, in order.
            const char* order[] = {"Internal : \n", "10M Full : \n", "100M Full : \n", "1000M Full : \n"};
            for (size_t i = 0; i < tests.size(); ++i) EXPECT_EQ(tests[i], order[i]);
        }
    }
}

TEST(MorvoTestList, LoopCountAndLimitDecideTheVerdict) {
    struct {
        const char* bench;
        std::string loops, limit;
        int status;
        const char* first_verdict;  // at (12, 10)
        const char* loss;           // the lost-packet count of test 0 at (20, 10), "" when not shown
        size_t tests_logged;
    } cases[] = {
        // No loopback step at all: 0 errors pass a limit above 0 and fail a limit of 0.
        {"default", "0", "1", exit_passed, "Pass ", "", 4},
        {"default", "0", "0", exit_failed, "Fail ", "", 1},
        {"default", "0", "-1", exit_passed, "Pass ", "", 4},
        // Every 7th frame lost: a limit of 1 lets the second loss end the loop (at frame 14).
        {"fault-frame-loss", "100", "1", exit_failed, "Fail ", "2", 1},
        {"fault-frame-loss", "100", "0", exit_failed, "Fail ", "1", 1},
        {"fault-frame-loss", "100", "-1", exit_passed, "Pass ", "14", 4},
        {"fault-frame-loss", "100", "16", exit_passed, "Pass ", "14", 4},
        {"fault-frame-loss", "100", "14", exit_failed, "Fail ", "14", 1},
        // The counts start again with each test; the adapter's frames are counted on (7, 14, 21).
        {"fault-frame-loss", "6", "2", exit_passed, "Pass ", "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bench) + " " + c.loops + " " + c.limit);
        EndRun r = run_to_end({c.loops, c.limit}, {.bench = c.bench});
        ASSERT_TRUE(r.reached_end);
        EXPECT_EQ(r.run.status(), c.status);
        EXPECT_EQ(r.text(12, 10, 5), c.first_verdict);
        EXPECT_EQ(r.attr(12, 10), c.status == exit_passed ? colours(7, 1) : colours(15, 4));
        std::string loss = r.text(20, 10, 7);
        EXPECT_EQ(loss.substr(0, loss.find(' ')), c.loss);
        if (*c.loss) {
            EXPECT_EQ(r.attr(20, 10), colours(15, 4));
        }
        EXPECT_EQ(logged_tests(r.run.file("morvo.log")).size(), c.tests_logged);
        EXPECT_EQ(r.run.has("failid"), c.status == exit_failed);
        if (c.status == exit_passed) {
            EXPECT_EQ(r.text(1, 10 + int(c.tests_logged), 12), "            ");  // no test beyond the list
        } else {
            EXPECT_EQ(r.text(1, 11, 12), "            ");  // the adapter's later tests are skipped
        }
    }
}

// The packets count of the summary in "morvo.log", 0 when there is none.
unsigned summary_packets(const std::string& log) {
    size_t at = log.find(" number of  packets     = ");
    return at == std::string::npos ? 0 : unsigned(std::strtoul(log.c_str() + at + 26, nullptr, 10));
}

TEST(MorvoTestList, EscEndsTheRunningTestWithASummaryAndTheListGoesOn) {
    // ESC three virtual seconds in: the internal test is still running.
    EndRun r = run_to_end({"2000", "1"}, {.keys = "wait 3s Esc"});
    ASSERT_TRUE(r.reached_end);
    EXPECT_EQ(r.run.status(), exit_passed);
    std::string log = r.run.file("morvo.log");
    unsigned packets = summary_packets(log);
    EXPECT_GT(packets, 5u);
    EXPECT_LT(packets, 2000u);
    std::string summary = "Internal : \n\n Summary: \n number of  packets     = " + std::to_string(packets) +
                          " \n number of  packet loss = 0 \n number of  data error  = 0 \n number of  Tx error    = 0 \n"
                          "\n PASS\n" + rule + "\n" + rule + "10M Full : \n";
    EXPECT_NE(log.find(summary), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Summary"), 1u);
    EXPECT_EQ(count_of(log, "\n PASS\n"), 4u);
    EXPECT_EQ(r.text(12, 10, 8), "Pass    ");  // the count stood under "Pass "
    EXPECT_EQ(r.text(12, 11, 8), "Pass    ");
}

TEST(MorvoTestList, EscWithErrorsIsStillJudgedByTheLimit) {
    // Every 7th frame lost, a limit of 100: ESC ends the internal test below the limit, the next
    // test reaches it on its own.
    MorvoRun r = run_morvo({"2000", "100", "/r"}, {.bench = "fault-frame-loss", .keys = "wait 3s Esc"});
    EXPECT_EQ(r.status(), exit_failed);
    std::string log = r.file("morvo.log");
    unsigned packets = summary_packets(log);
    ASSERT_GT(packets, 7u) << log;
    std::string internal = " number of  packet loss = " + std::to_string(packets / 7) +
                           " \n number of  data error  = 0 \n number of  Tx error    = 0 \n\n PASS\n";
    EXPECT_NE(log.find(internal), std::string::npos) << log;
    EXPECT_NE(log.find("10M Full : \n\n FAIL \n"), std::string::npos) << log;
    EXPECT_EQ(r.file("failid"), "00 11 22 33 44 55 \n");
}

TEST(MorvoTestList, TheGigabitPhyIsSetBackAfterTheGigabitTestOnly) {
    const std::vector<std::string> restore = {"mii write phy 1 reg 23 <- 0x2108", "mii write phy 1 reg 12 <- 0x1007",
                                              "mii write phy 1 reg 14 <- 0x0000", "mii write phy 1 reg 0 <- 0x1140",
                                              "mii write phy 1 reg 19 <- 0x0000"};
    struct {
        const char* bench;
        std::vector<std::string> args;
        size_t restores;
    } cases[] = {
        {"default", {"20", "1", "/r"}, 1},
        {"default", {"20", "1", "/r", "/rsp"}, 1},  // the gigabit PHY runs all four whatever the role
        {"default", {"20", "0", "/r"}, 0},          // the internal test fails: no gigabit test
        {"qiva-rev0", {"20", "1", "/r"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bench) + " " + testing::PrintToString(c.args));
        qiv::test::TraceLog trace([](const sim::TraceRecord& t) {
            return t.kind == sim::TraceRecord::Kind::event && t.text.find("mii write") != std::string::npos;
        });
        MorvoRun r = run_morvo(c.args, {.bench = c.bench, .prepare = [trace](sim::Pc& pc) { trace.attach(pc); }});
        std::vector<std::string> writes;
        for (const std::string& e : trace.events()) writes.push_back(e.substr(e.find("mii write")));
        size_t found = 0;
        for (size_t i = 0; i + restore.size() <= writes.size(); ++i)
            if (std::equal(restore.begin(), restore.end(), writes.begin() + long(i))) ++found;
        EXPECT_EQ(found, c.restores);
        if (c.restores == 0) {
            EXPECT_EQ(std::count(writes.begin(), writes.end(), restore[0]), 0);
        }
    }
}

// ---------------------------------------------------------------- the run record

// One line per run with every adapter's place and address, each test as it was judged (a port
// without a link says so), the verdicts and the fail list's line.
TEST(MorvoRecord, ARunRecordsItsAdaptersTestsAndVerdicts) {
    struct {
        const char* bench;
        std::vector<std::string> args;
        int status;
        const char* golden;
    } cases[] = {
        {"morvo-failing", {"100", "1", "/r"}, exit_failed, "failing.record.json"},
        {"unplugged", {"50", "-1", "/r"}, exit_failed, "unplugged.record.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench);
        qiv::test::TempDir records;
        std::string file = (records.path() / "runs.jsonl").string();
        MorvoRun r = run_morvo(c.args, {.bench = c.bench, .record = file});
        EXPECT_EQ(r.status(), c.status);
        qiv::test::expect_one_record(file, std::string("morvo/golden/") + c.golden);
    }
}

// ---------------------------------------------------------------- the cable

TEST(MorvoCable, AnUnpluggedPortFailsItsExternalTestsAndTheBoard) {
    EndRun r = run_to_end({"100", "1"}, {.bench = "unplugged"});
    ASSERT_TRUE(r.reached_end);
    EXPECT_EQ(r.text(1, 10, 16), "Internal : Pass ");
    for (int row = 11; row <= 13; ++row) {
        EXPECT_EQ(r.text(12, row, 32), "Fail !! Cable is disconnected !!");
        EXPECT_EQ(r.attr(12, row), colours(15, 4));
    }
    // The board does not ship: exit 7 and its line in the fail list.
    EXPECT_EQ(r.run.status(), exit_failed);
    EXPECT_EQ(r.run.file("failid"), "00 11 22 33 44 55 \n");
    EXPECT_GOLDEN(r.run.file("morvo.log"), "morvo/golden/unplugged.log");
}

TEST(MorvoCable, TheMessageStaysInsideANarrowPanel) {
    EndRun r = run_to_end({"100", "1"}, {.bench = "morvo-unplugged-pair"});
    ASSERT_TRUE(r.reached_end);
    EXPECT_EQ(r.text(52, 11, 28), "Fail !! Cable is disconnect\xB3");  // cut at the frame
    EXPECT_EQ(r.text(0, 12, 16), "\xB3" "100 Full : Pass");           // the left panel untouched
    EXPECT_EQ(r.run.status(), exit_failed);
    EXPECT_EQ(r.run.file("failid"), "00 11 22 33 44 56 \n");
}

TEST(MorvoCable, ALimitOf0FailsTheTestItselfToo) {
    // The cable test leaves the loop with no error counted, and 0 errors do not pass a limit of 0.
    MorvoRun r = run_morvo({"100", "0", "/r"}, {.bench = "unplugged", .keys = ""});
    EXPECT_EQ(r.status(), exit_failed);
    EXPECT_EQ(count_of(r.file("morvo.log"), "FAIL"), 1u);  // the internal test already fails
    EXPECT_EQ(r.file("failid"), "00 11 22 33 44 55 \n");  // one line, not one per reason
}

}  // namespace
}  // namespace qiv::morvo::test
