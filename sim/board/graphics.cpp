/*
 * Emulates VGA graphics: a planar mode and a banked 8-bit VESA mode whose pixels live in private
 * buffers, shown to the program through the 64 KiB window at A0000h in the PC's RAM. Program
 * writes to the window are picked up lazily: loaded_ holds the window as last loaded, and commit
 * copies only changed bytes into the framebuffer or planes, so commit must run before the bank,
 * map mask or read map changes and load_window after. int10 serves mode sets, VBE calls and
 * graphics character output, returning false where the text BIOS should act; snapshot turns the
 * state into an indexed picture with palette and character grid.
 */
#include "sim/board/graphics.h"

#include <algorithm>
#include <cstring>

#include "standards/vbe.h"

namespace qiv::sim {

namespace {

// The window the program sees at segment A000h, 64 KiB; in the VESA mode it shows one bank of the
// framebuffer at a time.
constexpr uint32_t window_base = 0xA0000;
constexpr uint32_t window_size = 0x10000;
// BIOS data area addresses: the video mode byte and eight (column, row) cursor pairs, 16 bytes in
// all.
constexpr uint32_t bda_mode = 0x449;
constexpr uint32_t bda_cursor = 0x450;
// One byte per pixel for the VESA framebuffer; plane_size is one bit per pixel in each of four
// planes, an eighth of fb_size.
constexpr uint32_t fb_size = uint32_t(GraphicsDisplay::width) * GraphicsDisplay::height;
constexpr uint32_t plane_size = uint32_t(GraphicsDisplay::width / 8) * GraphicsDisplay::height;
constexpr uint32_t video_memory = 512 * 1024;

// The 256-colour palette every VGA BIOS loads at a mode set: the 16 text colours, a grey ramp,
// then nine 24-hue circles at three intensities and three saturations, and eight black entries.
void vga_default_palette(std::array<uint8_t, 768>& dac) {
    static constexpr uint8_t ega[16][3] = {{0, 0, 0},   {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},  {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static constexpr uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    static constexpr uint8_t ramps[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                            {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                            {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Entries 248..255 stay black from this fill; entries 0..15 take the text colours and 16..31
    // the grey ramp.
    dac.fill(0);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) dac[size_t(i * 3 + c)] = ega[i][c];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) dac[size_t((16 + i) * 3 + c)] = grey[i];
    // Entries 32..247 form nine groups of 24 hues, each group using the ramp (i - 32) / 24, so
    // entry 80 uses ramp 2 at hue 0.
    for (int i = 32; i < 248; ++i) {
        const uint8_t* ramp = ramps[(i - 32) / 24];
        int hue = (i - 32) % 24;
        // Maps a hue phase to a ramp step: phases 0..3 rise through the first four steps, 4..12
        // hold the top step, 13..15 fall, 16..23 hold the bottom step; the double modulo folds
        // negative phases into 0..23.
        auto level = [&](int phase) -> uint8_t {
            phase = ((phase % 24) + 24) % 24;
            if (phase < 4) return ramp[phase];
            if (phase <= 12) return ramp[4];
            if (phase < 16) return ramp[4 - (phase - 12)];
            return ramp[0];
        };
        // Red, green and blue read the same curve shifted by eight phases, so for hue 0 red (phase
        // 0) and green (phase 16) sit at the bottom step and blue (phase 8) at the top.
        dac[size_t(i * 3)] = level(hue);
        dac[size_t(i * 3 + 1)] = level(hue - 8);
        dac[size_t(i * 3 + 2)] = level(hue + 8);
    }
}

// Stores the value low byte first, byte by byte, so any offset in the block works.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

// The palette is loaded at construction, so DAC port reads give the default colours before any
// mode set.
GraphicsDisplay::GraphicsDisplay(uint8_t* ram, GraphicsOffer offer) : ram_(ram), offer_(offer) {
    vga_default_palette(dac_);
}

void GraphicsDisplay::set_font(const std::vector<uint8_t>& glyphs) {
    // Only a full 256-glyph, 16-row font of 4096 bytes replaces the current one; any other size
    // leaves it unchanged.
    if (glyphs.size() == 256 * 16) font_ = glyphs;
}

void GraphicsDisplay::default_palette() { vga_default_palette(dac_); }

// Only bytes differing from loaded_ count as program writes; in VESA mode they land at bank times
// 64 KiB plus the offset, clipped at the framebuffer's end, and in planar mode each changed byte
// goes to every plane enabled in map_mask_. loaded_ is then refreshed so the same writes are not
// applied twice.
void GraphicsDisplay::commit() {
    uint8_t* win = ram_ + window_base;
    if (mode_ == Active::vesa) {
        uint32_t base = bank_ * window_size;
        for (uint32_t i = 0; i < window_size && base + i < fb_size; ++i)
            if (win[i] != loaded_[i]) fb_[base + i] = win[i];
    } else if (mode_ == Active::planar) {
        for (uint32_t i = 0; i < plane_size; ++i)
            if (win[i] != loaded_[i])
                for (int p = 0; p < 4; ++p)
                    if (map_mask_ & (1 << p)) planes_[size_t(p)][i] = win[i];
    }
    std::memcpy(loaded_.data(), win, window_size);
}

// Clears the window, fills it from the current bank or from the plane chosen by read_map_, and
// records that content in loaded_ so the next commit sees no change; bytes past the data stay
// zero.
void GraphicsDisplay::load_window() {
    uint8_t* win = ram_ + window_base;
    std::memset(win, 0, window_size);
    if (mode_ == Active::vesa) {
        uint32_t base = bank_ * window_size;
        if (base < fb_size) std::memcpy(win, fb_.data() + base, std::min(window_size, fb_size - base));
    } else if (mode_ == Active::planar) {
        std::memcpy(win, planes_[read_map_ & 3].data(), plane_size);
    }
    std::memcpy(loaded_.data(), win, window_size);
}

void GraphicsDisplay::enter(Active a) {
    // Pending window writes reach the old mode's buffers before those buffers are replaced.
    if (mode_ != Active::none) commit();
    mode_ = a;
    // Only the entered mode's buffers are allocated, the other's emptied; bank, map mask (all four
    // planes), read map, palette and character grid all return to their defaults.
    fb_.assign(a == Active::vesa ? fb_size : 0, 0);
    for (auto& p : planes_) p.assign(a == Active::planar ? plane_size : 0, 0);
    loaded_.assign(window_size, 0);
    bank_ = 0;
    map_mask_ = 0x0F;
    read_map_ = 0;
    default_palette();
    grid_ = GraphicsPicture{};
    load_window();
}

void GraphicsDisplay::leave() {
    if (mode_ == Active::none) return;
    // The final picture is kept so picture() can still return it after the switch back to text.
    last_ = snapshot();
    mode_ = Active::none;
    fb_.clear();
    for (auto& p : planes_) p.clear();
}

GraphicsPicture GraphicsDisplay::snapshot() {
    // Commits first so writes still sitting in the window appear in the picture.
    commit();
    GraphicsPicture pic = grid_;
    pic.width = width;
    pic.height = height;
    pic.palette = dac_;
    pic.pixels.assign(fb_size, 0);
    if (mode_ == Active::vesa) {
        pic.pixels = fb_;
    } else if (mode_ == Active::planar) {
        // Pixel i gathers bit (7 - i % 8) of byte i / 8 from each plane, plane p giving colour bit
        // p; pixel 9 reads bit 6 of byte 1.
        for (uint32_t i = 0; i < fb_size; ++i) {
            uint32_t byte = i / 8;
            int bit = 7 - int(i % 8);
            uint8_t v = 0;
            for (int p = 0; p < 4; ++p) v |= uint8_t(((planes_[size_t(p)][byte] >> bit) & 1) << p);
            pic.pixels[i] = v;
        }
    }
    return pic;
}

std::optional<GraphicsPicture> GraphicsDisplay::picture() {
    // While a graphics mode is active the picture is live; otherwise it is the one saved by leave,
    // if any.
    if (mode_ != Active::none) return snapshot();
    return last_;
}

GraphicsPicture GraphicsDisplay::text_view() const {
    // The character grid and palette, with no pixels.
    GraphicsPicture pic = grid_;
    pic.width = width;
    pic.height = height;
    pic.palette = dac_;
    return pic;
}

void GraphicsDisplay::put_pixel(int x, int y, uint8_t colour) {
    // Off-screen coordinates are ignored.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint32_t i = uint32_t(y) * width + uint32_t(x);
    uint8_t* win = ram_ + window_base;
    if (mode_ == Active::vesa) {
        fb_[i] = colour;
        uint32_t base = bank_ * window_size;
        // Keep the window in step, so that its own pending changes elsewhere survive.
        if (i >= base && i - base < window_size) win[i - base] = loaded_[i - base] = colour;
    } else if (mode_ == Active::planar) {
        uint32_t byte = i / 8;
        uint8_t bit = uint8_t(0x80 >> (i % 8));
        for (int p = 0; p < 4; ++p) {
            uint8_t& b = planes_[size_t(p)][byte];
            b = (colour >> p) & 1 ? uint8_t(b | bit) : uint8_t(b & ~bit);
            // The window shows only the read_map_ plane, so only that plane's byte is mirrored
            // into the window and loaded_; writing both keeps commit from treating it as a program
            // write.
            if (p == (read_map_ & 3)) win[byte] = loaded_[byte] = b;
        }
    }
}

void GraphicsDisplay::draw_cell(int col, int row, uint8_t ch, uint8_t colour) {
    // Cells outside the grid are ignored, and planar mode keeps only the low four colour bits.
    if (col < 0 || row < 0 || col >= GraphicsPicture::cols || row >= GraphicsPicture::rows) return;
    if (mode_ == Active::planar) colour &= 0x0F;
    for (int y = 0; y < 16; ++y) {
        // Without a font every cell draws as background; each glyph row is one byte with the
        // leftmost pixel in bit 7, and a cell is 8 by 16 pixels, so column 3, row 2 starts at
        // pixel (24, 32).
        uint8_t bits = font_.empty() ? 0 : font_[size_t(ch) * 16 + size_t(y)];
        for (int x = 0; x < 8; ++x) put_pixel(col * 8 + x, row * 16 + y, (bits >> (7 - x)) & 1 ? colour : 0);
    }
    // The grid records the character as BIOS-drawn rather than font text.
    size_t cell = size_t(row * GraphicsPicture::cols + col);
    grid_.chars[cell] = ch;
    grid_.colours[cell] = colour;
    grid_.font_text[cell] = false;
}

bool GraphicsDisplay::int10(Regs& r) {
    // Mode sets: vga_mode enters planar mode from whatever was active and clears the data area
    // cursors; any other mode leaves graphics and returns false so the text BIOS performs it.
    if (r.ah() == 0x00) {
        uint8_t mode = r.al() & 0x7F;
        if (mode == vga_mode) {
            if (offer_ == GraphicsOffer::none) return true;  // no such mode: nothing changes
            if (mode_ != Active::none) leave();
            enter(Active::planar);
            ram_[bda_mode] = vga_mode;
            std::memset(ram_ + bda_cursor, 0, 16);
            return true;
        }
        // leave returns at once when no graphics mode is active.
        leave();
        return false;
    }
    // VBE calls are answered only when the VESA mode is offered; otherwise they go on to the text
    // BIOS.
    if (r.ah() == VBE_AH) {
        if (offer_ != GraphicsOffer::vesa) return false;
        switch (r.ax()) {
            case VBE_FN_CONTROLLER_INFO: {
                uint8_t* b = ram_ + ((uint32_t(r.es) << 4) + r.di());
                // A block that would run past 1 MiB fails instead of being written.
                if ((uint32_t(r.es) << 4) + r.di() + VBE_INFO_SIZE > 0x100000) {
                    r.set_ax(VBE_STATUS_FAILED);
                    return true;
                }
                std::memset(b, 0, VBE_INFO_SIZE);
                std::memcpy(b + VBE_INFO_SIGNATURE, VBE_SIGNATURE, VBE_SIGNATURE_SIZE);
                put16(b + VBE_INFO_VERSION, VBE_VERSION_2_0);
                // The OEM string and the mode list live in the caller's block.
                constexpr uint16_t oem_string = VBE_INFO_OEM_DATA, mode_list = VBE_INFO_OEM_DATA + 0x20;
                std::memcpy(b + oem_string, "Qiv simulated VGA", 18);
                // The far pointers point back into the caller's own block at ES:(DI + offset); the
                // mode list holds the single VESA mode and then the end marker.
                put16(b + VBE_INFO_OEM_STRING, uint16_t(r.di() + oem_string));
                put16(b + VBE_INFO_OEM_STRING + 2, r.es);
                put16(b + VBE_INFO_MODE_LIST, uint16_t(r.di() + mode_list));
                put16(b + VBE_INFO_MODE_LIST + 2, r.es);
                put16(b + mode_list, vesa_mode);
                put16(b + mode_list + 2, VBE_MODE_LIST_END);
                // Total memory in 64 KiB units: 512 KiB gives 8.
                put16(b + VBE_INFO_TOTAL_MEMORY, uint16_t(video_memory / 65536));
                r.set_ax(VBE_STATUS_OK);
                return true;
            }
            case VBE_FN_MODE_INFO: {
                uint32_t at = (uint32_t(r.es) << 4) + r.di();
                // Only the VESA mode is described; CX is masked to its low nine bits, so flag bits
                // above them do not stop a match.
                if ((r.cx() & 0x1FF) != vesa_mode || at + VBE_MODE_INFO_SIZE > 0x100000) {
                    r.set_ax(VBE_STATUS_FAILED);
                    return true;
                }
                uint8_t* b = ram_ + at;
                std::memset(b, 0, VBE_MODE_INFO_SIZE);
                put16(b + VBE_MODE_ATTRIBUTES,
                      VBE_ATTR_SUPPORTED | VBE_ATTR_EXTENDED_INFO | VBE_ATTR_COLOUR | VBE_ATTR_GRAPHICS | VBE_ATTR_LINEAR);
                b[VBE_MODE_WIN_A_ATTRIBUTES] = VBE_WIN_EXISTS | VBE_WIN_READABLE | VBE_WIN_WRITABLE;
                // One 64 KiB window with 64 KiB granularity at segment A000h, so a bank number
                // times 64 KiB is the framebuffer offset; the pitch equals the width at one byte
                // per pixel.
                put16(b + VBE_MODE_WIN_GRANULARITY, window_size / 1024);
                put16(b + VBE_MODE_WIN_SIZE, window_size / 1024);
                put16(b + VBE_MODE_WIN_A_SEGMENT, uint16_t(window_base >> 4));
                put16(b + VBE_MODE_PITCH, width);
                put16(b + VBE_MODE_WIDTH, width);
                put16(b + VBE_MODE_HEIGHT, height);
                b[VBE_MODE_CHAR_WIDTH] = 8;
                b[VBE_MODE_CHAR_HEIGHT] = 16;
                b[VBE_MODE_PLANES] = 1;
                b[VBE_MODE_BITS_PER_PIXEL] = 8;
                b[VBE_MODE_BANKS] = 1;
                b[VBE_MODE_MEMORY_MODEL] = VBE_MODEL_PACKED;
                b[VBE_MODE_IMAGE_PAGES] = 0;
                b[VBE_MODE_RESERVED_ONE] = 1;
                r.set_ax(VBE_STATUS_OK);
                return true;
            }
            case VBE_FN_SET_MODE: {
                // Flag bits are masked off the mode number first.
                uint16_t mode = r.bx() & VBE_MODE_NUMBER_MASK;
                if (mode == vesa_mode) {
                    if (mode_ != Active::none) leave();
                    enter(Active::vesa);
                    std::memset(ram_ + bda_cursor, 0, 16);
                    r.set_ax(VBE_STATUS_OK);
                    return true;
                }
                if (mode < VBE_MODE_FIRST) {
                    // A standard mode through the VESA call: the text BIOS does it.
                    leave();
                    // AH = 0 and AL = mode, so a caller that continues after false sees a plain
                    // function 00h mode set.
                    r.set_ax(mode & 0xFF);
                    return false;
                }
                r.set_ax(VBE_STATUS_FAILED);
                return true;
            }
            case VBE_FN_GET_MODE:
                // Outside the VESA mode this reports the data area's mode byte.
                r.set_bx(mode_ == Active::vesa ? vesa_mode : ram_[bda_mode]);
                r.set_ax(VBE_STATUS_OK);
                return true;
            case VBE_FN_WINDOW:
                // Only window A (BL = 0) and only while the VESA mode is active; BH = 1 reads the
                // bank back.
                if (mode_ != Active::vesa || r.bl() != 0) {
                    r.set_ax(VBE_STATUS_FAILED);
                    return true;
                }
                if (r.bh() == 1) {
                    r.set_dx(uint16_t(bank_));
                    r.set_ax(VBE_STATUS_OK);
                    return true;
                }
                // A bank must start inside the framebuffer.
                if (uint32_t(r.dx()) * window_size >= fb_size) {
                    r.set_ax(VBE_STATUS_FAILED);
                    return true;
                }
                // Committing before the switch sends the window's pending writes to the old bank;
                // load_window then shows the new one.
                commit();
                bank_ = r.dx();
                load_window();
                r.set_ax(VBE_STATUS_OK);
                return true;
            default: r.set_ax(VBE_STATUS_FAILED); return true;
        }
    }
    // Character output below is handled only in a graphics mode; text modes fall through.
    if (mode_ == Active::none) return false;
    switch (r.ah()) {
        case 0x09:
        case 0x0A: {  // character at the cursor, CX times (graphics modes take the colour from BL)
            uint8_t page = r.bh() & 7;
            // Drawing starts at the page's cursor and repeats CX times, stopping at the grid's
            // right edge; the cursor is not moved.
            int col = ram_[bda_cursor + 2 * page], row = ram_[bda_cursor + 2 * page + 1];
            for (uint16_t i = 0; i < r.cx() && col + i < GraphicsPicture::cols; ++i) draw_cell(col + i, row, r.al(), r.bl());
            return true;
        }
        default: return false;
    }
}

void GraphicsDisplay::font_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text) {
    // Only records the text in the character grid; no pixels are drawn here.
    if (mode_ == Active::none) return;
    // The cell that holds the text's top-left corner: both drawings of a thickened text land on it.
    int col = x / 8, row = y / 16;
    // Cells are x / 8 and y / 16, so text at (20, 40) starts at column 2, row 2; characters past
    // the right or bottom edge are dropped.
    for (size_t i = 0; i < text.size(); ++i) {
        int c = col + int(i);
        if (c >= GraphicsPicture::cols || row >= GraphicsPicture::rows) break;
        size_t cell = size_t(row * GraphicsPicture::cols + c);
        grid_.chars[cell] = uint8_t(text[i]);
        grid_.colours[cell] = colour;
        grid_.font_text[cell] = true;
    }
}

bool GraphicsDisplay::port_out(uint16_t port, uint8_t v) {
    switch (port) {
        case 0x3C4: seq_index_ = v; return true;
        case 0x3C5:
            // Sequencer register 2 is the map mask; pending window writes are committed under the
            // old mask before it changes.
            if (seq_index_ == 2) {
                if (mode_ == Active::planar) commit();
                map_mask_ = v & 0x0F;
            }
            return true;
        case 0x3CE: gc_index_ = v; return true;
        case 0x3CF:
            // Graphics controller register 4 selects the plane the window shows: commit under the
            // old one, then reload the window from the new plane.
            if (gc_index_ == 4) {
                if (mode_ == Active::planar) commit();
                read_map_ = v & 3;
                if (mode_ == Active::planar) load_window();
            }
            return true;
        // Setting the read or write index restarts the red, green, blue sequence; both sides share
        // the step counter.
        case 0x3C7:
            dac_read_ = v;
            dac_step_ = 0;
            dac_reading_ = true;
            return true;
        case 0x3C8:
            dac_write_ = v;
            dac_step_ = 0;
            dac_reading_ = false;
            return true;
        case 0x3C9:
            // Each data write stores one 6-bit component; after the third the write index moves to
            // the next entry.
            dac_[size_t(dac_write_) * 3 + dac_step_] = v & 0x3F;
            if (++dac_step_ == 3) {
                dac_step_ = 0;
                ++dac_write_;
            }
            return true;
        // Other ports are not handled here and return false.
        default: return false;
    }
}

bool GraphicsDisplay::port_in(uint16_t port, uint8_t& v) {
    switch (port) {
        case 0x3C4: v = seq_index_; return true;
        // Only the map mask and read map registers read back; other indices read as 0.
        case 0x3C5: v = seq_index_ == 2 ? map_mask_ : 0; return true;
        case 0x3CE: v = gc_index_; return true;
        case 0x3CF: v = gc_index_ == 4 ? read_map_ : 0; return true;
        // Reads 3 while the DAC is in read mode and 0 after a write index was set.
        case 0x3C7: v = dac_reading_ ? 3 : 0; return true;
        case 0x3C8: v = dac_write_; return true;
        case 0x3C9:
            // Reads step through components and entries the same way writes do.
            v = dac_[size_t(dac_read_) * 3 + dac_step_];
            if (++dac_step_ == 3) {
                dac_step_ = 0;
                ++dac_read_;
            }
            return true;
        default: return false;
    }
}

}  // namespace qiv::sim
