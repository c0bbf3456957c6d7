// qivsim winio: a bench server for Windows programs that reach ports through the port I/O library.
// The bench's build of that library (winio/) connects here over loopback TCP and every port access
// the program makes goes to the simulated PC of the bench, so that a program running under wine
// sees the same hardware as the Linux programs. winio/protocol.h describes the connection.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "front/runner.h"
#include "sim/pc.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/trace_file.h"
#include "winio/protocol.h"

// Passed to posix_spawnp, so the command inherits this process's environment, including QIV_WINIO
// while it is set.
extern char** environ;

namespace qiv::qivsim {

namespace {

// The signal that asked the server to stop (SIGINT, SIGTERM, SIGHUP), or 0. The signals stay
// blocked but while the server waits in ppoll, so that one cannot slip in between the look at this
// and the wait.
volatile std::sig_atomic_t stop_requested = 0;
// Only the first stop signal is kept; later ones do not overwrite it. The handler does nothing but
// this one store.
void request_stop(int sig) {
    if (!stop_requested) stop_requested = sig;
}

// Catches the stop signals and blocks them; `waiting` is the mask to wait with (and the one a
// child starts with).
void catch_stop_signals(sigset_t& waiting) {
    // sa_flags stays 0, so a call interrupted by these signals is not restarted: ppoll returns
    // EINTR and the loop looks at stop_requested again.
    struct sigaction sa {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&stops, sig);
    }
    // sigprocmask stores the old mask in waiting. Taking the stop signals out of it gives the mask
    // ppoll waits with: the earlier mask with these three let through.
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, sig);
}

// fmt holds at most one %s, which is filled with a; messages without %s leave a empty.
void say(const char* fmt, const std::string& a = {}) {
    std::fprintf(stderr, "qivsim winio: ");
    std::fprintf(stderr, fmt, a.c_str());
    std::fputc('\n', stderr);
}

// Each random byte gives two lowercase hex digits, for example 0x3f gives "3f", so the secret has
// QIV_WINIO_SECRET_DIGITS characters. getrandom may return fewer bytes than asked, hence the loop.
// An empty string means failure.
std::string make_secret() {
    unsigned char bytes[QIV_WINIO_SECRET_DIGITS / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Compares without stopping at the first difference.
bool same_secret(const unsigned char* given, const std::string& secret) {
    unsigned diff = 0;
    // Every byte pair is XORed into diff, so the time taken does not depend on where the first
    // difference is. given must hold secret.size() bytes.
    for (size_t i = 0; i < secret.size(); ++i) diff |= unsigned(given[i] ^ uint8_t(secret[i]));
    return diff == 0;
}

bool send_all(int fd, const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the server.
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // When the send buffer is full, it waits up to a second for room and tries again; it never
        // gives up on a slow reader.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd w{fd, POLLOUT, 0};
            poll(&w, 1, 1000);
            continue;
        }
        if (sent <= 0) return false;
        p += sent;
        n -= size_t(sent);
    }
    return true;
}

// The session's named pipes: a private folder with "requests" and "replies", both held open for
// reading and writing here, so that opening either end never waits and neither ever reads as ended.
struct Pipes {
    std::string folder;
    int requests = -1;
    int replies = -1;

    // The folder goes under XDG_RUNTIME_DIR, or /tmp when that is unset or empty. mkdtemp fills in
    // the XXXXXX, and the FIFOs are made for the owner only.
    bool make() {
        const char* base = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qiv-winio-XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        folder = pattern;
        std::string in = folder + "/requests", out = folder + "/replies";
        if (mkfifo(in.c_str(), 0600) != 0 || mkfifo(out.c_str(), 0600) != 0) return false;
        // requests is non-blocking so take_piped can read until the pipe is empty. replies blocks,
        // so write_all waits for the reader to make room.
        requests = open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        replies = open(out.c_str(), O_RDWR | O_CLOEXEC);
        // On failure, whatever was opened stays in the fields; remove() closes it and deletes the
        // folder.
        return requests >= 0 && replies >= 0;
    }

    // The fields are reset after closing, so this can run again: hello calls it after a failed
    // make, and drop calls it for every connection.
    void remove() {
        if (requests >= 0) close(requests);
        if (replies >= 0) close(replies);
        requests = replies = -1;
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        folder.clear();
    }
};

