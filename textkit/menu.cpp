// Menus: item lists, layout, drawing and the key loop.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "textkit/kit.h"
#include "textkit/kit_internal.h"

namespace qiv::textkit {

namespace {

Menu* menu_at(Kit& k, int menu) {
    if (menu < 1 || menu > int(k.menus.size())) return nullptr;
    Menu& m = k.menus[size_t(menu - 1)];
    return m.in_use ? &m : nullptr;
}

void free_items(Kit& k, Menu& m) {
    far_give(k, m.far_bytes);
    m.far_bytes = 0;
    m.items.clear();
}

// Where a run puts the menu: the columns actually shown, the window and the item cells.
struct Layout {
    int cols = 1, rows = 1;
    bool framed = true;
    int left = 0, top = 0, right = 0, bottom = 0;  // window (frame included)
    int x0 = 0, y0 = 0;                            // first item cell
    bool flow = false;                             // unpadded one-row menu: items at their own widths
    std::vector<int> col_x;                        // offset of each column from x0
};

int gap_after(const Kit& k, int column) {
    return column < int(std::size(k.col_gaps)) ? k.col_gaps[column] : 0;
}

int inner_width(const Kit& k, const Menu& m, int cols, bool flow) {
    int w = 2 * k.menu_margin;
    if (flow) {
        // Wide enough for the widest run of `cols` items, whichever page is shown.
        std::vector<int> lens;
        for (const MenuItem& it : m.items) lens.push_back(it.length);
        std::sort(lens.rbegin(), lens.rend());
        for (int c = 0; c < cols; ++c) w += lens[size_t(c)] + gap_after(k, c);
    } else {
        for (int c = 0; c < cols; ++c) w += m.width + gap_after(k, c);
    }
    return w;
}

Layout layout(const Kit& k, const Menu& m, int col, int row, int columns, int rows) {
    Layout l;
    int count = int(m.items.size());
    l.cols = std::min(columns, count);
    l.rows = rows;
    l.flow = !m.pad && rows == 1;
    l.framed = (k.options & opt::save_under) != 0;
    // A column is dropped while the window would reach past the last column (the one before it with
    // a shadow). Under a double-byte text driver the window is measured as it will be drawn, widened
    // to an even width, and may not even reach that column.
    int shadow = (k.options & opt::shadow) ? 1 : 0;
    int last = screen_cols - 1 - shadow;
    auto too_wide = [&](int cols) {
        int right = col + inner_width(k, m, cols, l.flow) + 1;
        return k.dbcs ? dbcs_even_right(col, right) >= last : right > last;
    };
    while (l.cols > 1 && too_wide(l.cols)) --l.cols;

    int iw = inner_width(k, m, l.cols, l.flow);
    int ih = rows + rows * k.row_gap + 2 * k.menu_margin;
    int border = l.framed ? 1 : 0;
    l.left = col;
    l.top = row;
    l.right = col + iw + 1;
    l.bottom = row + ih + 1;
    l.x0 = col + border + k.menu_margin;
    l.y0 = row + border + k.menu_margin;
    int x = 0;
    for (int c = 0; c < l.cols; ++c) {
        l.col_x.push_back(x);
        x += m.width + gap_after(k, c);
    }
    return l;
}

int page_size(const Layout& l) { return l.cols * l.rows; }

void keep_visible(Menu& m, const Layout& l) {
    int page = page_size(l);
    int cur0 = m.current - 1;
    int first0 = m.first_shown - 1;
    int row_start = cur0 - cur0 % l.cols;
    if (cur0 < first0) first0 = row_start;
    if (cur0 >= first0 + page) first0 = row_start - (l.rows - 1) * l.cols;
    first0 = std::max(0, first0 - first0 % l.cols);
    m.first_shown = first0 + 1;
    m.last_shown = std::min(int(m.items.size()), m.first_shown + page - 1);
}

void draw_item(Kit& k, const Menu& m, int index, int x, int y) {
    const MenuItem& it = m.items[size_t(index - 1)];
    Slot base = it.disabled ? Slot::disabled : index == m.current ? Slot::bar : Slot::item;
    uint8_t a = attr_of(k, base);
    uint8_t ha = (it.disabled || (k.options & opt::hotkey_plain)) ? a : attr_of(k, Slot::hotkey);
    for (int i = 0; i < int(it.text.size()); ++i)
        write_cell(k, x + i, y, uint8_t(it.text[size_t(i)]), i == it.hot_pos ? ha : a);
}

void draw_items(Kit& k, const Menu& m, const Layout& l) {
    int count = int(m.items.size());
    int page = page_size(l);
    uint8_t wa = attr_of(k, Slot::window);
    int flow_x = 0;
    for (int s = 0; s < page; ++s) {
        int index = m.first_shown + s;
        int c = s % l.cols;
        int y = l.y0 + (s / l.cols) * (1 + k.row_gap);
        int x = l.flow ? l.x0 + flow_x : l.x0 + l.col_x[size_t(c)];
        if (index <= count) {
            draw_item(k, m, index, x, y);
            if (l.flow) flow_x += m.items[size_t(index - 1)].length + gap_after(k, c);
        } else if (count > page && !l.flow) {
            // A scrolled menu's last page: clear the slots the previous page used. A menu that
            // never scrolls leaves its spare rows to the caller.
            for (int i = 0; i < m.width; ++i) write_cell(k, x + i, y, ' ', wa);
        }
    }
}

bool enabled(const Menu& m, int index) { return !m.items[size_t(index - 1)].disabled; }

}  // namespace

// ---------------------------------------------------------------- create and free

int menu_create(Kit& k, const char* text, int pad) {
    if (!text) return kit_error::bad_argument;
    Menu* slot = nullptr;
    for (Menu& m : k.menus)
        if (!m.in_use) {
            slot = &m;
            break;
        }
    if (!slot) return kit_error::no_menu_slot;

    std::vector<MenuItem> items;
    uint32_t bytes = 0;
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, k.separator);
        if (!end) end = p + std::strlen(p);
        MenuItem it;
        for (const char* q = p; q < end; ++q) {
            if (*q == k.hot_marker && it.hot_pos < 0 && q + 1 < end) {
                it.hot_pos = int(it.text.size());
                it.hot = q[1];
                continue;
            }
            it.text.push_back(*q);
        }
        it.length = int(it.text.size());
        bytes += 16 + uint32_t(end - p) + 1;
        items.push_back(std::move(it));
        p = *end ? end + 1 : end;  // a trailing separator ends the list: no empty last item
    }
    if (items.empty()) return kit_error::bad_argument;

    int width = 1;
    for (const MenuItem& it : items) width = std::max(width, it.length);
    if (k.dbcs) ++width;
    if (pad) {
        for (MenuItem& it : items) {
            bytes += uint32_t(width - it.length);
            it.text.resize(size_t(width), ' ');
        }
    }
    if (!far_take(k, bytes)) return kit_error::out_of_memory;

    *slot = Menu{};
    slot->in_use = true;
    slot->pad = pad != 0;
    slot->width = width;
    slot->items = std::move(items);
    slot->far_bytes = bytes;
    slot->last_shown = int(slot->items.size());
    return int(slot - k.menus.data()) + 1;
}

