// int 4Bh AH = 81h: Virtual DMA Services, present when the bench has a memory manager. Locking a
// region gives its physical address (linear plus the manager's offset) in the descriptor.
#include <cstring>

#include "sim/bios/bios.h"
#include "sim/pc.h"

namespace qiv::sim {

namespace {
// Status codes (AL on return with carry).
constexpr uint8_t vds_region_not_contiguous = 0x01;
constexpr uint8_t vds_unable_to_lock = 0x03;
constexpr uint8_t vds_function_not_supported = 0x0F;
constexpr uint8_t vds_invalid_parameters = 0x10;
}  // namespace

void DmaServices::call(Regs& r) {
    if (!pc_.bench().pc.memory_manager || r.ah() != 0x81) {
        r.cf = true;
        r.set_al(vds_function_not_supported);
        return;
    }
    uint8_t* dds = pc_.memory(uint32_t(r.es) * 16 + r.di(), 16);
    if (!dds) {
        r.cf = true;
        r.set_al(vds_invalid_parameters);
        return;
    }
    switch (r.al()) {
        case 0x02:  // version
            r.set_ax(0x0100);
            r.cf = false;
            return;
        case 0x03: lock_region(r, dds); return;
        case 0x04:  // unlock region
            r.cf = false;
            return;
        default:
            // The services' own code for a function they lack.
            pc_.trace_unimplemented(0x4B, r);
            r.cf = true;
            r.set_al(vds_function_not_supported);
            return;
    }
}

void DmaServices::lock_region(Regs& r, uint8_t* dds) {
    const PcConfig& cfg = pc_.bench().pc;
    if (cfg.vds_refuse_after >= 0 && locks_ >= uint32_t(cfg.vds_refuse_after)) {
        r.cf = true;
        r.set_al(vds_unable_to_lock);
        return;
    }
    uint32_t size, offset;
    uint16_t seg;
    std::memcpy(&size, dds, 4);
    std::memcpy(&offset, dds + 4, 4);
    std::memcpy(&seg, dds + 8, 2);
    uint32_t linear = uint32_t(seg) * 16 + offset;
    if (!pc_.memory(linear, size)) {
        r.cf = true;
        r.set_al(vds_region_not_contiguous);
        return;
    }
    uint32_t phys = linear + cfg.vds_physical_offset;
    uint16_t id = 0;
    std::memcpy(dds + 10, &id, 2);
    std::memcpy(dds + 12, &phys, 4);
    ++locks_;
    r.cf = false;
}

}  // namespace qiv::sim
