#include "sim/dos/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qiv::sim {

namespace {

// Marker bytes of the sharing locks, far beyond the 4 GiB a DOS file can reach, so that they never
// meet a region lock.
constexpr off_t marker_base = off_t(0x7FFF0000) << 16;
enum Marker : off_t { access_read = 0, access_write = 1, deny_read = 2, deny_write = 3 };

bool take_shared(int fd, off_t marker) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = marker_base + marker;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open holds the marker.
bool held_by_other(int fd, off_t marker) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = marker_base + marker;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

int errno_to_dos(int e) {
    switch (e) {
        case ENOENT: return dos_error::file_not_found;
        case ENOTDIR: return dos_error::path_not_found;
        case EMFILE:
        case ENFILE: return dos_error::too_many_open_files;
        case EXDEV: return dos_error::not_same_device;
        default: return dos_error::access_denied;
    }
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat a {}, b {};
    if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Without a machine to tell: the round trip in real time only.
void sleep_round_trip() {
    struct timespec ts {0, long(DosFiles::refusal_round_trip_ns)};
    nanosleep(&ts, nullptr);
}

constexpr uint16_t first_file_handle = 5;  // 0..4: standard handles
constexpr uint16_t max_handles = 40;

}  // namespace

DosFiles::DosFiles() : dir_(std::filesystem::current_path()), refusal_pause_(sleep_round_trip) {}

void DosFiles::refusal_pause() const {
    if (refusal_pause_) refusal_pause_();
}

DosFiles::~DosFiles() { close_all(); }

void DosFiles::close_all() {
    for (auto& [h, o] : open_) ::close(o.fd);
    open_.clear();
}

std::filesystem::path DosFiles::host_path(std::string_view name) const {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    std::filesystem::path p(n);
    return p.is_absolute() ? p : dir_ / p;
}

uint16_t DosFiles::free_handle() const {
    for (uint16_t h = first_file_handle; h < max_handles; ++h)
        if (!open_.count(h) && !reserved_.count(h)) return h;
    return 0;
}

uint16_t DosFiles::reserve_handle() {
    uint16_t h = free_handle();
    if (h) reserved_.insert(h);
    return h;
}

int DosFiles::open_host(const std::filesystem::path& path, DosAccess access, DosShare share, bool create,
                        bool truncate, uint16_t& handle) {
    uint16_t h = free_handle();
    if (!h) return dos_error::too_many_open_files;
    bool wants_read = access != DosAccess::write;
    bool wants_write = access != DosAccess::read;
    // Compatibility mode is taken as deny-none: DOS programs of this suite that want exclusion ask
    // for it.
    bool denies_read = share == DosShare::deny_all || share == DosShare::deny_read;
    bool denies_write = share == DosShare::deny_all || share == DosShare::deny_write;

    // A name whose file is replaced while we open it (a rename over it) is opened again, so that a
    // handle always stands for the file its name named when the open completed.
    // A refusal costs the round trip (see refusal_pause); a name that is not there is an answer,
    // unless the file was to be made.
    auto refused = [&](int e) {
        if (create || (e != dos_error::file_not_found && e != dos_error::path_not_found)) refusal_pause();
        return e;
    };
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never waiting in the open itself: a named pipe without a writer, or a device that is not
        // ready, would hold the program there for ever.
        int flags = O_RDWR | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
        int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS) && !wants_write)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return refused(errno_to_dos(errno));
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return refused(dos_error::access_denied);
        }
        // A file nobody may write carries the read-only attribute: DOS refuses to open it for
        // writing, whoever asks.
        if (wants_write && S_ISREG(st.st_mode) && !(st.st_mode & 0222)) {
            ::close(fd);
            return refused(dos_error::access_denied);
        }
        // Reads and writes wait as the program expects them to.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Take our markers first, then look for conflicts: two opens racing each other may both
        // fail, but two conflicting opens can never both succeed.
        bool ok = true;
        if (wants_read) ok = ok && take_shared(fd, access_read);
        if (wants_write) ok = ok && take_shared(fd, access_write);
        if (denies_read) ok = ok && take_shared(fd, deny_read);
        if (denies_write) ok = ok && take_shared(fd, deny_write);
        if (ok) {
            bool conflict = (wants_read && held_by_other(fd, deny_read)) ||
                            (wants_write && held_by_other(fd, deny_write)) ||
                            (denies_read && held_by_other(fd, access_read)) ||
                            (denies_write && held_by_other(fd, access_write));
            if (conflict) {
                ::close(fd);
                return refused(dos_error::sharing_violation);
            }
        }
        if (!same_file(fd, path)) {
            ::close(fd);
            continue;
        }
        if (truncate && ftruncate(fd, 0) != 0) {
            int e = errno;
            ::close(fd);
            return refused(errno_to_dos(e));
        }
        open_[h] = Open{fd, path, access};
        handle = h;
        return dos_error::none;
    }
    return refused(dos_error::access_denied);
}

