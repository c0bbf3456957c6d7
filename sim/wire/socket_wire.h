// A wire between processes of one user on one host: a folder named after the wire in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private folder under /tmp), with one local datagram
// socket per process on the wire. A process says hello to every socket there when it joins and
// goodbye when it leaves; a socket nobody answers on is what a killed process left behind and is
// removed. Each frame is one datagram to each other process: it arrives whole, once, or not at all.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "sim/wire/wire.h"

namespace qiv::sim {

class SocketWire final : public Wire {
public:
    // Joins the wire; on failure the wire works alone and `error()` says why.
    explicit SocketWire(const std::string& name);
    ~SocketWire() override;

    const std::string& error() const { return error_; }
    // Takes what other processes sent; frames reach the ports at `now`.
    void poll(Nanos now);

protected:
    size_t remote_stations() const override { return peers_.size(); }
    void send_remote(const WireFrame& frame) override;

private:
    bool send_to(const std::string& peer, uint8_t type, const uint8_t* data, uint32_t len);
    void drop_peer(const std::string& peer, bool stale);

    std::filesystem::path dir_;
    std::string self_;
    int fd_ = -1;
    std::set<std::string> peers_;  // socket file names in dir_
    // Peers that said goodbye, with the time of the poll that heard it. They leave at the first
    // poll of a later time: the frames they sent just before reach the ports at the earlier time,
    // so they must still find the link up when the clock gets there.
    std::map<std::string, Nanos> leaving_;
    std::string error_;
};

// The folder the wires of this user live in; empty with `error` when it cannot be made safely.
std::filesystem::path wire_runtime_dir(std::string& error);
// The wires of a program run from the command line: each name is a wire across processes. One PC
// (and its thread) uses a space of these.
class SocketWires final : public WireSpace {
public:
    std::shared_ptr<Medium> join(const std::string& name) override;
    // Takes what other processes sent on every wire of this space.
    void poll(Nanos now);
    // Whether any wire of this space is in use.
    bool joined() const;

private:
    std::map<std::string, std::weak_ptr<SocketWire>> wires_;
};

}  // namespace qiv::sim
