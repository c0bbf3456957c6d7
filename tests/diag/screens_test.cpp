// The screens of one adapter: information and media type, the test menu, the register tests.
#include "tests/diag/diag_support.h"

namespace qiv::diag::test {
namespace {

// Drives the diagnostic program with scripted keys through run_diag and checks the screens of one
// adapter cell by cell: the information screen and its media menu, the test menu, and the three
// register tests. Each run goes on until the key script is used up, so every test first expects
// exit_no_more_keys and then reads the last screen by column and row through text, attr and ch. A
// bench chooses the adapter, revision, PHY or fault. The register tests also compare regs.log with
// golden files. pad right-fills a string with spaces up to n characters and leaves a longer string
// as it is, so pad("ab", 4) gives "ab  ".
std::string pad(const std::string& s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

// ---------------------------------------------------------------- information screen

TEST(DiagInformation, ShowsTheAdapterAsTheControllerAndPhyReportIt) {
    DiagRun r = run_diag(keys::info);
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    const std::string rows[] = {
        "Chip ID ............: 0191 " + std::string(19, ' '),
        "Node ID ............: 00 11 22 33 44 55 " + std::string(6, ' '),
        "Bus Mode ...........: PCI 32-bit              ",
        "Media Type .........: 100Mb Full Duplex       ",  // auto-negotiation through the plug
        "I/O Base Address ...: e800" + std::string(20, ' '),
        "Interrupt Number ...: 000b" + std::string(20, ' '),
        "PHY Address ........: 1" + std::string(23, ' '),
        "MII ID .............: 001c c912" + std::string(15, ' '),
        "Master Bus .........: enable" + std::string(17, ' '),
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(r.text(7, 11 + i, int(rows[i].size())), rows[i]);
        EXPECT_EQ(r.attr(7, 11 + i), colours(7, 9));
    }
    EXPECT_EQ(r.screen().ch(6, 10), 0xDA);
    EXPECT_EQ(r.screen().ch(54, 20), 0xD9);  // 46 cells and the one-cell gap after the column
    EXPECT_NE(r.screen().line(10).find(" LAN adapter Information "), std::string::npos);
    EXPECT_NE(r.screen().line(20).find("Press ENTER to select MediaType"), std::string::npos);
    // Written over "Please wait ....        ", whose end stays.
    EXPECT_EQ(r.text(0, 24, 24), "Press ESC to return.    ");
    EXPECT_EQ(r.attr(0, 24), colours(7, 9));
}

TEST(DiagInformation, OtherAdaptersAndStates) {
    // The bench text is edited in place: 19 is the length of medium = "loopback", so the
    // replacement keeps that line and adds bus_master = false right after it.
    std::string no_master = tree_bench("default");
    no_master.replace(no_master.find("medium = \"loopback\""), 19, "medium = \"loopback\"\nbus_master = false");
    struct Case {
        const char* name;
        Options options;
        const char* keys;
        int row;
        std::string text;
    };
    const Case cases[] = {
        {"unplugged", {.bench = "unplugged"}, "", 14, "Media Type .........: Cable is disconnected   "},
        {"QivA", {.bench = "qiva-rev0"}, "", 11, "Chip ID ............: 0190 " + std::string(19, ' ')},
        {"QivA PHY", {.bench = "qiva-rev0"}, "", 18, "MII ID .............: 0143 bc70" + std::string(15, ' ')},
        {"bus master off", {.bench_text = no_master}, "", 19, "Master Bus .........: disable" + std::string(17, ' ')},
        // The third adapter of three: its own record, not the first one's.
        {"third", {.bench = "diag-three-adapters"}, "Enter Down Down Enter", 15, pad("I/O Base Address ...: e900", 46)},
        {"third irq", {.bench = "diag-three-adapters"}, "Enter Down Down Enter", 16, pad("Interrupt Number ...: 0005", 46)},
        {"third node", {.bench = "diag-three-adapters"}, "Enter Down Down Enter", 12,
         pad("Node ID ............: 00 11 22 33 44 57 ", 46)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty keys string means the usual way into the information screen. The three-adapter
        // cases give their own full path, because they must move the bar to the third adapter.
        DiagRun r = run_diag(*c.keys ? c.keys : keys::info, c.options);
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.text(7, c.row, int(c.text.size())), c.text);
    }
}

TEST(DiagInformation, MediaChoiceIsAppliedAndShownAtOnce) {
    const char* texts[] = {"100Mb Full Duplex       ", "10Mb Half Duplex        ", "10Mb Full Duplex        ",
                           "100Mb Half Duplex       ", "100Mb Full Duplex       "};
    for (int item = 0; item < 5; ++item) {
        SCOPED_TRACE(item + 1);
        // Item 0 adds no Down, so the script is just Enter twice. Item 3 adds "Down*3". The last
        // item shows the same text as Auto Config because auto-negotiation through the plug gives
        // 100Mb full duplex.
        DiagRun r = run_diag(keys::info + "Enter " + std::string(item ? "Down*" + std::to_string(item) : "") + " Enter");
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.text(7, 14, 46), std::string("Media Type .........: ") + texts[item]);
        // While the media menu is open, that cell holds its top-left corner 0xDA. After the menu
        // closes, the information box's top border 0xC4 shows there again.
        EXPECT_EQ(r.screen().ch(48, 10), 0xC4) << "the media menu is closed";
        EXPECT_EQ(r.text(0, 24, 20), "Press ESC to return.");
    }
}

TEST(DiagInformation, MediaChoiceStaysForTheAdapterOnly) {
    // 10 Mb/s half duplex on adapter 1, then out and back in; adapter 2 keeps auto-negotiation.
    DiagRun again = run_diag(keys::info + "Enter Down Enter Esc Enter", {.bench = "two-adapters"});
    ASSERT_EQ(again.status(), front::exit_no_more_keys);
    EXPECT_EQ(again.text(7, 14, 46), "Media Type .........: 10Mb Half Duplex        ");

    // The Down after Esc moves the choice bar to adapter 2 before Enter opens its information.
    // That adapter must still show the auto-negotiated media.
    DiagRun other = run_diag(keys::info + "Enter Down Enter Esc Down Enter", {.bench = "two-adapters"});
    ASSERT_EQ(other.status(), front::exit_no_more_keys);
    EXPECT_EQ(other.text(7, 11, 26), "Chip ID ............: 0191");
    EXPECT_EQ(other.text(7, 14, 46), "Media Type .........: 100Mb Full Duplex       ");
}

TEST(DiagInformation, MediaMenuEscAndLeavingTheScreen) {
    DiagRun menu = run_diag(keys::info + "Enter");
    ASSERT_EQ(menu.status(), front::exit_no_more_keys);
    // The media menu's box starts at column 48, over the information box's top border. Its five
    // items sit one per row from row 11, at column 49.
    EXPECT_EQ(menu.screen().ch(48, 10), 0xDA);
    EXPECT_NE(menu.screen().line(10).find("Select Media Type"), std::string::npos);
    const char* items[] = {"  Auto Config  ", "  10 Mbps Half ", "  10 Mbps Full ", "  100 Mbps Half", "  100 Mbps Full"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(menu.text(49, 11 + i, 15), items[i]);

    // ESC in the media menu goes back to the information screen, which keeps reading keys; a key
    // without ASCII code whose scan code is ESC's character (Alt+]) is not taken for ESC.
    DiagRun back = run_diag(keys::info + "Enter Esc x Right 0x1B00");
    ASSERT_EQ(back.status(), front::exit_no_more_keys);
    EXPECT_EQ(back.screen().ch(48, 10), 0xC4);
    EXPECT_EQ(back.text(7, 11, 8), "Chip ID ");

    // ESC leaves it: the status line changes and the choice menu is back.
    DiagRun left = run_diag(keys::info + "Esc");
    ASSERT_EQ(left.status(), front::exit_no_more_keys);
    // This status line belongs to the choice menu. Leaving the information screen also clears the
    // Chip ID row.
    EXPECT_EQ(left.text(0, 24, 24), "Press [ESC] Quit.       ");
    EXPECT_EQ(left.screen().line(11).find("Chip ID"), std::string::npos);
    EXPECT_EQ(left.text(5, 8, 38), "Integrated Giga Ethernet Controller 1 ");
}

// ---------------------------------------------------------------- test menu

TEST(DiagTestMenu, EscFromTheWakeUpScreensReturnsToTheMenu) {
    // Without "/e": magic packet, wake-up frame, wake-up events, each left with ESC.
    DiagRun r = run_diag(keys::tests + "Down*2 Enter Esc Down Enter Esc Down Enter Esc");
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_NE(r.screen().line(10).find("Select Test"), std::string::npos);
    EXPECT_EQ(r.text(51, 15, 20), " Set Wake-Up Events ");
    EXPECT_EQ(r.attr(51, 15), colours(7, 0));  // the bar stayed where the last choice left it
    EXPECT_EQ(r.text(0, 24, 26), "Press [ESC] Quit.         ");
}

TEST(DiagTestMenu, EscLeftAndRightLeaveItForTheChoiceMenu) {
    // Esc, Left and Right each close the test menu. The choice menu's adapter name at row 8 shows
    // that the program went back there, not further out.
    for (const char* key : {"Esc", "Left", "Right"}) {
        SCOPED_TRACE(key);
        DiagRun r = run_diag(keys::tests + key);
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.screen().line(10).find("Select Test"), std::string::npos);
        EXPECT_EQ(r.text(36, 8, 38), "Integrated Giga Ethernet Controller 1 ");
    }
}

// ---------------------------------------------------------------- register tests

TEST(DiagRegisterTest, HealthyChipPassesAndLogsEveryTable) {
    DiagRun r = run_diag(keys::register_test);
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_NE(r.screen().line(10).find("I/O Test"), std::string::npos);
    EXPECT_EQ(r.screen().ch(10, 10), 0xDA);
    EXPECT_EQ(r.text(11, 11, 25), "PCI Registers    : Pass !");
    EXPECT_EQ(r.text(11, 12, 25), "MAC OP Registers : Pass !");
    EXPECT_EQ(r.text(11, 13, 25), "MII Registers    : Pass !");
    EXPECT_EQ(r.attr(11, 12), colours(7, 9));
    EXPECT_EQ(r.text(0, 24, 26), "Press [ESC] Quit.         ");
    // The log holds each table of the register tests. A change in how any register is probed or
    // reported shows up as a difference from the golden file.
    EXPECT_GOLDEN(r.file("regs.log"), "diag/golden/regs-healthy-qivb.log");
}

TEST(DiagRegisterTest, Reg2cAcceptingAllOnesFailsTheControllerTest) {
    DiagRun r = run_diag(keys::register_test, {.bench = "fault-reg2c"});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.text(11, 11, 25), "PCI Registers    : Pass !");
    EXPECT_EQ(r.text(11, 12, 25), "MAC OP Registers : Fail !");
    // A failed line uses attribute colours(7, 4). A passing one keeps colours(7, 9), as the
    // healthy-chip test checks.
    EXPECT_EQ(r.attr(11, 12), colours(7, 4));
    EXPECT_EQ(r.text(11, 13, 25), "MII Registers    : Pass !");
    EXPECT_GOLDEN(r.file("regs.log"), "diag/golden/regs-reg2c-all-ones.log");
}

TEST(DiagRegisterTest, HealthyChipsOfEveryRevisionAndPhyPass) {
    // The class tables need the adjustments for the revision and the PHY: without them these
    // chips fail bits that behave as designed.
    for (const char* b : {"qiva-rev0", "qivb-rev1-rgmii-apc", "qivb-rev2", "phy-0000-8201", "phy-004d-d012",
                          "phy-0141-0cc1", "phy-0141-0cc2", "phy-0143-bc70", "phy-0282-f012"}) {
        SCOPED_TRACE(b);
        DiagRun r = run_diag(keys::register_test, {.bench = b});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        EXPECT_EQ(r.text(11, 11, 25), "PCI Registers    : Pass !");
        EXPECT_EQ(r.text(11, 12, 25), "MAC OP Registers : Pass !");
        EXPECT_EQ(r.text(11, 13, 25), "MII Registers    : Pass !");
    }
}

TEST(DiagRegisterTest, EachFaultFailsItsOwnTest) {
    struct Case {
        const char* bench;
        int failed_row;
    };
    // Each fault bench should fail only the table of its own stuck bit. The row number is the
    // screen line of that table's result.
    for (Case c : {Case{"fault-stuck-pci-bit", 11}, Case{"fault-stuck-mac-bit", 12}, Case{"fault-stuck-phy-bit", 13}}) {
        SCOPED_TRACE(c.bench);
        DiagRun r = run_diag(keys::register_test, {.bench = c.bench});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        // Column 30 is where the result word starts: "PCI Registers    : " is 19 characters and
        // begins at column 11.
        for (int row = 11; row <= 13; ++row)
            EXPECT_EQ(r.text(30, row, 4), row == c.failed_row ? "Fail" : "Pass") << row;
    }
}

TEST(DiagRegisterTest, EscClosesTheWindowAndTheTestCanRunAgain) {
    // The first Esc closes the I/O Test window after the x key, Enter runs the register test
    // again, and the last Esc closes that second window.
    DiagRun r = run_diag(keys::register_test + "x Esc Enter Esc", {.bench = "qivb-rev2"});
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().line(10).find("I/O Test"), std::string::npos);
    EXPECT_NE(r.screen().line(10).find("Select Test"), std::string::npos);
    // The second run starts "regs.log" afresh and, with the adjusted tables, passes again.
    std::string log = r.file("regs.log");
    // The first and last positions of the PCI heading are equal, so the heading occurs at most
    // once. The next check shows the log does hold a run, so only the second run is in it.
    EXPECT_EQ(log.find("PCI   Registers  Test"), log.rfind("PCI   Registers  Test"));
    EXPECT_NE(log.find("MAC OP Registers Test    : Pass !"), std::string::npos);
}

}  // namespace
}  // namespace qiv::diag::test
