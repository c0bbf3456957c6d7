#include "sim/board/video.h"

namespace qiv::sim {

namespace {
constexpr uint8_t crtc_cursor_start = 0x0A;
constexpr uint8_t crtc_cursor_end = 0x0B;
constexpr uint8_t crtc_cursor_high = 0x0E;
constexpr uint8_t crtc_cursor_low = 0x0F;
}  // namespace

VideoCard::VideoCard(Display display, GraphicsOffer graphics, std::span<uint8_t> memory)
    : display_(display), memory_(memory), mode_(power_on_mode()), graphics_(memory.data(), graphics) {
    set_cursor_shape(0x06, 0x07);
    clear_text();
}

// Modes 0..7 are accepted; a refused mode leaves mode_ and the screen unchanged.
bool VideoCard::set_mode(uint8_t mode, bool clear) {
    // Text modes only for now; a colour adapter shows mode 7's text at 0xB0000 too, as programs
    // that switch to it expect.
    if (mode > 7) return false;
    mode_ = mode;
    if (clear) clear_text();
    return true;
}

void VideoCard::clear_text() {
    uint32_t base = text_base();
    // 80 x 25 cells, each a character byte then an attribute byte (0x07), filling 4000 bytes from
    // the mode's base.
    for (uint32_t i = 0; i < text_columns * text_rows; ++i) {
        memory_[base + 2 * i] = ' ';
        memory_[base + 2 * i + 1] = 0x07;
    }
}

void VideoCard::set_cursor_shape(uint8_t start, uint8_t end) {
    crtc_[crtc_cursor_start] = start;
    crtc_[crtc_cursor_end] = end;
}

void VideoCard::set_cursor_offset(uint16_t offset) {
    crtc_[crtc_cursor_high] = uint8_t(offset >> 8);
    crtc_[crtc_cursor_low] = uint8_t(offset);
}

uint32_t VideoCard::io_read(uint16_t port, unsigned width) {
    uint32_t ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    // Only byte accesses are offered to the graphics side; wider ones go straight to the CRTC
    // decode.
    if (uint8_t v; width == 1 && graphics_.port_in(port, v)) return v;
    // Clearing bit 0 maps both 0x3D4 and 0x3D5 to 0x3D4, and both 0x3B4 and 0x3B5 to 0x3B4.
    if ((port & ~1u) != crtc_port()) return ones;  // the other mode's controller is not decoded
    if (!(port & 1)) return crtc_index_;
    // Only indexes 0x00..0x18 are kept; higher ones read 0xFF, and writes to them are dropped.
    return crtc_index_ < sizeof crtc_ ? crtc_[crtc_index_] : 0xFF;
}

void VideoCard::io_write(uint16_t port, unsigned width, uint32_t value) {
    if (width == 1 && graphics_.port_out(port, uint8_t(value))) return;
    if ((port & ~1u) != crtc_port()) return;
    if (!(port & 1)) {
        crtc_index_ = uint8_t(value);
        return;
    }
    if (crtc_index_ < sizeof crtc_) crtc_[crtc_index_] = uint8_t(value);
}

}  // namespace qiv::sim
