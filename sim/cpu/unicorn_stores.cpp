// Stores of emulated code into memory, at the speed the emulator library can give them.
//
// The emulator release of Debian 12 (unicorn 2.0.1) sends every store to guest memory through its
// slow path, which checks whether the store hits translated code. On the way it builds and frees a
// "page collection", a tree of page locks, for every single store: two allocations and a tree
// walk per guest store, with an entry per translated block of the page. Unicorn's page locks do
// nothing (it runs one CPU on the caller's thread), so the collection guards nothing; later
// releases dropped it, and they also skip the check for pages that hold no translated code. Code
// that stores as much as a driver does (its stacks, its rings, every frame copied) spends most of
// its time there.
//
// The library calls these functions through its procedure linkage table, so the definitions here
// take their place for the whole process:
// - the page collection is an empty one, taken and released at no cost, as the later releases
//   have it;
// - the check of a store against translated code is left out for a page no code ever ran from.
//   The CPU marks each page it runs an instruction from, and the page after it (a translated
//   block may run on into the next page), before the block is run: every page that holds
//   translated code is marked. Counting by blocks, it also marks the bytes of each block before
//   the block runs, and a store that hits none of them is not checked either. Marks are never
//   taken back, and the marks of all the CPUs of the process are one set, so a store that could
//   hit code is always checked.
// The CPU also learns here which stores may have changed code it decoded (sim/cpu/cpu.cpp, counting
// by blocks). With a release other than the one measured (2.0.0 or 2.0.1) every call goes to the
// library's own functions, and the CPU compares a block's bytes each time instead.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/cpu/cpu.h"

namespace qiv::sim {

namespace {

bool release_measured() {
    unsigned major = 0, minor = 0;
    unsigned v = uc_version(&major, &minor);
    unsigned patch = (v >> 8) & 0xFF;
    return major == 2 && minor == 0 && patch <= 1;
}

// Set once, when the first CPU is made (before any emulated code runs): 1 when the release is the
// one measured, -1 when it is another.
std::atomic<int> release{0};

bool replaced() { return release.load(std::memory_order_relaxed) > 0; }

constexpr uint32_t page_bits = 12;
constexpr uint32_t pages = 0x100000 >> page_bits;  // the PC's memory; a store beyond it is checked
std::array<std::atomic<bool>, pages + 1> code_page{};
// The bytes of every block a CPU counting by blocks was about to run (each block's hook sees it
// before it runs), a bit each.
std::array<std::atomic<uint64_t>, (0x100000 >> 6) + 1> code_bytes{};
// Per page, a count of the stores into the code bytes there and of the host's writes of code:
// what the CPU decoded from a page with the same count is still there.
std::array<std::atomic<uint32_t>, pages + 1> generation{};
// CPUs that count instruction by instruction see no blocks: with one of them in the process, every
// store to a page code ran from goes to the library's check.
std::atomic<bool> counting_instructions{false};

bool hits_code_bytes(uint64_t start, int len) {
    for (uint64_t a = start; a < start + uint64_t(len); ++a) {
        if (a >= 0x100000) return true;
        if (code_bytes[a >> 6].load(std::memory_order_relaxed) >> (a & 63) & 1) return true;
    }
    return false;
}

void bump(uint64_t address) {
    uint64_t p = address >> page_bits;
    if (p <= pages) generation[p].fetch_add(1, std::memory_order_relaxed);
}

std::atomic<bool> taken{false};
char empty_collection;

// The library's own function of that name (it always has them: it calls them).
template <typename Fn>
Fn library_own(const char* name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (!fn) {
        std::fprintf(stderr, "emulated CPU: the emulator library has no %s\n", name);
        std::abort();
    }
    return fn;
}

bool may_hold_code(uint64_t address) {
    uint64_t p = address >> page_bits;
    return p >= pages || code_page[p].load(std::memory_order_relaxed);
}

}  // namespace

void prepare_emulated_stores() {
    if (release.load(std::memory_order_relaxed) == 0) release.store(release_measured() ? 1 : -1);
}

bool emulated_stores_fast() { return replaced() && taken.load(std::memory_order_relaxed); }

const std::atomic<uint32_t>* code_generations() { return replaced() ? generation.data() : nullptr; }

void note_code_changed(uint32_t linear, uint32_t len) {
    for (uint64_t a = linear & ~0xFFFull; a < uint64_t(linear) + len; a += 0x1000) bump(a);
}

void note_code_bytes(uint32_t linear, uint32_t len) {
    for (uint64_t a = linear; a < uint64_t(linear) + len && a < 0x100000; ++a) {
        std::atomic<uint64_t>& w = code_bytes[a >> 6];
        uint64_t bit = uint64_t(1) << (a & 63);
        if (!(w.load(std::memory_order_relaxed) & bit)) w.fetch_or(bit, std::memory_order_relaxed);
    }
}

void note_counting_instructions() { counting_instructions.store(true, std::memory_order_relaxed); }

void note_code_page(uint32_t linear) {
    uint32_t p = linear >> page_bits;
    if (p >= pages) return;
    code_page[p].store(true, std::memory_order_relaxed);
    code_page[p + 1].store(true, std::memory_order_relaxed);
}

}  // namespace qiv::sim

// The library's names for x86 guests (each of its functions carries its guest's suffix), with its
// parameters: the engine, the page collection, the store's address in RAM and its length, and
// where the store was made from.
extern "C" __attribute__((visibility("default"), used)) void* page_collection_lock_x86_64(void* uc, uint64_t start,
                                                                                          uint64_t end) {
    using namespace qiv::sim;
    using Fn = void* (*)(void*, uint64_t, uint64_t);
    if (!replaced()) {
        static const Fn own = library_own<Fn>("page_collection_lock_x86_64");
        return own(uc, start, end);
    }
    if (!taken.load(std::memory_order_relaxed)) taken.store(true, std::memory_order_relaxed);
    return &empty_collection;
}

extern "C" __attribute__((visibility("default"), used)) void page_collection_unlock_x86_64(void* set) {
    using namespace qiv::sim;
    using Fn = void (*)(void*);
    if (set == &empty_collection) return;
    static const Fn own = library_own<Fn>("page_collection_unlock_x86_64");
    own(set);
}

extern "C" __attribute__((visibility("default"), used)) void tb_invalidate_phys_page_fast_x86_64(
    void* uc, void* set, uint64_t start, int len, uintptr_t from) {
    using namespace qiv::sim;
    using Fn = void (*)(void*, void*, uint64_t, int, uintptr_t);
    if (replaced()) {
        if (len <= 0 || (!may_hold_code(start) && !may_hold_code(start + uint64_t(len) - 1))) return;
        if (hits_code_bytes(start, len)) {
            bump(start);
            bump(start + uint64_t(len) - 1);
        } else if (!counting_instructions.load(std::memory_order_relaxed)) {
            return;  // no block was translated from these bytes
        }
    }
    static const Fn own = library_own<Fn>("tb_invalidate_phys_page_fast_x86_64");
    own(uc, set, start, len, from);
}