int menu_close(Kit& k, int menu) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    free_items(k, *m);
    m->in_use = false;
    m->pad = true;
    m->width = 1;
    m->window_needed = true;
    // Only a menu whose own window is open pops the stack: closing a menu that was never shown in
    // a window must not restore somebody else's.
    if ((k.options & opt::save_under) && m->window_open) window_close(k);
    m->window_open = false;
    return 0;
}

int menu_discard(Kit& k, int menu) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    free_items(k, *m);
    if (m->window_open) window_drop(k);
    *m = Menu{};
    return 0;
}

int menu_hide(Kit& k, int menu) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    if (m->window_open) window_close(k);
    m->window_open = false;
    m->window_needed = true;
    return 0;
}

int menu_next(Kit& k, int menu) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    m->current = m->current >= int(m->items.size()) ? 1 : m->current + 1;
    return m->current;
}

int menu_prev(Kit& k, int menu) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    m->current = m->current <= 1 ? int(m->items.size()) : m->current - 1;
    return m->current;
}

int menu_disable_items(Kit& k, int menu, std::initializer_list<int> items) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    for (int n : items) {
        if (n == 0) break;
        if (n < 1 || n > int(m->items.size())) return kit_error::bad_argument;
        m->items[size_t(n - 1)].disabled = true;
    }
    return 0;
}

