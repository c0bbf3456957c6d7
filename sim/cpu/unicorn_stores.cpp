// Stores of emulated code into memory, at the speed the emulator library can give them.
//
// The emulator release of Debian 12 (unicorn 2.0.1) sends every store to guest memory through its
// slow path, which checks whether the store hits translated code. On the way it builds and frees a
// "page collection", a tree of page locks, for every single store: two allocations and a tree
// walk per guest store, with an entry per translated block of the page. Unicorn's page locks do
// nothing (it runs one CPU on the caller's thread), so the collection guards nothing; later
// releases dropped it. Code that stores as much as a driver does (its stacks, its rings, every
// frame copied) spends most of its time there.
//
// The library calls the two functions through its procedure linkage table, so the definitions
// here take their place for the whole process: they hand out an empty collection and release
// nothing, which is what the later releases do. The translated-code check itself is untouched, so
// a store over code still drops the code translated from there. With a release other than the one
// measured (2.0.0 or 2.0.1) they pass every call on to the library's own functions instead.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>

#include "sim/cpu/cpu.h"

namespace qiv::sim {

namespace {

bool release_measured() {
    unsigned major = 0, minor = 0;
    unsigned v = uc_version(&major, &minor);
    unsigned patch = (v >> 8) & 0xFF;
    return major == 2 && minor == 0 && patch <= 1;
}

bool replaced() {
    static const bool r = release_measured();
    return r;
}

std::atomic<bool> taken{false};
char empty_collection;

template <typename Fn>
Fn library_own(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void prepare_emulated_stores() { (void)replaced(); }

bool emulated_stores_fast() { return replaced() && taken.load(std::memory_order_relaxed); }

}  // namespace qiv::sim

// The library's names for x86 guests (each of its functions carries its guest's suffix).
extern "C" __attribute__((visibility("default"), used)) void* page_collection_lock_x86_64(void* uc, uint64_t start,
                                                                                          uint64_t end) {
    using namespace qiv::sim;
    using Fn = void* (*)(void*, uint64_t, uint64_t);
    if (!replaced()) {
        static const Fn own = library_own<Fn>("page_collection_lock_x86_64");
        if (own) return own(uc, start, end);
    }
    if (!taken.load(std::memory_order_relaxed)) taken.store(true, std::memory_order_relaxed);
    return &empty_collection;
}

extern "C" __attribute__((visibility("default"), used)) void page_collection_unlock_x86_64(void* set) {
    using namespace qiv::sim;
    using Fn = void (*)(void*);
    if (set == &empty_collection) return;
    static const Fn own = library_own<Fn>("page_collection_unlock_x86_64");
    if (own) own(set);
}
