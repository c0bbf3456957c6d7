/*
 * Tests menu creation, layout, drawing and key handling on the simulated PC, as well as the slot
 * and far-memory limits of menus and windows. Item text is one string with a backslash between
 * items, and "^" marks the hot letter that follows it. menu_run takes the menu, the corner column
 * and row, the columns and rows of items, a title, two further pointers, a zero-terminated exit
 * key list and a mode. mode_show draws and returns the current item without reading keys; in the
 * other modes it reads keys until one ends the run. A menu keeps its current item between runs, so
 * later runs start where earlier ones ended.
 */
#include <gtest/gtest.h>

#include "tests/textkit/kit_fixture.h"

namespace qiv::textkit::test {
namespace {

// Each constant is background * 16 + foreground of the pair set in MenuTest::SetUp: frame 1,15
// gives 0x1F, bar 7,0 gives 0x70, hotkey 1,14 gives 0x1E and disabled 1,8 gives 0x18.
constexpr uint8_t frame_attr = 0x1F, window_attr = 0x17, item_attr = 0x17, bar_attr = 0x70, hot_attr = 0x1E,
                  disabled_attr = 0x18;

class MenuTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        set_frame_colours(kit, 1, 15);
        set_window_colours(kit, 1, 7);
        set_item_colours(kit, 1, 7);
        set_bar_colours(kit, 7, 0);
        set_hotkey_colours(kit, 1, 14);
        set_disabled_colours(kit, 1, 8);
        set_title_colours(kit, 1, 14);
    }
};

TEST_F(MenuTest, TrailingSeparatorMakesNoEmptyItemAndEmptyTextIsRefused) {
    int m = menu_create(kit, "one\\two\\", 1);
    ASSERT_GT(m, 0);
    // A menu handle is its 1-based slot, so menu m sits at kit.menus[m - 1].
    EXPECT_EQ(kit.menus[size_t(m - 1)].items.size(), 2u);
    EXPECT_EQ(menu_create(kit, "", 1), kit_error::bad_argument);
    EXPECT_EQ(menu_create(kit, nullptr, 1), kit_error::bad_argument);
    // An empty item inside the list is kept: callers use blank lines.
    int b = menu_create(kit, "a\\\\b", 1);
    EXPECT_EQ(kit.menus[size_t(b - 1)].items.size(), 3u);
}

TEST_F(MenuTest, HotKeyMarkerIsHiddenHighlightsItsLetterAndMovesTheBarWithoutSelecting) {
    int m = menu_create(kit, "^Open\\^Save\\E^xit\\", 1);
    keys("x Esc");
    EXPECT_EQ(menu_run(kit, m, 10, 5, 1, 3, "T", nullptr, nullptr, mode_wrap), key::esc);

    // Frame, centred title and the items one cell inside; "^" takes no cell.
    EXPECT_EQ(ch(10, 5), 0xDA);
    // Padded items sit one cell inside the border: the inside is 4 cells for "Open", so the right
    // border is at 10 + 4 + 1 = 15, and three rows put the bottom at 5 + 3 + 1 = 9.
    EXPECT_EQ(ch(15, 5), 0xBF);
    EXPECT_EQ(ch(10, 9), 0xC0);
    EXPECT_EQ(ch(15, 9), 0xD9);
    EXPECT_EQ(attr(10, 5), frame_attr);
    // "T" is centred at 11 + (4 - 1) / 2 = 12.
    EXPECT_EQ(ch(12, 5), 'T');
    EXPECT_EQ(text(11, 6, 4), "Open");
    EXPECT_EQ(text(11, 7, 4), "Save");
    EXPECT_EQ(text(11, 8, 4), "Exit");
    // "x" moved the bar to "Exit"; its hot letter keeps the hotkey colours.
    EXPECT_EQ(attr(11, 8), bar_attr);
    EXPECT_EQ(attr(12, 8), hot_attr);
    EXPECT_EQ(attr(11, 6), hot_attr);
    EXPECT_EQ(attr(12, 6), item_attr);
    EXPECT_EQ(menu_current(kit, m), 3);

    // Upper case finds the same letter; Enter selects.
    keys("S Enter");
    EXPECT_EQ(menu_run(kit, m, 10, 5, 1, 3, "T", nullptr, nullptr, mode_wrap), 2);
    // "o" and "s" only move the bar, to Open and then to Save, and Enter selects the item the bar
    // ends on.
    keys("o s Enter");
    EXPECT_EQ(menu_run(kit, m, 10, 5, 1, 3, "T", nullptr, nullptr, mode_wrap), 2);

    // With hotkey_plain, hot letters are drawn in item colours.
    option_on(kit, opt::hotkey_plain);
    keys("Esc");
    menu_run(kit, m, 10, 5, 1, 3, "T", nullptr, nullptr, mode_wrap);
    EXPECT_EQ(attr(11, 6), item_attr);
}

