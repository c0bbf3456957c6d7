// libFuzzer target of the device-driver file reader: any bytes are read as DOS reads a driver
// file; an image it accepts is relocated, and every relocation it gives lies inside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/dos/mz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qiv::sim::DriverImage d;
    std::string error;
    if (!qiv::sim::parse_driver_file(std::span<const uint8_t>(data, size), d, error)) {
        if (error.empty() || !d.image.empty()) std::abort();  // a refusal says why and keeps nothing
        return 0;
    }
    if (d.image.size() < 18 || d.image.size() > qiv::sim::max_driver_image) std::abort();
    for (uint32_t at : d.relocations)
        if (uint64_t(at) + 2 > d.image.size()) std::abort();
    qiv::sim::relocate(d, 0x1234);
    return 0;
}
