// The internal and external loopback screens: mode menus, the count form, the live counters and
// the pattern, "loop.log", the error window of a missing cable and the gigabit PHY writes.
#include <cstdlib>
#include <cstring>

#include "tests/diag/diag_support.h"

namespace qiv::diag::test {
namespace {

// Every internal test starts from this prefix: the test menu of adapter 1, then the second item.
// It ends in a space so that more keys can be appended directly.
const std::string internal = keys::tests + "Down Enter ";              // the internal speed menu
// The external item is only reached when diag was started with "/e", so every test that uses this
// prefix passes that argument.
const std::string external = keys::tests + "Down Down Enter ";         // with "/e": the external mode menu
// Only the arguments are set, so the bench stays "default".
const Options with_e = {.args = {"/e"}};

// The number written at (col, row), up to the next blank.
uint64_t number_at(const DiagRun& r, int col, int row) {
    // Reads twelve cells. strtoull skips leading blanks and stops at the first non-digit, so
    // trailing blanks or a following field are ignored. A cell that starts with any other
    // character gives 0.
    std::string s = r.text(col, row, 12);
    return std::strtoull(s.c_str(), nullptr, 10);
}

// The packets of the last summary in "loop.log".
uint64_t summary_packets(const DiagRun& r) {
    std::string log = r.file("loop.log");
    // rfind takes the last summary, so a log that holds several runs reports the latest one.
    size_t at = log.rfind(" number of  packets     = ");
    // A log without a summary gives 0. The tests compare this with counts that are not zero, so a
    // missing summary still fails them.
    if (at == std::string::npos) return 0;
    // 26 is the length of the searched text, so parsing starts just after "= ".
    return std::strtoull(log.c_str() + at + 26, nullptr, 10);
}

// ---------------------------------------------------------------- internal

TEST(DiagInternalLoopback, CountedRunShowsCountersModeAndPatternAndLogsItsSummary) {
    // The script ends while the results are still shown, so the run stops for lack of keys instead
    // of closing them.
    DiagRun r = run_diag(internal + "Enter \"100\" Enter");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);  // waiting for the key that closes the results
    EXPECT_NE(r.screen().line(11).find("Internal Loopback"), std::string::npos);
    EXPECT_EQ(r.text(11, 12, 67), "      Loop         Packet lost        Data error       Tx error    ");
    // The four counters start at columns 18, 34, 50 and 63, under the headings of row 12.
    EXPECT_EQ(r.text(18, 13, 4), "100 ");
    EXPECT_EQ(r.text(34, 13, 2), "0 ");
    EXPECT_EQ(r.text(50, 13, 2), "0 ");
    EXPECT_EQ(r.text(63, 13, 2), "0 ");
    // Background 7 and foreground 9 give attribute 0x79 (7 << 4 | 9).
    EXPECT_EQ(r.attr(18, 13), colours(7, 9));
    EXPECT_EQ(r.attr(63, 13), colours(7, 9));
    EXPECT_EQ(r.text(13, 15, 23), "mode:  10Mb Full Duplex");
    EXPECT_EQ(r.text(13, 16, 39), "packet size range: 64 bytes ~1450 bytes");
    EXPECT_EQ(r.text(13, 17, 35), "the first 64 bytes of the pattern: ");
    EXPECT_EQ(r.attr(13, 15), colours(3, 15));
    EXPECT_EQ(r.attr(20, 15), colours(3, 15));
    // The frame as last sent: destination (the adapter), the fixed source, then the pattern.
    const char* first_row[] = {"0", "11", "22", "33", "44", "55", "aa", "bb", "cc", "dd", "ee", "ff", "c", "d", "e", "f"};
    for (int i = 0; i < 16; ++i) {
        // Each byte takes a four-wide cell starting at column 13. Only the text up to the first
        // blank is compared, so bytes show as hex without leading zeros.
        std::string cell = r.text(13 + 4 * i, 18, 4);
        EXPECT_EQ(cell.substr(0, cell.find(' ')), first_row[i]) << i;
        EXPECT_EQ(r.attr(13 + 4 * i, 18), colours(3, 15));
    }
    // The pattern bytes equal their offset in the frame: 0x0c at offset 12, 0x10 opening row 19 at
    // offset 16.
    EXPECT_EQ(r.text(13, 19, 3), "10 ");
    // Byte 63, the last of the 64 shown: row 18 + 63 / 16 = 21, column 13 + 4 * 15 = 73.
    EXPECT_EQ(r.text(73, 21, 2), "3f");
    EXPECT_GOLDEN(r.file("loop.log"), "diag/golden/loop-internal-10-100.log");

