// The terminal front end: shows the simulated PC's text screen on a real terminal through
// ncursesw and reads the terminal's keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "front/screen.h"

namespace qiv::sim {
struct GraphicsPicture;
}

namespace qiv::front {

class Terminal {
public:
    // A terminal when standard input is one, else nothing. Curses is not started yet.
    static std::unique_ptr<Terminal> open_if_tty();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Takes the terminal over (curses); false when that fails.
    bool start();
    bool started() const { return started_; }
    // Gives the terminal back; the screen it showed goes away.
    void stop();

    // Draws the cells that changed since the last draw (everything when `full`), and the cursor.
    void draw(const TextScreen& s, bool full = false);
    // Draws a graphics screen as its text view (front/graphics_terminal.cpp).
    void draw_graphics(const sim::GraphicsPicture& pic);
    // Draws when the last draw is older than the frame interval (real time).
    bool due() const;
    static constexpr std::chrono::milliseconds frame_interval{33};

    // One key from the terminal as a BIOS key word, waiting up to `wait_ms` of real time.
    std::optional<uint16_t> read_key(int wait_ms);

private:
    Terminal() = default;
    void draw_cell(int col, int row, uint8_t ch, uint8_t attr, bool mono);
    int pair_for(int fg, int bg, bool& bold) const;

    bool started_ = false;
    void* screen_ = nullptr;  // SCREEN*
    std::FILE* out_ = nullptr;
    bool own_out_ = false;
    bool colours16_ = false;
    bool colours_ = false;
    int ctrl_home_code_ = -1, ctrl_end_code_ = -1;  // terminfo's own codes for them, when it has any
    bool resized_ = false;
    TextScreen last_;
    bool have_last_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace qiv::front
