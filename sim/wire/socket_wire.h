// A wire between processes of one user on one host: a folder named after the wire in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private folder under /tmp), with one local datagram
// socket per process on the wire. Each frame is one datagram to each other process: it arrives
// whole, once, or not at all, stamped with the calendar time its last bit left (the stations of
// a wire keep to real time on the host's clock, so they share that time base), and it reaches the
// ports at that time, or at once when the receiving clock has passed it.
//
// A process says hello to every socket there when it joins, again a few times a second to every
// station it knows (so that a station that sends nothing is still heard), and goodbye when it
// leaves. A station that is not heard from for about a second (killed, frozen) is let go, with
// the link change a cable pulled out would give; a socket nobody reads any more is what a killed
// process left behind and is removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/wire/wire.h"

namespace qiv::sim {

class SocketWire final : public Wire {
public:
    using Wall = std::chrono::steady_clock;
    struct Timing {
        Wall::duration greeting = std::chrono::milliseconds(200);  // hello to every peer this often
        Wall::duration silence = std::chrono::seconds(1);          // a peer not heard for this long is gone
    };

    // Joins the wire; on failure the wire works alone and `error()` says why.
    explicit SocketWire(const std::string& name);
    SocketWire(const std::string& name, Timing timing);
    ~SocketWire() override;

    const std::string& error() const { return error_; }
    // Departure times go out, and arrivals come in, on this base (it must outlive the wire). By
    // default virtual time is taken for calendar time.
    void set_time_base(const TimeBase* base) { base_ = base ? base : &own_base_; }
    // Takes what other processes sent, with the clock at `now`; greets the peers when it is time and
    // lets go of those that stayed silent. True when anything reached the ports: a frame, or a
    // station that came or went.
    bool poll(Nanos now);
    // Says goodbye, closes the socket and removes its file; the wire works alone from then on.
    void leave();
    // The socket, to wait on for what comes in (-1 when there is none).
    int fd() const { return fd_; }
    size_t peers() const { return peers_.size(); }

protected:
    size_t remote_stations() const override { return peers_.size(); }
    void send_remote(const WireFrame& frame) override;

private:
    bool send_to(const std::string& peer, uint8_t type, int64_t stamp, const uint8_t* data, uint32_t len);
    void drop_peer(const std::string& peer, bool stale);
    void greet(Wall::time_point now);

    Timing timing_;
    TimeBase own_base_;
    const TimeBase* base_ = &own_base_;
    std::filesystem::path dir_;
    std::string self_;
    int fd_ = -1;
    std::map<std::string, Wall::time_point> peers_;  // socket file names in dir_, when last heard
    // Peers that said goodbye, with the virtual time it was said. They leave at the first poll of
    // a later time: the frames they sent just before reach the ports up to that time, so they must
    // still find the link up when the clock gets there.
    std::map<std::string, Nanos> leaving_;
    Wall::time_point last_greeting_{};
    Nanos last_now_ = 0;
    std::string error_;
};

// The folder the wires of this user live in; empty with `error` when it cannot be made safely.
std::filesystem::path wire_runtime_dir(std::string& error);

// The wires of a program run from the command line: each name is a wire across processes. One PC
// (and its thread) uses a space of these.
class SocketWires final : public WireSpace {
public:
    std::shared_ptr<Medium> join(const std::string& name) override;
    // Takes what other processes sent on every wire of this space; true when anything reached the
    // ports.
    bool poll(Nanos now);
    // Whether any wire of this space is in use.
    bool joined() const;
    // The first wire that could not be joined, and why ("the wire \"lab\": ..."); empty when none.
    const std::string& error() const { return error_; }
    // The time base of the PC (see SocketWire::set_time_base), for its wires now and later.
    void set_time_base(const TimeBase* base);
    // The sockets to wait on.
    std::vector<int> fds() const;
    // Every wire of the space says goodbye and removes its socket.
    void leave();

private:
    std::map<std::string, std::weak_ptr<SocketWire>> wires_;
    const TimeBase* base_ = nullptr;
    std::string error_;
};

}  // namespace qiv::sim