    // A key after the run closes the results (one typed during the run is swallowed by it); the
    // test menu is back.
    DiagRun closed = run_diag(internal + "Enter \"100\" Enter wait 5s x");
    ASSERT_EQ(closed.status(), front::exit_no_more_keys);
    EXPECT_EQ(closed.screen().line(11).find("Internal Loopback"), std::string::npos);
    EXPECT_NE(closed.screen().line(10).find("Select Test"), std::string::npos);
}

TEST(DiagInternalLoopback, EachSpeedRunsCleanAndNamesItsMode) {
    const char* modes[] = {"10Mb Full Duplex", "100Mb Full Duplex", "1000Mb Full Duplex"};
    for (int item = 0; item < 3; ++item) {
        SCOPED_TRACE(modes[item]);
        // No Down, one Down or two Downs select the first, second or third speed.
        DiagRun r = run_diag(internal + std::string(item == 0 ? "" : item == 1 ? "Down " : "Down Down ") + "Enter \"30\" Enter");
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.text(20, 15, int(std::strlen(modes[item]))), modes[item]);
        std::string log = r.file("loop.log");
        // The log opens with a separator line and then a heading that names the chosen mode.
        EXPECT_TRUE(log.starts_with("-------------------------------------------------  \nInternal loopack :  " +
                                    std::string(modes[item]) + "\n"))
            << log;
        EXPECT_EQ(summary_packets(r), 30u);
        EXPECT_NE(log.find(" number of  packet loss = 0 \n"), std::string::npos);
    }
}

TEST(DiagInternalLoopback, EscStopsALimitlessRunAndTheSummaryCountsTheFrameItStoppedAt) {
    // The buffer starts as "0": Enter alone asks for a run without limit.
    DiagRun r = run_diag(internal + "Enter Enter wait 2s Esc");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    // The loop counter as last drawn when Esc ended the run.
    uint64_t shown = number_at(r, 18, 13);
    EXPECT_GT(shown, 100u);
    // The summary agrees with the screen, including the frame the run stopped at.
    EXPECT_EQ(summary_packets(r), shown);

    // Another key on the way is taken and ignored: the run goes on to the ESC.
    DiagRun one = run_diag(internal + "Enter Enter wait 1s Esc");
    DiagRun two = run_diag(internal + "Enter Enter wait 1s x wait 1s Esc");
    // Run two waits 2s in total against one's 1s. More than 50 extra frames shows that the x did
    // not end the run.
    EXPECT_GT(summary_packets(two), summary_packets(one) + 50);
    EXPECT_EQ(summary_packets(two), number_at(two, 18, 13));
}

TEST(DiagInternalLoopback, CountOf40000RunsOnAndCountsPast65535InFull) {
    // 40000 does not fit a signed 16-bit count: it becomes a very large one, so only ESC ends it.
    DiagRun r = run_diag(internal + "Enter \"40000\" Enter wait 480s Esc");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    // Only Esc stops this run. A value past 65535 shows that the loop counter is not kept in 16
    // bits.
    uint64_t shown = number_at(r, 18, 13);
    EXPECT_GT(shown, 65535u);
    EXPECT_EQ(summary_packets(r), shown);
}

