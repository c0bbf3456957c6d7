// The PC's memory: one megabyte of zero bytes. Tests and fuzzing build PCs by the thousand, and a
// fresh megabyte each time (a new mapping, every page faulted in, and the same again for the
// address sanitizer's shadow) cost more than the rest of the PC together. So a PC's memory, when it
// goes, is kept for the next PC of the thread, cleared when it is taken again. While it waits it is
// poisoned for the address sanitizer, so a stray access through a dead PC is still reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIV_RAM_ASAN 1
#endif
#endif
#if !defined(QIV_RAM_ASAN) && defined(__SANITIZE_ADDRESS__)
#define QIV_RAM_ASAN 1
#endif
#ifdef QIV_RAM_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qiv::sim {

class Ram {
public:
    explicit Ram(size_t size) : size_(size) {
        Spare& s = spare();
        if (s.bytes && s.size == size) {
            bytes_ = s.bytes;
            s.bytes = nullptr;
#ifdef QIV_RAM_ASAN
            ASAN_UNPOISON_MEMORY_REGION(bytes_, size_);
#endif
            std::memset(bytes_, 0, size_);
        } else {
            bytes_ = static_cast<uint8_t*>(std::calloc(size, 1));
            if (!bytes_) throw std::bad_alloc();
        }
    }
    ~Ram() {
        Spare& s = spare();
        s.release();  // an older one, of another size, goes
#ifdef QIV_RAM_ASAN
        ASAN_POISON_MEMORY_REGION(bytes_, size_);
#endif
        s = Spare{bytes_, size_};
    }
    Ram(const Ram&) = delete;
    Ram& operator=(const Ram&) = delete;

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    uint8_t operator[](size_t i) const { return bytes_[i]; }

private:
    // The memory of the thread's last PC that went, waiting for the next one.
    struct Spare {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        void release() {
#ifdef QIV_RAM_ASAN
            if (bytes) ASAN_UNPOISON_MEMORY_REGION(bytes, size);
#endif
            std::free(bytes);
            bytes = nullptr;
        }
    };
    struct SpareSlot {
        Spare s;
        ~SpareSlot() { s.release(); }
    };
    static Spare& spare() {
        thread_local SpareSlot slot;
        return slot.s;
    }

    uint8_t* bytes_;
    size_t size_;
};

}  // namespace qiv::sim
