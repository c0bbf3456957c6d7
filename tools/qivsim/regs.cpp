#include <cstdio>

#include "front/runner.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/qiv_access.h"

namespace qiv::qivsim {

// Prints the 32 controller registers as software reads them right after power-on reset.
int cmd_regs(const std::vector<std::string>& args) {
    static const char* const names[32] = {
        "TXCTL", "TXDESC", "REG08", "REG0C", "RXCTL", "RXDESC", "REG18", "REG1C",
        "INTSTS", "INTMASK", "CHIPCTL", "REG2C", "PMCTL", "REG34", "REG38", "EECTL",
        "STACTL", "MIICTL", "REG48", "REG4C", "TXMACCTL", "REG54", "RGDELAY", "REG5C",
        "RXMACCTL", "STADDR", "HASH0", "HASH1", "WUFCTL", "WUFDATA", "REG78", "REG7C",
    };
    std::string path, adapter;
    if (!bench_and_adapter("regs", args, true, path, adapter)) return 2;
    auto bench = load(path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    auto q = pick_controller("regs", pc, adapter);
    if (!q) return 1;
    std::printf("Qiv controller %02x:%02x.%x, registers at I/O 0x%04x\n", q->where.bus, q->where.device,
                q->where.function, q->io_base);
    for (unsigned i = 0; i < 32; ++i)
        std::printf("  0x%02x %-9s 0x%08x\n", i * 4, names[i], pc.in32(uint16_t(q->io_base + 4 * i)));
    return 0;
}

}  // namespace qiv::qivsim
