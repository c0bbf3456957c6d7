// Pictures of the text screen: an 8 x 16 console font read from a PSF file, the screen drawn with
// it in the 16 BIOS colours as a PNG, and the screen dump (PREFIX.txt and PREFIX.png).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "front/screen.h"

namespace qiv::front {

// Where the console font comes from (Debian's console-setup-linux).
inline constexpr const char* default_font_path = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";
// The console font the pictures and the simulated BIOS draw with: the copy an installed suite
// carries ($QIV_DATA/fonts/), else the system's.
std::filesystem::path console_font_path();

// A bitmap font 8 pixels wide with a Unicode table, as PSF version 1 and 2 files carry one.
class ConsoleFont {
public:
    // Reads a PSF file, gzip-compressed or not. On failure returns nullopt and sets `error`.
    static std::optional<ConsoleFont> load(const std::filesystem::path& path, std::string& error);
    // A font made from glyph bits directly (tests).
    ConsoleFont(int height, std::vector<uint8_t> glyphs, std::map<char32_t, int> unicode);

    int height() const { return height_; }
    // Rows of the glyph for a code page 437 byte (one byte per row, bit 7 leftmost); a blank
    // glyph when the font has none for it.
    const uint8_t* glyph(uint8_t cp437) const;

private:
    int height_;
    std::vector<uint8_t> glyphs_;
    std::array<int, 256> map_{};  // code page 437 byte -> glyph index, -1 none
    std::vector<uint8_t> blank_;
};

// RGB pixels of the screen: 640 x (25 x font height), row by row, with the cursor when visible.
std::vector<uint8_t> render_screen(const TextScreen& s, const ConsoleFont& font, int& width, int& height);
// Writes a PNG of the screen; false with `error` set when the file cannot be written.
bool write_screen_png(const TextScreen& s, const ConsoleFont& font, const std::filesystem::path& path,
                      std::string& error);

// Writes PREFIX.txt and PREFIX.png. The text is written even when the font cannot be read; every
// failure is reported on standard error. Returns false when anything failed.
bool write_screen_dump(const TextScreen& s, const std::string& prefix,
                       const std::filesystem::path& font_path = console_font_path());

}  // namespace qiv::front