int menu_current(const Kit& k, int menu) {
    Menu* m = menu_at(const_cast<Kit&>(k), menu);
    return m ? m->current : kit_error::bad_argument;
}

int menu_set_start(Kit& k, int menu, MenuStart start, int item) {
    Menu* m = menu_at(k, menu);
    if (!m) return kit_error::bad_argument;
    if (start == MenuStart::item && (item < 1 || item > int(m->items.size()))) return kit_error::bad_argument;
    m->start = start;
    m->start_item = item;
    m->start_set = true;
    return 0;
}

// ---------------------------------------------------------------- run

namespace {

bool run_arguments_ok(const Menu* m, int col, int row, int columns, int rows, int mode) {
    return m && columns >= 1 && rows >= 1 && col >= 0 && row >= 0 && col < screen_cols && row < screen_rows &&
           mode >= mode_show && mode <= mode_stop_ends;
}

// The start option places the bar on the first show only; after that the bar stays where it was.
void place_bar(Menu& m) {
    int count = int(m.items.size());
    if (!m.shown && m.start_set)
        m.current = m.start == MenuStart::last ? count : m.start == MenuStart::item ? m.start_item : 1;
    m.shown = true;
    m.current = std::clamp(m.current, 1, count);
}

// The window is drawn on the first run after the menu was created or hidden, and then stays.
int open_window_once(Kit& k, Menu& m, const Layout& l, const char* title, const char* footer) {
    if (!(k.options & opt::save_under) || !m.window_needed) return 0;
    if (int r = window_open(k, l.left, l.top, l.right, l.bottom, title, footer); r != 0) return r;
    m.window_needed = false;
    m.window_open = true;
    return 0;
}

// The key loop of one interactive run.
class MenuKeys {
public:
    static constexpr int keep_reading = 1 << 20;  // no item number or key code is this large

    MenuKeys(Kit& k, Menu& m, const Layout& l, int mode) : k_(k), m_(m), l_(l), mode_(mode), count_(int(m.items.size())) {
        bool one_item = count_ == 1;
        bool single = l.cols == 1 && l.rows == 1;
        return_ud_ = one_item || (l.rows == 1 && l.cols > 1) || (single && (k.options & opt::ud_single));
        return_lr_ = one_item || (l.cols == 1 && l.rows > 1) || (single && (k.options & opt::lr_single));
    }