// Writes to the replies pipe; unlike send_all it has no wait for room, since that descriptor
// blocks.
bool write_all(int fd, const void* data, size_t n) {
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// One TCP client. in holds the bytes received but not yet a whole hello or request. granted is
// true while this client holds port access.
struct Connection {
    int fd;
    std::vector<uint8_t> in;
    bool hello_done = false;
    bool granted = false;
    Pipes pipes;
    std::vector<uint8_t> piped;  // what came through "requests" and is not yet a whole request
};

class Server {
public:
    // refusals is how many of the coming valid hellos are still to be refused.
    Server(sim::Pc& pc, std::string secret, int refusals) : pc_(pc), secret_(std::move(secret)), refusals_(refusals) {}

    // Takes what a connection sent; false when it is to be closed.
    bool take(Connection& c) {
        uint8_t buf[4096];
        for (;;) {
            // Empties the socket without blocking until EAGAIN. A return of 0 means the peer
            // closed the connection.
            ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                if (c.granted) say("the program went away without releasing port access");
                return false;
            }
            c.in.insert(c.in.end(), buf, buf + n);
        }
        size_t at = 0;
        bool open = true;
        // Nothing is served until the whole hello has arrived; until then the bytes wait in in.
        if (!c.hello_done && c.in.size() >= QIV_WINIO_HELLO_SIZE) {
            open = hello(c);
            at = QIV_WINIO_HELLO_SIZE;
        }
        // Requests are served only while granted, and only whole ones: with two and a half
        // requests' worth of bytes, two are served and the half waits for more.
        while (open && c.granted && c.in.size() - at >= QIV_WINIO_REQUEST_SIZE) {
            open = request(c, &c.in[at], c.fd);
            at += QIV_WINIO_REQUEST_SIZE;
        }
        c.in.erase(c.in.begin(), c.in.begin() + long(at));
        return open;
    }

    // Takes what came through the session's "requests"; false when the session is over.
    bool take_piped(Connection& c) {
        uint8_t buf[8192];
        for (;;) {
            // A read of 0 or an error, including EAGAIN on the empty non-blocking pipe, ends the
            // draining.
            ssize_t n = read(c.pipes.requests, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            c.piped.insert(c.piped.end(), buf, buf + n);
        }
        size_t at = 0;
        bool open = true;
        while (open && c.granted && c.piped.size() - at >= QIV_WINIO_REQUEST_SIZE) {
            open = request(c, &c.piped[at], c.pipes.replies);
            at += QIV_WINIO_REQUEST_SIZE;
        }
        c.piped.erase(c.piped.begin(), c.piped.begin() + long(at));
        return open;
    }

    // The holder slot is freed only if this connection held it, so a later program can be granted
    // access.
    void drop(Connection& c) {
        if (c.granted) holder_ = nullptr;
        c.pipes.remove();
        close(c.fd);
    }

    int machine_status() const { return machine_status_; }

private:
    // Set before any check, so each connection gets exactly one hello, whatever the answer.
    bool hello(Connection& c) {
        c.hello_done = true;
        const uint8_t* h = c.in.data();
        // The hello is 4 magic bytes, a version byte, then the secret's digits.
        bool valid = std::memcmp(h, QIV_WINIO_MAGIC, 4) == 0 && h[4] == QIV_WINIO_VERSION &&
                     same_secret(h + 5, secret_);
        // The checks run in order and the first one that fails decides. So a wrong secret is
        // reported even on a stopped machine, and --refuse counts only valid hellos on a running
        // machine. With --refuse 2, the first valid hello gets "(1 more to refuse)", the second
        // the plain message, and the third is granted.
        uint8_t answer = QIV_WINIO_REFUSED;
        if (!valid) {
            say("refused a connection that does not know this server's secret");
        } else if (machine_status_) {
            say("refused port access: the machine has stopped");
        } else if (refusals_ > 0) {
            --refusals_;
            say(refusals_ ? "refused InitializeWinIo as asked (%s more to refuse)" : "refused InitializeWinIo as asked",
                std::to_string(refusals_));
        } else if (holder_) {
            say("refused port access: another program holds it");
        } else if (!c.pipes.make()) {
            // errno here comes from whichever of mkdtemp, mkfifo or open failed; the pipes made so
            // far are removed.
            say("refused port access: cannot make the session's pipes: %s", std::strerror(errno));
            c.pipes.remove();
        } else {
            answer = QIV_WINIO_GRANTED;
            c.granted = true;
            holder_ = &c;
            say("granted port access");
        }
        if (!send_all(c.fd, &answer, 1)) return false;
        // A refused client gets its one answer byte and is closed.
        if (!c.granted) return false;
        // A granted client gets the folder's length as two little-endian bytes, then the path
        // without a terminator: a 27-byte path is sent as {27, 0} and 27 bytes.
        uint8_t length[2] = {uint8_t(c.pipes.folder.size()), uint8_t(c.pipes.folder.size() >> 8)};
        return send_all(c.fd, length, 2) && send_all(c.fd, c.pipes.folder.data(), c.pipes.folder.size());
    }

    // One request; a read's answer goes to `reply_to`.
    bool request(Connection& c, const uint8_t* r, int reply_to) {
        // A request is op, size, a little-endian 16-bit port and a little-endian 32-bit value:
        // r[2] = 0x61 and r[3] = 0x00 give port 0x61.
        uint8_t op = r[0], size = r[1];
        uint16_t port = uint16_t(r[2] | r[3] << 8);
        uint32_t value = uint32_t(r[4]) | uint32_t(r[5]) << 8 | uint32_t(r[6]) << 16 | uint32_t(r[7]) << 24;
        // granted is cleared before returning false, so dropping the connection does not report a
        // program that left without releasing.
        if (op == QIV_WINIO_OP_RELEASE) {
            say("port access released (ShutdownWinIo)");
            c.granted = false;
            holder_ = nullptr;
            return false;
        }
        // Any other op, or a width other than 1, 2 or 4 bytes, closes the connection.
        if ((op != QIV_WINIO_OP_READ && op != QIV_WINIO_OP_WRITE) || (size != 1 && size != 2 && size != 4)) {
            say("closed a connection that sent a malformed request");
            return false;
        }
        try {
            if (op == QIV_WINIO_OP_WRITE) {
                if (size == 1) pc_.out8(port, uint8_t(value));
                else if (size == 2) pc_.out16(port, uint16_t(value));
                else pc_.out32(port, value);
                return true;
            }
            uint32_t v = size == 1 ? pc_.in8(port) : size == 2 ? pc_.in16(port) : pc_.in32(port);
            uint8_t reply[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            // A read always answers with 4 little-endian bytes, whatever its width; a write sends
            // nothing back.
            return reply_to == c.fd ? send_all(c.fd, reply, sizeof reply) : write_all(reply_to, reply, sizeof reply);
        } catch (const sim::MachineStopped& stop) {
            // Once the program stops the machine, machine_status_ is nonzero: later hellos are
            // refused, and cmd_winio may return it as the exit status.
            machine_status_ = stop.reason == sim::StopReason::reset       ? front::exit_reset
                              : stop.reason == sim::StopReason::power_off ? front::exit_power_off
                                                                          : front::exit_no_more_keys;
            say(stop.reason == sim::StopReason::reset       ? "the program reset the machine"
                : stop.reason == sim::StopReason::power_off ? "the program switched the machine off (S5)"
                                                            : "the machine stopped");
            return false;
        }
    }

    sim::Pc& pc_;
    std::string secret_;
    int refusals_;
    // The one connection that holds port access, or null; at most one holds it at a time.
    Connection* holder_ = nullptr;
    int machine_status_ = 0;
};

// Binding port 0 lets the kernel choose a free port, and getsockname reads it back. Listening only
// on loopback keeps other hosts from connecting.
int listen_loopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

const char usage_text[] =
    "usage: qivsim winio [BENCH] [--refuse N] [-- COMMAND [ARGS...]]\n"
    "  Serves the port accesses of the bench's port I/O library (WinIo64.dll, WinIo32.dll) from the\n"
    "  simulated PC of BENCH. With a command, runs it with QIV_WINIO set and ends with its exit\n"
    "  status; without one, prints QIV_WINIO=... and serves until interrupted.\n"
    "  --refuse N  the first N InitializeWinIo calls fail, as on a PC where the library cannot start\n";

}  // namespace

int cmd_winio(const std::vector<std::string>& args) {
    std::string bench_path;
    int refusals = 0;
    std::vector<std::string> command;
    for (size_t i = 0; i < args.size(); ++i) {
        // Everything after "--" is the command, even arguments that look like options; "--" with
        // nothing after it is a usage error.
        if (args[i] == "--") {
            command.assign(args.begin() + long(i) + 1, args.end());
            if (command.empty()) {
                std::fputs(usage_text, stderr);
                return 2;
            }
            break;
        }
        if (args[i] == "--refuse" && i + 1 < args.size()) {
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            // Only a whole decimal count from 0 to 1000000 is accepted; "--refuse" with no value
            // after it falls through to the unexpected-argument case.
            if (*end || n < 0 || n > 1000000) {
                std::fprintf(stderr, "qivsim winio: --refuse takes a count, not \"%s\"\n", args[i].c_str());
                return 2;
            }
            refusals = int(n);
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (bench_path.empty() && !args[i].empty() && args[i][0] != '-') {
            bench_path = args[i];
        } else {
            std::fprintf(stderr, "qivsim winio: unexpected argument \"%s\"\n%s", args[i].c_str(), usage_text);
            return 2;
        }
    }
    auto bench = load(bench_path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    TraceFile trace(pc, "winio");
    if (!trace.ok()) return front::exit_setup_error;
    // The PC has been up for a second when the program starts, as for the Linux programs: a link
    // partner's link is up by then.
    pc.in8_repeat(0x61, 2000 * 1000);

    // An empty secret is reported as a failure to listen as well.
    std::string secret = make_secret();
    uint16_t port = 0;
    int listener = listen_loopback(port);
    if (secret.empty() || listener < 0) {
        std::fprintf(stderr, "qivsim winio: cannot listen on the loopback interface: %s\n", std::strerror(errno));
        return 1;
    }
    std::string address = "127.0.0.1:" + std::to_string(port) + "/" + secret;

    // Stopped by a signal, the server still removes its sessions' folders, and ends the command.
    sigset_t waiting;
    // The signals are blocked before the command is spawned, and the child starts with the waiting
    // mask, so it does not inherit the block.
    catch_stop_signals(waiting);
    int child_fd = -1;
    pid_t child = -1;
    if (command.empty()) {
        std::printf("%s=%s\n", QIV_WINIO_ENV, address.c_str());
        std::fflush(stdout);
    } else {
        // Set only around the spawn, so the child's environment has the variable but the server's
        // own does not keep it.
        setenv(QIV_WINIO_ENV, address.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigmask(&attr, &waiting);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        // posix_spawnp searches PATH and reports its error as the return value, not in errno.
        int rc = posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        unsetenv(QIV_WINIO_ENV);
        if (rc != 0) {
            std::fprintf(stderr, "qivsim winio: cannot start %s: %s\n", argv[0], std::strerror(rc));
            close(listener);
            // 127 is the status a shell gives for a command that cannot be run.
            return 127;
        }
        // The pidfd becomes readable when the child exits, so the child's end is seen in the same
        // ppoll as the sockets.
        child_fd = int(syscall(SYS_pidfd_open, child, 0));
        if (child_fd < 0) {
            std::fprintf(stderr, "qivsim winio: cannot watch %s: %s\n", argv[0], std::strerror(errno));
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            close(listener);
            return 1;
        }
    }

    Server server(pc, secret, refusals);
    std::vector<std::unique_ptr<Connection>> connections;
    int status = 0;
    bool child_ended = false;
    for (;;) {
        // Rebuilt on each pass as connections come and go. Index 0 is the listener, 1 the child's
        // pidfd if there is a child (-1 once it ended, which poll skips), then the sockets from
        // first and the request pipes from piped, in connection order.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        if (child_fd >= 0) fds.push_back({child_ended ? -1 : child_fd, POLLIN, 0});
        size_t first = fds.size();
        for (auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
        // The session's requests come last, one entry per connection (-1: none; poll skips it).
        size_t piped = fds.size();
        for (auto& c : connections) fds.push_back({c->pipes.requests, POLLIN, 0});
        // Looked at while the signals are blocked: a signal that comes later stays pending until
        // ppoll unblocks it, ppoll returns EINTR, and the loop comes back here.
        if (stop_requested) break;
        // After the command has ended, what its programs sent before they ended is still served.
        timespec no_wait{};
        // After the child has ended the timeout is zero, so the loop keeps serving until a pass
        // finds nothing ready.
        int ready = ppoll(fds.data(), fds.size(), child_ended ? &no_wait : nullptr, &waiting);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "qivsim winio: %s\n", std::strerror(errno));
            status = 1;
            break;
        }
        if (child_ended && ready == 0) break;
        // Requests first, so that a program's last writes are served before its exit is seen.
        for (size_t i = connections.size(); i-- > 0;) {
            bool open = true;
            if (fds[piped + i].revents & POLLIN) open = server.take_piped(*connections[i]);
            // POLLHUP and POLLERR also go to take, where recv sees the close and the connection is
            // dropped.
            if (open && (fds[first + i].revents & (POLLIN | POLLHUP | POLLERR))) open = server.take(*connections[i]);
            if (!open) {
                server.drop(*connections[i]);
                connections.erase(connections.begin() + long(i));
            }
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                int on = 1;
                // TCP_NODELAY sends each small reply at once instead of holding it back to join
                // later ones.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                connections.push_back(std::make_unique<Connection>(Connection{fd}));
            }
        }
        if (child_fd >= 0 && !child_ended && (fds[1].revents & POLLIN)) {
            int ws = 0;
            while (waitpid(child, &ws, 0) < 0 && errno == EINTR) {
            }
            // The status is reported the way a shell reports it: the exit code, or 128 plus the
            // signal, so a child killed by SIGTERM (15) gives 143.
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            child_ended = true;
        }
    }
    if (stop_requested && child > 0 && !child_ended) {
        // The command is ended with the signal that ended the server; its status is that signal's.
        kill(child, int(stop_requested));
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        // For example, SIGINT (2) gives 130.
        status = 128 + int(stop_requested);
    }
    for (auto& c : connections) {
        if (c->granted) say("the program went away without releasing port access");
        server.drop(*c);
    }
    if (child_fd >= 0) close(child_fd);
    close(listener);
    // A stopped machine's status replaces only a zero status; a nonzero status from the command is
    // kept.
    if (server.machine_status() && status == 0) status = server.machine_status();
    return status;
}

}  // namespace qiv::qivsim