struct ArrowCase {
    // Item text, the shape in columns and rows, option bits switched on before the menu is
    // created, the mode, the key script, and the expected result: an item number, or the key that
    // ended the run.
    const char* items;
    int cols, rows;
    uint16_t options;
    int mode;
    const char* keys;
    int expect;
};

class ArrowTest : public MenuTest, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(ArrowTest, KeysMoveOrEndTheMenuByItsShape) {
    const ArrowCase& c = GetParam();
    option_on(kit, c.options);
    int m = menu_create(kit, c.items, 1);
    keys(c.keys);
    EXPECT_EQ(menu_run(kit, m, 2, 2, c.cols, c.rows, nullptr, nullptr, nullptr, c.mode), c.expect)
        << c.items << " " << c.cols << "x" << c.rows << " keys " << c.keys;
}

// Traced grid cases: in 3x2 with five items, Right Right reaches 3, and Up would wrap to the empty
// sixth cell, so the bar stays on 3; from 2, Up wraps to 5. Paging 7 items in 3 rows: End goes to
// the last item of the page (3), C-End to 7 with 5..7 shown, then Home to 5; PgDn from 1 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrowTest,
    ::testing::Values(
        // one column: Left and Right end it, Up and Down move and wrap
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_wrap, "Left", key::left},
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_wrap, "Right", key::right},
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_wrap, "Down Enter", 2},
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_wrap, "Up Enter", 3},
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_stop_ends, "Up", key::up},
        ArrowCase{"a\\b\\c", 1, 3, 0, mode_stop_ends, "Down Down Down", key::down},
        // one row: Up and Down end it, Left and Right move and wrap
        ArrowCase{"a\\b\\c", 3, 1, 0, mode_wrap, "Up", key::up},
        ArrowCase{"a\\b\\c", 3, 1, 0, mode_wrap, "Down", key::down},
        ArrowCase{"a\\b\\c", 3, 1, 0, mode_wrap, "Right Right Enter", 3},
        ArrowCase{"a\\b\\c", 3, 1, 0, mode_wrap, "Left Enter", 3},
        ArrowCase{"a\\b\\c", 3, 1, 0, mode_stop_ends, "Left", key::left},
        // one item: all four end it
        ArrowCase{"a", 1, 1, 0, mode_wrap, "Up", key::up},
        ArrowCase{"a", 1, 1, 0, mode_wrap, "Down", key::down},
        ArrowCase{"a", 1, 1, 0, mode_wrap, "Left", key::left},
        ArrowCase{"a", 1, 1, 0, mode_wrap, "Right", key::right},
        // one row and one column with several items: the options decide
        ArrowCase{"a\\b\\c", 1, 1, 0, mode_wrap, "Left Enter", 3},
        ArrowCase{"a\\b\\c", 1, 1, 0, mode_wrap, "Down Enter", 2},
        ArrowCase{"a\\b\\c", 1, 1, opt::lr_single, mode_wrap, "Left", key::left},
        ArrowCase{"a\\b\\c", 1, 1, opt::ud_single, mode_wrap, "Down", key::down},
        ArrowCase{"a\\b\\c", 1, 1, opt::ud_single, mode_wrap, "Right Enter", 2},
        // a grid, filled row by row: Up and Down go a row, Left and Right an item
        ArrowCase{"1\\2\\3\\4\\5\\6", 3, 2, 0, mode_wrap, "Down Enter", 4},
        ArrowCase{"1\\2\\3\\4\\5\\6", 3, 2, 0, mode_wrap, "Right Down Enter", 5},
        ArrowCase{"1\\2\\3\\4\\5\\6", 3, 2, 0, mode_wrap, "Down Down Enter", 1},
        ArrowCase{"1\\2\\3\\4\\5", 3, 2, 0, mode_wrap, "Right Right Up Enter", 3},
        ArrowCase{"1\\2\\3\\4\\5", 3, 2, 0, mode_wrap, "Right Up Enter", 5},
        // Home, End and paging on a scrolling menu
        ArrowCase{"1\\2\\3\\4\\5\\6\\7", 1, 3, 0, mode_wrap, "End Enter", 3},
        ArrowCase{"1\\2\\3\\4\\5\\6\\7", 1, 3, 0, mode_wrap, "C-End Enter", 7},
        ArrowCase{"1\\2\\3\\4\\5\\6\\7", 1, 3, 0, mode_wrap, "C-End Home Enter", 5},
        ArrowCase{"1\\2\\3\\4\\5\\6\\7", 1, 3, 0, mode_wrap, "PgDn Enter", 4},
        ArrowCase{"1\\2\\3\\4\\5\\6\\7", 1, 3, 0, mode_wrap, "C-End PgUp C-Home Enter", 1},
        // Tab and Space only with their options
        ArrowCase{"a\\b", 1, 2, opt::tab_ends, mode_wrap, "S-Tab", key::shift_tab},
        ArrowCase{"a\\b", 1, 2, 0, mode_wrap, "Tab Enter", 1},
        ArrowCase{"a\\b", 1, 2, opt::space_selects, mode_wrap, "Down Space", 2},
        ArrowCase{"a\\b", 1, 2, 0, mode_wrap, "Down Space Enter", 2}));

