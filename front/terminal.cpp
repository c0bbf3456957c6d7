/*
 * Puts the terminal under curses on a screen of its own, shows a TextScreen by redrawing only the
 * cells that changed since the copy it last drew, and turns curses keys into BIOS key words. A
 * Terminal comes from open_if_tty, then start, then draw and read_key, and stop, which the
 * destructor also calls. A resize seen by read_key makes the next draw clear the terminal and
 * redraw everything.
 */
#include "front/terminal.h"

#include "front/keys.h"

#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

namespace qiv::front {

std::unique_ptr<Terminal> Terminal::open_if_tty() {
    // Only standard input is checked here; start picks where the drawing goes.
    if (!::isatty(0)) return nullptr;
    return std::unique_ptr<Terminal>(new Terminal());
}

Terminal::~Terminal() { stop(); }

bool Terminal::start() {
    // A second start is a no-op that keeps the screen already in use.
    if (started_) return true;
    // Curses writes wide characters only under a UTF-8 character type. Only LC_CTYPE: the
    // programs' formatted output must not pick up the user's number format.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    // Draw where a person looks even when standard output goes to a file.
    if (::isatty(1)) {
        out_ = stdout;
    } else {
        out_ = std::fopen("/dev/tty", "w");
        if (!out_) return false;
        own_out_ = true;
    }
    // newterm rather than initscr so the output can be the opened /dev/tty; on failure that stream
    // is closed and the state reset, so start can be tried again.
    SCREEN* sc = newterm(nullptr, out_, stdin);
    if (!sc) {
        if (own_out_) std::fclose(out_);
        out_ = nullptr;
        own_out_ = false;
        return false;
    }
    screen_ = sc;
    set_term(sc);
    cbreak();  // Ctrl+C still ends the run; curses gives the terminal back on the way out
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    scrollok(stdscr, FALSE);
    if (has_colors()) {
        start_color();
        colours_ = true;
        // Sixteen colours need 16 × 16 = 256 pairs beside pair 0. Example: background 2,
        // foreground 14 gives pair 1 + 2 × 16 + 14 = 47.
        colours16_ = COLORS >= 16 && COLOR_PAIRS >= 257;
        int n = colours16_ ? 16 : 8;
        for (int bg = 0; bg < n; ++bg)
            for (int fg = 0; fg < n; ++fg)
                init_pair(short(1 + bg * n + fg), short(bios_to_ansi(fg)), short(bios_to_ansi(bg)));
    }
    // Ctrl+Home and Ctrl+End: the terminfo entry may name their sequences; xterm-style and rxvt
    // sequences are bound in any case.
    for (auto [cap, code] : {std::pair{"kHOM5", term_ctrl_home}, std::pair{"kEND5", term_ctrl_end}}) {
        char* seq = tigetstr(cap);
        // tigetstr gives null when the capability is absent and (char*)-1 when it is not a string
        // capability.
        if (seq && seq != reinterpret_cast<char*>(-1)) {
            int bound = key_defined(seq);
            // When curses already turns the sequence into a code of its own, that code is kept for
            // read_key to translate; otherwise the sequence is bound to ours.
            if (bound > 0) (code == term_ctrl_home ? ctrl_home_code_ : ctrl_end_code_) = bound;
            else define_key(seq, code);
        }
    }
    for (auto [seq, code] : {std::pair{"\033[1;5H", term_ctrl_home}, std::pair{"\033[1;5F", term_ctrl_end},
                             std::pair{"\033[7^", term_ctrl_home}, std::pair{"\033[8^", term_ctrl_end}})
        if (key_defined(seq) == 0) define_key(seq, code);
    started_ = true;
    have_last_ = false;
    return true;
}

void Terminal::stop() {
    if (!started_) return;
    endwin();
    delscreen(static_cast<SCREEN*>(screen_));
    screen_ = nullptr;
    if (own_out_) std::fclose(out_);
    out_ = nullptr;
    own_out_ = false;
    started_ = false;
}

int Terminal::pair_for(int fg, int bg, bool& bold) const {
    bold = false;
    if (!colours_) return 0;
    if (colours16_) return 1 + bg * 16 + fg;
    // With eight colours a bright foreground is drawn bold in its low colour, and a bright
    // background loses its bright bit: foreground 14 on background 9 is bold, pair 1 + 1 × 8 + 6 =
    // 15.
    bold = fg >= 8;
    return 1 + (bg & 7) * 8 + (fg & 7);
}

void Terminal::draw_cell(int col, int row, uint8_t ch, uint8_t attr, bool mono) {
    // Cells past the terminal's current size are skipped, so a small terminal shows the top-left
    // part.
    if (row >= LINES || col >= COLS) return;
    CellLook look = cell_look(attr, mono);
    bool bold = false;
    int pair = pair_for(look.fg, look.bg, bold);
    attr_t a = A_NORMAL;
    if (bold) a |= A_BOLD;
    if (look.underline) a |= A_UNDERLINE;
    // Without colours, a light-grey background (7) is shown as reverse video.
    if (!colours_ && look.bg == 7) a |= A_REVERSE;
    wchar_t wc[2] = {wchar_t(cp437_to_unicode(ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, a, short(pair), nullptr);
    mvadd_wch(row, col, &cc);  // the bottom-right cell may report an error; it is drawn all the same
}

void Terminal::draw(const TextScreen& s, bool full) {
    if (!started_) return;
    if (resized_) {
        full = true;
        resized_ = false;
        clear();
    }
    // A change of mono changes how every cell looks, so everything is drawn.
    bool all = full || !have_last_ || last_.mono != s.mono;
    for (int r = 0; r < text_rows; ++r)
        for (int c = 0; c < text_cols; ++c) {
            if (!all && s.ch(c, r) == last_.ch(c, r) && s.attr(c, r) == last_.attr(c, r)) continue;
            draw_cell(c, r, s.ch(c, r), s.attr(c, r), s.mono);
        }
    bool show = s.cursor_visible && s.cursor_row < LINES && s.cursor_col < COLS;
    curs_set(show ? 1 : 0);
    if (show) move(s.cursor_row, s.cursor_col);
    refresh();
    // The copy is taken after drawing, so the next draw compares against what the terminal shows.
    last_ = s;
    have_last_ = true;
    last_draw_ = std::chrono::steady_clock::now();
}

// Before the first draw last_draw_ is the clock's epoch, so this is true.
bool Terminal::due() const { return std::chrono::steady_clock::now() - last_draw_ >= frame_interval; }

std::optional<uint16_t> Terminal::read_key(int wait_ms) {
    if (!started_) return std::nullopt;
    timeout(wait_ms);
    wint_t ch = 0;
    int r = get_wch(&ch);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES) {
        int code = int(ch);
        if (code == KEY_RESIZE) {
            // A resize yields no key; the next draw clears and redraws all.
            resized_ = true;
            return std::nullopt;
        }
        if (code == ctrl_home_code_) code = term_ctrl_home;
        if (code == ctrl_end_code_) code = term_ctrl_end;
        return terminal_key_word(code, true);
    }
    // An ordinary character, not a function-key code, hence false.
    return terminal_key_word(int(ch), false);
}

}  // namespace qiv::front
