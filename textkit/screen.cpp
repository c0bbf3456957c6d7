// Set-up, display detection, the window stack, direct output and keys.
#include <algorithm>
#include <cstring>

#include "textkit/kit.h"
#include "textkit/kit_internal.h"

namespace qiv::textkit {

namespace {

// Default schemes, slot by slot in the order of Slot.
constexpr Colours colour_scheme[slot_count] = {
    {3, 15}, {3, 0}, {3, 14}, {3, 14}, {0, 15}, {3, 0}, {3, 4}, {1, 7}, {4, 15}, {3, 8}, {3, 0}, {1, 15},
};
// Each slot has the same background and foreground as its colour_scheme counterpart, or the other
// way round, or one of those two colour values. attr_of reads whichever of the three tables
// menu_init copied into k.colours.
constexpr Colours mono_scheme[slot_count] = {
    {0, 7}, {0, 7}, {7, 0}, {7, 0}, {7, 0}, {0, 7}, {0, 15}, {0, 7}, {7, 0}, {0, 8}, {0, 7}, {7, 0},
};
// A double-byte text driver draws its own glyphs over the cells; it keeps to plain colour pairs.
constexpr Colours dbcs_scheme[slot_count] = {
    {1, 15}, {1, 15}, {1, 14}, {1, 14}, {7, 0}, {1, 15}, {1, 14}, {0, 7}, {4, 15}, {1, 8}, {1, 15}, {0, 15},
};

// Frame bytes as window_open reads them: the four corners, then the byte repeated along the top
// and bottom rows, then the byte for the left and right columns.
struct FrameSet {
    uint8_t tl, tr, bl, br, h, v;
};
constexpr FrameSet single_frame{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
// Box-drawing bytes are lead bytes under a double-byte driver; plain ASCII survives it.
constexpr FrameSet dbcs_frame{'+', '+', '+', '+', '-', '|'};

// Does the memory at 0xB000 keep what is written there (a monochrome adapter answers there)?
bool mono_memory_present(platform::Platform& p) {
    // Probes offset 0 of the 0xB000 segment with two complementary patterns. A location that reads
    // back one fixed value fails at least one of them. The byte that was there first is put back
    // afterwards.
    FarPtr at{0, 0xB000};
    uint8_t old = platform::peek8(p, at);
    bool keeps = true;
    for (uint8_t v : {uint8_t(0x55), uint8_t(0xAA)}) {
        platform::poke8(p, at, v);
        if (platform::peek8(p, at) != v) keeps = false;
    }
    platform::poke8(p, at, old);
    return keeps;
}

}  // namespace

// ---------------------------------------------------------------- internals

uint8_t* screen_cells(Kit& k) { return platform::far_bytes(*k.pf, FarPtr{0, k.video_segment}, screen_bytes); }

// Cells are two bytes each, character then attribute, row by row at 80 columns. For example, col
// 3, row 2 is cell 163, so bytes 326 and 327. Writes off the screen or with no mapped memory are
// dropped, so callers may draw shadows past the edge.
void write_cell(Kit& k, int col, int row, uint8_t ch, uint8_t attr) {
    if (col < 0 || col >= screen_cols || row < 0 || row >= screen_rows) return;
    if (uint8_t* s = screen_cells(k)) {
        s[(row * screen_cols + col) * 2] = ch;
        s[(row * screen_cols + col) * 2 + 1] = attr;
    }
}

void write_attr(Kit& k, int col, int row, uint8_t attr) {
    if (col < 0 || col >= screen_cols || row < 0 || row >= screen_rows) return;
    if (uint8_t* s = screen_cells(k)) s[(row * screen_cols + col) * 2 + 1] = attr;
}

// Compares against the remaining budget rather than adding to far_used, so a huge request cannot
// wrap the sum. This relies on far_used never exceeding far_budget, which only this function
// raises.
bool far_take(Kit& k, uint32_t bytes) {
    if (bytes > k.far_budget - k.far_used) return false;
    k.far_used += bytes;
    return true;
}

// Clamped so that giving back more than was taken leaves far_used at zero instead of wrapping.
void far_give(Kit& k, uint32_t bytes) { k.far_used -= std::min(bytes, k.far_used); }

uint8_t attr_of(const Kit& k, Slot s) { return k.colours[int(s)].attr(); }

// Row 25 is one past the last screen row, so the cursor is moved off the visible text.
void park_cursor(Kit& k) { platform::video_set_cursor(*k.pf, screen_rows, 0); }

void beep(Kit& k) {
    ++k.beeps;
    Regs r;
    r.set_ax(0x0E07);  // teletype output of BEL
    platform::bios_call(*k.pf, 0x10, r);
}

// A null list means the caller gave no exit keys.
bool in_exit_list(const int16_t* keys, int16_t code) {
    if (!keys) return false;
    // The list ends at its first zero word. (Counting zero bytes instead would cut the list at any
    // positive key code, whose high byte is zero.)
    for (const int16_t* p = keys; *p; ++p)
        if (*p == code) return true;
    return false;
}

// ---------------------------------------------------------------- set-up

int menu_init(Kit& k, int max) {
    // Display detection tries the display-combination query first, then the EGA query, and finally
    // probes memory. Only the first that answers decides.
    if (max < 1 || max > max_menus) return kit_error::bad_argument;
    platform::Platform& p = *k.pf;

    bool mono_memory = false;  // text memory at 0xB000
    bool mono_colours = false;
    uint8_t code = 0;
    // Some combination codes mean text memory at 0xB000. Code 0x0B gives monochrome colours while
    // memory stays at 0xB800.
    if (platform::video_display_combination(p, &code)) {
        mono_memory = code == 1 || code == 5 || code == 7;
        mono_colours = mono_memory || code == 0x0B;
    } else if (bool ega_mono = false; platform::video_ega_info(p, &ega_mono)) {
        mono_memory = mono_colours = ega_mono;
    } else {
        mono_memory = mono_colours = mono_memory_present(p);
    }
    uint8_t mode = platform::video_get_mode(p);
    // A current mode of 7 forces monochrome whatever was detected. Any mode other than 3 or 7 is
    // replaced by the one matching the memory found.
    if (mode == 7) {
        mono_memory = mono_colours = true;
    } else if (mode != 3) {
        mode = mono_memory ? 7 : 3;
        platform::video_set_mode(p, mode);
    }
    k.video_segment = mono_memory ? 0xB000 : 0xB800;
    k.mono = mono_colours;
    k.dbcs = platform::video_dbcs_check(p);

    // A double-byte driver takes precedence over monochrome when the scheme is chosen.
    const Colours* scheme = k.dbcs ? dbcs_scheme : k.mono ? mono_scheme : colour_scheme;
    std::copy(scheme, scheme + slot_count, k.colours);

    platform::video_get_cursor(p, &k.init_cursor_row, &k.init_cursor_col, &k.init_cursor_shape);

    // Returns the budget held by the previous menus before they are replaced, so calling menu_init
    // again does not keep charging for them.
    for (Menu& m : k.menus) far_give(k, m.far_bytes);
    k.menus.assign(size_t(max), Menu{});
    return 0;
}

int form_init(Kit& k, int max) {
    if (max < 1 || max > max_forms) return kit_error::bad_argument;
    // Same reasoning as in menu_init: earlier forms give back their budget before the table is
    // rebuilt.
    for (Form& f : k.forms) far_give(k, f.far_bytes);
    k.forms.assign(size_t(max), Form{});
    k.current_form = 0;
    return 0;
}

void reset_screen(Kit& k) {
    // The screen slot and fill character stay changed after the reset, so later fill_rect calls
    // use them too.
    k.colours[int(Slot::screen)] = Colours{0, 7};
    k.fill_char = ' ';
    uint8_t a = attr_of(k, Slot::screen);
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) write_cell(k, c, r, k.fill_char, a);
    platform::video_set_cursor_shape(*k.pf, k.init_cursor_shape);
    platform::video_set_cursor(*k.pf, k.init_cursor_row, k.init_cursor_col);
}

// ---------------------------------------------------------------- windows

int window_open(Kit& k, int left, int top, int right, int bottom, const char* title, const char* footer) {
    if (left < 0 || top < 0 || left >= screen_cols || top >= screen_rows || right < left + 1 || bottom < top + 1)
        return kit_error::bad_argument;
    int tlen = title ? int(std::strlen(title)) : 0;
    int flen = footer ? int(std::strlen(footer)) : 0;
    // A title or footer keeps a cell of border on either side.
    int need = std::max(tlen, flen);
    // Example: left 10, right 15, title "Files". There are 4 inner cells, fewer than 5+2, so right
    // becomes 18, leaving 7 inner cells.
    if (need && right - left - 1 < need + 2) right = left + 3 + need;
    // Example: from left 10, right 18 the width is 9, which is odd, so right becomes 19.
    if (k.dbcs) right = dbcs_even_right(left, right);
    if (right >= screen_cols) {
        // Widened past the edge: slide left rather than lose the title.
        int over = right - (screen_cols - 1);
        left = std::max(0, left - over);
        right = screen_cols - 1;
    }

    bool shadow = (k.options & opt::shadow) != 0;
    // The saved area includes the shadow column and row, clipped at the screen edge, so closing
    // the window also removes its shadow.
    int save_right = std::min(screen_cols - 1, right + (shadow ? 1 : 0));
    int save_bottom = std::min(screen_rows - 1, bottom + (shadow ? 1 : 0));

    Window w;
    w.left = left;
    w.top = top;
    w.width = save_right - left + 1;
    w.height = save_bottom - top + 1;
    // This figure, 32 bytes plus two per saved cell, is stored in the window so that window_close
    // and window_drop give back exactly the same amount.
    w.far_bytes = 32 + uint32_t(w.width * w.height * 2);
    // On failure nothing has been saved or drawn and the stack is unchanged.
    if (!far_take(k, w.far_bytes)) return kit_error::out_of_memory;
    platform::video_get_cursor(*k.pf, &w.cursor_row, &w.cursor_col);
    w.saved.resize(size_t(w.width * w.height * 2));
    // Copied one row at a time because a window row is only part of an 80-column screen row.
    if (uint8_t* s = screen_cells(k))
        for (int r = 0; r < w.height; ++r)
            std::memcpy(&w.saved[size_t(r * w.width * 2)], s + ((top + r) * screen_cols + left) * 2,
                        size_t(w.width * 2));
    k.windows.push_back(std::move(w));

    const FrameSet& f = k.dbcs ? dbcs_frame : single_frame;
    uint8_t fa = attr_of(k, Slot::frame);
    uint8_t wa = attr_of(k, Slot::window);
    // The frame covers left..right and top..bottom; only the saved area extends to the shadow.
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            bool edge_r = r == top || r == bottom;
            bool edge_c = c == left || c == right;
            if (edge_r && edge_c) {
                uint8_t ch = r == top ? (c == left ? f.tl : f.tr) : (c == left ? f.bl : f.br);
                write_cell(k, c, r, ch, fa);
            } else if (edge_r) {
                write_cell(k, c, r, f.h, fa);
            } else if (edge_c) {
                write_cell(k, c, r, f.v, fa);
            } else {
                write_cell(k, c, r, ' ', wa);
            }
        }
    }
    auto centre = [&](const char* text, int len, int row, Slot slot) {
        if (len == 0) return;
        // Example: left 10, right 19, five characters: the text starts at 10 + (10-5)/2 = 12.
        int start = left + (right - left + 1 - len) / 2;
        for (int i = 0; i < len; ++i) write_cell(k, start + i, row, uint8_t(text[i]), attr_of(k, slot));
    };
    centre(title, tlen, top, Slot::title);
    centre(footer, flen, bottom, Slot::footer);
    if (shadow) {
        // Only attributes change, so the characters under the shadow stay readable. It sits one
        // cell right of and one cell below the frame.
        for (int r = top + 1; r <= bottom + 1; ++r) write_attr(k, right + 1, r, shadow_attr);
        for (int c = left + 1; c <= right + 1; ++c) write_attr(k, c, bottom + 1, shadow_attr);
    }
    return 0;
}

