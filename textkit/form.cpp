// Forms: labelled input fields edited in the caller's buffers.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "textkit/kit.h"
#include "textkit/kit_internal.h"

namespace qiv::textkit {

namespace {

// Shown at insert_col/insert_row while insert mode is on; insert_len cells are painted so that
// turning it off blanks exactly the same cells.
constexpr char insert_text[] = "INSERT";
constexpr int insert_len = 6;

// Form numbers are 1-based; 0, a number past the table or a free slot gives nullptr, which each
// public call turns into bad_argument.
Form* form_at(Kit& k, int form) {
    if (form < 1 || form > int(k.forms.size())) return nullptr;
    Form& f = k.forms[size_t(form - 1)];
    return f.in_use ? &f : nullptr;
}

// Types 1 to 10 take only digits and cannot be left without a valid number; type 11 takes Y/N/T/F;
// any other type takes every character from 32 to 255.
bool numeric(int type) { return type >= 1 && type <= 10; }

// A numeric field holds a valid number when it is one run of digits, blanks around it allowed.
bool valid_number(const Field& f) {
    // An all-blank field counts as invalid, so an empty numeric field cannot be left; "  42 "
    // passes, while "4 2" fails because the inner blank lies between b and e.
    std::string_view s(f.buffer, size_t(f.length));
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return false;
    size_t e = s.find_last_not_of(' ');
    for (size_t i = b; i <= e; ++i)
        if (!std::isdigit(uint8_t(s[i]))) return false;
    return true;
}

// The character a key types into a field of `type`, or 0 when the field refuses it.
char accepted(int type, int16_t key) {
    // Space arrives as key::space (-32), so it is mapped back to ' '; every other negative code is
    // below 32 and refused. For type 11, 'y' is stored as 'Y'.
    int c = key == key::space ? ' ' : key;
    if (c < 32 || c > 255) return 0;
    if (numeric(type)) return std::isdigit(c) ? char(c) : 0;
    if (type == 11) {
        int u = std::toupper(c);
        return (u == 'Y' || u == 'N' || u == 'T' || u == 'F') ? char(u) : 0;
    }
    return char(c);
}

// Types 4, 6, 8 and 10 show their number right-aligned and zero-filled over the whole field.
void preformat(Field& f) {
    // Non-digits are dropped and the digits are kept in order, right-aligned over zeros: "  42 "
    // of length 5 becomes "00042". The digits never outnumber the length, so the copy stays inside
    // `out`.
    std::string digits;
    for (int i = 0; i < f.length; ++i)
        if (std::isdigit(uint8_t(f.buffer[i]))) digits.push_back(f.buffer[i]);
    std::string out(size_t(f.length), '0');
    std::copy(digits.begin(), digits.end(), out.end() - std::ptrdiff_t(digits.size()));
    std::memcpy(f.buffer, out.data(), size_t(f.length));
}

// Input starts one column after the label: label "Port:" at column 10 puts the first input cell at
// column 16.
int field_x(const Field& f) { return f.col + int(f.label.size()) + 1; }

void draw_field(Kit& k, const Field& f) {
    uint8_t la = attr_of(k, Slot::label);
    uint8_t fa = attr_of(k, Slot::field);
    for (int i = 0; i < int(f.label.size()); ++i) write_cell(k, f.col + i, f.row, uint8_t(f.label[size_t(i)]), la);
    for (int i = 0; i < f.length; ++i) write_cell(k, field_x(f) + i, f.row, uint8_t(f.buffer[i]), fa);
}

void show_insert(Kit& k, bool on) {
    uint8_t a = attr_of(k, on ? Slot::insert : Slot::screen);
    for (int i = 0; i < insert_len; ++i)
        write_cell(k, k.insert_col + i, k.insert_row, on ? uint8_t(insert_text[i]) : ' ', a);
}

// Only the far-heap charge and the field records go; the buffers stay the caller's.
void free_fields(Kit& k, Form& f) {
    far_give(k, f.far_bytes);
    f.far_bytes = 0;
    f.fields.clear();
}

}  // namespace

// The first free slot is reset to a fresh Form and made current, because form_add_field adds to
// the current form rather than to a numbered one.
int form_create(Kit& k) {
    for (size_t i = 0; i < k.forms.size(); ++i) {
        if (k.forms[i].in_use) continue;
        k.forms[i] = Form{};
        k.forms[i].in_use = true;
        k.current_form = int(i) + 1;
        return k.current_form;
    }
    return kit_error::no_form_slot;
}

// The field's length is the buffer's strlen at this moment, so an empty buffer is refused. Each
// field charges 24 + label + 1 bytes to the far heap, and the call returns the field's 1-based
// number.
int form_add_field(Kit& k, int col, int row, const char* label, char* buffer, int type) {
    Form* f = form_at(k, k.current_form);
    if (!f || !buffer || type < 0 || type > max_field_type || col < 0 || col >= screen_cols || row < 0 ||
        row >= screen_rows)
        return kit_error::bad_argument;
    Field fld;
    fld.col = col;
    fld.row = row;
    fld.type = type;
    fld.label = label ? label : "";
    fld.buffer = buffer;
    fld.length = int(std::strlen(buffer));
    if (fld.length == 0) return kit_error::bad_argument;
    uint32_t bytes = 24 + uint32_t(fld.label.size()) + 1;
    if (!far_take(k, bytes)) return kit_error::out_of_memory;
    f->far_bytes += bytes;
    if (type == 4 || type == 6 || type == 8 || type == 10) preformat(fld);
    f->fields.push_back(std::move(fld));
    return int(f->fields.size());
}

namespace {

// The window around all fields: their rectangle with the margin and the border around it. False
// when that leaves the screen.
bool form_window_rect(const Kit& k, const Form& f, int& left, int& top, int& right, int& bottom) {
    // The bounds start inverted and grow to cover every label and input; m adds one for the
    // border. Example: one field at column 10, row 5, label "Port:" and 4 cells: right = 16+4-1 =
    // 19; with margin 1 the window is 8,3 to 21,7.
    left = screen_cols, top = screen_rows, right = 0, bottom = 0;
    for (const Field& fld : f.fields) {
        left = std::min(left, fld.col);
        top = std::min(top, fld.row);
        right = std::max(right, field_x(fld) + fld.length - 1);
        bottom = std::max(bottom, fld.row);
    }
    int m = k.form_margin + 1;
    left -= m;
    top -= m;
    right += m;
    bottom += m;
    return left >= 0 && top >= 0 && right < screen_cols && bottom < screen_rows;
}

// The window is drawn on the first run after the form was created or hidden, and then stays.
int open_window_once(Kit& k, Form& f, const char* title, const char* footer) {
    // Without save_under no window is drawn and this returns 0. After a window opens,
    // window_needed stays false, so later runs draw over the same window.
    if (!(k.options & opt::save_under) || !f.window_needed) return 0;
    int left, top, right, bottom;
    if (!form_window_rect(k, f, left, top, right, bottom)) return kit_error::off_screen;
    if (int r = window_open(k, left, top, right, bottom, title, footer); r != 0) return r;
    f.window_needed = false;
    f.window_open = true;
    return 0;
}

void set_cursor_shape(Kit& k) {
    platform::video_set_cursor_shape(*k.pf, k.insert_mode ? k.cursor_insert : k.cursor_overwrite);
}

// The key loop of one run: the current field, the cursor in it, and what each key does.
class FormKeys {
public:
    // The sentinel on_key returns while the run goes on; results are Esc, an exit key or a field
    // number, none of them this large.
    static constexpr int keep_reading = 1 << 20;  // no field number or key code is this large

