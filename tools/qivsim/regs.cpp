/*
 * Prints each register of one Qiv controller by port reads on a fresh simulated PC. The arguments
 * give the bench and the adapter, pick_controller chooses the controller, and its I/O window is
 * then read in order.
 */
#include <cstdio>

#include "engine/regs/regs.h"
#include "front/runner.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/qiv_access.h"

namespace qiv::qivsim {

// Prints the 32 controller registers as software reads them right after power-on reset.
int cmd_regs(const std::vector<std::string>& args) {
    std::string path, adapter;
    if (!bench_and_adapter("regs", args, true, path, adapter)) return 2;
    auto bench = load(path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    auto q = pick_controller("regs", pc, adapter);
    if (!q) return 1;
    std::printf("Qiv controller %02x:%02x.%x, registers at I/O 0x%04x\n", q->where.bus, q->where.device,
                q->where.function, q->io_base);
    // Each step is one 32-bit in32 at io_base + offset, 4 bytes apart, up to io_window_size.
    for (uint16_t offset = 0; offset < regs::io_window_size; offset += 4)
        std::printf("  0x%02x %-9s 0x%08x\n", offset, regs::register_name(offset), pc.in32(uint16_t(q->io_base + offset)));
    return 0;
}

}  // namespace qiv::qivsim