TEST(DiagInternalLoopback, PacketCountReadsTheFormAsASigned16BitNumber) {
    struct Case {
        const char* text;
        uint32_t count;
    };
    // Worked cases: 40000 is -25536 as a signed 16-bit number, and sign-extended to 32 bits that
    // is 4294941760. 65535 is -1, giving 0xFFFFFFFF. 70000 wraps to 70000 - 65536 = 4464, and
    // 65536 wraps to 0. Leading blanks are skipped, parsing stops at the first non-digit, and text
    // that does not start with a number gives 0.
    const Case cases[] = {
        {"0       ", 0},           {"100     ", 100},       {"32767   ", 32767},  {"40000   ", 4294941760u},
        {"65535   ", 0xFFFFFFFF},  {"65536   ", 0},         {"70000   ", 4464},   {"  12    ", 12},
        {"12 34   ", 12},          {"-1      ", 0xFFFFFFFF}, {"abc     ", 0},      {"        ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(packet_count(c.text), c.count) << c.text;
}

TEST(DiagInternalLoopback, LostAndCorruptedFramesAreCountedAndLogged) {
    // On this bench, 2 of the 14 frames sent are counted as lost.
    DiagRun lost = run_diag(internal + "Enter \"14\" Enter", {.bench = "fault-frame-loss"});
    ASSERT_EQ(lost.status(), front::exit_no_more_keys);
    EXPECT_EQ(lost.text(18, 13, 3), "14 ");
    EXPECT_EQ(lost.text(34, 13, 2), "2 ");
    EXPECT_GOLDEN(lost.file("loop.log"), "diag/golden/loop-internal-lost.log");

    DiagRun bad = run_diag(internal + "Enter \"10\" Enter", {.bench = "fault-corruption"});
    ASSERT_EQ(bad.status(), front::exit_no_more_keys);
    EXPECT_EQ(bad.text(50, 13, 2), "2 ");
    // Each corrupted frame gets its own log line with its packet number and size, followed by the
    // total.
    EXPECT_NE(bad.file("loop.log").find(" packet count :    5 , data error , packet size =   68\n"), std::string::npos);
    EXPECT_NE(bad.file("loop.log").find(" number of  data error  = 2 \n"), std::string::npos);
}

TEST(DiagInternalLoopback, CancelledMenuOrFormLeavesNoTrace) {
    // Four ways out before any frame: Esc, Left or Right in the speed menu, and Esc in the count
    // form.
    for (const std::string& keys : {internal + "Esc", internal + "Left", internal + "Right", internal + "Enter Esc"}) {
        SCOPED_TRACE(keys);
        // Tracing is on so that the absence of transmitted frames can be checked.
        DiagRun r = run_diag(keys, {.trace = true});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.file("loop.log"), "");
        EXPECT_NE(r.screen().line(10).find("Select Test"), std::string::npos);
        EXPECT_EQ(r.screen().text().find("number of Packets"), std::string::npos);
        EXPECT_TRUE(r.events_with("frame transmitted").empty());
    }
}

TEST(DiagInternalLoopback, CountFormAndSpeedMenuLookAsTheyShould) {
    DiagRun menu = run_diag(internal);
    ASSERT_EQ(menu.status(), front::exit_no_more_keys);
    // 0xDA is the top-left box corner of code page 437, so the menu box opens at column 28, row 8.
    EXPECT_EQ(menu.screen().ch(28, 8), 0xDA);
    EXPECT_NE(menu.screen().line(8).find("Select Mode"), std::string::npos);
    EXPECT_EQ(menu.text(29, 9, 22), "   10 MB Full Duplex  ");
    EXPECT_EQ(menu.text(29, 11, 22), " 1000 MB Full Duplex  ");

    DiagRun form = run_diag(internal + "Enter");
    ASSERT_EQ(form.status(), front::exit_no_more_keys);
    // The count buffer starts as "0", padded with blanks to the width of the field.
    EXPECT_EQ(form.text(32, 12, 27), "number of Packets: 0       ");
    EXPECT_NE(form.screen().line(14).find("0 means limitless"), std::string::npos);
}

TEST(DiagInternalLoopback, LaterAdaptersAreInitialisedBeforeTheirFirstFrame) {
    // Adapter 3 never went through the start-up's initialisation.
    DiagRun r = run_diag("Right Enter Down Down Enter Down Enter Enter \"20\" Enter", {.bench = "diag-three-adapters"});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(summary_packets(r), 20u);
    std::string log = r.file("loop.log");
    EXPECT_NE(log.find(" number of  packet loss = 0 \n number of  data error  = 0 \n number of  Tx error    = 0 \n"),
              std::string::npos)
        << log;
    // The pattern carries adapter 3's own address.
    EXPECT_EQ(r.text(33, 18, 2), "57");
}

// ---------------------------------------------------------------- external

TEST(DiagExternalLoopback, WithoutACableTheErrorWindowSaysSoAndTheAdapterIsStopped) {
    // The unplugged bench reports no link, so starting the run opens the error window instead of
    // sending frames.
    DiagRun r = run_diag(external + "Enter", {.bench = "unplugged", .args = {"/e"}});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().ch(8, 12), 0xDA);
    EXPECT_NE(r.screen().line(12).find(" ERROR !! "), std::string::npos);
    EXPECT_EQ(r.text(9, 13, 25), "Cable is disconnected !! ");
    EXPECT_EQ(r.attr(9, 13), colours(7, 4));
    EXPECT_EQ(r.text(0, 24, 24), "Press any key to return.");
    EXPECT_EQ(r.attr(0, 24), colours(7, 9));

    // The x closes the error window.
    DiagRun after = run_diag(external + "Enter x", {.bench = "unplugged", .args = {"/e"}, .trace = true});
    ASSERT_EQ(after.status(), front::exit_no_more_keys);
    EXPECT_EQ(after.screen().line(12).find(" ERROR !! "), std::string::npos);
    EXPECT_NE(after.screen().line(10).find("Select Test"), std::string::npos);
    EXPECT_EQ(after.text(0, 24, 24), "Press [ESC] Quit.       ");
    EXPECT_EQ(after.file("loop.log"), "");
    EXPECT_TRUE(after.events_with("frame transmitted").empty());
    // A soft reset of the adapter must appear in the trace, even though no frame was sent.
    EXPECT_FALSE(after.events_with("soft reset").empty());
}