    FormKeys(Kit& k, Form& f, int first_field, int end_mode) : k_(k), f_(f), end_mode_(end_mode), cur_(first_field) {}

    Field& field() { return f_.fields[size_t(cur_ - 1)]; }
    void place_cursor() { platform::video_set_cursor(*k_.pf, uint8_t(field().row), uint8_t(field_x(field()) + pos_)); }

    // What the form returns for `key`, or keep_reading.
    int on_key(int16_t key, const int16_t* exit_keys) {
        // Esc always ends the run, even on an invalid numeric field; an exit key ends it only if
        // the field may be left, and the key itself is returned.
        if (key == key::esc) return finish(key::esc);
        if (in_exit_list(exit_keys, key)) return may_leave() ? finish(key) : keep_reading;
        switch (key) {
            case key::left:
            case key::right:
            case key::home:
            case key::end: move_in_field(key); return keep_reading;
            case key::up:
            case key::shift_tab: return may_leave() ? previous_field() : keep_reading;
            case key::down:
            case key::tab:
            case key::enter: return may_leave() ? next_field() : keep_reading;
            case key::del: delete_at(pos_); return keep_reading;
            // At the start of the field Backspace only refuses (a beep when enabled); otherwise it
            // deletes the character before the cursor.
            case key::backspace:
                if (pos_ == 0) refuse();
                else delete_at(--pos_);
                return keep_reading;
            case key::ins: toggle_insert(); return keep_reading;
            default: type(key); return keep_reading;
        }
    }

private:
    // A numeric field is left only when it holds a valid number.
    bool may_leave() {
        if (!numeric(field().type) || valid_number(field())) return true;
        refuse();
        return false;
    }

    void refuse() {
        if (k_.options & opt::beep) beep(k_);
    }

    // The field the run ended on is recorded in the form and in the kit, where form_last_field
    // reads it.
    int finish(int result) {
        show_insert(k_, false);
        f_.current = cur_;
        k_.last_field = cur_;
        return result;
    }