// Restores only the newest window, so windows must be closed in the reverse order of opening. The
// cursor goes back to where it was when the window opened.
void window_close(Kit& k) {
    if (k.windows.empty()) return;
    Window& w = k.windows.back();
    if (uint8_t* s = screen_cells(k))
        for (int r = 0; r < w.height; ++r)
            std::memcpy(s + ((w.top + r) * screen_cols + w.left) * 2, &w.saved[size_t(r * w.width * 2)],
                        size_t(w.width * 2));
    platform::video_set_cursor(*k.pf, w.cursor_row, w.cursor_col);
    far_give(k, w.far_bytes);
    k.windows.pop_back();
}

// Only the stack entry and its budget go away; the window's cells stay on the screen.
void window_drop(Kit& k) {
    if (k.windows.empty()) return;
    far_give(k, k.windows.back().far_bytes);
    k.windows.pop_back();
}

// ---------------------------------------------------------------- direct output

void put_chars(Kit& k, int col, int row, const char* text, int count, int bg, int fg) {
    // The cell index runs linearly, so text wraps to the next row. Example: col 78, row 0, four
    // characters go to (78,0), (79,0), (0,1) and (1,1). Output stops at the last cell.
    if (!text || col < 0 || row < 0 || col >= screen_cols || row >= screen_rows) return;
    uint8_t a = Colours{uint8_t(bg), uint8_t(fg)}.attr();
    int cell = row * screen_cols + col;
    for (int i = 0; i < count && cell < screen_cells_count; ++i, ++cell)
        write_cell(k, cell % screen_cols, cell / screen_cols, uint8_t(text[i]), a);
}

