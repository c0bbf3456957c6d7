// Device driver files as DOS loads them: an EXE file (an MZ header, a relocation table and the
// load image) or a binary image loaded as it stands. The first bytes of the image are the device
// header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qiv::sim {

struct DriverImage {
    bool exe = false;
    std::vector<uint8_t> image;         // the load image
    std::vector<uint32_t> relocations;  // offsets in the image of the words the load segment is added to
    uint32_t extra_paragraphs = 0;      // what the EXE header says the program needs beyond its image
};

// Reads a driver file; false with `error` ("the relocation table lies outside the file") when the
// file cannot be loaded. Every offset is checked against the file: nothing is read or relocated
// out of bounds.
bool parse_driver_file(std::span<const uint8_t> file, DriverImage& out, std::string& error);

// Adds `segment` to every relocated word of the image.
void relocate(DriverImage& d, uint16_t segment);

// The largest image DOS loads (the conventional memory a driver can be given).
inline constexpr uint32_t max_driver_image = 0x9F000;

}  // namespace qiv::sim