    // The cursor never moves past the last cell. End on "AB   " goes to 2; on a full "ABCDE" it
    // goes to min(5,4) = 4; on an all-blank field, to 0.
    void move_in_field(int16_t key) {
        const Field& fld = field();
        if (key == key::left) {
            if (pos_ > 0) --pos_;
        } else if (key == key::right) {
            if (pos_ < fld.length - 1) ++pos_;
        } else if (key == key::home) {
            pos_ = 0;
        } else {
            // End: just after the last character that is not a blank.
            int last = fld.length - 1;
            while (last >= 0 && fld.buffer[last] == ' ') --last;
            pos_ = std::min(last + 1, fld.length - 1);
        }
    }

    // Modes 1 and 3 wrap from the first field to the last; the other modes stay on the first
    // field.
    int previous_field() {
        if (cur_ > 1) cur_--;
        else if (end_mode_ == 1 || end_mode_ == 3) cur_ = int(f_.fields.size());
        pos_ = 0;
        return keep_reading;
    }

    // Mode 2 ends on any forward move; modes 4 and 5 end only past the last field. Otherwise the
    // move wraps to field 1, and the result is the field the run ended on.
    int next_field() {
        int n = int(f_.fields.size());
        if (end_mode_ == 2 || (cur_ == n && (end_mode_ == 4 || end_mode_ == 5))) {
            park_cursor(k_);
            return finish(cur_);
        }
        cur_ = cur_ < n ? cur_ + 1 : 1;
        pos_ = 0;
        return keep_reading;
    }

    // Removes the character at `at`; the rest of the field moves left and a blank comes in at the end.
    void delete_at(int at) {
        Field& fld = field();
        // Example: deleting at 1 in "ABCDE" gives "ACDE ".
        std::memmove(fld.buffer + at, fld.buffer + at + 1, size_t(fld.length - at - 1));
        fld.buffer[fld.length - 1] = ' ';
        draw_field(k_, fld);
    }

    void toggle_insert() {
        k_.insert_mode = !k_.insert_mode;
        set_cursor_shape(k_);
        show_insert(k_, k_.insert_mode);
    }

    void type(int16_t key) {
        Field& fld = field();
        char c = accepted(fld.type, key);
        if (!c) {
            refuse();
            return;
        }
        // Insert mode shifts the tail right and loses the last character: typing X at 1 in "ABCD"
        // gives "AXBC". The cursor stops at the last cell, so further typing there overwrites that
        // cell.
        if (k_.insert_mode) std::memmove(fld.buffer + pos_ + 1, fld.buffer + pos_, size_t(fld.length - pos_ - 1));
        fld.buffer[pos_] = c;
        if (pos_ < fld.length - 1) ++pos_;
        draw_field(k_, fld);
    }

    Kit& k_;
    Form& f_;
    int end_mode_;
    int cur_;
    // The cursor's index in the current field, from 0 to length-1; each field change resets it to
    // 0.
    int pos_ = 0;
};

}  // namespace

// The form and its arguments are checked, the window opened once and every field drawn before keys
// are read; the loop ends only when on_key returns something other than keep_reading.
int form_run(Kit& k, int form, int first_field, const char* title, const char* footer, int end_mode,
             const int16_t* exit_keys) {
    Form* fp = form_at(k, form);
    if (!fp || fp->fields.empty() || first_field < 1 || first_field > int(fp->fields.size()) || end_mode < 1 ||
        end_mode > 5)
        return kit_error::bad_argument;
    Form& f = *fp;
    if (int r = open_window_once(k, f, title, footer); r != 0) return r;
    for (const Field& fld : f.fields) draw_field(k, fld);

    set_cursor_shape(k);
    if (k.insert_mode) show_insert(k, true);
    FormKeys keys(k, f, first_field, end_mode);
    for (;;) {
        keys.place_cursor();
        if (int r = keys.on_key(read_key(k), exit_keys); r != FormKeys::keep_reading) return r;
    }
}

// The slot is freed and window_needed set, so a form later created in it opens its window again;
// the screen is restored only when save_under is on.
int form_close(Kit& k, int form) {
    Form* f = form_at(k, form);
    if (!f) return kit_error::bad_argument;
    free_fields(k, *f);
    f->in_use = false;
    f->window_needed = true;
    if ((k.options & opt::save_under) && f->window_open) window_close(k);
    f->window_open = false;
    return 0;
}

// The whole slot goes back to a fresh Form, and an open window is handed to window_drop whether or
// not save_under is on.
int form_discard(Kit& k, int form) {
    Form* f = form_at(k, form);
    if (!f) return kit_error::bad_argument;
    free_fields(k, *f);
    if (f->window_open) window_drop(k);
    *f = Form{};
    return 0;
}

// Fields and slot stay; only the window goes, and the next form_run opens it again.
int form_hide(Kit& k, int form) {
    Form* f = form_at(k, form);
    if (!f) return kit_error::bad_argument;
    if (f->window_open) window_close(k);
    f->window_open = false;
    f->window_needed = true;
    return 0;
}

// Stays 0 until a form_run has ended.
int form_last_field(const Kit& k) { return k.last_field; }

}  // namespace qiv::textkit
