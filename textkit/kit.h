// The text window and menu kit: framed windows that save the screen under them, menus built from
// one string of items, forms of labelled input fields, and coloured text on the 80 x 25 text
// screen.
//
// The kit writes text video memory directly and uses the BIOS only to detect the display, to read
// and set the cursor and to read and push keys. All of its state lives in a Kit record owned by
// one program run; every operation takes it first. Results below 0 are errors (see kit_error).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qiv::textkit {

namespace kit_error {
inline constexpr int bad_argument = -1;
inline constexpr int out_of_memory = -2;
inline constexpr int no_menu_slot = -3;
inline constexpr int no_form_slot = -4;
inline constexpr int off_screen = -5;
}  // namespace kit_error

// Key codes as read_key returns them: a key with an ASCII code is that code (Backspace, Tab,
// Enter, ESC and Space excepted, which are negative); a key without one is minus its scan code.
namespace key {
inline constexpr int16_t backspace = -8;
inline constexpr int16_t tab = -9;
inline constexpr int16_t enter = -13;
inline constexpr int16_t shift_tab = -15;
inline constexpr int16_t esc = -27;
inline constexpr int16_t space = -32;
inline constexpr int16_t f1 = -59;
inline constexpr int16_t f10 = -68;
inline constexpr int16_t home = -71;
inline constexpr int16_t up = -72;
inline constexpr int16_t pgup = -73;
inline constexpr int16_t left = -75;
inline constexpr int16_t right = -77;
inline constexpr int16_t end = -79;
inline constexpr int16_t down = -80;
inline constexpr int16_t pgdn = -81;
inline constexpr int16_t ins = -82;
inline constexpr int16_t del = -83;
inline constexpr int16_t ctrl_end = -117;
inline constexpr int16_t ctrl_home = -119;
}  // namespace key

// The key code of a BIOS key word (scan code << 8 | ASCII).
int16_t key_code(uint16_t bios_word);

// Colour slots; each holds a (background, foreground) pair of text colours 0..15.
enum class Slot : uint8_t {
    frame, window, title, footer, bar, item, hotkey, screen, insert, disabled, label, field,
};
inline constexpr int slot_count = 12;

struct Colours {
    uint8_t bg = 0;
    uint8_t fg = 7;
    constexpr uint8_t attr() const { return uint8_t((bg & 15) << 4 | (fg & 15)); }
};

// Option flags (set with option_on / option_off).
namespace opt {
inline constexpr uint16_t save_under = 0x0001;     // menus and forms open a window that restores the screen
inline constexpr uint16_t shadow = 0x0002;         // windows cast a one-cell shadow right and below
inline constexpr uint16_t beep = 0x0004;           // forms beep on a refused key
inline constexpr uint16_t hotkey_plain = 0x0008;   // hot-key letters in the item's own colours
inline constexpr uint16_t lr_single = 0x0010;      // Left/Right returned from a 1 x 1 menu
inline constexpr uint16_t ud_single = 0x0020;      // Up/Down returned from a 1 x 1 menu
inline constexpr uint16_t tab_ends = 0x0040;       // Tab and Shift+Tab end a menu
inline constexpr uint16_t space_selects = 0x0080;  // Space selects the current menu item
}  // namespace opt

// menu_run modes.
inline constexpr int mode_show = 0;       // draw, return the current item at once
inline constexpr int mode_wrap = 1;       // interactive; the bar wraps at the ends
inline constexpr int mode_stop_ends = 2;  // interactive; a move past either end is returned

// Where a menu's bar starts when the menu is first shown.
enum class MenuStart : uint8_t { first, last, item };

inline constexpr int max_menus = 200;
inline constexpr int max_forms = 50;
inline constexpr int max_field_type = 11;

struct MenuItem {
    std::string text;  // as given (with the hot-key marker), padded for a padded menu
    int length = 0;    // shown length before padding
    char hot = 0;      // hot-key letter, 0 when none
    int hot_pos = -1;  // its position in the shown text
    bool disabled = false;
};

struct Menu {
    bool in_use = false;
    bool pad = true;
    int width = 1;  // widest shown item
    int current = 1;
    int first_shown = 1;
    int last_shown = 1;
    bool window_needed = true;
    bool window_open = false;  // this menu's window is on the window stack
    bool shown = false;        // drawn at least once since it was created
    MenuStart start = MenuStart::first;  // applied at the first show, when set
    int start_item = 1;
    bool start_set = false;
    std::vector<MenuItem> items;
    uint32_t far_bytes = 0;  // charged against the kit's far heap
};

struct Field {
    int col = 0, row = 0;
    int type = 0;
    std::string label;
    char* buffer = nullptr;  // the caller's, edited in place
    int length = 0;          // its length when the field was added
};

struct Form {
    bool in_use = false;
    bool window_needed = true;
    bool window_open = false;
    int current = 1;
    std::vector<Field> fields;
    uint32_t far_bytes = 0;
};

struct Window {
    int left = 0, top = 0;
    int width = 0, height = 0;  // cells, shadow included
    uint8_t cursor_row = 0, cursor_col = 0;
    std::vector<uint8_t> saved;  // width x height cells of (character, attribute), row by row
    uint32_t far_bytes = 0;
};

struct Kit {
    explicit Kit(platform::Platform& p, uint32_t far_heap = default_far_heap) : pf(&p), far_budget(far_heap) {}
    static constexpr uint32_t default_far_heap = 192 * 1024;

