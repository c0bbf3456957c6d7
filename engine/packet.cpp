// The polled packet engine: DMA memory of an adapter, the two descriptor rings, one frame at a time
// out and back, and the comparison with the test pattern.
#include <cstring>

#include "engine/engine.h"
#include "engine/regs/regs.h"

namespace qiv::engine {

using platform::peek16;
using platform::peek32;
using platform::poke16;
using platform::poke32;

namespace {

// A dma_limit of zero falls back to default_region_limit.
uint32_t region_limit(const ADAPTER& a) { return a.dma_limit ? a.dma_limit : default_region_limit; }

// Locks the buffer regions of one direction: as many 1552-byte buffers per region as the limit
// allows, until the ring's sixteen are covered.
bool lock_regions(Engine& e, ADAPTER& a, FarPtr (&region)[ring_size], uint32_t (&phys)[ring_size], uint8_t& per) {
    // Example: a limit of 8192 gives 5 buffers per region (7760 bytes), so the sixteen buffers
    // take regions of 5, 5, 5 and 1. A limit below 1552 gives 0 and fails.
    per = uint8_t(region_limit(a) / buffer_size);
    if (per == 0) return false;
    unsigned remaining = ring_size;
    for (unsigned r = 0; remaining > 0; ++r) {
        unsigned n = remaining < per ? remaining : per;
        uint32_t physical = 0;
        FarPtr p = platform::dma_lock(e.pf, uint16_t(n * buffer_size), &physical);
        // On failure the regions already locked stay in the arrays, and callers release them
        // through free_dma.
        if (p.null()) return false;
        region[r] = p;
        phys[r] = physical;
        remaining -= n;
    }
    return true;
}

void unlock_regions(Engine& e, FarPtr (&region)[ring_size], uint32_t (&phys)[ring_size]) {
    // Regions are filled from index 0 upward, so the first null entry ends the used ones.
    for (unsigned r = 0; r < ring_size && !region[r].null(); ++r) {
        platform::dma_unlock(e.pf, region[r]);
        region[r] = FarPtr{};
        phys[r] = 0;
    }
}

// Buffer i of a direction: slot (i mod per-region) of region (i / per-region).
void buffer_of(const FarPtr (&region)[ring_size], const uint32_t (&phys)[ring_size], uint8_t per, unsigned i,
               FarPtr& ptr, uint32_t& physical) {
    // Example: with 5 per region, buffer 7 is slot 2 of region 1, at byte offset 3104 in both the
    // far pointer and the physical address.
    unsigned r = i / per, slot = i % per;
    ptr = region[r] + uint16_t(slot * buffer_size);
    physical = phys[r] + slot * buffer_size;
}

// The command word is derived on every frame from the adapter's current duplex and speed.
uint16_t tx_command(const ADAPTER& a) { return regs::tx_command(a.duplex == duplex_half, a.speed == 1000); }

}  // namespace

// Allocation runs in a fixed order: transmit ring, transmit control blocks, receive ring, receive
// control blocks, copy buffer, then the transmit and receive buffer regions. Any failure except
// the copy buffer's calls free_dma and returns err_no_dma; success returns 0.
int alloc_dma(Engine& e, ADAPTER& a) {
    a.tx_ring = platform::dma_lock(e.pf, ring_size * regs::desc_size, &a.tx_ring_phys);
    if (a.tx_ring.null()) return err_no_dma;
    a.tx_blocks = platform::mem_alloc(e.pf, ring_size * tx_block_size);
    if (a.tx_blocks.null()) {
        free_dma(e, a);
        return err_no_dma;
    }
    a.rx_ring = platform::dma_lock(e.pf, ring_size * regs::desc_size, &a.rx_ring_phys);
    if (a.rx_ring.null()) {
        free_dma(e, a);
        return err_no_dma;
    }
    a.rx_blocks = platform::mem_alloc(e.pf, ring_size * rx_block_size);
    if (a.rx_blocks.null()) {
        free_dma(e, a);
        return err_no_dma;
    }
    // Only a program that echoes frames uses the copy buffer; rx_poll copies nothing without it.
    a.copy_buffer = platform::mem_alloc(e.pf, buffer_size);
    if (!lock_regions(e, a, a.tx_region, a.tx_region_phys, a.tx_per_region)) {
        free_dma(e, a);
        platform::dos_printf(e.pf, "error #6\n");
        return err_no_dma;
    }
    if (!lock_regions(e, a, a.rx_region, a.rx_region_phys, a.rx_per_region)) {
        free_dma(e, a);
        return err_no_dma;
    }
    return 0;
}

void free_dma(Engine& e, ADAPTER& a) {
    // Each pointer is reset to null after release, and unlock_regions clears the region arrays the
    // same way.
    platform::dma_unlock(e.pf, a.tx_ring);
    a.tx_ring = FarPtr{};
    platform::dma_unlock(e.pf, a.rx_ring);
    a.rx_ring = FarPtr{};
    platform::mem_free(e.pf, a.tx_blocks);
    a.tx_blocks = FarPtr{};
    platform::mem_free(e.pf, a.rx_blocks);
    a.rx_blocks = FarPtr{};
    platform::mem_free(e.pf, a.copy_buffer);
    a.copy_buffer = FarPtr{};
    unlock_regions(e, a.tx_region, a.tx_region_phys);
    unlock_regions(e, a.rx_region, a.rx_region_phys);
}

// Requires a successful alloc_dma. Each of the sixteen entries ties a control block to its
// descriptor and its 1552-byte buffer, storing far and physical addresses of both for tx_start.
// Only the last descriptor carries ring_end_word.
void init_tx_ring(Engine& e, ADAPTER& a) {
    platform::far_zero(e.pf, a.tx_blocks, ring_size * tx_block_size);
    platform::far_zero(e.pf, a.tx_ring, ring_size * regs::desc_size);
    for (unsigned i = 0; i < ring_size; ++i) {
        FarPtr block = a.tx_blocks + uint16_t(i * tx_block_size);
        FarPtr desc = a.tx_ring + uint16_t(i * regs::desc_size);
        uint32_t desc_phys = a.tx_ring_phys + i * regs::desc_size;
        a.tx_block[i] = block;
        a.tx_desc[i] = desc;
        FarPtr buf;
        uint32_t buf_phys = 0;
        buffer_of(a.tx_region, a.tx_region_phys, a.tx_per_region, i, buf, buf_phys);
        poke32(e.pf, block + txcb::index, i);
        poke32(e.pf, block + txcb::desc, desc.packed());
        poke32(e.pf, block + txcb::desc_phys, desc_phys);
        poke32(e.pf, block + txcb::buffer, buf.packed());
        poke32(e.pf, block + txcb::buffer_phys, buf_phys);
        poke32(e.pf, desc + regs::desc::buffer, buf_phys);
        poke16(e.pf, desc + regs::desc::ring, i == ring_size - 1 ? regs::desc::ring_end_word : 0);
    }
    // tx_done is the only place that advances tx_index after this reset.
    a.tx_index = 0;
}

// Unlike the transmit ring, every receive descriptor is handed to the controller at once with
// own_word and a 1552-byte size. Control blocks are numbered from 1.
void init_rx_ring(Engine& e, ADAPTER& a) {
    platform::far_zero(e.pf, a.rx_blocks, ring_size * rx_block_size);
    platform::far_zero(e.pf, a.rx_ring, ring_size * regs::desc_size);
    for (unsigned i = 0; i < ring_size; ++i) {
        FarPtr block = a.rx_blocks + uint16_t(i * rx_block_size);
        FarPtr desc = a.rx_ring + uint16_t(i * regs::desc_size);
        uint32_t desc_phys = a.rx_ring_phys + i * regs::desc_size;
        a.rx_block[i] = block;
        a.rx_desc[i] = desc;
        FarPtr buf;
        uint32_t buf_phys = 0;
        buffer_of(a.rx_region, a.rx_region_phys, a.rx_per_region, i, buf, buf_phys);
        poke32(e.pf, block + rxcb::number, i + 1);
        poke32(e.pf, block + rxcb::desc, desc.packed());
        poke32(e.pf, block + rxcb::desc_phys, desc_phys);
        poke32(e.pf, block + rxcb::buffer, buf.packed());
        poke32(e.pf, desc + regs::desc::status, 0);
        poke32(e.pf, desc + regs::desc::buffer, buf_phys);
        poke16(e.pf, desc + regs::desc::size, buffer_size);
        poke16(e.pf, desc + regs::desc::flags_low, 0);
        poke16(e.pf, desc + regs::desc::command, regs::desc::own_word);
        poke16(e.pf, desc + regs::desc::ring, i == ring_size - 1 ? regs::desc::ring_end_word : 0);
    }
    a.rx_index = 0;
}

// Fills the descriptor at tx_index from its control block. The frame is copied from the source
// into the DMA buffer, and all fields are written with a command lacking own_word. Only then is
// own_word set and the transmit poll bit raised, so the controller never takes a half-written
// descriptor. tx_index is left for tx_done to advance.
void tx_start(Engine& e, ADAPTER& a) {
    unsigned t = a.tx_index;
    FarPtr block = a.tx_block[t];
    FarPtr desc = a.tx_desc[t];
    uint16_t length = uint16_t(peek32(e.pf, block + txcb::length));
    FarPtr buf = FarPtr::from_packed(peek32(e.pf, block + txcb::buffer));
    platform::far_copy(e.pf, buf, FarPtr::from_packed(peek32(e.pf, block + txcb::source)), length);
    uint16_t command = tx_command(a);
    poke16(e.pf, desc + regs::desc::command, command);
    poke32(e.pf, desc + regs::desc::status, length);
    poke16(e.pf, desc + regs::desc::flags_low, 0);
    poke32(e.pf, desc + regs::desc::buffer, peek32(e.pf, block + txcb::buffer_phys));
    poke16(e.pf, desc + regs::desc::size, length);
    poke16(e.pf, desc + regs::desc::command, uint16_t(command | regs::desc::own_word));
    reg_write(e, regs::TXCTL, reg_read(e, regs::TXCTL) | regs::txctl_poll);
    platform::delay_ms(e.pf, 5);
}

uint32_t tx_done(Engine& e, ADAPTER& a) {
    uint32_t d1 = peek32(e.pf, a.tx_desc[a.tx_index] + regs::desc::flags);
    // tx_index moves on only after completion, so a pending frame is polled again at the same
    // descriptor.
    if (!regs::tx_completed(d1)) return flag_tx_pending;
    a.tx_index = uint16_t((a.tx_index + 1) % ring_size);
    return flag_tx_done;
}

uint32_t rx_poll(Engine& e, ADAPTER& a) {
    unsigned r = a.rx_index;
    FarPtr desc = a.rx_desc[r];
    // A descriptor still owned by the controller means nothing has arrived yet. Returning 0 leaves
    // the caller's accumulated flags unchanged.
    if (peek32(e.pf, desc + regs::desc::flags) & regs::OWN) return 0;
    FarPtr buf = FarPtr::from_packed(peek32(e.pf, a.rx_block[r] + rxcb::buffer));
    uint32_t d0 = peek32(e.pf, desc + regs::desc::status);
    uint32_t result;
    if (d0 & regs::rx_good) {
        result = flag_rx_good;
        // The length is the controller's word; the buffer holds 1552 bytes, and neither the
        // comparison nor the copy may reach past it.
        uint16_t length = uint16_t(d0 & regs::rx_length_mask);
        if (length > buffer_size) length = buffer_size;
        if (pattern_differs(e, buf, length)) result |= flag_rx_differs;
        if (e.copy_flag && !a.copy_buffer.null()) {
            e.copy_length = length;
            platform::far_copy(e.pf, a.copy_buffer, buf, length);
        }
    } else {
        result = flag_rx_error;
    }
    // Good or not, the buffer is cleared and the descriptor rebuilt before ownership returns, and
    // rx_index moves to the next entry.
    platform::far_zero(e.pf, buf, buffer_size);
    // Every field is in place before OWN hands the descriptor back.
    poke32(e.pf, desc + regs::desc::status, 0);
    poke16(e.pf, desc + regs::desc::flags_low, 0);
    poke16(e.pf, desc + regs::desc::size, buffer_size);
    poke16(e.pf, desc + regs::desc::ring, r == ring_size - 1 ? regs::desc::ring_end_word : 0);
    poke16(e.pf, desc + regs::desc::command, regs::desc::own_word);
    a.rx_index = uint16_t((r + 1) % ring_size);
    return result;
}

int pattern_differs(Engine& e, FarPtr data, uint16_t length) {
    // Frames of 32 bytes or less have nothing to compare and count as matching. Example: length 64
    // compares the 32 bytes at offsets 16 to 47 with the same offsets of the pattern. If either
    // range cannot be mapped, the frame counts as differing.
    if (length <= 32) return 0;
    // Bytes 0..15 (addresses, type, the first two pattern bytes) and the last 16 are not compared.
    uint16_t n = uint16_t(length - 32);
    const uint8_t* d = platform::far_bytes(e.pf, data + 16, n);
    const uint8_t* p = platform::far_bytes(e.pf, e.pattern + 16, n);
    if (!d || !p) return 1;
    return std::memcmp(d, p, n) != 0 ? 1 : 0;
}

// Sends the pattern from the current transmit entry and waits for its return: up to 1000
// one-millisecond polls for completion, then up to 1000 for reception. Flags accumulate, so a
// differing frame followed by a good one still reports flag_rx_differs.
uint32_t send_and_receive(Engine& e, ADAPTER& a, uint16_t length) {
    FarPtr block = a.tx_block[a.tx_index];
    poke32(e.pf, block + txcb::length, length);
    poke32(e.pf, block + txcb::source, e.pattern.packed());
    // The first 12 bytes of the pattern itself become the adapter's own address as destination and
    // a fixed source, written before tx_start copies the frame. pattern_differs skips these bytes.
    if (uint8_t* p = platform::far_bytes(e.pf, e.pattern, 12)) {
        std::memcpy(p, a.perm_addr, 6);
        static constexpr uint8_t source[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        std::memcpy(p + 6, source, 6);
    }
    tx_start(e, a);

    uint32_t flags = 0;
    for (int i = 0; i < 1000; ++i) {
        platform::delay_ms(e.pf, 1);
        flags |= tx_done(e, a);
        if (flags & flag_tx_done) break;
    }
    // Completion seen only on a later poll counts as a lost frame: the receive phase is skipped.
    if (flags != flag_tx_done) return flags;

    for (int i = 0; i < 1000; ++i) {
        platform::delay_ms(e.pf, 1);
        flags |= rx_poll(e, a);
        // Polling stops early only on a good, matching frame; otherwise it runs all 1000 polls,
        // taking every frame that arrives.
        if ((flags & flag_rx_good) && !(flags & flag_rx_differs)) break;
    }
    return flags;
}

}  // namespace qiv::engine
