/*
 * Tests forms, windows, direct screen output and display detection on a simulated PC, driving the
 * kit with key scripts and checking the captured text screen cell by cell. Each form test follows
 * the same order: form_create, form_add_field, keys, form_run, and then form_close. A script that
 * runs out while form_run still wants keys makes it throw sim::MachineStopped, which lets a test
 * look at the screen in the middle of an edit. The colour pairs set in FormTest::SetUp are what
 * the expected attribute bytes are built from, and DisplayTest repeats one check over a list of
 * benches.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/textkit/kit_fixture.h"

namespace qiv::textkit::test {
namespace {

class FormTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        // Colours go in as (background, foreground) and become one attribute byte, background * 16
        // + foreground. Label 1,7 gives 0x17, field 0,15 gives 0x0F, insert 4,15 gives 0x4F and
        // screen 1,3 gives 0x13, the values the checks below expect.
        set_label_colours(kit, 1, 7);
        set_field_colours(kit, 0, 15);
        set_insert_colours(kit, 4, 15);
        set_screen_colours(kit, 1, 3);
    }
    // One field in its own form; returns form_run's result.
    int run_one(const char* label, char* buf, int type, const std::string& script, int end_mode = 4,
                const int16_t* exits = nullptr) {
        int f = form_create(kit);
        EXPECT_GT(f, 0);
        // A form's fields are numbered from 1, so the only field added to a fresh form is field 1,
        // which form_run is then asked to start at.
        EXPECT_EQ(form_add_field(kit, 20, 10, label, buf, type), 1);
        keys(script);
        // `exits` is a zero-terminated key list; end_mode 4 makes moving past the last field end
        // the run with that field's number.
        int r = form_run(kit, f, 1, nullptr, nullptr, end_mode, exits);
        form_close(kit, f);
        return r;
    }
};

// The frame sits two rows below the field row, so a field on row 23 would put it on row 25, past
// the 25 rows 0..24. The refusal must leave both the screen and the window stack untouched.
TEST_F(FormTest, WindowThatWouldReachRowTwentyFiveIsRefusedAndNothingIsDrawn) {
    front::TextScreen before = screen();
    char buf[] = "12";
    int f = form_create(kit);
    form_add_field(kit, 10, 23, "N:", buf, 0);
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 1, nullptr), kit_error::off_screen);
    EXPECT_EQ(screen().cells, before.cells);
    EXPECT_TRUE(kit.windows.empty());
    // One row higher fits: the frame sits on row 24.
    char buf2[] = "34";
    int g = form_create(kit);
    form_add_field(kit, 10, 22, "N:", buf2, 0);
    keys("Esc");
    EXPECT_EQ(form_run(kit, g, 1, nullptr, nullptr, 1, nullptr), key::esc);
    // The bottom left corner sits at column 8, two to the left of the field at column 10, because
    // there is a border cell and then one blank cell.
    EXPECT_EQ(ch(8, 24), 0xC0);
    // The label is followed by one space, and then the buffer's characters start at column 13 in
    // field colours.
    EXPECT_EQ(text(10, 22, 5), "N: 34");
    EXPECT_EQ(attr(10, 22), 0x17);
    EXPECT_EQ(attr(13, 22), 0x0F);
}

TEST_F(FormTest, NumericFieldRefusesLettersAndCannotBeLeftWithoutANumber) {
    option_on(kit, opt::beep);
    char buf[] = "    ";
    // Traced: the first Enter on an all-blank numeric field beeps and stays, "x" beeps, "4" and
    // "2" fill from the left, and the last Enter leaves the only field. The run returns 1 and
    // leaves the rest of the buffer blank.
    EXPECT_EQ(run_one("Count:", buf, 1, "Enter x 4 2 Enter"), 1);  // ended by moving past the last field
    EXPECT_STREQ(buf, "42  ");
    EXPECT_EQ(kit.beeps, 2u);  // the first Enter (empty field) and "x"

    char buf2[] = "  ";
    const int16_t f10[] = {key::f10, 0};
    // Type 3 is checked in the same way on an exit key: the first F10 on the empty field beeps,
    // which brings the count to 3, and the F10 after "7" is returned.
    EXPECT_EQ(run_one("N:", buf2, 3, "F10 7 F10", 1, f10), key::f10);  // an exit key checks the field too
    EXPECT_STREQ(buf2, "7 ");
    EXPECT_EQ(kit.beeps, 3u);

    option_off(kit, opt::beep);
    char buf3[] = "1";
    // With beep off, the refused "a" adds no beep, and Esc returns without checking the field.
    EXPECT_EQ(run_one("N:", buf3, 1, "a Esc"), key::esc);  // ESC leaves without a check
    EXPECT_EQ(kit.beeps, 3u);
}

TEST_F(FormTest, YesNoFieldRaisesCaseAndRefusesOtherLetters) {
    char buf[] = "N";
    // "q" is refused, while "y" and, in the second run, "t" are accepted and stored in upper case.
    EXPECT_EQ(run_one("Ok?", buf, 11, "q y Enter"), 1);
    EXPECT_STREQ(buf, "Y");
    char buf2[] = "N";
    EXPECT_EQ(run_one("Ok?", buf2, 11, "t Enter"), 1);
    EXPECT_STREQ(buf2, "T");
}

TEST_F(FormTest, EditingKeysWorkInPlaceAndInsertModeShowsItsIndicator) {
    char buf[] = "abcd";
    const int16_t f10[] = {key::f10, 0};
    // Traced: Del takes "a" at the cursor and gives "bcd ", End moves to the end of the text,
    // Backspace takes "d", and F10 returns.
    EXPECT_EQ(run_one("T:", buf, 0, "Del End Backspace F10", 1, f10), key::f10);
    EXPECT_STREQ(buf, "bc  ");

    char buf2[] = "abcd";
    int f = form_create(kit);
    form_add_field(kit, 20, 10, "T:", buf2, 0);
    // In insert mode "X" goes in before "b" and pushes the rest right, so the "d" at the end of
    // the four-cell buffer is lost.
    keys("Right Ins X");  // then no more keys: the form is left mid-edit
    EXPECT_THROW(form_run(kit, f, 1, nullptr, nullptr, 1, nullptr), sim::MachineStopped);
    EXPECT_STREQ(buf2, "aXbc");
    EXPECT_EQ(text(74, 24, 6), "INSERT");
    EXPECT_EQ(attr(74, 24), 0x4F);
    // The cursor is at field column 20, plus 3 for "T:" and its space, plus the 2 characters
    // before it.
    EXPECT_EQ(pc->cursor_col(), 20 + 3 + 2);
    // The next form_run continues with the same form, and the insert indicator in columns 74..79
    // of row 24 is then blanked.
    keys("Ins Esc");
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 1, nullptr), key::esc);
    EXPECT_EQ(text(74, 24, 6), "      ");
    EXPECT_EQ(attr(74, 24), 0x13);  // cleared in screen colours
    form_close(kit, f);
}

TEST_F(FormTest, EndModesDecideWhatMovingPastTheLastFieldDoes) {
    char a[] = "1", b[] = "2";
    int f = form_create(kit);
    form_add_field(kit, 10, 5, "A", a, 0);
    form_add_field(kit, 10, 6, "B", b, 0);
    const int16_t f10[] = {key::f10, 0};
    // Mode 1 traced: Enter goes from field 1 to 2, the next Enter wraps to 1, and F10 returns;
    // form_last_field reports field 1, where the run ended.
    keys("Enter Enter F10");  // mode 1 wraps back to the first field
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 1, f10), key::f10);
    EXPECT_EQ(form_last_field(kit), 1);
    keys("Up F10");  // and from the first back to the last
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 3, f10), key::f10);
    EXPECT_EQ(form_last_field(kit), 2);
    keys("Tab");  // mode 2: any move on ends the form
    // The run started at field 1 and returns 1, the field it was left from.
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 2, f10), 1);
    keys("Down Down");  // mode 5: past the last field
    // Down from field 2 moves past the last field, and the run returns 2.
    EXPECT_EQ(form_run(kit, f, 1, nullptr, nullptr, 5, f10), 2);
    EXPECT_EQ(pc->cursor_row(), 25);  // parked below the screen
    keys("Up Up Enter Enter");  // mode 4: no wrap at the top
    // Started at field 2: Up reaches 1, and the second Up does not wrap. Then Enter reaches 2 and
    // the next Enter leaves past it. Start field 3 does not exist in a two-field form.
    EXPECT_EQ(form_run(kit, f, 2, nullptr, nullptr, 4, f10), 2);
    EXPECT_EQ(form_run(kit, f, 3, nullptr, nullptr, 4, f10), kit_error::bad_argument);
    form_close(kit, f);
}

TEST_F(FormTest, EvenNumericTypesArePreformattedAndSlotsRunOut) {
    char buf[] = "12  ";
    int f = form_create(kit);
    // Type 4 rewrites the buffer when the field is added, right-aligned with leading zeros: "12  "
    // becomes "0012".
    EXPECT_EQ(form_add_field(kit, 1, 1, "x", buf, 4), 1);
    EXPECT_STREQ(buf, "0012");
    EXPECT_EQ(form_add_field(kit, 1, 1, "x", buf, 12), kit_error::bad_argument);
    // A fresh form_init with one slot makes form_create give slot 1 again even though `f` was
    // created before it, and a second form then has no slot.
    ASSERT_EQ(form_init(kit, 1), 0);
    EXPECT_EQ(form_create(kit), 1);
    EXPECT_EQ(form_create(kit), kit_error::no_form_slot);
    (void)f;
}

TEST_F(KitTest, WindowsStackSaveUnderShadowAndCursor) {
    // Each row is filled with its own letter, 'A' + row, so any cell restored after a close can be
    // compared exactly.
    for (int r = 0; r < 25; ++r) put_text(kit, 0, r, std::string(80, char('A' + r)).c_str(), 0, 7);
    front::TextScreen bare = screen();
    platform::video_set_cursor(pf, 2, 3);
    ASSERT_EQ(window_open(kit, 10, 5, 30, 10, "Title", "Foot"), 0);
    front::TextScreen one = screen();
    // The inside runs from 11 to 29, which is 19 cells. "Title" is centred at 11 + (19 - 5) / 2 =
    // 18, and "Foot" at 11 + (19 - 4) / 2 = 18.
    EXPECT_EQ(text(18, 5, 5), "Title");
    EXPECT_EQ(text(18, 10, 4), "Foot");
    platform::video_set_cursor(pf, 20, 20);

    option_on(kit, opt::shadow);
    ASSERT_EQ(window_open(kit, 20, 8, 40, 15, nullptr, nullptr), 0);
    // The shadow is one column right of the frame on rows 9..16 and one row below it on columns
    // 21..41, and its attribute is 0x08.
    for (int r = 9; r <= 16; ++r) EXPECT_EQ(attr(41, r), 0x08) << r;
    for (int c = 21; c <= 41; ++c) EXPECT_EQ(attr(c, 16), 0x08) << c;
    EXPECT_EQ(ch(41, 12), 'A' + 12);  // a shadow keeps the characters under it
    EXPECT_EQ(attr(20, 16), 0x07);

    // Each close restores the screen and the cursor position saved when its window opened, newest
    // first.
    window_close(kit);
    EXPECT_EQ(screen().cells, one.cells);
    EXPECT_EQ(pc->cursor_row(), 20);
    window_close(kit);
    EXPECT_EQ(screen().cells, bare.cells);
    EXPECT_EQ(pc->cursor_row(), 2);
    EXPECT_EQ(pc->cursor_col(), 3);
    window_close(kit);  // an empty stack: nothing happens
    EXPECT_EQ(screen().cells, bare.cells);
}

TEST_F(KitTest, TitleWidensTheWindow) {
    ASSERT_EQ(window_open(kit, 0, 0, 3, 2, "Long title", nullptr), 0);
    // The requested inside of 2 cells widens to the 10-character title plus a cell either side, 12
    // cells, so the right corner moves to 0 + 12 + 1 = 13.
    EXPECT_EQ(ch(13, 0), 0xBF);  // ten and a cell either side inside, two borders
    EXPECT_EQ(text(2, 0, 10), "Long title");
    // A window whose first and last column are the same is refused.
    EXPECT_EQ(window_open(kit, 5, 5, 5, 9, nullptr, nullptr), kit_error::bad_argument);
}

TEST_F(KitTest, DirectOutputFillAndReset) {
    put_text(kit, 78, 0, "abc", 1, 14);  // runs on into the next row
    EXPECT_EQ(text(78, 0, 3), "abc");
    // Colours 1,14 give 0x1E, and the "c" that spilled over into row 1 carries them too.
    EXPECT_EQ(attr(0, 1), 0x1E);
    put_chars(kit, 0, 24, "xyz", 2, 4, 15);
    // The count 2 limits put_chars to "xy"; the third cell keeps the space reset_screen or startup
    // left.
    EXPECT_EQ(text(0, 24, 3), "xy ");
    put_text(kit, 79, 24, "12", 0, 7);  // clipped at the end of the screen
    EXPECT_EQ(ch(79, 24), '1');

    set_fill_char(kit, 0xB1);
    set_screen_colours(kit, 1, 7);
    option_on(kit, opt::shadow);
    fill_rect(kit, 2, 2, 4, 3);
    EXPECT_EQ(ch(2, 2), 0xB1);
    // fill_rect uses the fill character and the screen colours (1,7 gives 0x17), and with shadow
    // on it darkens the cells one column right starting one row down, so (5,4) is shadowed and
    // (5,2) is not.
    EXPECT_EQ(attr(4, 3), 0x17);
    EXPECT_EQ(attr(5, 4), 0x08);
    EXPECT_EQ(attr(5, 2), 0x07);

    platform::video_set_cursor(pf, 9, 9);
    reset_screen(kit);
    front::TextScreen s = screen();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_TRUE(s.ch(c, r) == ' ' && s.attr(c, r) == 0x07) << c << "," << r;
    // reset_screen clears every cell to a space in 0x07, puts the cursor back on the kit's initial
    // row and sets the screen colours back to 0x07.
    EXPECT_EQ(pc->cursor_row(), kit.init_cursor_row);
    EXPECT_EQ(get_screen_colours(kit), 0x07);
}

TEST_F(KitTest, GapsAndMarginsAreChecked) {
    // Limits traced: item gaps accept at most 60 and 20, and a column gap accepts at most 60.
    EXPECT_EQ(set_item_gaps(kit, 61, 0), kit_error::bad_argument);
    EXPECT_EQ(set_item_gaps(kit, 0, 21), kit_error::bad_argument);
    EXPECT_EQ(set_column_gap(kit, 1, 61), kit_error::bad_argument);
    EXPECT_EQ(set_column_gap(kit, 2, 5), 0);
    int m = menu_create(kit, "a\\b\\c", 1);
    menu_run(kit, m, 0, 0, 3, 1, nullptr, nullptr, nullptr, mode_show);
    // A gap of 5 after column 2 puts "c" five cells after "b": "ab", then five spaces, then "c".
    EXPECT_EQ(text(1, 1, 8), "ab     c");  // five cells after the second column
    push_key(kit, 'q', 0x10);
    EXPECT_EQ(read_key(kit), 'q');
    // After the pushed "q" has been read, the buffer is empty: 15 pushes succeed and the sixteenth
    // returns 1.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(push_key(kit, 'a', 0x1E), 0);
    EXPECT_EQ(push_key(kit, 'a', 0x1E), 1);  // the BIOS buffer holds 15 keys
}

// A bench's TOML text with the video segment, mono flag and double-byte flag that init is expected
// to detect for it.
struct DisplayCase {
    const char* bench;
    uint16_t segment;
    bool mono;
    bool dbcs;
};

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, InitDetectsTheDisplayAndWritesWhereItIs) {
    const DisplayCase& c = GetParam();
    sim::Pc pc(bench_of(c.bench));
    platform::Platform pf(pc);
    Kit kit(pf);
    ASSERT_EQ(menu_init(kit, 4), 0);
    EXPECT_EQ(kit.video_segment, c.segment);
    EXPECT_EQ(kit.mono, c.mono);
    EXPECT_EQ(kit.dbcs, c.dbcs);
    put_text(kit, 0, 0, "Q", 0, 7);
    // A segment maps to physical address segment * 16, so a kit on 0xB800 writes its first cell to
    // 0xB8000.
    EXPECT_EQ(*pc.memory(uint32_t(c.segment) * 16, 1), 'Q');
    EXPECT_EQ(pc.video_base(), uint32_t(c.segment) * 16);  // the PC shows what the kit writes
}

INSTANTIATE_TEST_SUITE_P(
    Benches, DisplayTest,
    ::testing::Values(DisplayCase{"name = \"t\"\n", 0xB800, false, false},
                      DisplayCase{"name = \"t\"\ndisplay = \"vga-mono\"\n", 0xB000, true, false},
                      DisplayCase{"name = \"t\"\ndisplay = \"mono-on-b800\"\n", 0xB800, true, false},
                      DisplayCase{"name = \"t\"\ndisplay = \"ega-colour\"\n", 0xB800, false, false},
                      DisplayCase{"name = \"t\"\ndisplay = \"ega-mono\"\n", 0xB000, true, false},
                      DisplayCase{"name = \"t\"\ndbcs = true\n", 0xB800, false, true}));

TEST(DbcsDisplay, WindowsAreEvenWideWithPlainFrameCharacters) {
    sim::Pc pc(bench_of("name = \"t\"\ndbcs = true\n"));
    platform::Platform pf(pc);
    Kit kit(pf);
    ASSERT_EQ(menu_init(kit, 4), 0);
    // Padded items are 2 wide, and the double-byte driver adds one cell, which makes 3 inside.
    int m = menu_create(kit, "ab\\cd", 1);  // width 2, one more cell for the double-byte driver
    menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show);
    front::TextScreen s = front::capture_screen(pc);
    EXPECT_EQ(s.ch(0, 0), '+');
    EXPECT_EQ(s.ch(1, 0), '-');
    EXPECT_EQ(s.ch(5, 0), '+');  // 3 inside + 2 borders = 5, rounded up to 6
    EXPECT_EQ(s.ch(0, 1), '|');
}

}  // namespace
}  // namespace qiv::textkit::test