TEST_F(MenuTest, ModeZeroReturnsTheCurrentItemWithoutReadingAKey) {
    int m = menu_create(kit, "a\\b\\c", 1);
    menu_next(kit, m);
    ASSERT_TRUE(pc->push_key(0x011B));
    // The pushed BIOS word for Esc is still buffered afterwards, which shows that mode_show read
    // no key; item 2 is drawn with the bar at row 0 + 1 + 1.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_show), 2);
    EXPECT_EQ(pc->keys_buffered(), 1);
    EXPECT_EQ(attr(1, 2), bar_attr);
}

TEST_F(MenuTest, StartOptionPlacesTheBarAtTheFirstShow) {
    int m = menu_create(kit, "a\\b\\c", 1);
    ASSERT_EQ(menu_set_start(kit, m, MenuStart::last), 0);
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_show), 3);
    int n = menu_create(kit, "a\\b\\c", 1);
    ASSERT_EQ(menu_set_start(kit, n, MenuStart::item, 2), 0);
    EXPECT_EQ(menu_run(kit, n, 10, 0, 1, 3, nullptr, nullptr, nullptr, mode_show), 2);
    // Item 4 does not exist in a three-item menu.
    EXPECT_EQ(menu_set_start(kit, n, MenuStart::item, 4), kit_error::bad_argument);
}

TEST_F(MenuTest, NextAndPrevWrap) {
    int m = menu_create(kit, "a\\b\\c", 1);
    // The first menu_prev from item 1 wraps to the last item, 3, and menu_next from 3 wraps back
    // to 1.
    EXPECT_EQ(menu_prev(kit, m), 3);
    EXPECT_EQ(menu_next(kit, m), 1);
    EXPECT_EQ(menu_next(kit, m), 2);
    EXPECT_EQ(menu_next(kit, 99), kit_error::bad_argument);
}

TEST_F(MenuTest, ExitKeysAreReturnedAlsoWhenTheyArePlainCharacters) {
    int m = menu_create(kit, "a\\b", 1);
    const int16_t exits[] = {key::f10, 'q', 0};
    keys("q");
    // A plain character listed as an exit is returned as itself and not taken as a hot key.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, exits, mode_wrap), 'q');
    keys("F10");
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, exits, mode_wrap), key::f10);
}

