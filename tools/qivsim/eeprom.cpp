#include <cstdio>

#include "front/runner.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/qiv_access.h"

namespace qiv::qivsim {

// Reads the 64 EEPROM words through EECTL, as the programs do, and prints them eight to a line.
int cmd_eeprom(const std::vector<std::string>& args) {
    std::string path, adapter;
    if (!bench_and_adapter("eeprom", args, true, path, adapter)) return 2;
    auto bench = load(path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    auto q = pick_controller("eeprom", pc, adapter);
    if (!q) return 1;
    const uint16_t eectl = uint16_t(q->io_base + 0x3C);
    for (unsigned a = 0; a < 64; ++a) {
        pc.out32(eectl, (a << 10) | 0x280);
        uint32_t v = pc.in32(eectl);
        for (int polls = 0; (v & 0x80) && polls < 1000; ++polls) {
            pc.in8_repeat(0x61, 2000);  // 1 ms
            v = pc.in32(eectl);
        }
        if (v & 0x80) {
            std::fprintf(stderr, "qivsim eeprom: the EEPROM engine stays busy (word %u)\n", a);
            return 1;
        }
        if (a % 8 == 0) std::printf("%02x:", a);
        std::printf(" %04x", v >> 16);
        if (a % 8 == 7) std::printf("\n");
    }
    return 0;
}

}  // namespace qiv::qivsim
