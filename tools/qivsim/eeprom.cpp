#include <cstdio>

#include "platform/platform.h"
#include "engine/regs/regs.h"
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
    platform::Platform p(pc);
    for (unsigned a = 0; a < regs::eeprom_words; ++a) {
        uint16_t word = 0;
        // A second of polling: far beyond any read the engine takes.
        if (!regs::eeprom_read_word_polled(p, q->io_base, uint16_t(a), 1001, word)) {
            std::fprintf(stderr, "qivsim eeprom: the EEPROM engine stays busy (word %u)\n", a);
            return 1;
        }
        if (a % 8 == 0) std::printf("%02x:", a);
        std::printf(" %04x", word);
        if (a % 8 == 7) std::printf("\n");
    }
    return 0;
}

}  // namespace qiv::qivsim
