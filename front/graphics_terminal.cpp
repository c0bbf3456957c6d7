// A graphics screen on the terminal: its 80 x 30 text view, each cell in the text colour nearest
// to the palette colour it was drawn in, and the texts drawn in fonts (the verdicts) in bold.
#include <curses.h>

#include "front/graphics_picture.h"
#include "front/terminal.h"

namespace qiv::front {

void Terminal::draw_graphics(const sim::GraphicsPicture& pic) {
    if (!started_) return;
    if (resized_) {
        resized_ = false;
        clear();
    }
    for (int r = 0; r < sim::GraphicsPicture::rows && r < LINES; ++r)
        for (int c = 0; c < sim::GraphicsPicture::cols && c < COLS; ++c) {
            size_t cell = size_t(r * sim::GraphicsPicture::cols + c);
            uint8_t ch = pic.chars[cell];
            bool bold = false;
            int pair = pair_for(ch ? nearest_bios_colour(pic.palette, pic.colours[cell]) : 7, 0, bold);
            attr_t a = bold || pic.font_text[cell] ? A_BOLD : A_NORMAL;
            wchar_t wc[2] = {wchar_t(ch ? cp437_to_unicode(ch) : U' '), 0};
            cchar_t cc;
            setcchar(&cc, wc, a, short(pair), nullptr);
            mvadd_wch(r, c, &cc);
        }
    curs_set(0);
    refresh();
    // A text screen after this one is drawn whole.
    have_last_ = false;
    last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace qiv::front
