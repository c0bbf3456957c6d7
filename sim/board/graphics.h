// The graphics side of the PC's display adapter: the 640 x 480 x 256 mode of the VESA BIOS (a
// 64 KiB window at segment 0xA000 over 300 KiB of video memory, moved by bank switching), the
// planar 640 x 480 x 16 mode of plain VGA, the colour DAC at ports 0x3C7..0x3C9 with the default
// palette loaded at every mode set, and the BIOS character service in graphics modes (8 x 16 cells
// drawn with the BIOS font).
//
// The window is ordinary memory of the PC: a program writes it directly. What it holds reaches
// video memory when the window moves (bank switch, plane selection), when the mode changes and
// when a picture is taken.
//
// For the front ends the display also keeps a text view of the graphics screen: the characters
// the BIOS drew, and the texts a graphics library reports having drawn in its own fonts
// (Machine::video_text_drawn).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "sim/bench.h"

namespace qiv::sim {

struct GraphicsPicture {
    static constexpr int cols = 80, rows = 30;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;        // palette indexes, row by row
    std::array<uint8_t, 768> palette{}; // 6-bit DAC values, r g b per index
    // The text view: a character per cell (0 for none), its palette colour, and whether it came
    // from a font text (drawn large) rather than the BIOS cells.
    std::array<uint8_t, cols * rows> chars{};
    std::array<uint8_t, cols * rows> colours{};
    std::array<bool, cols * rows> font_text{};
};

class GraphicsDisplay {
public:
    static constexpr uint16_t vesa_mode = 0x101;
    static constexpr uint8_t vga_mode = 0x12;
    static constexpr int width = 640, height = 480;

    // `ram` is the PC's 1 MiB of real-mode memory; the BIOS data area in it holds the video mode
    // and the cursor.
    GraphicsDisplay(uint8_t* ram, GraphicsOffer offer);

    // The BIOS font: 256 glyphs of 16 rows, one byte per row, bit 7 leftmost (code page 437).
    void set_font(const std::vector<uint8_t>& glyphs);

    // Video BIOS calls this display answers; false leaves the call to the text-mode BIOS (which
    // then also sees every text mode set, after this display has left graphics).
    bool int10(Regs& r);
    bool port_in(uint16_t port, uint8_t& value);
    bool port_out(uint16_t port, uint8_t value);
    // A text a graphics library drew in its own font at pixel (x, y): it goes into the text view
    // while a graphics mode is shown.
    void font_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text);

    bool graphics() const { return mode_ != Active::none; }
    // The graphics screen now, or the last one shown before the display went back to text.
    std::optional<GraphicsPicture> picture();
    // The text view and palette of the graphics screen now, without its pixels (cheap).
    GraphicsPicture text_view() const;

private:
    enum class Active { none, vesa, planar };
    void enter(Active a);
    void leave();
    void commit();      // the window's changes into video memory
    void load_window(); // video memory into the window
    void default_palette();
    void draw_cell(int col, int row, uint8_t ch, uint8_t colour);
    void put_pixel(int x, int y, uint8_t colour);
    GraphicsPicture snapshot();

    uint8_t* ram_;
    GraphicsOffer offer_;
    Active mode_ = Active::none;
    std::vector<uint8_t> fb_;                 // packed pixels, 640 x 480
    std::array<std::vector<uint8_t>, 4> planes_;  // planar mode, 80 x 480 each
    std::vector<uint8_t> loaded_;             // the window as it was loaded
    uint32_t bank_ = 0;                       // window position in 64 KiB units
    uint8_t seq_index_ = 0, map_mask_ = 0x0F;
    uint8_t gc_index_ = 0, read_map_ = 0;
    std::array<uint8_t, 768> dac_{};
    uint8_t dac_write_ = 0, dac_read_ = 0, dac_step_ = 0;
    bool dac_reading_ = false;
    std::vector<uint8_t> font_;
    GraphicsPicture grid_;  // the text view (pixels unused)
    std::optional<GraphicsPicture> last_;
};

}  // namespace qiv::sim
