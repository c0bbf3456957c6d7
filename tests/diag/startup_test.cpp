// diag from its command line to the adapter choice: usage and exit codes, the log set, the banner
// and main bar, the pull-downs and how Left and Right move between them.
#include "tests/diag/diag_support.h"

namespace qiv::diag::test {
namespace {

const std::string usage =
    "Usage : diag [/option] \n\n"
    "Option  none : Internal loopback test only.            \n"
    "        /e   : with External loopback test.            \n"
    "        /?,/h: Help                                    \n";

TEST(DiagCommandLine, HelpPrintsTheUsageAndEndsWith99WhereverItStands) {
    const std::vector<std::vector<std::string>> cases = {{"/?"}, {"/h"}, {"/e", "/h"}, {"junk", "/?", "/e"}};
    for (const auto& args : cases) {
        DiagRun r = run_diag("", {.args = args});
        SCOPED_TRACE(args.front());
        EXPECT_EQ(r.status(), 99);
        EXPECT_EQ(r.run.out, usage);  // nothing else: no adapter was looked for
        EXPECT_TRUE(std::filesystem::exists(r.run.dos_dir / "regs.log"));  // the logs come first
    }
}

TEST(DiagCommandLine, OnlyLowerCaseSlashEOffersTheExternalLoopback) {
    struct Case {
        std::vector<std::string> args;
        std::string third_item;
        int bottom_row;  // the test menu's lower border
    };
    const Case cases[] = {
        {{}, " Send Magic Packet  ", 17},
        {{"/E", "/H", "-e"}, " Send Magic Packet  ", 17},  // compared case-sensitively; others ignored
        {{"/e"}, " External Loopback  ", 18},
    };
    for (const Case& c : cases) {
        DiagRun r = run_diag(keys::tests, {.args = c.args});
        SCOPED_TRACE(c.args.empty() ? "none" : c.args.front());
        EXPECT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.text(51, 13, 20), c.third_item);
        EXPECT_EQ(r.screen().ch(50, c.bottom_row), 0xC0);  // the corner of the lower border
        EXPECT_EQ(r.text(51, c.bottom_row - 1, 20), " 2 Station Test     ");
    }
}

TEST(DiagStartUp, EscOnTheMainBarPrintsReturnAndExitsWithZero) {
    DiagRun r = run_diag("Esc");
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 0\n");
    // The kit's screen was taken down before the last line.
    EXPECT_EQ(r.screen().ch(40, 12), ' ');
    EXPECT_EQ(r.attr(40, 12), colours(0, 7));
}

TEST(DiagStartUp, NoControllerAndAnAdapterThatCannotBeOpened) {
    DiagRun none = run_diag("", {.bench_text = "name = \"no adapters\"\n"});
    EXPECT_EQ(none.status(), 2);
    EXPECT_EQ(none.run.out, "Please wait ....\n Error 2 : QivA/QivB LAN adapter not found");

    DiagRun silent = run_diag("", {.bench = "fault-phy-silent"});
    EXPECT_EQ(silent.status(), 3);
    EXPECT_EQ(silent.run.out, "Please wait ....\nCard 1 Initial Fail!\nInitial Fail!\n");
}

TEST(DiagStartUp, ALogThatCannotBeCreatedEndsWith99AndLeavesTheLaterOnes) {
    const char* logs[] = {"regs.log", "loop.log", "morvo.log", "pelto.log"};
    for (int bad = 0; bad < 4; ++bad) {
        SCOPED_TRACE(logs[bad]);
        DiagRun r = run_diag("Esc", {.before = [&](const std::filesystem::path& dir) {
                                     for (const char* log : logs) std::ofstream(dir / log) << "old\n";
                                     // A folder of that name cannot be opened as a file.
                                     std::filesystem::remove(dir / logs[bad]);
                                     std::filesystem::create_directory(dir / logs[bad]);
                                 }});
        EXPECT_EQ(r.status(), 99);
        EXPECT_EQ(r.run.out, std::string("Can't open ") + (bad == 0 ? "reg.log" : logs[bad]) + "\n");
        for (int i = 0; i < 4; ++i) {
            if (i != bad) {
                EXPECT_EQ(r.file(logs[i]), i < bad ? "" : "old\n") << logs[i];
            }
        }
    }
}

TEST(DiagMainScreen, BannerMainBarAndStatusLine) {
    DiagRun r = run_diag("");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    const front::TextScreen& s = r.screen();
    // The banner: a 60-cell framed block at column 9 over five rows in (7, 9), the block in (7, 0).
    EXPECT_EQ(r.text(9, 0, 60), "\xC9" + std::string(58, '\xCD') + "\xBB");
    EXPECT_EQ(r.text(9, 1, 60), "\xBA\xB0  Integrated Giga Ethernet Controller Utility Ver 2.32  \xB0\xBA");
    EXPECT_EQ(r.text(9, 4, 60), "\xC8" + std::string(58, '\xCD') + "\xBC");
    for (int row = 2; row <= 3; ++row) {
        EXPECT_EQ(r.text(9, row, 2), "\xBA\xB0");
        EXPECT_EQ(r.text(67, row, 2), "\xB0\xBA");
    }
    EXPECT_NE(s.text().find("Qiv. All rights reserved."), std::string::npos);
    EXPECT_EQ(r.attr(9, 0), colours(7, 0));
    EXPECT_EQ(r.attr(68, 4), colours(7, 0));
    EXPECT_EQ(r.text(0, 2, 9), std::string(9, ' '));
    EXPECT_EQ(r.attr(0, 2), colours(7, 9));
    EXPECT_EQ(r.attr(79, 4), colours(7, 9));
    // The main bar: framed in (3, 9) from row 5, the first item current in (7, 0).
    EXPECT_EQ(s.ch(0, 5), 0xDA);
    EXPECT_EQ(r.attr(0, 5), colours(3, 9));
    EXPECT_EQ(s.ch(78, 7), 0xD9);
    EXPECT_EQ(r.text(1, 6, 39), "          Adapter Information          ");
    EXPECT_EQ(r.attr(1, 6), colours(7, 0));
    EXPECT_EQ(r.text(40, 6, 38), "         Diagnostic Tests             ");
    EXPECT_NE(r.attr(40, 6), colours(7, 0));
    // The shaded background and the status line.
    EXPECT_EQ(s.ch(40, 15), 0xB1);
    EXPECT_EQ(r.text(0, 24, 26), "Press [ESC] Quit.         ");
    EXPECT_EQ(r.attr(0, 24), colours(7, 9));
    EXPECT_EQ(s.ch(26, 24), 0xB1);
}

TEST(DiagMainScreen, UnderADoubleByteDriverTheMainBarShowsOneItemAtATime) {
    // Both items would need a window to column 78, which the double-byte frame widens to 79.
    const std::string dbcs = "dbcs = true\n" + tree_bench("default");
    DiagRun r = run_diag("", {.bench_text = dbcs});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.text(0, 5, 1), "+");
    EXPECT_EQ(r.text(1, 6, 39), "          Adapter Information          ");
    EXPECT_EQ(r.text(41, 5, 1), "+");  // 39 cells inside, widened to an even width
    EXPECT_EQ(r.screen().line(6).find("Diagnostic Tests"), std::string::npos);

