// int 10h: the video BIOS over the video card, with its state in the BIOS data area.
#include <cstring>

#include "sim/bios/bios.h"
#include "sim/bios/data_area.h"
#include "sim/board/video.h"
#include "sim/pc.h"

namespace qiv::sim {

VideoBios::VideoBios(Pc& pc, VideoCard& card) : pc_(pc), card_(card) {}

void VideoBios::power_on() {
    bool mono = card_.mono();
    pc_.poke16(bda::equipment, uint16_t(mono ? 0x0030 : 0x0020) | 0x0002);
    pc_.poke8(bda::video_mode, card_.mode());
    pc_.poke16(bda::columns, VideoCard::text_columns);
    pc_.poke16(bda::page_size, 4096);
    pc_.poke16(bda::cursor_shape, 0x0607);
    pc_.poke16(bda::crtc_port, card_.crtc_port());
    pc_.poke8(bda::rows, VideoCard::text_rows - 1);
    pc_.poke8(bda::char_height, 16);
}

uint8_t VideoBios::mode() const { return pc_.peek8(bda::video_mode); }
uint8_t VideoBios::cursor_col() const { return pc_.peek8(bda::cursor_pos); }
uint8_t VideoBios::cursor_row() const { return pc_.peek8(bda::cursor_pos + 1); }
bool VideoBios::cursor_visible() const {
    uint8_t start = pc_.peek8(bda::cursor_shape + 1);
    return (start & 0x20) == 0 && (start & 0x1F) <= 0x0F && cursor_row() < VideoCard::text_rows &&
           cursor_col() < VideoCard::text_columns;
}

void VideoBios::set_mode(Regs& r) {
    uint8_t mode = r.al() & 0x7F;
    bool clear = !(r.al() & 0x80);
    if (!card_.set_mode(mode, clear)) return;  // the mode stays as it was
    pc_.poke8(bda::video_mode, mode);
    pc_.poke16(bda::crtc_port, card_.crtc_port());
    if (uint8_t* cursors = pc_.memory(bda::cursor_pos, 16)) std::memset(cursors, 0, 16);
    card_.set_cursor_offset(0);
}

void VideoBios::set_cursor_position(uint8_t page, uint8_t row, uint8_t col) {
    pc_.poke8(bda::cursor_pos + 2 * page, col);
    pc_.poke8(bda::cursor_pos + 2 * page + 1, row);
    if (page == 0) card_.set_cursor_offset(uint16_t(row * VideoCard::text_columns + col));
}

void VideoBios::call(Regs& r) {
    // The graphics modes' services first (VESA BIOS, mode 12h, characters in graphics modes).
    if (card_.graphics().int10(r)) return;
    switch (r.ah()) {
        case 0x00: set_mode(r); return;
        case 0x01:  // cursor shape
            pc_.poke8(bda::cursor_shape, r.cl());
            pc_.poke8(bda::cursor_shape + 1, r.ch());
            card_.set_cursor_shape(r.ch(), r.cl());
            return;
        case 0x02: set_cursor_position(r.bh() & 7, r.dh(), r.dl()); return;
        case 0x03:  // cursor position and shape
            r.set_dl(pc_.peek8(bda::cursor_pos + 2 * (r.bh() & 7)));
            r.set_dh(pc_.peek8(bda::cursor_pos + 2 * (r.bh() & 7) + 1));
            r.set_cl(pc_.peek8(bda::cursor_shape));
            r.set_ch(pc_.peek8(bda::cursor_shape + 1));
            return;
        case 0x0F:  // current mode
            r.set_al(mode());
            r.set_ah(VideoCard::text_columns);
            r.set_bh(0);
            return;
        case 0x12:
            // Alternate select: only the EGA information (BL = 10h) is answered; a BIOS without it
            // leaves BL as it was, which is how callers tell.
            if (r.bl() == 0x10) {
                r.set_bh(card_.mono() ? 1 : 0);
                r.set_bl(3);  // 256 KiB
                r.set_cx(0x0009);
            }
            return;
        case 0x1A:
            // Display combination: an EGA BIOS leaves AL alone, which is how callers tell.
            if (r.al() == 0x00 && card_.vga()) {
                Display d = card_.display();
                r.set_al(0x1A);
                r.set_bl(d == Display::vga_mono ? 0x07 : d == Display::mono_on_b800 ? 0x0B : 0x08);
                r.set_bh(0x00);
            }
            return;
        case 0x91:
            // Double-byte check: a DBCS text driver changes AX; a plain BIOS leaves it alone.
            if (r.al() == 0x00 && pc_.bench().pc.dbcs) r.set_ax(0x0001);
            return;
        default: pc_.unimplemented_call(0x10, r); return;
    }
}

}  // namespace qiv::sim
