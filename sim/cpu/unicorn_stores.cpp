// Stores of emulated code into memory, at the speed the emulator library can give them.
//
// The emulator release of Debian 12 (unicorn 2.0.1) sends every store to guest memory through its
// slow path, which checks whether the store hits translated code: it maps every writable page as
// one that may hold code. On the way it builds and frees a "page collection", a tree of page
// locks, for every single store: two allocations and a tree walk per guest store, with an entry
// per translated block of the page. Unicorn's page locks do nothing (it runs one CPU on the
// caller's thread), so the collection guards nothing; later releases dropped it, and they also
// skip the check for pages that hold no translated code. Code that stores as much as a driver does
// (its stacks, its rings, every frame copied) spends most of its time there.
//
// The library calls these functions through its procedure linkage table, so the definitions here
// take their place for the whole process:
// - the page collection is an empty one, taken and released at no cost, as the later releases
//   have it;
// - a page that the running CPU never ran code from is mapped as one without code, so that its
//   stores go straight to memory. The CPU marks each page a block (or an instruction) it runs
//   lies in, before it runs; on its first code there, what it had mapped of the page goes, so
//   that the page is mapped again with its stores checked;
// - counting by blocks, the CPU also marks the bytes of each block before the block runs, and a
//   store to a page with code that hits none of them is not checked either.
// Marks are taken back only where the CPU's translations of the code were dropped with it
// (forget_code). Each CPU has marks of its own: it has translations of its own, and its stores are
// checked against those only.
// The CPU also learns here which stores may have changed code it decoded (sim/cpu/cpu.cpp, counting
// by blocks). With a release other than the one measured (2.0.0 or 2.0.1) every call goes to the
// library's own functions, and the CPU compares a block's bytes each time instead.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <algorithm>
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
// Per page, a count of the stores into the code bytes there and of the host's writes of code:
// what the CPU decoded from a page with the same count is still there.
std::array<std::atomic<uint32_t>, pages + 1> generation{};

// The CPU the emulator runs for on this thread.
thread_local OwnCodePages* running_cpu = nullptr;

bool hits_code_bytes(const OwnCodePages& own, uint64_t start, int len) {
    for (uint64_t a = start; a < start + uint64_t(len); ++a) {
        if (a >= 0x100000) return true;
        if (own.bytes[a >> 6] >> (a & 63) & 1) return true;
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

using FlushPage = void (*)(void*, uint64_t);
using SetDirty = void (*)(void*, uint64_t);

void flush_page(OwnCodePages& own, uint32_t page) {
    static const FlushPage flush = library_own<FlushPage>("tlb_flush_page_x86_64");
    if (own.engine_cpu) flush(own.engine_cpu, uint64_t(page) << page_bits);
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

void note_code_bytes(OwnCodePages& own, uint32_t linear, uint32_t len) {
    for (uint64_t a = linear; a < uint64_t(linear) + len && a < 0x100000; ++a) own.bytes[a >> 6] |= uint64_t(1) << (a & 63);
}

void forget_code(OwnCodePages& own, uint32_t linear, uint32_t len) {
    uint64_t end = std::min<uint64_t>(uint64_t(linear) + len, 0x100000);
    for (uint64_t a = linear; a < end; ++a) own.bytes[a >> 6] &= ~(uint64_t(1) << (a & 63));
    // Whole pages only: a page that is partly outside may hold other code of the CPU's.
    for (uint64_t p = (uint64_t(linear) + 0xFFF) >> page_bits; (p + 1) << page_bits <= end; ++p) {
        if (!own.page[p]) continue;
        own.page[p] = false;
        if (replaced()) flush_page(own, uint32_t(p));
    }
}

RunningOn::RunningOn(OwnCodePages& pages) : before_(running_cpu) { running_cpu = &pages; }
RunningOn::~RunningOn() { running_cpu = before_; }

void note_code_page(uint32_t linear, uint32_t len) {
    OwnCodePages* own = running_cpu;
    if (!own) return;
    uint32_t last = (linear + (len ? len - 1 : 0)) >> page_bits;
    for (uint32_t p = linear >> page_bits; p <= last && p < pages; ++p) {
        if (own->page[p]) continue;
        // The CPU's first code on the page: what it mapped of the page before (for stores to data
        // there) goes, so that it is mapped again with its stores checked.
        own->page[p] = true;
        if (replaced()) flush_page(*own, p);
    }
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
    const OwnCodePages* own = running_cpu;
    if (replaced() && own && len > 0) {
        if (hits_code_bytes(*own, start, len)) {
            bump(start);
            bump(start + uint64_t(len) - 1);
        } else if (!own->by_instructions) {
            return;  // no block of the CPU's was translated from these bytes
        }
    }
    static const Fn own_fn = library_own<Fn>("tb_invalidate_phys_page_fast_x86_64");
    own_fn(uc, set, start, len, from);
}

// The emulator maps a page for its CPU. A page the running CPU never ran code from is mapped as
// one without code: its stores go straight to memory.
extern "C" __attribute__((visibility("default"), used)) void tlb_set_page_with_attrs_x86_64(
    void* cpu, uint64_t vaddr, uint64_t paddr, uint64_t attrs, int prot, int mmu_idx, uint64_t size) {
    using namespace qiv::sim;
    using Fn = void (*)(void*, uint64_t, uint64_t, uint64_t, int, int, uint64_t);
    static const Fn own = library_own<Fn>("tlb_set_page_with_attrs_x86_64");
    own(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
    OwnCodePages* running = running_cpu;
    if (!replaced() || !running) return;
    running->engine_cpu = cpu;
    uint64_t p = paddr >> page_bits;
    if (p < pages && !running->page[p] && size == (uint64_t(1) << page_bits)) {
        static const SetDirty set_dirty = library_own<SetDirty>("tlb_set_dirty_x86_64");
        set_dirty(cpu, vaddr);
    }
}