void put_text(Kit& k, int col, int row, const char* text, int bg, int fg) {
    if (text) put_chars(k, col, row, text, int(std::strlen(text)), bg, fg);
}

void put_char(Kit& k, int col, int row, char c, int bg, int fg) { put_chars(k, col, row, &c, 1, bg, fg); }

// The fill is clipped to the screen. The shadow is drawn as window_open draws it, one cell right
// and one cell below.
void fill_rect(Kit& k, int left, int top, int right, int bottom) {
    uint8_t a = attr_of(k, Slot::screen);
    for (int r = std::max(0, top); r <= std::min(screen_rows - 1, bottom); ++r)
        for (int c = std::max(0, left); c <= std::min(screen_cols - 1, right); ++c) write_cell(k, c, r, k.fill_char, a);
    if (k.options & opt::shadow) {
        for (int r = top + 1; r <= bottom + 1; ++r) write_attr(k, right + 1, r, shadow_attr);
        for (int c = left + 1; c <= right + 1; ++c) write_attr(k, c, bottom + 1, shadow_attr);
    }
}

void set_fill_char(Kit& k, uint8_t c) { k.fill_char = c; }

int set_item_gaps(Kit& k, int column_gap, int row_gap) {
    // A rejected gap changes nothing; a valid call gives every column the same gap.
    if (column_gap < 0 || column_gap > 60 || row_gap < 0 || row_gap > 20) return kit_error::bad_argument;
    std::fill(std::begin(k.col_gaps), std::end(k.col_gaps), uint8_t(column_gap));
    k.row_gap = uint8_t(row_gap);
    return 0;
}

