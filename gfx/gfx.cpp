/*
 * Drives the display for the DOS programs and draws text on it. set_video_mode records the
 * starting mode once, then picks the largest usable VESA 256-colour packed mode, or else VGA mode
 * 12h. Text goes either into BIOS character cells or out in registered .FON fonts. Fonts are read
 * whole from a DOS file, decoded by read_fon and appended to Gfx::fonts. select_font turns an
 * option string into Gfx::selected and a wanted size, which font_size converts into scale factors
 * and a pen. Drawing gathers pixel addresses in a Plot and writes them in one flush, switching
 * VESA banks or VGA planes as needed.
 */
#include "gfx/gfx.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "standards/vbe.h"

namespace qiv::gfx {

using namespace platform;

namespace {

// Real-mode segment of the graphics window: both VESA window A and the planar mode's memory are
// written through it, 64 KiB at a time.
constexpr uint16_t window_segment = 0xA000;
// register_fonts gives up with err_not_font once the bytes read pass this, before read_fon sees
// them.
constexpr uint32_t max_font_file = 4u << 20;  // display font files are a few kilobytes
// BIOS mode 12h: 640 x 480 in 16 colours on four bit planes, 80 bytes per row.
constexpr uint8_t vga_mode_planar = 0x12;

// The library's own colours (6-bit DAC values).
struct Entry {
    uint8_t index, r, g, b;
};
// set_video_mode writes these to the DAC, and planar_colour looks here too, so 42 is matched from
// its own orange-red rather than from the default palette.
constexpr Entry own_palette[] = {{colour_pass, 0, 48, 0}, {colour_address, 0, 44, 52}, {colour_fail, 63, 20, 0}};

// The 16 colours of the planar mode, for mapping larger indexes to the nearest.
constexpr uint8_t ega[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
                                {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

// One 6-bit level of the default 256-colour palette's hue blocks: entry 0..4 of a ramp from lo to hi.
uint8_t default_rgb_component(int index, int channel) {
    // Indexes 0..15 are the 16 planar colours, 16..31 a grey ramp and 248..255 black.
    if (index < 16) return ega[index][channel];
    if (index < 32) {
        static constexpr uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
        return grey[index - 16];
    }
    if (index >= 248) return 0;
    static constexpr uint8_t ramps[9][5] = {{0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                            {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                            {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    // Indexes 32..247 form nine blocks of 24 hues. Blocks 0..2 peak at 63, 3..5 at 28 and 6..8 at
    // 16, each trio going from full to pale. Example: index 42 is block 0, hue 10, so red is
    // level(10)=63, green level(2)=31 and blue level(18)=0.
    const uint8_t* ramp = ramps[(index - 32) / 24];
    int hue = (index - 32) % 24;
    // Blue, magenta, red, yellow, green, cyan: each channel rises, holds, falls, rests.
    auto level = [&](int phase) -> uint8_t {
        // Wraps the shifted phases into 0..23, so hue - 8 for hue 0 reads phase 16.
        phase = ((phase % 24) + 24) % 24;
        if (phase < 4) return ramp[phase];
        if (phase < 12) return ramp[4];
        if (phase < 16) return ramp[4 - (phase - 12)];
        return ramp[0];
    };
    switch (channel) {
        case 0: return level(hue);       // red rises from blue to magenta
        case 1: return level(hue - 8);   // green rises from red to yellow
        default: return level(hue + 8);  // blue falls from magenta to red
    }
}

// Indexes below 16 are returned as they are. Any other index becomes the planar colour nearest by
// squared distance of its 6-bit RGB, using the library's own entries where they apply.
uint8_t planar_colour(uint8_t c) {
    if (c < 16) return c;
    int r = default_rgb_component(c, 0), gr = default_rgb_component(c, 1), b = default_rgb_component(c, 2);
    for (const Entry& e : own_palette)
        if (e.index == c) r = e.r, gr = e.g, b = e.b;
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 16; ++i) {
        int d = (ega[i][0] - r) * (ega[i][0] - r) + (ega[i][1] - gr) * (ega[i][1] - gr) + (ega[i][2] - b) * (ega[i][2] - b);
        // Of equal distances the higher index wins. Example: 42 as (63, 20, 0) is 442 from both
        // colour 6 and colour 12, and lands on 12, light red.
        if (d <= best_d) best = i, best_d = d;  // ties go to the brighter colour
    }
    return uint8_t(best);
}

// Runs int 10h with AX to DX set and returns the registers as the BIOS left them, so callers read
// AL, BX or the status from the result.
Regs call10(Gfx& g, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.set_ax(ax);
    r.set_bx(bx);
    r.set_cx(cx);
    r.set_dx(dx);
    bios_call(*g.pf, 0x10, r);
    return r;
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The VESA BIOS's best 256-colour packed-pixel mode, by resolution. False without VESA.
bool find_vesa_mode(Gfx& g, uint16_t& mode, int& w, int& h, int& pitch, uint32_t& gran) {
    // One buffer serves first for the controller info block and then, reused, for each mode's info
    // block.
    FarPtr buf = mem_alloc(*g.pf, VBE_INFO_SIZE);
    if (buf.null()) return false;
    bool found = false;
    uint8_t* info = far_bytes(*g.pf, buf, VBE_INFO_SIZE);
    // The VBE 2.0 signature written before the call asks for the longer block. The answer counts
    // only if the plain signature comes back.
    if (info) std::memcpy(info + VBE_INFO_SIGNATURE, VBE_SIGNATURE_V2, VBE_SIGNATURE_SIZE);
    Regs r;
    r.set_ax(VBE_FN_CONTROLLER_INFO);
    r.es = buf.seg;
    r.set_di(buf.off);
    bios_call(*g.pf, 0x10, r);
    if (info && r.ax() == VBE_STATUS_OK &&
        std::memcmp(info + VBE_INFO_SIGNATURE, VBE_SIGNATURE, VBE_SIGNATURE_SIZE) == 0) {
        // The mode list is a far pointer, offset then segment, that may point into the buffer
        // itself. The numbers are therefore copied out, at most 256, before the buffer is reused
        // for mode info.
        FarPtr list{le16(info + VBE_INFO_MODE_LIST), le16(info + VBE_INFO_MODE_LIST + 2)};
        std::vector<uint16_t> modes;
        for (int i = 0; i < 256; ++i) {
            uint16_t m = peek16(*g.pf, list + uint16_t(2 * i));
            if (m == VBE_MODE_LIST_END) break;
            modes.push_back(m);
        }
        constexpr uint16_t wanted_attributes = VBE_ATTR_SUPPORTED | VBE_ATTR_COLOUR | VBE_ATTR_GRAPHICS;
        constexpr uint8_t wanted_window = VBE_WIN_EXISTS | VBE_WIN_READABLE | VBE_WIN_WRITABLE;
        for (uint16_t m : modes) {
            // Cleared so that any field the BIOS leaves unwritten reads as 0 and fails the checks
            // below.
            std::memset(info, 0, VBE_MODE_INFO_SIZE);
            Regs q;
            q.set_ax(VBE_FN_MODE_INFO);
            q.set_cx(m);
            q.es = buf.seg;
            q.set_di(buf.off);
            bios_call(*g.pf, 0x10, q);
            if (q.ax() != VBE_STATUS_OK) continue;
            uint16_t attr = le16(info + VBE_MODE_ATTRIBUTES);
            int mw = le16(info + VBE_MODE_WIDTH), mh = le16(info + VBE_MODE_HEIGHT), mp = le16(info + VBE_MODE_PITCH);
            uint32_t mg = uint32_t(le16(info + VBE_MODE_WIN_GRANULARITY)) * 1024;
            // Only 8-bit packed modes of at least 640 x 480 qualify, with window A at 0xA000,
            // readable and writable, and a pitch that covers the width.
            bool usable = (attr & wanted_attributes) == wanted_attributes && info[VBE_MODE_BITS_PER_PIXEL] == 8 &&
                          info[VBE_MODE_MEMORY_MODEL] == VBE_MODEL_PACKED &&
                          le16(info + VBE_MODE_WIN_A_SEGMENT) == window_segment &&
                          (info[VBE_MODE_WIN_A_ATTRIBUTES] & wanted_window) == wanted_window && mg > 0 && mw >= 640 &&
                          mh >= 480 && mp >= mw;
            // The largest area wins; of equal areas, the first in the list stays.
            if (usable && (!found || mw * mh > w * h)) {
                found = true;
                mode = m, w = mw, h = mh, pitch = mp, gran = mg;
            }
        }
    }
    mem_free(*g.pf, buf);
    return found;
}

// ---- pixels ----

// Pixels of one drawing call, as (linear offset, colour), written to video memory in one pass.
struct Plot {
    Gfx& g;
    // Each entry is a byte offset into video memory. In the planar mode the bit number within the
    // byte (x % 8) rides in bits 28..31, so offsets must stay below 2^28.
    std::vector<uint32_t> at;
    void put(int x, int y) {
        // Points outside the mode are dropped here, so callers may pass any coordinates. Example:
        // with VESA pitch 1024, (10, 100) gives 102410; in the planar mode with pitch 80, (13, 2)
        // gives byte 161 with bit number 5 above it.
        if (x < 0 || y < 0 || x >= g.width || y >= g.height) return;
        uint32_t offset = uint32_t(y) * uint32_t(g.pitch) + uint32_t(g.kind == Kind::vga_planar ? x / 8 : x);
        at.push_back(offset | (g.kind == Kind::vga_planar ? uint32_t(x % 8) << 28 : 0));
    }
    void flush();
};

// Every point is written in g.colour as it is at the flush, not at each put; the list is emptied
// afterwards.
void Plot::flush() {
    if (at.empty()) return;
    if (g.kind == Kind::vesa_packed) {
        // Sorting groups the offsets by bank, so each bank is selected once per flush rather than
        // once per pixel.
        std::sort(at.begin(), at.end());
        for (size_t i = 0; i < at.size();) {
            // Example with 64 KiB granularity: offset 102410 is bank 1 and lands at 36874 in the
            // window. g.bank caches the window position, so an unchanged bank costs no BIOS call.
            int bank = int(at[i] / g.granularity);
            if (bank != g.bank) {
                call10(g, VBE_FN_WINDOW, 0, 0, uint16_t(bank));
                g.bank = bank;
            }
            uint32_t base = uint32_t(bank) * g.granularity;
            uint8_t* win = far_bytes(*g.pf, FarPtr{0, window_segment}, 0x10000);
            // The window spans 64 KiB from the bank's base, so with a finer granularity one bank
            // setting covers several steps. The first offset beyond the window starts the next
            // round.
            for (; i < at.size() && at[i] - base < 0x10000; ++i)
                if (win) win[at[i] - base] = g.colour;
        }
    } else if (g.kind == Kind::vga_planar) {
        uint8_t c = planar_colour(g.colour);
        uint8_t* win = far_bytes(*g.pf, FarPtr{0, window_segment}, 0x10000);
        // Each plane is written alone and read back through the same plane. The read-modify-write
        // below therefore changes one bit of that plane and keeps the other pixels of the byte.
        for (int plane = 0; plane < 4; ++plane) {
            port_out8(*g.pf, 0x3C4, 2);  // map mask: this plane only
            port_out8(*g.pf, 0x3C5, uint8_t(1 << plane));
            port_out8(*g.pf, 0x3CE, 4);  // read map select
            port_out8(*g.pf, 0x3CF, uint8_t(plane));
            bool set = (c >> plane) & 1;
            for (uint32_t a : at) {
                uint32_t off = a & 0x0FFFFFFF;
                uint8_t bit = uint8_t(0x80 >> (a >> 28));
                if (win && off < 0x10000) win[off] = set ? uint8_t(win[off] | bit) : uint8_t(win[off] & ~bit);
            }
        }
        // Back to writing all four planes and reading plane 0.
        port_out8(*g.pf, 0x3C4, 2);
        port_out8(*g.pf, 0x3C5, 0x0F);
        port_out8(*g.pf, 0x3CE, 4);
        port_out8(*g.pf, 0x3CF, 0);
    }
    at.clear();
}

// A pen-wide line; every point of it stays between its ends, whatever the rounding.
void line(double x0, double y0, double x1, double y1, int pen, const std::function<void(int, int)>& pixel) {
    // Takes one sample per pixel of the longer axis, plus one, with t running from 0 to 1
    // inclusive. Example: (0, 0) to (3, 1) gives steps 4, and x at 0, 0.75, 1.5, 2.25 and 3.
    int steps = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int s = 0; s <= steps; ++s) {
        double t = double(s) / steps;
        double x = std::clamp(x0 + (x1 - x0) * t, std::min(x0, x1), std::max(x0, x1));
        double y = std::clamp(y0 + (y1 - y0) * t, std::min(y0, y1), std::max(y0, y1));
        // The pen is a pen x pen square at the rounded point: pen 3 covers -1..+1 and pen 2 covers
        // -1..0.
        int px = int(std::lround(x)) - pen / 2, py = int(std::lround(y)) - pen / 2;
        for (int dy = 0; dy < pen; ++dy)
            for (int dx = 0; dx < pen; ++dx) pixel(px + dx, py + dy);
    }
}

// Reads one or more decimal digits and moves s past them. It returns false with no digit or above
// 4096, leaving s mid-number, which callers treat as a bad option.
bool number(const char*& s, int& out) {
    if (!std::isdigit(uint8_t(*s))) return false;
    long v = 0;
    while (std::isdigit(uint8_t(*s))) {
        v = v * 10 + (*s++ - '0');
        if (v > 4096) return false;
    }
    out = int(v);
    return true;
}

bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- fonts

int register_fonts(Gfx& g, const char* path) {
    uint16_t h;
    // The file is opened for reading while others are denied writing. A null path or a failed open
    // gives err_no_file; the handle is closed on every way out below.
    if (!path || dos_open(*g.pf, path, DosAccess::read, DosShare::deny_write, h) != 0) return err_no_file;
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    for (;;) {
        uint32_t done = 0;
        if (dos_read(*g.pf, h, chunk, sizeof chunk, done) != 0) {
            dos_close(*g.pf, h);
            return err_no_file;
        }
        if (done == 0) break;
        data.insert(data.end(), chunk, chunk + done);
        if (data.size() > max_font_file) {
            dos_close(*g.pf, h);
            return err_not_font;
        }
    }
    dos_close(*g.pf, h);
    // Fonts are added only when read_fon accepts the whole file. They go after the existing ones,
    // so earlier indexes, and g.selected with them, stay valid.
    std::vector<Font> fonts = read_fon(data.data(), data.size());
    if (fonts.empty()) return err_not_font;
    int n = int(fonts.size());
    for (Font& f : fonts) g.fonts.push_back(std::move(f));
    return n;
}

void release_fonts(Gfx& g) {
    g.fonts.clear();
    g.selected = -1;
}

int select_font(Gfx& g, const char* options) {
    if (!options) return err_bad_options;
    std::string face;
    bool have_face = false, best = false;
    int h = 0, w = 0, number_wanted = 0;
    int pitch = 0, type = 0;  // 0 any; pitch 1 fixed, 2 proportional; type 1 vector, 2 raster
    // Option letters are read without regard to case. A later option of the same kind overrides an
    // earlier one, and any other character, tabs included, is an error.
    for (const char* s = options; *s;) {
        char c = char(std::tolower(uint8_t(*s++)));
        switch (c) {
            case ' ': break;
            case 't': {
                // The quote must follow t directly. The name runs to the next quote, may be empty,
                // and keeps its case for iequal.
                if (*s != '\'') return err_bad_options;
                const char* end = std::strchr(s + 1, '\'');
                if (!end) return err_bad_options;
                face.assign(s + 1, end);
                have_face = true;
                s = end + 1;
                break;
            }
            case 'h':
                if (!number(s, h) || h == 0) return err_bad_options;
                break;
            case 'w':
                if (!number(s, w) || w == 0) return err_bad_options;
                break;
            case 'n':
                if (!number(s, number_wanted) || number_wanted == 0) return err_bad_options;
                break;
            case 'b': best = true; break;
            case 'f': pitch = 1; break;
            case 'p': pitch = 2; break;
            case 'v': type = 1; break;
            case 'r': type = 2; break;
            default: return err_bad_options;
        }
    }
    int chosen = -1, chosen_cost = 0;
    for (int i = 0; i < int(g.fonts.size()); ++i) {
        const FontInfo& f = g.fonts[size_t(i)].info;
        // n counts from 1 while the result counts from 0, so "n3" returns 2.
        if (number_wanted && i + 1 != number_wanted) continue;
        if (have_face && !iequal(face, f.face)) continue;
        if ((pitch == 1 && f.proportional) || (pitch == 2 && !f.proportional)) continue;
        if ((type == 1 && !f.vector) || (type == 2 && f.vector)) continue;
        // Cost: how far the font's own size is from the one asked for. Vector fonts have any size.
        int cost = 0;
        // A raster font costs 1 at the exact height and 2 more per pixel off. Example: h16 against
        // a 14-pixel font costs 5 and needs b. Vector fonts, and raster fonts when no height is
        // asked, cost 0.
        if (!f.vector && h) cost = std::abs(f.pix_height - h) * 2 + 1;
        if (!f.vector && !h) cost = 0;
        if (cost > 1 && !best) continue;
        // Lowest cost wins and the earliest of equal cost stays, so a fitting vector font beats an
        // exact raster one. The width plays no part in the choice; it only scales.
        if (chosen < 0 || cost < chosen_cost) chosen = i, chosen_cost = cost;
    }
    // On failure the previous selection and size stay as they were.
    if (chosen < 0) return err_no_font;
    g.selected = chosen;
    g.want_height = h;
    g.want_width = w;
    return chosen;
}

FontSize font_size(const Font& f, int want_height, int want_width) {
    FontSize s;
    s.sy = want_height > 0 ? double(want_height) / f.info.pix_height : 1.0;
    // Proportional fonts, and fixed ones without a cell width, scale by their average width.
    int design_w = f.info.proportional || f.info.pix_width == 0 ? f.info.avg_width : f.info.pix_width;
    // Without a width, or without a design width, sx follows sy and keeps the font's proportions.
    s.sx = want_width > 0 && design_w > 0 ? double(want_width) / design_w : s.sy;
    // A vector pen grows by one pixel per 12 drawn pixels of height, so a font asked at 48 pixels
    // gets a pen of 4. Raster fonts always use pen 1.
    s.pen = f.info.vector ? std::max(1, int(std::lround(s.sy * f.info.pix_height / 12.0))) : 1;
    return s;
}

double font_text_pixels(const Font& f, const FontSize& s, int x0, int y0, const char* text,
                        const std::function<void(int, int)>& pixel) {
    double x = x0;
    if (!text) return x;
    for (const char* c = text; *c; ++c) {
        const Glyph* gl = f.glyph(uint8_t(*c));
        // A character with no glyph, not even the default, adds no advance.
        if (!gl) continue;
        if (f.info.vector) {
            double px = 0, py = 0;
            bool up = false;
            for (size_t i = 0; i + 1 < gl->strokes.size(); i += 2) {
                // After the marker, --i together with the loop's += 2 steps one byte, so the next
                // pair starts right after the marker and only moves the pen.
                if (gl->strokes[i] == stroke_pen_up) {
                    up = true;
                    --i;  // the pair follows the marker
                    continue;
                }
                // Positions add up from (0, 0) at the glyph's top left and are scaled by sx and sy
                // only when drawn.
                double nx = px + gl->strokes[i], ny = py + gl->strokes[i + 1];
                if (!up) line(x + px * s.sx, y0 + py * s.sy, x + nx * s.sx, y0 + ny * s.sy, s.pen, pixel);
                px = nx, py = ny;
                up = false;
            }
        } else {
            int gw = gl->width, gh = f.info.pix_height;
            // Raster glyphs are scaled nearest-neighbour, each output pixel reading the source
            // pixel it falls in, clamped to the last row and column. Example: an 8 x 16 glyph at
            // 1.5 fills 12 x 24 pixels, and output row 23 reads row 15.
            int dw = int(std::lround(gw * s.sx)), dh = int(std::lround(gh * s.sy));
            // x stays fractional across the text so scaled advances don't drift; each glyph starts
            // at the pixel at or left of it.
            int left = int(std::floor(x));
            for (int dy = 0; dy < dh; ++dy) {
                int syy = std::min(gh - 1, int(dy / s.sy));
                for (int dx = 0; dx < dw; ++dx) {
                    int sxx = std::min(gw - 1, int(dx / s.sx));
                    if (gl->pixels[size_t(syy * gw + sxx)]) pixel(left + dx, y0 + dy);
                }
            }
        }
        // The advance is the glyph's own width, scaled; font_text_box and font_text_width sum the
        // same amounts.
        x += gl->width * s.sx;
    }
    return x;
}

TextBox font_text_box(const Font& f, const FontSize& s, int x, int y, const char* text) {
    double end = x;
    if (text)
        for (const char* c = text; *c; ++c)
            if (const Glyph* gl = f.glyph(uint8_t(*c))) end += gl->width * s.sx;
    // Right and bottom are rounded up. Example: two 8-unit advances at sx 1.5 from x 10 with pen 1
    // give right = 34 + 1 = 35.
    return {x - s.pen, y - s.pen, int(std::ceil(end)) + s.pen, int(std::ceil(y + f.info.pix_height * s.sy)) + s.pen};
}

int font_text_width(const Gfx& g, const char* text) {
    // Also 0 for a selection out of range or a null text; the rounded sum matches how far
    // draw_font_text moves.
    if (g.selected < 0 || size_t(g.selected) >= g.fonts.size() || !text) return 0;
    const Font& f = g.fonts[size_t(g.selected)];
    FontSize s = font_size(f, g.want_height, g.want_width);
    double w = 0;
    for (const char* c = text; *c; ++c)
        if (const Glyph* gl = f.glyph(uint8_t(*c))) w += gl->width * s.sx;
    return int(std::lround(w));
}

// ---------------------------------------------------------------- modes

int set_video_mode(Gfx& g, Mode m) {
    if (m == Mode::restore) {
        // Nothing is restored before a mode was recorded. The record outlives a restore, so a
        // later switch still comes back to the first mode.
        if (!g.start_recorded) return 0;
        // VESA numbers go through the VBE call, BIOS modes through AH 0 with bit 7 cleared.
        if (g.start_mode >= VBE_MODE_FIRST)
            call10(g, VBE_FN_SET_MODE, g.start_mode);
        else
            call10(g, uint16_t(g.start_mode & 0x7F));
        g.kind = Kind::none;
        g.bank = -1;
        return 0;
    }
    if (!g.start_recorded) {
        // AH 0Fh reports the BIOS mode in AL. A VBE mode, when the VBE call returns one, replaces
        // it with its flag bits masked off.
        Regs cur = call10(g, 0x0F00);
        g.start_mode = cur.al() & 0x7F;
        Regs v = call10(g, VBE_FN_GET_MODE);
        if (v.ax() == VBE_STATUS_OK && v.bx() >= VBE_MODE_FIRST) g.start_mode = v.bx() & VBE_MODE_NUMBER_MASK;
        g.start_recorded = true;
    }
    uint16_t mode = 0;
    int w = 0, h = 0, pitch = 0;
    uint32_t gran = 0;
    if (find_vesa_mode(g, mode, w, h, pitch, gran)) {
        Regs r = call10(g, VBE_FN_SET_MODE, mode);
        if (r.ax() == VBE_STATUS_OK) {
            g.kind = Kind::vesa_packed;
            g.vesa_mode = mode;
            g.width = w, g.height = h, g.pitch = pitch, g.granularity = gran;
            // A bank of -1 makes the first flush select its bank.
            g.bank = -1;
        }
    }
    // Also reached when the VESA mode could not be set.
    if (g.kind == Kind::none) {
        // Plain VGA: the 16-colour 640 x 480 mode, when the BIOS takes it.
        Regs dcc = call10(g, 0x1A00);
        if (dcc.al() == 0x1A && (dcc.bl() == 0x08 || dcc.bl() == 0x07)) {
            call10(g, vga_mode_planar);
            // The mode is read back, since a BIOS may not take the request.
            if ((call10(g, 0x0F00).al() & 0x7F) == vga_mode_planar) {
                g.kind = Kind::vga_planar;
                g.width = 640, g.height = 480, g.pitch = 80;
            }
        }
    }
    if (g.kind == Kind::none) return err_no_mode;
    for (const Entry& e : own_palette) {
        // In the planar mode index 42 is drawn as its nearest 16-colour match instead, so only
        // entries below 16 are set there.
        if (g.kind == Kind::vga_planar && e.index >= 16) continue;
        // DAC write index on 0x3C8, then red, green and blue on 0x3C9.
        port_out8(*g.pf, 0x3C8, e.index);
        port_out8(*g.pf, 0x3C9, e.r);
        port_out8(*g.pf, 0x3C9, e.g);
        port_out8(*g.pf, 0x3C9, e.b);
    }
    g.text_row = g.text_col = 1;
    g.x = g.y = 0;
    return 0;
}

// ---------------------------------------------------------------- text in cells

void set_text_position(Gfx& g, int row, int col) {
    g.text_row = row;
    g.text_col = col;
}

void out_text(Gfx& g, const char* text) {
    if (!text) return;
    // In graphics, rows and columns follow the mode: 640 x 480 gives 30 x 80, and 1024 x 768 gives
    // 48 x 128.
    int rows = g.height / cell_height, cols = g.width / cell_width;
    uint16_t text_segment = 0;
    if (g.kind == Kind::none) {
        // Still in a text mode: straight into text video memory, as the BIOS would show it.
        rows = 25, cols = 80;
        // Mode 7 (monochrome) uses 0xB000, any other 0xB800. Each cell is a character byte and an
        // attribute byte, 80 cells per row.
        text_segment = video_get_mode(*g.pf) == 7 ? 0xB000 : 0xB800;
    }
    for (const char* s = text; *s; ++s) {
        if (*s == '\n') {
            ++g.text_row;
            g.text_col = 1;
            continue;
        }
        // Characters outside the grid are dropped but still advance the column.
        if (g.text_row >= 1 && g.text_row <= rows && g.text_col >= 1 && g.text_col <= cols && text_segment) {
            // Example: row 2, column 3 is cell 82, at offset 164, written with attribute 07h.
            FarPtr cell{uint16_t(((g.text_row - 1) * 80 + (g.text_col - 1)) * 2), text_segment};
            poke8(*g.pf, cell, uint8_t(*s));
            poke8(*g.pf, cell + 1, 0x07);
        } else if (g.text_row >= 1 && g.text_row <= rows && g.text_col >= 1 && g.text_col <= cols) {
            // AH 02h places the cursor on page 0 (DH row, DL column); AH 09h then writes the
            // character once (CX 1) in text_colour.
            call10(g, 0x0200, 0, 0, uint16_t((g.text_row - 1) << 8 | (g.text_col - 1)));
            call10(g, uint16_t(0x0900 | uint8_t(*s)), text_colour, 1);
            // The BIOS switched banks behind our back.
            g.bank = -1;
        }
        ++g.text_col;
    }
}

// ---------------------------------------------------------------- font text

void set_colour(Gfx& g, uint8_t index) { g.colour = index; }

void move_to(Gfx& g, int x, int y) {
    g.x = x;
    g.y = y;
}

int draw_font_text(Gfx& g, const char* text) {
    if (g.selected < 0 || size_t(g.selected) >= g.fonts.size()) return err_no_font;
    if (g.kind == Kind::none) return err_not_graphics;
    // A null text draws nothing and leaves the pen where it is.
    if (!text) return 0;
    const Font& f = g.fonts[size_t(g.selected)];
    // Pixels are gathered first and written in one flush, so each VESA bank is selected once for
    // the whole text.
    Plot p{g, {}};
    double end = font_text_pixels(f, font_size(f, g.want_height, g.want_width), g.x, g.y, text,
                                  [&p](int x, int y) { p.put(x, y); });
    p.flush();
    // The text is reported to the platform with its start position and colour before the pen
    // moves.
    video_text_drawn(*g.pf, uint16_t(g.x), uint16_t(g.y), g.colour, text);
    // The pen moves to the rounded end of the text, ready for the next piece on the same line.
    g.x = int(std::lround(end));
    return 0;
}

}  // namespace qiv::gfx