    // The second item scrolls into the same place and opens its own pull-down.
    DiagRun second = run_diag("Right Enter", {.bench_text = dbcs});
    ASSERT_EQ(second.status(), front::exit_no_more_keys);
    EXPECT_EQ(second.text(1, 6, 38), "         Diagnostic Tests             ");
    EXPECT_NE(second.screen().line(7).find("Choose one Adapter"), std::string::npos);
    EXPECT_EQ(second.text(35, 7, 1), "+");
}

TEST(DiagChoice, OneAdapterGivesOneGigaItem) {
    DiagRun r = run_diag("Enter");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().ch(4, 7), 0xDA);
    EXPECT_NE(r.screen().line(7).find("Choose one Adapter"), std::string::npos);
    EXPECT_EQ(r.text(5, 8, 38), "Integrated Giga Ethernet Controller 1 ");
    EXPECT_EQ(r.attr(5, 8), colours(7, 0));
    EXPECT_EQ(r.screen().ch(4, 9), 0xC0);  // and the window ends right below it
}

TEST(DiagChoice, ThreeAdaptersNumberedByPositionWithTheGigaWordingFirst) {
    // The second adapter of this bench is a QivA, the third a QivB: the wording goes by position.
    DiagRun r = run_diag("Right Enter", {.bench = "diag-three-adapters"});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().ch(35, 7), 0xDA);
    EXPECT_EQ(r.text(36, 8, 40), "Integrated Giga Ethernet Controller 1   ");
    EXPECT_EQ(r.text(36, 9, 40), "Integrated 10/100 Ethernet Controller 2 ");
    EXPECT_EQ(r.text(36, 10, 40), "Integrated 10/100 Ethernet Controller 3 ");
    EXPECT_EQ(r.screen().ch(35, 11), 0xC0);
}

TEST(DiagChoice, LeftAndRightOpenTheNeighbouringPullDownAtOnce) {
    struct Case {
        const char* keys;
        int open_at;  // column of the open pull-down, or -1 for none
        bool second_current;
    };
    const Case cases[] = {
        {"Enter Right", 35, true},  {"Enter Right Right", 4, false}, {"Enter Left", 35, true},
        {"Right Enter Right", 4, false}, {"Enter Right Left", 4, false}, {"Enter Right Esc", -1, true},
    };
    for (const Case& c : cases) {
        DiagRun r = run_diag(c.keys);
        SCOPED_TRACE(c.keys);
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        const front::TextScreen& s = r.screen();
        EXPECT_EQ(s.ch(4, 7) == 0xDA, c.open_at == 4);
        EXPECT_EQ(s.ch(35, 7) == 0xDA, c.open_at == 35);
        EXPECT_EQ(r.attr(40, 6) == colours(7, 0), c.second_current);
        EXPECT_EQ(r.attr(1, 6) == colours(7, 0), !c.second_current);
    }
}

TEST(DiagChoice, EscBackOutOfEveryLevelEndsTheRun) {
    DiagRun r = run_diag(keys::tests + "Esc Esc Esc");
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 0\n");
}

}  // namespace
}  // namespace qiv::diag::test
