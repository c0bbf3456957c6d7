#include "sim/dos/mz.h"

namespace qiv::sim {

namespace {

constexpr uint32_t device_header_size = 18;

uint16_t get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

bool parse_driver_file(std::span<const uint8_t> file, DriverImage& out, std::string& error) {
    out = DriverImage{};
    bool mz = file.size() >= 2 && ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    if (!mz) {
        if (file.size() < device_header_size) {
            error = "the file is too short for a device header";
            return false;
        }
        if (file.size() > 0x10000) {
            error = "a binary driver must fit one 64 KiB segment";
            return false;
        }
        out.image.assign(file.begin(), file.end());
        return true;
    }
    if (file.size() < 0x1C) {
        error = "the EXE header is cut short";
        return false;
    }
    uint32_t last = get16(file, 2), pages = get16(file, 4), nrel = get16(file, 6);
    uint32_t header = uint32_t(get16(file, 8)) * 16, reltab = get16(file, 0x18);
    if (pages == 0 || last >= 512) {
        error = "the EXE header gives an impossible file size";
        return false;
    }
    uint32_t size = pages * 512 - (last ? 512 - last : 0);
    if (size > file.size()) {
        error = "the file is shorter than its EXE header says";
        return false;
    }
    if (header < 0x1C || header > size) {
        error = "the EXE header size lies outside the file";
        return false;
    }
    uint32_t image_size = size - header;
    if (image_size < device_header_size) {
        error = "the load image is too short for a device header";
        return false;
    }
    if (image_size > max_driver_image) {
        error = "the load image does not fit conventional memory";
        return false;
    }
    if (uint64_t(reltab) + uint64_t(nrel) * 4 > header) {
        error = "the relocation table lies outside the EXE header";
        return false;
    }
    out.exe = true;
    out.image.assign(file.begin() + header, file.begin() + size);
    out.extra_paragraphs = get16(file, 0x0A);
    for (uint32_t i = 0; i < nrel; ++i) {
        uint32_t off = get16(file, reltab + 4 * i), seg = get16(file, reltab + 4 * i + 2);
        uint32_t at = seg * 16 + off;
        if (at + 2 > image_size) {
            error = "relocation " + std::to_string(i + 1) + " points outside the load image";
            out = DriverImage{};
            return false;
        }
        out.relocations.push_back(at);
    }
    return true;
}

void relocate(DriverImage& d, uint16_t segment) {
    for (uint32_t at : d.relocations) {
        uint16_t v = uint16_t(d.image[at] | d.image[at + 1] << 8);
        v = uint16_t(v + segment);
        d.image[at] = uint8_t(v);
        d.image[at + 1] = uint8_t(v >> 8);
    }
}

}  // namespace qiv::sim