TEST_F(MenuTest, TallWindowForFewItemsLeavesSpareRowsToTheCaller) {
    int m = menu_create(kit, "a\\b\\c\\d\\", 1);
    EXPECT_EQ(menu_run(kit, m, 5, 3, 1, 10, nullptr, nullptr, nullptr, mode_show), 1);
    // The window keeps the 10 rows asked for, so its bottom border is at 3 + 10 + 1 = 14 even with
    // only four items.
    EXPECT_EQ(ch(5, 14), 0xC0);  // bottom border: row + 10 + 1
    EXPECT_EQ(ch(7, 14), 0xD9);
    for (int r = 4; r <= 7; ++r) EXPECT_EQ(ch(6, r), uint8_t('a' + r - 4));
    for (int r = 8; r <= 13; ++r) {
        EXPECT_EQ(ch(6, r), ' ');
        EXPECT_EQ(attr(6, r), window_attr);
    }
    put_text(kit, 6, 10, "z", 1, 15);
    EXPECT_EQ(menu_run(kit, m, 5, 3, 1, 10, nullptr, nullptr, nullptr, mode_show), 1);
    // Redrawing writes only the four item rows, so text the caller put in a spare row survives.
    EXPECT_EQ(ch(6, 10), 'z');  // redrawing the items leaves the caller's rows alone
}

TEST_F(MenuTest, ScrollingShowsThePageOfTheCurrentItem) {
    int m = menu_create(kit, "a\\b\\c\\d\\e\\f\\g", 1);
    keys("Down Down Down");
    // The three Downs use up the script, and the run stops while it waits for more keys; the
    // screen then shows the page that keeps d, the current item, on the bottom row.
    EXPECT_THROW(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_wrap), sim::MachineStopped);
    EXPECT_EQ(text(1, 1, 1) + text(1, 2, 1) + text(1, 3, 1), "bcd");
    EXPECT_EQ(attr(1, 3), bar_attr);
    keys("C-End");
    EXPECT_THROW(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_wrap), sim::MachineStopped);
    EXPECT_EQ(text(1, 1, 1) + text(1, 2, 1) + text(1, 3, 1), "efg");
}

TEST_F(MenuTest, UnpaddedBarPlacesItemsAtTheirOwnWidths) {
    int m = menu_create(kit, "  Adapter  \\  Tests  \\", 0);
    keys("Right Enter");
    // The third argument 0 lays the items out unpadded, at their own widths of 11 and 9, so the
    // inside is 20 cells and the right corner is at 21. An empty title is passed here.
    EXPECT_EQ(menu_run(kit, m, 0, 5, 5, 1, "", nullptr, nullptr, mode_wrap), 2);
    EXPECT_EQ(text(1, 6, 11), "  Adapter  ");
    EXPECT_EQ(text(12, 6, 9), "  Tests  ");
    EXPECT_EQ(ch(21, 5), 0xBF);  // inner width 11 + 9
    EXPECT_EQ(attr(12, 6), bar_attr);
    EXPECT_EQ(attr(1, 6), item_attr);
}

TEST_F(MenuTest, ColumnsThatWouldLeaveTheScreenAreDropped) {
    int m = menu_create(kit, "aaaaaaaaaa\\b\\c\\d\\e\\f\\g\\h\\i\\j", 1);  // ten items ten wide
    EXPECT_EQ(menu_run(kit, m, 0, 0, 9, 2, nullptr, nullptr, nullptr, mode_show), 1);
    // Each column is 10 wide. Eight columns would need 80 + 2 borders and would not fit in 80, so
    // seven are kept and the right corner lands at 70 + 1 = 71.
    EXPECT_EQ(ch(71, 0), 0xBF);  // seven columns: 70 cells inside
    EXPECT_EQ(ch(1, 2), 'h');    // the eighth item starts the second row
    option_on(kit, opt::shadow);
    set_item_gaps(kit, 1, 0);
    int n = menu_create(kit, "aaaaaaaaaa\\b\\c\\d\\e\\f\\g\\h\\i\\j", 1);
    EXPECT_EQ(menu_run(kit, n, 0, 10, 9, 2, nullptr, nullptr, nullptr, mode_show), 1);
    // With a gap of 1 each column takes 11 cells: 77 inside puts the corner at 78 and the shadow
    // in the last column, 79.
    EXPECT_EQ(ch(78, 10), 0xBF);  // seven columns of 11 reach 78, the shadow 79
}

