// libFuzzer target of the PE32 reader: any bytes are read, and when they make an image that fits
// the simulated PC, mapped and relocated, without a read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/cpu/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto img = qiv::sim::pe::parse(std::span<const uint8_t>(data, size), error);
    if (!img) return 0;
    if (img->size_of_image <= 0x100000) {
        std::vector<uint8_t> mem(img->size_of_image);
        qiv::sim::pe::map(std::span<const uint8_t>(data, size), *img, mem, 0x20000, error);
    }
    if (const auto* e = img->find_export("Find98Dev")) (void)e->rva;
    if (img->version) (void)img->version->string("FileVersion");
    return 0;
}
