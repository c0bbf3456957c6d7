/*
 * Turns a driver file into a load image. A file without the MZ signature, in either byte order, is
 * taken whole. An EXE is cut to its load image, with every relocation entry checked against that
 * image. relocate later adds the load segment to those words.
 */
#include "sim/dos/mz.h"

#include "standards/dos.h"
#include "standards/mz.h"

namespace qiv::sim {

namespace {

// Little-endian word at `at`; every caller has already checked that both bytes lie in the span.
uint16_t get16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

bool parse_driver_file(std::span<const uint8_t> file, DriverImage& out, std::string& error) {
    out = DriverImage{};
    bool mz = file.size() >= 2 && (get16(file, MZ_SIGNATURE) == MZ_MAGIC || get16(file, MZ_SIGNATURE) == MZ_MAGIC_SWAPPED);
    if (!mz) {
        if (file.size() < DOS_DEV_HEADER_SIZE) {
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
    if (file.size() < MZ_HEADER_SIZE) {
        error = "the EXE header is cut short";
        return false;
    }
    uint32_t last = get16(file, MZ_LAST_PAGE_BYTES), pages = get16(file, MZ_PAGES), nrel = get16(file, MZ_RELOCATIONS);
    uint32_t header = uint32_t(get16(file, MZ_HEADER_PARAGRAPHS)) * MZ_PARAGRAPH, reltab = get16(file, MZ_RELOCATION_TABLE);
    // Zero pages means no file, and a last-page count of a whole page or more cannot occur.
    if (pages == 0 || last >= MZ_PAGE_SIZE) {
        error = "the EXE header gives an impossible file size";
        return false;
    }
    // The last page holds `last` bytes, or is full when last is 0. With 512-byte pages, pages 3
    // and last 100 give 1536 - 412 = 1124.
    uint32_t size = pages * MZ_PAGE_SIZE - (last ? MZ_PAGE_SIZE - last : 0);
    if (size > file.size()) {
        error = "the file is shorter than its EXE header says";
        return false;
    }
    if (header < MZ_HEADER_SIZE || header > size) {
        error = "the EXE header size lies outside the file";
        return false;
    }
    uint32_t image_size = size - header;
    if (image_size < DOS_DEV_HEADER_SIZE) {
        error = "the load image is too short for a device header";
        return false;
    }
    if (image_size > max_driver_image) {
        error = "the load image does not fit conventional memory";
        return false;
    }
    // Widened to 64 bits so that a large count cannot wrap the sum past the check.
    if (uint64_t(reltab) + uint64_t(nrel) * MZ_RELOCATION_SIZE > header) {
        error = "the relocation table lies outside the EXE header";
        return false;
    }
    out.exe = true;
    out.image.assign(file.begin() + header, file.begin() + size);
    out.extra_paragraphs = get16(file, MZ_MIN_EXTRA_PARAGRAPHS);
    for (uint32_t i = 0; i < nrel; ++i) {
        size_t entry = reltab + MZ_RELOCATION_SIZE * i;
        uint32_t off = get16(file, entry), seg = get16(file, entry + 2);
        // seg:off as an offset into the image: seg 2, off 6 gives 38 with 16-byte paragraphs.
        uint32_t at = seg * MZ_PARAGRAPH + off;
        // Both bytes of the word must lie in the image; out is cleared so that a failure leaves no
        // half-filled result.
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
        // The sum wraps at 16 bits.
        uint16_t v = uint16_t(d.image[at] | d.image[at + 1] << 8);
        v = uint16_t(v + segment);
        d.image[at] = uint8_t(v);
        d.image[at + 1] = uint8_t(v >> 8);
    }
}

}  // namespace qiv::sim
