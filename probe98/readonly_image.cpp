// Build step for QIVGBE98.DLL: the GNU linker marks a resource section writable whatever its input
// says, so the finished image has the write permission taken off every section and its checksum
// set anew. The probe keeps no data; nothing it loads may be written.
//
//   readonly_image FILE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "standards/mz.h"
#include "standards/pe.h"

namespace {

uint32_t get(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The image checksum: 16-bit words added with end-around carry, the checksum field as 0, plus the
// file length.
uint32_t checksum(const std::vector<uint8_t>& b, size_t field) {
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2) {
        if (i >= field && i < field + 4) continue;
        sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return ((sum & 0xFFFF) + (sum >> 16)) + uint32_t(b.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readonly_image FILE\n");
        return 2;
    }
    std::vector<uint8_t> b;
    {
        std::ifstream in(argv[1], std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "readonly_image: %s: %s\n", argv[1], why);
        return 1;
    };
    if (b.size() < MZ_STUB_SIZE) return fail("no MZ header");
    const size_t pe = get(b, MZ_NEW_HEADER, 4);
    const size_t fh = pe + PE_SIGNATURE_SIZE, oh = fh + PE_FH_SIZE;
    if (pe > b.size() || b.size() - pe < PE_SIGNATURE_SIZE + PE_FH_SIZE + PE_OH_DIRECTORIES ||
        get(b, pe, 4) != PE_SIGNATURE || get(b, oh + PE_OH_MAGIC, 2) != PE_OH_MAGIC_PE32)
        return fail("not a PE32 image");
    const size_t sections = oh + get(b, fh + PE_FH_OPTIONAL_SIZE, 2);
    const size_t count = get(b, fh + PE_FH_SECTIONS, 2);
    if (sections + count * PE_SH_SIZE > b.size()) return fail("the section table is cut short");
    for (size_t i = 0; i < count; ++i) {
        size_t at = sections + i * PE_SH_SIZE + PE_SH_CHARACTERISTICS;
        put32(b, at, get(b, at, 4) & ~uint32_t(PE_SCN_MEM_WRITE));
    }
    put32(b, oh + PE_OH_CHECKSUM, checksum(b, oh + PE_OH_CHECKSUM));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    out.close();
    if (!out) return fail("cannot be written");
    return 0;
}