    platform::Platform* pf;

    // display facts (menu_init)
    uint16_t video_segment = 0xB800;
    bool mono = false;  // monochrome colour scheme
    bool dbcs = false;  // a double-byte text driver is loaded
    uint16_t init_cursor_shape = 0x0607;
    uint8_t init_cursor_row = 0, init_cursor_col = 0;

    Colours colours[slot_count];
    uint16_t options = opt::save_under;
    uint8_t fill_char = ' ';
    char separator = '\\';
    char hot_marker = '^';
    uint8_t col_gaps[80] = {};
    uint8_t row_gap = 0;
    int menu_margin = 0;
    int form_margin = 1;
    uint16_t cursor_insert = 0x0407;
    uint16_t cursor_overwrite = 0x0607;
    int insert_col = 74, insert_row = 24;
    bool insert_mode = false;

    std::vector<Menu> menus;
    std::vector<Form> forms;
    int current_form = 0;
    int last_field = 0;  // field current when the last form_run ended
    std::vector<Window> windows;

    uint32_t far_budget;
    uint32_t far_used = 0;
    uint32_t beeps = 0;
};

// ---- set-up ----
int menu_init(Kit& k, int max_menus);
int form_init(Kit& k, int max_forms);
void reset_screen(Kit& k);

// ---- menus ----
int menu_create(Kit& k, const char* items, int pad);
int menu_run(Kit& k, int menu, int col, int row, int columns, int rows, const char* title, const char* footer,
             const int16_t* exit_keys, int mode);
int menu_close(Kit& k, int menu);
int menu_discard(Kit& k, int menu);
int menu_hide(Kit& k, int menu);
int menu_next(Kit& k, int menu);
int menu_prev(Kit& k, int menu);
// Marks the items as disabled; a 0 in the list ends it.
int menu_disable_items(Kit& k, int menu, std::initializer_list<int> items);
int menu_current(const Kit& k, int menu);
// Where the bar starts when the menu is first shown (it starts on the current item otherwise).
int menu_set_start(Kit& k, int menu, MenuStart start, int item = 1);

// ---- forms ----
int form_create(Kit& k);
// `buffer` is the caller's text, edited in place; its length now is the field's length.
int form_add_field(Kit& k, int col, int row, const char* label, char* buffer, int type);
// End modes: 1 and 3 wrap from the last field to the first; 2 ends on any move to a next field;
// 4 and 5 end on a move past the last field.
int form_run(Kit& k, int form, int first_field, const char* title, const char* footer, int end_mode,
             const int16_t* exit_keys);
int form_close(Kit& k, int form);
int form_discard(Kit& k, int form);
int form_hide(Kit& k, int form);
int form_last_field(const Kit& k);

// ---- windows ----
int window_open(Kit& k, int left, int top, int right, int bottom, const char* title, const char* footer);
void window_close(Kit& k);

// ---- direct output ----
void put_text(Kit& k, int col, int row, const char* text, int bg, int fg);
void put_char(Kit& k, int col, int row, char c, int bg, int fg);
void put_chars(Kit& k, int col, int row, const char* text, int count, int bg, int fg);
void fill_rect(Kit& k, int left, int top, int right, int bottom);
void set_fill_char(Kit& k, uint8_t c);
int set_item_gaps(Kit& k, int column_gap, int row_gap);
int set_column_gap(Kit& k, int column, int gap);
void set_separator(Kit& k, char c);
void set_hot_marker(Kit& k, char c);
int set_menu_margin(Kit& k, int margin);
int set_form_margin(Kit& k, int margin);
void set_cursor_shapes(Kit& k, uint16_t insert, uint16_t overwrite);
void set_insert_position(Kit& k, int col, int row);

// ---- keys ----
int16_t read_key(Kit& k);
int push_key(Kit& k, uint8_t ascii, uint8_t scan);

// ---- options and colours ----
void option_on(Kit& k, uint16_t flags);
void option_off(Kit& k, uint16_t flags);
bool option_is_on(const Kit& k, uint16_t flag);

void set_colours(Kit& k, Slot slot, int bg, int fg);
int get_colours(const Kit& k, Slot slot);  // background x 16 + foreground

#define QIV_TEXTKIT_COLOUR_SLOT(name, slot)                                                      \
    inline void set_##name##_colours(Kit& k, int bg, int fg) { set_colours(k, Slot::slot, bg, fg); } \
    inline int get_##name##_colours(const Kit& k) { return get_colours(k, Slot::slot); }
QIV_TEXTKIT_COLOUR_SLOT(frame, frame)
QIV_TEXTKIT_COLOUR_SLOT(window, window)
QIV_TEXTKIT_COLOUR_SLOT(title, title)
QIV_TEXTKIT_COLOUR_SLOT(footer, footer)
QIV_TEXTKIT_COLOUR_SLOT(bar, bar)
QIV_TEXTKIT_COLOUR_SLOT(item, item)
QIV_TEXTKIT_COLOUR_SLOT(hotkey, hotkey)
QIV_TEXTKIT_COLOUR_SLOT(screen, screen)
QIV_TEXTKIT_COLOUR_SLOT(insert, insert)
QIV_TEXTKIT_COLOUR_SLOT(disabled, disabled)
QIV_TEXTKIT_COLOUR_SLOT(label, label)
QIV_TEXTKIT_COLOUR_SLOT(field, field)
#undef QIV_TEXTKIT_COLOUR_SLOT

}  // namespace qiv::textkit