    // What the menu returns for `key`, or keep_reading.
    int on_key(int16_t key) {
        switch (key) {
            case key::enter: return enabled(m_, m_.current) ? m_.current : keep_reading;
            case key::esc: return key::esc;
            case key::up:
            case key::down:
                if (return_ud_) return key;
                return move(key == key::up ? -l_.cols : l_.cols) ? keep_reading : key;
            case key::left:
            case key::right:
                if (return_lr_) return key;
                return move(key == key::left ? -1 : 1) ? keep_reading : key;
            case key::home: go_to(m_.first_shown, 1); return keep_reading;
            case key::end: go_to(m_.last_shown, -1); return keep_reading;
            case key::ctrl_home: go_to(1, 1); return keep_reading;
            case key::ctrl_end: go_to(count_, -1); return keep_reading;
            case key::pgup: page(-1); return keep_reading;
            case key::pgdn: page(1); return keep_reading;
            case key::tab:
            case key::shift_tab: return (k_.options & opt::tab_ends) ? key : keep_reading;
            default: break;
        }
        if (key == key::space && (k_.options & opt::space_selects))
            return enabled(m_, m_.current) ? m_.current : keep_reading;
        hot_key(key);
        return keep_reading;
    }

private:
    // One step of `delta` items from `at`; false when it would wrap in a mode that returns the key.
    bool step(int& at, int delta) const {
        int to = at + delta;
        if (to >= 1 && to <= count_) {
            at = to;
            return true;
        }
        if (mode_ == mode_stop_ends) return false;
        if (delta == 1) {
            at = 1;
        } else if (delta == -1) {
            at = count_;
        } else if (delta > 0) {
            at = (at - 1) % l_.cols + 1;  // same column, first row
        } else {
            int c = (at - 1) % l_.cols;  // same column, last row that has it
            at = (count_ - 1) / l_.cols * l_.cols + c + 1;
            if (at > count_) at -= l_.cols;
        }
        return true;
    }

    // Moves by `delta`, passing over disabled items; false when the key is to be returned.
    bool move(int delta) {
        int at = m_.current;
        for (int tries = 0; tries < count_; ++tries) {
            if (!step(at, delta)) return false;
            if (enabled(m_, at)) {
                m_.current = at;
                return true;
            }
        }
        return true;
    }

    // Puts the bar on `target`, or on the nearest enabled item in direction `dir`.
    void go_to(int target, int dir) {
        for (int at = target; at >= 1 && at <= count_; at += dir)
            if (enabled(m_, at)) {
                m_.current = at;
                return;
            }
    }

    void page(int dir) {
        int size = page_size(l_);
        if (dir > 0) {
            if (m_.first_shown + size <= count_) m_.first_shown += size;
            go_to(std::min(m_.current + size, count_), -1);
        } else {
            m_.first_shown = std::max(1, m_.first_shown - size);
            go_to(std::max(m_.current - size, 1), 1);
        }
    }

    // The bar moves to the next enabled item, after the current one, whose hot key is `key`.
    void hot_key(int16_t key) {
        int c = key == key::space ? ' ' : key;
        if (c <= 0 || c >= 256) return;
        int want = std::toupper(c);
        for (int i = 1; i <= count_; ++i) {
            int at = (m_.current - 1 + i) % count_ + 1;
            const MenuItem& it = m_.items[size_t(at - 1)];
            if (it.hot && !it.disabled && std::toupper(uint8_t(it.hot)) == want) {
                m_.current = at;
                return;
            }
        }
    }

    Kit& k_;
    Menu& m_;
    const Layout& l_;
    int mode_;
    int count_;
    bool return_ud_ = false, return_lr_ = false;
};

}  // namespace

int menu_run(Kit& k, int menu, int col, int row, int columns, int rows, const char* title, const char* footer,
             const int16_t* exit_keys, int mode) {
    Menu* mp = menu_at(k, menu);
    if (!run_arguments_ok(mp, col, row, columns, rows, mode)) return kit_error::bad_argument;
    Menu& m = *mp;
    place_bar(m);

    Layout l = layout(k, m, col, row, columns, rows);
    if (int r = open_window_once(k, m, l, title, footer); r != 0) return r;
    keep_visible(m, l);
    draw_items(k, m, l);
    if (mode == mode_show) return m.current;

    park_cursor(k);
    MenuKeys keys(k, m, l, mode);
    for (;;) {
        int16_t key = read_key(k);
        if (in_exit_list(exit_keys, key)) return key;
        if (int r = keys.on_key(key); r != MenuKeys::keep_reading) return r;
        keep_visible(m, l);
        draw_items(k, m, l);
    }
}

}  // namespace qiv::textkit