class DbcsMenuTest : public KitTest {
protected:
    DbcsMenuTest() : KitTest("name = \"t\"\ndbcs = true\n") {}
};

TEST_F(DbcsMenuTest, ABarThatWouldReachTheLastColumnOnceWidenedToAnEvenWidthDropsAColumn) {
    ASSERT_TRUE(kit.dbcs);
    struct Case {
        int col;
        int first, second;  // item widths of a two-item bar
        bool shadow;
        int columns;        // columns shown
        int corner;         // column of the top right corner
    };
    const Case cases[] = {
        {0, 38, 38, false, 2, 77},  // 78 cells wide: already even, ends at 77
        {0, 39, 38, false, 1, 41},  // 79 cells, widened to 80: it would reach 79
        {1, 38, 37, false, 2, 78},  // 77 cells, widened to 78: ends at 78
        {1, 38, 37, true, 1, 40},   // ... where the shadow leaves no room
        {0, 39, 37, true, 2, 77},
    };
    // Each case uses a two-item unpadded bar at row 5. A double-byte display widens an odd width
    // by one, and the bar drops its second column when the widened frame, or its shadow, would
    // reach column 79.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.col << ": " << c.first << "+" << c.second
                                        << (c.shadow ? " shadow" : ""));
        if (c.shadow) option_on(kit, opt::shadow);
        else option_off(kit, opt::shadow);
        std::string a(size_t(c.first), 'a'), b(size_t(c.second), 'b');
        int m = menu_create(kit, (a + "\\" + b + "\\").c_str(), 0);
        ASSERT_GT(m, 0);
        // The first item always shows after the left border; the corner column tells how wide the
        // frame ended up.
        EXPECT_EQ(menu_run(kit, m, c.col, 5, 5, 1, "", nullptr, nullptr, mode_show), 1);
        EXPECT_EQ(text(c.col + 1, 6, c.first), a);
        EXPECT_EQ(ch(c.corner, 5), '+');
        // The second item appears exactly when both columns were kept.
        EXPECT_EQ(text(c.col + 1 + c.first, 6, c.second) == b, c.columns == 2);
        menu_close(kit, m);
    }
}

TEST_F(MenuTest, DisabledItemsAreDrawnApartAndPassedOver) {
    int m = menu_create(kit, "a\\^b\\c", 1);
    // The disable list is zero-terminated; item 2 is disabled.
    ASSERT_EQ(menu_disable_items(kit, m, {2, 0}), 0);
    keys("Down Enter");
    // Down passes over disabled item 2 and lands on 3.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_wrap), 3);
    EXPECT_EQ(attr(1, 2), disabled_attr);
    keys("b Enter");  // a disabled item's hot key does nothing
    // The run starts on item 3, where the last one ended; the hot key of disabled item 2 is
    // ignored, so Enter selects 3.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 3, nullptr, nullptr, nullptr, mode_wrap), 3);
    EXPECT_EQ(menu_disable_items(kit, m, {4}), kit_error::bad_argument);
}

TEST_F(MenuTest, CloseRestoresTheScreenHideKeepsTheItemsDiscardLeavesTheScreen) {
    put_text(kit, 0, 0, "0123456789", 0, 7);
    front::TextScreen before = screen();
    int m = menu_create(kit, "a\\b", 1);
    menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show);
    EXPECT_EQ(ch(0, 0), 0xDA);
    // menu_hide restores the cells under the menu but keeps the menu, so a later run draws it
    // again.
    EXPECT_EQ(menu_hide(kit, m), 0);
    EXPECT_EQ(screen().cells, before.cells);
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show), 1);  // drawn again
    EXPECT_EQ(ch(0, 0), 0xDA);
    EXPECT_EQ(menu_close(kit, m), 0);
    EXPECT_EQ(screen().cells, before.cells);
    // After menu_close the handle is free and any use of it is refused.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show), kit_error::bad_argument);

    int d = menu_create(kit, "a\\b", 1);
    menu_run(kit, d, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show);
    // menu_discard drops the menu without restoring the screen, and its window and far memory are
    // released as well.
    EXPECT_EQ(menu_discard(kit, d), 0);
    EXPECT_EQ(ch(0, 0), 0xDA);
    EXPECT_TRUE(kit.windows.empty());
    EXPECT_EQ(kit.far_used, 0u);
}

