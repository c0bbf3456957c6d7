#include <cstdio>

#include "engine/regs/regs.h"
#include "front/runner.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/qiv_access.h"

namespace qiv::qivsim {

// Opens the south bridge's address bank the way software does (configuration 0x48 bit 1 cleared)
// and prints its 256 bytes, sixteen to a line.
int cmd_apc(const std::vector<std::string>& args) {
    std::string path, unused;
    if (!bench_and_adapter("apc", args, false, path, unused)) return 2;
    auto bench = load(path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    auto sb = find_south_bridge(pc);
    if (!sb) {
        std::fprintf(stderr, "qivsim apc: the bench has no south bridge\n");
        return 1;
    }
    uint32_t gate = cfg_read(pc, *sb, regs::sb_cfg_apc_gate);
    if (gate & regs::sb_apc_gate_bit) cfg_write(pc, *sb, regs::sb_cfg_apc_gate, gate & ~regs::sb_apc_gate_bit);
    for (unsigned i = 0; i < 256; ++i) {
        pc.out8(regs::APC_INDEX, uint8_t(i));
        uint8_t v = pc.in8(regs::APC_DATA);
        if (i % 16 == 0) std::printf("%02x:", i);
        std::printf(" %02x", v);
        if (i % 16 == 15) std::printf("\n");
    }
    return 0;
}

}  // namespace qiv::qivsim
