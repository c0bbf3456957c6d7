/*
 * Carries a named wire between processes as one nonblocking datagram socket, bound in a private
 * per-wire folder, which greets the sockets it finds there when it is built. A frame from a local
 * port goes out as one datagram to each known peer; `poll` drains the socket, turning hellos and
 * frames into peer records and deliveries and byes into `leaving_` entries that are dropped once
 * the clock passes them, then greets on schedule and drops silent peers. Each stamp crosses the
 * time base, from virtual to calendar time and back. `SocketWires` holds its wires weakly by name,
 * so a wire lives only while something holds it.
 */
#include "sim/wire/socket_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace qiv::sim {

namespace {

// Every datagram: the magic (with the protocol's version), the type, the calendar time in
// nanoseconds it stands for (little-endian), then the frame.
constexpr uint8_t magic[4] = {'Q', 'W', 'R', '2'};
enum : uint8_t { msg_hello = 1, msg_bye = 2, msg_frame = 3 };
// 4 bytes of magic, 1 of type and 8 of stamp make 13 bytes.
constexpr size_t header_size = 4 + 1 + 8;
// A frame longer than 2048 bytes is refused by `send_to`.
constexpr size_t max_datagram = header_size + 2048;

// A folder we made or found, that is ours, a real folder and closed to everyone else.
bool private_dir(const std::filesystem::path& p, std::string& error) {
    ::mkdir(p.c_str(), 0700);
    struct stat st {};
    // `lstat` is used so that a symlink in the folder's place is judged as the link itself and
    // refused.
    if (::lstat(p.c_str(), &st) != 0) {
        error = "cannot make " + p.string() + ": " + std::strerror(errno);
        return false;
    }
    // `077` rejects any group or other permission bit.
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
    // `sun_path` must also hold the terminating NUL, so the path may be at most its size less one.
    if (s.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

std::filesystem::path wire_runtime_dir(std::string& error) {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime folder is taken. The fallback under /tmp must pass `private_dir`
    // itself, so a folder there owned by someone else is refused.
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

SocketWire::SocketWire(const std::string& name) : SocketWire(name, Timing{}) {}

// Each failure returns with `error_` set and `fd_` at -1, which makes `poll`, `send_remote` and
// `leave` do nothing.
SocketWire::SocketWire(const std::string& name, Timing timing) : Wire(name), timing_(timing) {
    std::filesystem::path root = wire_runtime_dir(error_);
    if (root.empty()) return;
    if (!valid_wire_name(name)) {
        error_ = "not a wire name";
        return;
    }
    dir_ = root / name;
    if (!private_dir(dir_, error_)) return;
    // Nonblocking, so a send or receive never stalls the PC's thread.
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
        error_ = "the path " + (dir_ / self_).string() + " is too long for a socket (at most " +
                 std::to_string(sizeof a.sun_path - 1) + " bytes): set XDG_RUNTIME_DIR to a shorter folder";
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
    Wall::time_point now = Wall::now();
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        std::string file = entry.path().filename().string();
        if (file == self_ || entry.path().extension() != ".sock") continue;
        // Only a socket whose hello was taken becomes a peer, recorded without `remote_changed`
        // because no port is attached yet. A refused one loses its file through `drop_peer`.
        if (send_to(file, msg_hello, base_->calendar(0), nullptr, 0)) peers_.emplace(file, now);
    }
    last_greeting_ = now;
}

SocketWire::~SocketWire() { leave(); }

void SocketWire::leave() {
    if (fd_ < 0) return;
    // The ports are not told: what leaves is this whole station.
    std::vector<std::string> all;
    for (const auto& [p, heard] : peers_) all.push_back(p);
    // The map is cleared before the byes go out, so a refused bye finds nothing to erase and
    // raises no link change while leaving.
    peers_.clear();
    leaving_.clear();
    for (const std::string& p : all) send_to(p, msg_bye, base_->calendar(last_now_), nullptr, 0);
    ::close(fd_);
    fd_ = -1;
    ::unlink((dir_ / self_).c_str());
}

bool SocketWire::send_to(const std::string& peer, uint8_t type, int64_t stamp, const uint8_t* data, uint32_t len) {
    sockaddr_un a;
    if (!fill_address(a, dir_ / peer)) return false;
    uint8_t buf[max_datagram];
    // Taking the address first means an unaddressable peer fails before any copy.
    if (len > max_datagram - header_size) return false;
    std::memcpy(buf, magic, 4);
    buf[4] = type;
    // Little-endian: a stamp of 0x0102 gives buf[5] = 0x02 and buf[6] = 0x01.
    for (int i = 0; i < 8; ++i) buf[5 + i] = uint8_t(uint64_t(stamp) >> (8 * i));
    if (len) std::memcpy(buf + header_size, data, len);
    for (;;) {
        ssize_t n = ::sendto(fd_, buf, header_size + len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n >= 0) return true;
        if (errno == EINTR) continue;
        // A refusing or vanished socket is stale, and its file is unlinked along with the record.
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
    leaving_.erase(peer);
    if (stale) ::unlink((dir_ / peer).c_str());
    // A link change is reported only when the peer was actually known.
    if (peers_.size() != before) remote_changed(before);
}

void SocketWire::send_remote(const WireFrame& frame) {
    if (fd_ < 0) return;
    // Raising `last_now_` keeps later hello and bye stamps from falling behind frames already
    // sent.
    if (frame.end > last_now_) last_now_ = frame.end;
    // The names are copied first, because a failing `send_to` erases from `peers_` through
    // `drop_peer`.
    std::vector<std::string> all;
    for (const auto& [p, heard] : peers_) all.push_back(p);
    for (const std::string& p : all) send_to(p, msg_frame, base_->calendar(frame.end), frame.data, frame.len);
}

void SocketWire::greet(Wall::time_point now) {
    last_greeting_ = now;
    std::vector<std::string> all;
    for (const auto& [p, heard] : peers_) all.push_back(p);
    for (const std::string& p : all) send_to(p, msg_hello, base_->calendar(last_now_), nullptr, 0);
}

bool SocketWire::poll(Nanos now) {
    if (fd_ < 0) return false;
    if (now > last_now_) last_now_ = now;
    size_t stations_before = peers_.size();
    bool delivered = false;
    // A peer leaves once its bye time is strictly before `now`. A bye at 500 keeps it through a
    // poll at 500 and drops it at 501; its file is left for its own `leave` to remove.
    for (auto it = leaving_.begin(); it != leaving_.end();) {
        if (it->second >= now) {
            ++it;
            continue;
        }
        std::string peer = it->first;
        it = leaving_.erase(it);
        drop_peer(peer, false);
    }
    Wall::time_point wall = Wall::now();
    for (;;) {
        uint8_t buf[max_datagram];
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        // `MSG_TRUNC` reports the datagram's real length, so an oversized one is caught below
        // instead of read cut short.
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // An empty queue (`EAGAIN`) or any other error ends the draining.
            break;
        }
        if (size_t(n) > sizeof buf || size_t(n) < header_size || std::memcmp(buf, magic, 4) != 0) continue;  // not ours, or cut
        // Only sockets in this wire's folder (which only this user can enter) are stations.
        std::filesystem::path sender(from_len > sizeof(sa_family_t) ? from.sun_path : "");
        if (sender.parent_path() != dir_) continue;
        std::string peer = sender.filename().string();
        uint64_t stamp = 0;
        for (int i = 0; i < 8; ++i) stamp |= uint64_t(buf[5 + i]) << (8 * i);
        // A frame stamped before `now` reaches the ports at once rather than in the past.
        Nanos at = std::max(now, base_->virtual_time(int64_t(stamp)));
        switch (buf[4]) {
            case msg_hello:
            case msg_frame: {
                if (leaving_.count(peer)) break;  // its last frames are still on their way in
                size_t before = peers_.size();
                // Any hello or frame refreshes when the peer was last heard, and a new peer brings
                // link to the ports.
                peers_[peer] = wall;
                if (peers_.size() != before) remote_changed(before);
                if (buf[4] == msg_frame && size_t(n) > header_size) {
                    deliver_from_remote(WireFrame{buf + header_size, uint32_t(size_t(n) - header_size), at, 1000});
                    delivered = true;
                }
                break;
            }
            case msg_bye:
                // A bye from a peer never known is ignored.
                if (peers_.count(peer)) leaving_[peer] = at;
                break;
            default: break;
        }
    }
    if (wall - last_greeting_ >= timing_.greeting) greet(wall);
    // A station not heard from is gone (killed, or frozen): as a cable pulled out.
    std::vector<std::string> silent;
    // Peers already leaving are skipped; they go by virtual time above, not by silence.
    for (const auto& [p, heard] : peers_)
        if (wall - heard > timing_.silence && !leaving_.count(p)) silent.push_back(p);
    for (const std::string& p : silent) drop_peer(p, false);
    return delivered || peers_.size() != stations_before;
}
std::shared_ptr<Medium> SocketWires::join(const std::string& name) {
    // A live wire of that name is shared, and only the first join's error is kept in `error_`.
    if (auto w = wires_[name].lock()) return w;
    auto w = std::make_shared<SocketWire>(name);
    if (!w->error().empty() && error_.empty()) error_ = "the wire \"" + name + "\": " + w->error();
    w->set_time_base(base_);
    wires_[name] = w;
    return w;
}

bool SocketWires::poll(Nanos now) {
    bool any = false;
    for (auto& [name, weak] : wires_)
        if (auto w = weak.lock()) any = w->poll(now) || any;
    return any;
}

bool SocketWires::joined() const {
    for (auto& [name, weak] : wires_)
        if (!weak.expired()) return true;
    return false;
}

void SocketWires::set_time_base(const TimeBase* base) {
    base_ = base;
    for (auto& [name, weak] : wires_)
        if (auto w = weak.lock()) w->set_time_base(base);
}

std::vector<int> SocketWires::fds() const {
    std::vector<int> out;
    for (auto& [name, weak] : wires_)
        if (auto w = weak.lock(); w && w->fd() >= 0) out.push_back(w->fd());
    return out;
}

void SocketWires::leave() {
    for (auto& [name, weak] : wires_)
        if (auto w = weak.lock()) w->leave();
}

}  // namespace qiv::sim