int DosFiles::create(std::string_view name, uint16_t& handle) {
    return open_host(host_path(name), DosAccess::read_write, DosShare::compat, true, true, handle);
}

int DosFiles::open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) {
    int status = open_host(host_path(name), access, share, false, false, handle);
    bool plain = !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
    if (status != dos_error::file_not_found || access != DosAccess::read || !plain) return status;
    for (const std::filesystem::path& folder : append_) {
        status = open_host(folder / name, access, share, false, false, handle);
        if (status != dos_error::file_not_found) return status;
    }
    return status;
}

int DosFiles::close(uint16_t handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    ::close(it->second.fd);
    open_.erase(it);
    return dos_error::none;
}

int DosFiles::read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    if (it->second.access == DosAccess::write) return dos_error::access_denied;
    while (done < count) {
        ssize_t n = ::read(it->second.fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_to_dos(errno);
        }
        if (n == 0) break;
        done += uint32_t(n);
    }
    return dos_error::none;
}

int DosFiles::write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    done = 0;
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    if (it->second.access == DosAccess::read) return dos_error::access_denied;
    if (count == 0) {
        // A write of nothing sets the file's size to the current position.
        off_t pos = lseek(it->second.fd, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(it->second.fd, pos) != 0) return errno_to_dos(errno);
        return dos_error::none;
    }
    while (done < count) {
        ssize_t n = ::write(it->second.fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_to_dos(errno);
        }
        done += uint32_t(n);
    }
    return dos_error::none;
}

int DosFiles::seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) {
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = lseek(it->second.fd, offset, w);
    if (r < 0) return dos_error::access_denied;
    position = uint32_t(r);
    return dos_error::none;
}

int DosFiles::commit(uint16_t handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    if (fsync(it->second.fd) != 0 && errno != EINVAL) return errno_to_dos(errno);
    return dos_error::none;
}

int DosFiles::rename(std::string_view from, std::string_view to) {
    auto a = host_path(from), b = host_path(to);
    if (::rename(a.c_str(), b.c_str()) != 0) return errno_to_dos(errno);
    // Make the new name survive a power loss as well.
    int dfd = ::open(b.parent_path().empty() ? "." : b.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return dos_error::none;
}

int DosFiles::remove(std::string_view name) {
    if (::unlink(host_path(name).c_str()) != 0) return errno_to_dos(errno);
    return dos_error::none;
}

int DosFiles::lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length ? off_t(length) : 1;
    if (fcntl(it->second.fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            refusal_pause();
            return dos_error::lock_violation;
        }
        return errno_to_dos(errno);
    }
    if (lock && !same_file(it->second.fd, it->second.path)) {
        // The name now stands for another file: a lock on the old one protects nothing.
        fl.l_type = F_UNLCK;
        fcntl(it->second.fd, F_OFD_SETLK, &fl);
        refusal_pause();
        return dos_error::lock_violation;
    }
    return dos_error::none;
}

int DosFiles::create_new(std::string_view name, uint16_t like, uint16_t& handle) {
    uint16_t h = free_handle();
    if (!h) return dos_error::too_many_open_files;
    struct stat model {};
    if (like) {
        auto it = open_.find(like);
        if (it == open_.end()) return dos_error::invalid_handle;
        if (fstat(it->second.fd, &model) != 0) return errno_to_dos(errno);
    }
    auto path = host_path(name);
    // Exclusive: a name that exists, as a file or as a link to anything, is refused, so nothing
    // planted under the name is ever written through.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? dos_error::file_exists : errno_to_dos(errno);
    if (like) {
        // Owner and group first: changing them may clear the mode's set-id bits.
        struct stat st {};
        bool ok = fstat(fd, &st) == 0;
        if (ok && (st.st_uid != model.st_uid || st.st_gid != model.st_gid))
            ok = fchown(fd, model.st_uid, model.st_gid) == 0;
        ok = ok && fchmod(fd, model.st_mode & 07777) == 0;
        ok = ok && fstat(fd, &st) == 0 && st.st_uid == model.st_uid && st.st_gid == model.st_gid &&
             (st.st_mode & 07777) == (model.st_mode & 07777);
        if (!ok) {
            ::close(fd);
            ::unlink(path.c_str());
            return dos_error::access_denied;
        }
    }
    open_[h] = Open{fd, path, DosAccess::read_write};
    handle = h;
    return dos_error::none;
}

int DosFiles::truename(std::string_view name, std::string& full) const {
    std::error_code ec;
    auto p = std::filesystem::canonical(host_path(name), ec);
    if (ec) return errno_to_dos(ec.value());
    full = p.string();
    return dos_error::none;
}

int DosFiles::file_info(uint16_t handle, Machine::FileInfo& info) const {
    auto it = open_.find(handle);
    if (it == open_.end()) return dos_error::invalid_handle;
    struct stat st {};
    if (fstat(it->second.fd, &st) != 0) return errno_to_dos(errno);
    info.regular = S_ISREG(st.st_mode);
    info.links = uint32_t(st.st_nlink);
    return dos_error::none;
}

}  // namespace qiv::sim