TEST_F(MenuTest, ClosingAMenuThatOpenedNoWindowLeavesOtherWindowsAlone) {
    ASSERT_EQ(window_open(kit, 10, 10, 20, 15, nullptr, nullptr), 0);
    option_off(kit, opt::save_under);
    int banner = menu_create(kit, "banner", 1);
    menu_run(kit, banner, 0, 0, 1, 1, nullptr, nullptr, nullptr, mode_show);
    // With save_under off, the menu opens no window and draws its item at the corner with no
    // frame.
    EXPECT_EQ(text(0, 0, 6), "banner");  // without save-under: no frame, items at the corner
    option_on(kit, opt::save_under);
    menu_close(kit, banner);
    // Closing such a menu must not pop the window opened before it.
    EXPECT_EQ(kit.windows.size(), 1u);
    EXPECT_EQ(ch(10, 10), 0xDA);
}

TEST_F(MenuTest, TablesAndFarMemoryRunOut) {
    // A fresh menu_init with two slots replaces the table; a closed slot is handed out again.
    ASSERT_EQ(menu_init(kit, 2), 0);
    int a = menu_create(kit, "a", 1);
    ASSERT_EQ(menu_create(kit, "b", 1), 2);
    EXPECT_EQ(menu_create(kit, "c", 1), kit_error::no_menu_slot);
    menu_close(kit, a);
    EXPECT_EQ(menu_create(kit, "c", 1), a);
    // The slot count must be in 1..200.
    EXPECT_EQ(menu_init(kit, 201), kit_error::bad_argument);
    EXPECT_EQ(menu_init(kit, 0), kit_error::bad_argument);
}

class SmallHeapTest : public KitTest {
protected:
    // A far heap of only 300 bytes, small enough that text and saved screen cells run out of room.
    SmallHeapTest() : KitTest("name = \"t\"\n", 300) {}
};

TEST_F(SmallHeapTest, OutOfFarMemoryIsMinusTwo) {
    EXPECT_EQ(menu_create(kit, std::string(400, 'x').c_str(), 1), kit_error::out_of_memory);
    int m = menu_create(kit, "a\\b", 1);
    ASSERT_GT(m, 0);
    // The saved cells of the 3 x 4 window fit in the heap, but a full-screen window does not.
    EXPECT_EQ(menu_run(kit, m, 0, 0, 1, 2, nullptr, nullptr, nullptr, mode_show), 1);  // 3 x 4 cells fit
    EXPECT_EQ(window_open(kit, 0, 0, 79, 24, nullptr, nullptr), kit_error::out_of_memory);
    menu_close(kit, m);
    // Closing the menu returns all its far memory.
    EXPECT_EQ(kit.far_used, 0u);
}

TEST(KeyCode, BiosWordsBecomeKitKeyCodes) {
    // A BIOS key word is scan code * 256 + character.
    struct {
        uint16_t word;
        int16_t code;
    } cases[] = {
        {0x1C0D, key::enter}, {0x011B, key::esc},   {0x0E08, key::backspace}, {0x0F09, key::tab},
        {0x0F00, key::shift_tab}, {0x3920, key::space}, {0x4800, key::up}, {0x48E0, key::up},
        {0x7700, key::ctrl_home}, {0x7500, key::ctrl_end}, {0x4400, key::f10}, {0x5300, key::del},
        {0x1E61, 'a'}, {0x1E41, 'A'}, {0x00E0, 0xE0}, {0x0082, 0x82},
    };
    // Words whose low byte is 0x00 or 0xE0, such as 0x4800 and 0x48E0 for Up, become key codes
    // when their scan code is nonzero; with scan code 0 the low byte is the character itself, as
    // 0x00E0 and 0x0082 show.
    for (auto c : cases) EXPECT_EQ(key_code(c.word), c.code) << std::hex << c.word;
}

}  // namespace
}  // namespace qiv::textkit::test
