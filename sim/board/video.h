// The video hardware: the display adapter the bench names, its text memory and its CRT controller
// (index and data ports at 0x3B4/0x3B5 for monochrome modes, 0x3D4/0x3D5 for colour ones).
//
// Modes are set through `set_mode`, which the video BIOS calls; a mode the adapter cannot show is
// refused. Graphics modes join here: their memory window (and bank switching), the DAC at
// 0x3C8/0x3C9 and the host view a front end draws from.
#pragma once

#include <cstdint>
#include <span>

#include "sim/bench.h"
#include "sim/board/graphics.h"
#include "sim/device.h"

namespace qiv::sim {

class VideoCard final : public IoDevice {
public:
    static constexpr uint8_t mode_colour_text = 3;
    static constexpr uint8_t mode_mono_text = 7;
    static constexpr unsigned text_columns = 80;
    static constexpr unsigned text_rows = 25;

    VideoCard(Display display, GraphicsOffer graphics, std::span<uint8_t> memory);

    uint32_t io_read(uint16_t port, unsigned width) override;
    void io_write(uint16_t port, unsigned width, uint32_t value) override;

    Display display() const { return display_; }
    bool mono() const { return display_ == Display::vga_mono || display_ == Display::ega_mono; }
    // A VGA answers the display combination service; EGA and older do not.
    bool vga() const {
        return display_ == Display::vga_colour || display_ == Display::vga_mono || display_ == Display::mono_on_b800;
    }

    // The mode the adapter starts in, and switching modes: false for a mode it cannot show.
    // `clear` fills the new mode's screen with blanks.
    uint8_t power_on_mode() const { return mono() ? mode_mono_text : mode_colour_text; }
    bool set_mode(uint8_t mode, bool clear);
    uint8_t mode() const { return mode_; }

    // Where the text screen of the current mode lives, and the CRT controller's port.
    uint32_t text_base() const { return mode_ == mode_mono_text ? 0xB0000 : 0xB8000; }
    uint16_t crtc_port() const { return mode_ == mode_mono_text ? 0x3B4 : 0x3D4; }

    // The CRT controller's cursor registers, as the video BIOS programs them.
    void set_cursor_shape(uint8_t start, uint8_t end);
    void set_cursor_offset(uint16_t offset);

    // The graphics modes: their window, planes, DAC and BIOS services, and the pictures.
    GraphicsDisplay& graphics() { return graphics_; }

private:
    void clear_text();

    Display display_;
    std::span<uint8_t> memory_;
    uint8_t mode_;
    uint8_t crtc_index_ = 0;
    uint8_t crtc_[0x19] = {};
    GraphicsDisplay graphics_;
};

}  // namespace qiv::sim
