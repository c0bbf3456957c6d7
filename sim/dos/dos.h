// DOS of the simulated PC: the memory arena, the process identity, int 21h, the console and
// standard input, and the files by handle (kept as host files in the DOS current directory).
//
// Device drivers that CONFIG.SYS loads (boot) take resident blocks of the arena before the
// program runs; their headers are chained behind DOS's NUL device, so that opening a name finds a
// character device before a file, and the requests DOS makes of them (INIT, OPEN, CLOSE, INPUT,
// OUTPUT, IOCTL read and write) go through their strategy and interrupt entries on the PC's CPU,
// or to the host method of a built-in driver (host_driver.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "sim/dos/arena.h"
#include "sim/dos/files.h"
#include "sim/dos/host_driver.h"

namespace qiv::sim {

class Pc;
class KeyboardBios;

// A character device in DOS's chain.
struct DosDevice {
    FarPtr header;
    std::string name;            // the device name, trailing blanks removed
    std::string file;            // the file its DEVICE= line named
    HostDriver* host = nullptr;  // a built-in driver, or nullptr for x86 code
};

class Dos {
public:
    // DOS's own data below the arena: the NUL device header (the head of the device chain), the
    // request headers DOS builds for drivers (nested requests take the next one), the INIT
    // command line and a transfer buffer for device I/O on behalf of host code. DOS's stack for
    // calls into drivers lies above them (Cpu::host_stack_segment).
    static constexpr uint32_t nul_header = 0x0600;
    static constexpr uint32_t request_area = 0x0620;
    static constexpr int max_request_depth = 7;
    static constexpr uint32_t command_line_area = 0x0700;
    static constexpr uint32_t transfer_area = 0x0800;
    static constexpr uint32_t transfer_size = 0x1000;

    using Console = std::function<void(uint16_t handle, std::string_view text)>;

    Dos(Pc& pc, KeyboardBios& keyboard, uint16_t top_segment);

    // int 21h.
    void call(Regs& r);

    MemoryArena& arena() { return arena_; }
    uint16_t current_psp() const { return current_psp_; }
    // A resident block below the program (see MemoryArena::load_resident), or above it when the
    // room below is taken; 0 when there is no room or the program has allocated memory already.
    uint16_t load_resident(std::string_view name, uint16_t paragraphs);

    // Processes CONFIG.SYS in the DOS current directory, if there is one: each DEVICE= line loads
    // a driver; what DOS says about a line it cannot follow goes to the console. Once per power-on:
    // a second call does nothing.
    void boot();
    // Loads a device driver as a DEVICE= line does; `line` is what follows "DEVICE=" (the file,
    // then the driver's command line). True when a device of it is resident afterwards.
    bool load_driver(std::string_view line, int config_line = 0);
    // The devices resident, in the order they were loaded.
    const std::vector<DosDevice>& devices() const { return devices_; }
    // The character device an open of `name` reaches (a name alone, with a path or with the
    // \DEV\ prefix; an extension is ignored), or nullptr.
    const DosDevice* find_device(std::string_view name) const;
    // Sends the request whose header is at linear address `request` to a device and returns the
    // status word the driver set.
    uint16_t device_request(const DosDevice& d, uint32_t request);

    // The console: standard output and error by default go to the host's descriptors 1 and 2,
    // standard input comes from descriptor 0.
    void set_console(Console sink) { console_ = std::move(sink); }
    void set_stdin_text(std::string text);
    void console_write(uint16_t handle, std::string_view text);

    void set_dir(const std::filesystem::path& dir) { files_.set_dir(dir); }
    const std::filesystem::path& dir() const { return files_.dir(); }
    // Where a program's data files are found besides the current directory (DosFiles::set_append).
    void set_append(std::vector<std::filesystem::path> folders) { files_.set_append(std::move(folders)); }

    // Files by handle; handles 0..4 are the standard devices until a file takes their number.
    int create(std::string_view name, uint16_t& handle) { return files_.create(name, handle); }
    int open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle);
    int close(uint16_t handle);
    int read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
    int write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
    int seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) {
        if (device_handles_.count(handle)) {
            position = 0;
            return dos_error::none;
        }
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
    void handles(Regs& r);  // 3Dh..40h, 42h
    void ioctl(Regs& r);    // 44h

    // Devices.
    struct Request;  // one of DOS's request headers, taken for the time of a request
    bool load_host_driver(const HostDriverFactory& factory, std::string_view file, std::string_view args);
    bool load_x86_driver(const std::vector<uint8_t>& bytes, std::string_view file, std::string_view line,
                         int config_line);
    void chain(FarPtr header);
    void config_error(int config_line);
    const DosDevice* device_of(uint16_t handle) const;
    // INPUT, OUTPUT or IOCTL on a device with a transfer buffer at `buffer` (linear); 0 or a DOS
    // error, with the bytes moved in `done`.
    int device_io(const DosDevice& d, uint8_t command, uint32_t buffer, uint16_t count, uint16_t& done);
    int device_open_close(const DosDevice& d, uint8_t command);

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

    std::vector<DosDevice> devices_;
    std::vector<std::unique_ptr<HostDriver>> host_drivers_;
    std::map<uint16_t, size_t> device_handles_;  // handle -> index in devices_
    int request_depth_ = 0;
    bool booted_ = false;
};

}  // namespace qiv::sim
