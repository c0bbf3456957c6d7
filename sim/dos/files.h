// DOS files of the simulated PC, kept as host files in the DOS current directory.
//
// Sharing modes are honoured between handles of this process, of other simulated PCs and of other
// processes on this host or on a shared network directory: every open takes shared record locks
// (open file description locks) on marker bytes far beyond any file's data, one per access and
// per denial it holds, and looks for the locks of opens it would conflict with. Region locks
// (function 5Ch) are exclusive record locks on the bytes named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace qiv::sim {

class DosFiles {
public:
    DosFiles();
    ~DosFiles();
    DosFiles(const DosFiles&) = delete;
    DosFiles& operator=(const DosFiles&) = delete;

    void set_dir(const std::filesystem::path& dir) { dir_ = dir; }
    // A refused open or create (another program holds the file, access is denied, the file cannot
    // be made) costs the round trip to a file server: a program that tries again at once then
    // waits instead of spinning a host processor. By default the pause is this much real time;
    // the PC makes it virtual time as well.
    static constexpr long refusal_round_trip_ns = 2000000;
    void set_refusal_pause(std::function<void()> pause) { refusal_pause_ = std::move(pause); }
    const std::filesystem::path& dir() const { return dir_; }
    // Folders searched, in order, for a file that a program opens for reading by its plain name
    // (no drive, no folder) when the current directory has none of that name, as DOS's APPEND
    // command gives: a program finds its own data files wherever it is started. Never written,
    // never searched for a file opened to be written.
    void set_append(std::vector<std::filesystem::path> folders) { append_ = std::move(folders); }

    int create(std::string_view name, uint16_t& handle);
    int open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle);
    int close(uint16_t handle);
    int read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
    int write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
    int seek(uint16_t handle, int32_t offset, int whence, uint32_t& position);
    int commit(uint16_t handle);
    int rename(std::string_view from, std::string_view to);
    int remove(std::string_view name);
    int lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock);
    int create_new(std::string_view name, uint16_t like, uint16_t& handle);
    int truename(std::string_view name, std::string& full) const;
    int file_info(uint16_t handle, Machine::FileInfo& info) const;
    bool is_file(uint16_t handle) const { return open_.count(handle) != 0; }
    // A handle for something that is not a file (a device): no file takes its number until it is
    // released. 0 when every handle is in use.
    uint16_t reserve_handle();
    void release_handle(uint16_t handle) { reserved_.erase(handle); }
    void close_all();

private:
    struct Open {
        int fd = -1;
        std::filesystem::path path;
        DosAccess access = DosAccess::read;
    };
    std::filesystem::path host_path(std::string_view name) const;
    int open_host(const std::filesystem::path& path, DosAccess access, DosShare share, bool create, bool truncate,
                  uint16_t& handle);
    uint16_t free_handle() const;
    void refusal_pause() const;

    std::filesystem::path dir_;
    std::vector<std::filesystem::path> append_;
    std::map<uint16_t, Open> open_;
    std::set<uint16_t> reserved_;
    std::function<void()> refusal_pause_;
};

}  // namespace qiv::sim
