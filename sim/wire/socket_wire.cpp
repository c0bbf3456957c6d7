#include "sim/wire/socket_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace qiv::sim {

namespace {

constexpr uint8_t magic[4] = {'Q', 'W', 'R', '1'};
enum : uint8_t { msg_hello = 1, msg_bye = 2, msg_frame = 3 };
constexpr size_t max_datagram = 4 + 1 + 2048;

// A folder we made or found, that is ours, a real folder and closed to everyone else.
bool private_dir(const std::filesystem::path& p, std::string& error) {
    ::mkdir(p.c_str(), 0700);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        error = "cannot make " + p.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077)) {
        error = p.string() + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool fill_address(sockaddr_un& a, const std::filesystem::path& p) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::string s = p.string();
    if (s.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

std::filesystem::path wire_runtime_dir(std::string& error) {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        base = "/tmp/qiv-" + std::to_string(::getuid());
        if (!private_dir(base, error)) return {};
    }
    std::filesystem::path wires = base / "qiv-wires";
    if (!private_dir(wires, error)) return {};
    return wires;
}

SocketWire::SocketWire(const std::string& name) : Wire(name) {
    std::filesystem::path root = wire_runtime_dir(error_);
    if (root.empty()) return;
    if (!valid_wire_name(name)) {
        error_ = "not a wire name";
        return;
    }
    dir_ = root / name;
    if (!private_dir(dir_, error_)) return;
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::string("cannot make a socket: ") + std::strerror(errno);
        return;
    }
    // The descriptor tells this process's live sockets apart; a name used again belonged to a
    // socket that has gone and took its file with it.
    self_ = std::to_string(::getpid()) + "-" + std::to_string(fd_) + ".sock";
    sockaddr_un a;
    if (!fill_address(a, dir_ / self_)) {
        error_ = "the runtime folder's path is too long for a socket";
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::unlink(a.sun_path);  // a process of the same number that was killed
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error_ = std::string("cannot bind ") + a.sun_path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    // Say hello to everyone there; what does not answer was left by a process that died.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        std::string file = entry.path().filename().string();
        if (file == self_ || entry.path().extension() != ".sock") continue;
        if (send_to(file, msg_hello, nullptr, 0)) peers_.insert(file);
    }
}

SocketWire::~SocketWire() {
    if (fd_ < 0) return;
    for (const std::string& p : std::vector<std::string>(peers_.begin(), peers_.end())) send_to(p, msg_bye, nullptr, 0);
    ::close(fd_);
    ::unlink((dir_ / self_).c_str());
}

bool SocketWire::send_to(const std::string& peer, uint8_t type, const uint8_t* data, uint32_t len) {
    sockaddr_un a;
    if (!fill_address(a, dir_ / peer)) return false;
    uint8_t buf[max_datagram];
    if (len > max_datagram - 5) return false;
    std::memcpy(buf, magic, 4);
    buf[4] = type;
    if (len) std::memcpy(buf + 5, data, len);
    for (;;) {
        ssize_t n = ::sendto(fd_, buf, 5 + len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED || errno == ENOENT) {
            // Nobody reads this socket any more.
            drop_peer(peer, true);
            return false;
        }
        // A full queue at the far end: this frame is lost for it, as on a congested link.
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS;
    }
}

void SocketWire::drop_peer(const std::string& peer, bool stale) {
    size_t before = peers_.size();
    peers_.erase(peer);
    if (stale) ::unlink((dir_ / peer).c_str());
    if (peers_.size() != before) remote_changed(before);
}

void SocketWire::send_remote(const WireFrame& frame) {
    if (fd_ < 0) return;
    for (const std::string& p : std::vector<std::string>(peers_.begin(), peers_.end()))
        send_to(p, msg_frame, frame.data, frame.len);
}

void SocketWire::poll(Nanos now) {
    if (fd_ < 0) return;
    for (auto it = leaving_.begin(); it != leaving_.end();) {
        if (it->second >= now) {
            ++it;
            continue;
        }
        std::string peer = it->first;
        it = leaving_.erase(it);
        drop_peer(peer, false);
    }
    for (;;) {
        uint8_t buf[max_datagram];
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (size_t(n) > sizeof buf || n < 5 || std::memcmp(buf, magic, 4) != 0) continue;  // not ours, or cut
        // Only sockets in this wire's folder (which only this user can enter) are stations.
        std::filesystem::path sender(from_len > sizeof(sa_family_t) ? from.sun_path : "");
        if (sender.parent_path() != dir_) continue;
        std::string peer = sender.filename().string();
        size_t before = peers_.size();
        switch (buf[4]) {
            case msg_hello:
            case msg_frame:
                leaving_.erase(peer);
                if (peers_.insert(peer).second) remote_changed(before);
                if (buf[4] == msg_frame && n > 5) deliver_from_remote(WireFrame{buf + 5, uint32_t(n - 5), now, 1000});
                break;
            case msg_bye: leaving_.emplace(peer, now); break;
            default: break;
        }
    }
}

std::shared_ptr<Medium> SocketWires::join(const std::string& name) {
    if (auto w = wires_[name].lock()) return w;
    auto w = std::make_shared<SocketWire>(name);
    if (!w->error().empty()) std::fprintf(stderr, "qiv: wire \"%s\": %s\n", name.c_str(), w->error().c_str());
    wires_[name] = w;
    return w;
}

void SocketWires::poll(Nanos now) {
    for (auto& [name, weak] : wires_)
        if (auto w = weak.lock()) w->poll(now);
}

bool SocketWires::joined() const {
    for (auto& [name, weak] : wires_)
        if (!weak.expired()) return true;
    return false;
}

}  // namespace qiv::sim
