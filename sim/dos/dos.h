// DOS of the simulated PC: the memory arena, the process identity, int 21h, the console and
// standard input, and the files by handle (kept as host files in the DOS current directory).
//
// Device drivers that CONFIG.SYS loads take resident blocks of the arena (load_resident) before
// the program runs; their headers will be chained here, so that opening a name finds a
// character device before a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "sim/dos/arena.h"
#include "sim/dos/files.h"

namespace qiv::sim {

class Pc;
class KeyboardBios;

class Dos {
public:
    using Console = std::function<void(uint16_t handle, std::string_view text)>;

    Dos(Pc& pc, KeyboardBios& keyboard, uint16_t top_segment);

    // int 21h.
    void call(Regs& r);

    MemoryArena& arena() { return arena_; }
    uint16_t current_psp() const { return current_psp_; }
    // A resident block below the program (see MemoryArena::load_resident); 0 when there is no
    // room or the program has allocated memory already.
    uint16_t load_resident(std::string_view name, uint16_t paragraphs);

    // The console: standard output and error by default go to the host's descriptors 1 and 2,
    // standard input comes from descriptor 0.
    void set_console(Console sink) { console_ = std::move(sink); }
    void set_stdin_text(std::string text);
    void console_write(uint16_t handle, std::string_view text);

    void set_dir(const std::filesystem::path& dir) { files_.set_dir(dir); }
    const std::filesystem::path& dir() const { return files_.dir(); }

    // Files by handle; handles 0..4 are the standard devices until a file takes their number.
    int create(std::string_view name, uint16_t& handle) { return files_.create(name, handle); }
    int open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) {
        return files_.open(name, access, share, handle);
    }
    int close(uint16_t handle);
    int read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
    int write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
    int seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) {
        return files_.seek(handle, offset, whence, position);
    }
    int commit(uint16_t handle) { return files_.commit(handle); }
    int rename(std::string_view from, std::string_view to) { return files_.rename(from, to); }
    int remove(std::string_view name) { return files_.remove(name); }
    int lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
        return files_.lock(handle, offset, length, lock);
    }
    int create_new(std::string_view name, uint16_t like, uint16_t& handle) {
        return files_.create_new(name, like, handle);
    }
    int truename(std::string_view name, std::string& full) { return files_.truename(name, full); }
    int file_info(uint16_t handle, Machine::FileInfo& info) { return files_.file_info(handle, info); }
    // The machine stopped: every file is closed, its locks released.
    void close_all() { files_.close_all(); }

private:
    // int 21h, by group.
    void character_io(Regs& r);
    void read_console_key(Regs& r);
    void print_string(Regs& r);
    void vectors(Regs& r);
    void date_and_time(Regs& r);
    void memory(Regs& r);
    void process(Regs& r);

    Pc& pc_;
    KeyboardBios& keyboard_;
    MemoryArena arena_;
    DosFiles files_;
    uint16_t current_psp_;
    Console console_;
    std::string stdin_text_;
    size_t stdin_pos_ = 0;
    bool stdin_from_text_ = false;
    uint8_t pending_scan_ = 0;  // second byte of an extended key read through DOS
};

}  // namespace qiv::sim
