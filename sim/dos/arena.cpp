/*
 * Keeps a chain of DOS memory control blocks inside the simulated RAM, reading and writing each
 * MCB's bytes in place: type at 0, owner at 1, size at 3, name at 8. load_resident and
 * shrink_resident move the program's MCB up or down, and alloc, free and resize walk the chain
 * from first_mcb, merging free neighbours. The first successful alloc sets allocated_, after which
 * the resident calls refuse.
 */
#include "sim/dos/arena.h"

#include <algorithm>
#include <cstring>

namespace qiv::sim {

namespace {

constexpr uint8_t mcb_middle = 'M';
constexpr uint8_t mcb_last = 'Z';
constexpr uint16_t min_program_paragraphs = 0x100;  // what a program's block keeps at least

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
bool is_mcb(const uint8_t* m) { return m[0] == mcb_middle || m[0] == mcb_last; }

}  // namespace

MemoryArena::MemoryArena(std::span<uint8_t> ram, uint16_t top) : ram_(ram), top_(top) {
    // With program_psp_ at 0x0701, the program's block is 0x1FFF - 0x0701 = 0x18FE paragraphs and
    // ends at 0x1FFE, right before the free MCB. A top of 0xA000 gives the free block 0x8000
    // paragraphs, from 0x2000 to 0x9FFF.
    write_mcb(program_mcb_, mcb_middle, program_psp_, uint16_t(free_mcb - program_psp_), "QIVPROG");
    write_mcb(free_mcb, mcb_last, 0, uint16_t(top_ - free_mcb - 1));
    write_program_psp();
}

void MemoryArena::write_mcb(uint16_t segment, uint8_t type, uint16_t owner, uint16_t size, std::string_view name) {
    uint8_t* m = mcb(segment);
    m[0] = type;
    put16(m + 1, owner);
    put16(m + 3, size);
    std::memset(m + 5, 0, 11);
    if (!name.empty()) std::memcpy(m + 8, name.data(), std::min<size_t>(name.size(), 8));
}

void MemoryArena::write_program_psp() {
    // INT 20h, and the first segment beyond the program's memory.
    uint8_t* psp = ram_.data() + uint32_t(program_psp_) * 16;
    psp[0] = 0xCD;
    psp[1] = 0x20;
    put16(psp + 2, top_);
}

uint16_t MemoryArena::load_resident(std::string_view name, uint16_t paragraphs) {
    if (allocated_ || paragraphs == 0) return 0;
    uint16_t program_size = get16(mcb(program_mcb_) + 3);
    // The program must keep min_program_paragraphs plus one paragraph for the new MCB. Taking
    // 0x100 from 0x18FE needs 0x201 and leaves the program's MCB at 0x0801 with 0x17FD paragraphs,
    // still ending at 0x1FFE.
    if (uint32_t(paragraphs) + 1 + min_program_paragraphs > program_size) return 0;
    uint16_t segment = program_mcb_;
    write_mcb(segment, mcb_middle, uint16_t(segment + 1), paragraphs, name);
    std::memset(ram_.data() + (uint32_t(segment) + 1) * 16, 0, uint32_t(paragraphs) * 16);
    program_mcb_ = uint16_t(segment + 1 + paragraphs);
    program_psp_ = uint16_t(program_mcb_ + 1);
    write_mcb(program_mcb_, mcb_middle, program_psp_, uint16_t(program_size - paragraphs - 1), "QIVPROG");
    write_program_psp();
    return uint16_t(segment + 1);
}

uint16_t MemoryArena::resident_room() const {
    if (allocated_) return 0;
    uint16_t program_size = get16(mcb(program_mcb_) + 3);
    return program_size > 1 + min_program_paragraphs ? uint16_t(program_size - 1 - min_program_paragraphs) : 0;
}

bool MemoryArena::shrink_resident(uint16_t segment, uint16_t paragraphs) {
    if (allocated_ || segment == 0) return false;
    uint16_t block_mcb = uint16_t(segment - 1);
    uint16_t size = get16(mcb(block_mcb) + 3);
    // Only the block lying directly below the program's MCB is accepted, and it can only shrink.
    if (uint32_t(segment) + size != program_mcb_ || paragraphs > size) return false;
    uint16_t program_size = get16(mcb(program_mcb_) + 3);
    uint16_t freed = uint16_t(size - paragraphs);
    if (paragraphs == 0) {
        program_mcb_ = block_mcb;  // the block and its MCB go back to the program
        freed = uint16_t(size + 1);
    } else {
        put16(mcb(block_mcb) + 3, paragraphs);
        program_mcb_ = uint16_t(segment + paragraphs);
    }
    program_psp_ = uint16_t(program_mcb_ + 1);
    write_mcb(program_mcb_, mcb_middle, program_psp_, uint16_t(program_size + freed), "QIVPROG");
    write_program_psp();
    return true;
}

uint16_t MemoryArena::merge_free_followers(uint16_t segment) {
    uint8_t* m = mcb(segment);
    uint16_t size = get16(m + 3);
    // Each absorbed block adds its size plus its MCB's paragraph. Its type is copied, so absorbing
    // the 'Z' block ends the loop, and a following block that is owned or is not an MCB stops it.
    while (m[0] == mcb_middle) {
        uint8_t* n = mcb(uint16_t(segment + 1 + size));
        if (get16(n + 1) != 0 || !is_mcb(n)) break;
        m[0] = n[0];
        size = uint16_t(size + 1 + get16(n + 3));
        put16(m + 3, size);
    }
    return size;
}

uint16_t MemoryArena::alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, int& error) {
    largest = 0;
    error = 0;
    uint16_t seg = first_mcb;
    // The guard bounds the walk, so a chain whose sizes loop back cannot run forever.
    for (int guard = 0; guard < 0x10000; ++guard) {
        uint8_t* m = mcb(seg);
        if (!is_mcb(m)) {
            error = arena_trashed;
            return 0;
        }
        uint16_t size = get16(m + 3);
        if (get16(m + 1) == 0) {
            // Merge the free blocks that follow, as DOS does when it walks the chain.
            size = merge_free_followers(seg);
            if (size >= paragraphs) {
                // Splitting leaves a zeroed, and so free, MCB after the block, carrying the old
                // type. For example, 0x10 paragraphs taken from a 0x8000 block at 0x1FFF return
                // 0x2000 and put a 0x7FEF-paragraph block at 0x2010.
                if (size > paragraphs) {
                    uint8_t* n = mcb(uint16_t(seg + 1 + paragraphs));
                    std::memset(n, 0, 16);
                    n[0] = m[0];
                    put16(n + 3, uint16_t(size - paragraphs - 1));
                    m[0] = mcb_middle;
                    put16(m + 3, paragraphs);
                }
                put16(m + 1, owner);
                allocated_ = true;
                return uint16_t(seg + 1);
            }
            // Only free blocks too small for the request count towards largest, which is reported
            // on failure.
            largest = std::max(largest, size);
        }
        if (m[0] == mcb_last) break;
        seg = uint16_t(seg + 1 + size);
    }
    error = out_of_memory;
    return 0;
}

int MemoryArena::free(uint16_t segment) {
    if (segment == 0) return bad_block;
    uint8_t* m = mcb(uint16_t(segment - 1));
    if (!is_mcb(m)) return bad_block;
    // Freeing a block that is already free is refused.
    if (get16(m + 1) == 0) return bad_block;
    put16(m + 1, 0);
    return 0;
}

int MemoryArena::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    if (segment == 0) return bad_block;
    uint8_t* m = mcb(uint16_t(segment - 1));
    if (!is_mcb(m)) return bad_block;
    // The block grows into its free followers before the size test, so they stay merged even when
    // the resize fails.
    uint16_t size = merge_free_followers(uint16_t(segment - 1));
    if (paragraphs > size) {
        largest = size;
        return out_of_memory;
    }
    if (paragraphs < size) {
        uint8_t* n = mcb(uint16_t(segment + paragraphs));
        std::memset(n, 0, 16);
        n[0] = m[0];
        put16(n + 3, uint16_t(size - paragraphs - 1));
        m[0] = mcb_middle;
        put16(m + 3, paragraphs);
    }
    return 0;
}

}  // namespace qiv::sim