TEST(DiagExternalLoopback, ModeMenuOffersGigabitOnlyWithTheGigabitPhy) {
    struct Case {
        const char* bench;
        int rows;
    };
    // The benches differ in their PHY; only the first shows a fourth row for gigabit.
    for (Case c : {Case{"phy-001c-c912", 4}, Case{"phy-0141-0cc1", 3}, Case{"qiva-rev0", 3}}) {
        SCOPED_TRACE(c.bench);
        DiagRun r = run_diag(external, {.bench = c.bench, .args = {"/e"}});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_NE(r.screen().line(8).find("Select Mode"), std::string::npos);
        EXPECT_EQ(r.text(29, 9, 22), "    Auto Config       ");
        EXPECT_EQ(r.text(29, 11, 22), "  100 MB Full Duplex  ");
        // 0xC0, the bottom-left corner in code page 437, sits just below the last row, so its row
        // gives the number of items.
        EXPECT_EQ(r.screen().ch(28, 9 + c.rows), 0xC0);
        if (c.rows == 4) {
            EXPECT_EQ(r.text(29, 12, 22), " 1000 MB Full Duplex  ");
        }
    }
}

TEST(DiagExternalLoopback, EachModeRunsThroughThePlugAndOnlyGigabitRestoresThePhy) {
    // The last five PHY writes of a gigabit run, in order.
    const std::vector<std::string> restore = {"mii write phy 1 reg 23 <- 0x2108", "mii write phy 1 reg 12 <- 0x1007",
                                              "mii write phy 1 reg 14 <- 0x0000", "mii write phy 1 reg 0 <- 0x1140",
                                              "mii write phy 1 reg 19 <- 0x0000"};
    struct Case {
        int item;
        const char* speed;
    };
    // Auto Config (item 0) is shown as 100Mb Full Duplex on the default bench.
    const Case cases[] = {{0, "100Mb Full Duplex       "}, {1, "10Mb Full Duplex        "},
                          {2, "100Mb Full Duplex       "}, {3, "1000Mb Full Duplex       "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        // "Down*N" stands for N presses of Down.
        DiagRun r = run_diag(external + std::string(c.item == 0 ? "" : "Down*" + std::to_string(c.item)) + " Enter \"10\" Enter", {.args = {"/e"}, .trace = true});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_NE(r.screen().line(11).find("External Loopback"), std::string::npos);
        EXPECT_EQ(r.text(11, 12, 65), " Packet Count    Packet lost      Data error     Tx error        ");
        EXPECT_EQ(r.text(18, 13, 3), "10 ");
        EXPECT_EQ(r.text(20, 15, int(std::strlen(c.speed))), c.speed);
        std::string log = r.file("loop.log");
        EXPECT_TRUE(log.starts_with("-------------------------------------------------  \nExternal loopack :    " +
                                    std::string(c.speed) + "  \n"))
            << log;
        EXPECT_EQ(summary_packets(r), 10u);
        EXPECT_NE(log.find(" number of  packet loss = 0 \n"), std::string::npos);

        std::vector<std::string> writes = r.events_with("mii write");
        std::vector<std::string> last;
        // Takes the last five writes, or all of them if there are fewer. The device prefix before
        // "mii write" is cut off so the lines compare with the restore list.
        for (size_t i = writes.size() >= 5 ? writes.size() - 5 : 0; i < writes.size(); ++i)
            last.push_back(writes[i].substr(writes[i].find("mii write")));
        if (c.item == 3)
            EXPECT_EQ(last, restore);
        else
            EXPECT_TRUE(r.events_with("reg 23 <- 0x2108").empty());
    }
}

TEST(DiagExternalLoopback, GigabitRunLog) {
    DiagRun r = run_diag(external + "Down*3 Enter \"25\" Enter", with_e);
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_GOLDEN(r.file("loop.log"), "diag/golden/loop-external-1000-25.log");

    // Without the final Enter the form stays open and shows the typed 25. This form is drawn on
    // row 10.
    DiagRun form = run_diag(external + "Down*3 Enter \"25\"", with_e);
    ASSERT_EQ(form.status(), front::exit_no_more_keys);
    EXPECT_EQ(form.text(32, 10, 27), "number of Packets: 25      ");
}

}  // namespace
}  // namespace qiv::diag::test
