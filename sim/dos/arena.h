// The DOS memory arena: a chain of memory control blocks (MCBs) in conventional memory, each a
// paragraph of type ('M' or 'Z' for the last), owner (a PSP segment, 0 when free), size in
// paragraphs and name, followed by its block.
//
// At power-on the arena holds the program's block (its PSP first) ending right below segment
// 0x2000, so the first block a program allocates starts there, and one free block up to the top
// of memory. Resident blocks (device drivers CONFIG.SYS loads) go below the program, before it
// runs; the program's block gives up the room, so its first allocation stays where it was.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qiv::sim {

class MemoryArena {
public:
    static constexpr uint16_t first_mcb = 0x0700;
    static constexpr uint16_t free_mcb = 0x1FFF;  // the first free block at power-on

    // DOS error codes of the memory functions.
    static constexpr int arena_trashed = 7;
    static constexpr int out_of_memory = 8;
    static constexpr int bad_block = 9;

    // Builds the power-on arena in `ram` (all of conventional memory and above) up to segment
    // `top`.
    MemoryArena(std::span<uint8_t> ram, uint16_t top);

    // The program's PSP segment.
    uint16_t program_psp() const { return program_psp_; }

    // A resident block of `paragraphs` below the program, owned by itself and named `name` (up to
    // eight characters): its segment, or 0 when the program's block has no room left for it or a
    // program has allocated memory already.
    uint16_t load_resident(std::string_view name, uint16_t paragraphs);

    // The most paragraphs a resident block can have now (0 once a program has allocated memory).
    uint16_t resident_room() const;
    // Shrinks the resident block at `segment`, the last one load_resident made, to `paragraphs`
    // (0 removes it); the program's block takes the room back. False for any other block.
    bool shrink_resident(uint16_t segment, uint16_t paragraphs);

    // Function 48h: a block owned by `owner`, or 0 with `error` and the largest free block.
    uint16_t alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, int& error);
    // Function 49h: 0 or a DOS error.
    int free(uint16_t segment);
    // Function 4Ah: 0 or a DOS error, with the largest size the block can have.
    int resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

private:
    uint8_t* mcb(uint16_t segment) { return ram_.data() + uint32_t(segment) * 16; }
    const uint8_t* mcb(uint16_t segment) const { return ram_.data() + uint32_t(segment) * 16; }
    void write_mcb(uint16_t segment, uint8_t type, uint16_t owner, uint16_t size, std::string_view name = {});
    void write_program_psp();
    // Merges the free blocks that follow the block at `segment` into it; its new size.
    uint16_t merge_free_followers(uint16_t segment);

    std::span<uint8_t> ram_;
    uint16_t top_;
    uint16_t program_mcb_ = first_mcb;
    uint16_t program_psp_ = first_mcb + 1;
    bool allocated_ = false;
};

}  // namespace qiv::sim
