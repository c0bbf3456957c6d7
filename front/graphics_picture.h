// Pictures of the graphics screen: the BIOS font handed to the display at power-on, the 640 x 480
// screen as a PNG from video memory and the palette, and its text view as plain text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "front/picture.h"
#include "sim/board/graphics.h"

namespace qiv::sim {
class Pc;
}

namespace qiv::front {

// Gives the display its 8 x 16 BIOS font from the console font file; false when that cannot be read
// (the BIOS cells then stay blank in graphics modes).
bool install_bios_font(sim::Pc& pc, const std::filesystem::path& font_path = console_font_path());

// RGB pixels of the picture (width x height x 3), each palette entry widened from 6 to 8 bits.
std::vector<uint8_t> graphics_rgb(const sim::GraphicsPicture& pic);
bool write_graphics_png(const sim::GraphicsPicture& pic, const std::filesystem::path& path, std::string& error);
// The text view: 30 lines of 80 characters (UTF-8), each ended by "\n".
std::string graphics_text(const sim::GraphicsPicture& pic);
// The BIOS text colour (0..15) nearest to a palette entry; ties go to the brighter colour.
int nearest_bios_colour(const std::array<uint8_t, 768>& palette, uint8_t index);
// Writes PREFIX.png (the picture) and PREFIX.txt (its text view); false with a message on
// standard error when either cannot be written.
bool write_graphics_dump(const sim::GraphicsPicture& pic, const std::string& prefix);

}  // namespace qiv::front