int set_column_gap(Kit& k, int column, int gap) {
    // Column numbers are 1-based, so column 1 sets the gap after the first column.
    if (gap < 0 || gap > 60 || column < 1 || column > int(std::size(k.col_gaps))) return kit_error::bad_argument;
    k.col_gaps[column - 1] = uint8_t(gap);
    return 0;
}

// A zero character is ignored and the previous one kept.
void set_separator(Kit& k, char c) {
    if (c) k.separator = c;
}
void set_hot_marker(Kit& k, char c) {
    if (c) k.hot_marker = c;
}

int set_menu_margin(Kit& k, int margin) {
    if (margin < 0 || margin > 10) return kit_error::bad_argument;
    k.menu_margin = margin;
    return 0;
}

int set_form_margin(Kit& k, int margin) {
    if (margin < 0 || margin > 10) return kit_error::bad_argument;
    k.form_margin = margin;
    return 0;
}

void set_cursor_shapes(Kit& k, uint16_t insert, uint16_t overwrite) {
    k.cursor_insert = insert;
    k.cursor_overwrite = overwrite;
}

void set_insert_position(Kit& k, int col, int row) {
    k.insert_col = col;
    k.insert_row = row;
}

// ---------------------------------------------------------------- keys

int16_t key_code(uint16_t word) {
    uint8_t ascii = uint8_t(word);
    uint8_t scan = uint8_t(word >> 8);
    // Extended keys become negated scan codes. Example: ascii 0 with scan 59 gives -59. An 0xE0
    // prefix is treated the same only when a scan code is present.
    if (ascii == 0 || (ascii == 0xE0 && scan != 0)) return int16_t(-int(scan));
    switch (ascii) {
        case 8: return key::backspace;
        case 9: return key::tab;
        case 13: return key::enter;
        case 27: return key::esc;
        case 32: return key::space;
        default: return int16_t(ascii);
    }
}

int16_t read_key(Kit& k) { return key_code(platform::bios_read_key(*k.pf)); }

// The word is scan code high, character low, matching what key_code takes apart. The result is 0
// on success and 1 when the push fails.
int push_key(Kit& k, uint8_t ascii, uint8_t scan) {
    return platform::bios_push_key(*k.pf, uint16_t(scan << 8 | ascii)) ? 0 : 1;
}

// ---------------------------------------------------------------- options and colours

void option_on(Kit& k, uint16_t flags) { k.options = uint16_t(k.options | flags); }
void option_off(Kit& k, uint16_t flags) { k.options = uint16_t(k.options & ~flags); }
bool option_is_on(const Kit& k, uint16_t flag) { return (k.options & flag) != 0; }

// Both values are masked to four bits, so out-of-range colours wrap rather than spill into other
// attribute bits.
void set_colours(Kit& k, Slot slot, int bg, int fg) { k.colours[int(slot)] = Colours{uint8_t(bg & 15), uint8_t(fg & 15)}; }
int get_colours(const Kit& k, Slot slot) { return k.colours[int(slot)].attr(); }

}  // namespace qiv::textkit
