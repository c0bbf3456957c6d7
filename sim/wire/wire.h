// A wire that joins the ports of several PCs like a hub: every frame one port sends reaches every
// other port on it. The wire answers each port's link negotiation itself, offering every speed and
// duplex, so a port has link while at least one other port is on the wire, and loses it when the
// last other one goes.
//
// Wires are found by name in a WireSpace, which a PC is given when it is built. PCs given one
// InProcessWires share one Wire object per name (they take turns on one time line, see
// sim/lockstep.h). Across processes a wire is a folder of local datagram sockets
// (sim/wire/socket_wire.h); a program run from the command line is given that space instead.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/qiv/medium.h"

namespace qiv::sim {

class Wire : public Medium {
public:
    explicit Wire(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void attach(MediumPort& port) override;
    void detach(MediumPort& port, Leave how) override;
    void offer(MediumPort&, const LinkOffer&) override {}
    void restart(MediumPort&) override {}
    const char* send(MediumPort& from, const WireFrame& frame) override;

    // What the wire offers a port that has company on it.
    static LinkOffer wire_offer();
    // Ports of this process on the wire.
    size_t local_ports() const { return ports_.size(); }

protected:
    // Stations on the wire that are not ports of this process (other processes).
    virtual size_t remote_stations() const { return 0; }
    // Passes a frame sent by a local port on to the remote stations.
    virtual void send_remote(const WireFrame&) {}
    // A frame from a remote station reaches every local port.
    void deliver_from_remote(const WireFrame& frame);
    // The number of remote stations changed from `before`: ports gain or lose their company.
    void remote_changed(size_t before);

private:
    bool company(size_t total_stations) const { return total_stations >= 2; }

    std::string name_;
    std::vector<MediumPort*> ports_;
};

// A wire name is used as a file name: letters, digits, '-', '_' and '.', not starting with '.',
// at most 64 characters.
bool valid_wire_name(const std::string& name);

// Where the PCs given it find the wires their benches name. PCs meet on a wire only when they
// were given the same space; a PC given none has a space of its own.
class WireSpace {
public:
    virtual ~WireSpace() = default;
    // The wire of that name, made when nobody holds it yet.
    virtual std::shared_ptr<Medium> join(const std::string& name) = 0;
};

// Wires of one process. The PCs of a two-station test share one from their own threads, so the
// names are looked up under a lock.
class InProcessWires final : public WireSpace {
public:
    std::shared_ptr<Medium> join(const std::string& name) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<Wire>> wires_;  // a wire goes with the last port on it
};

}  // namespace qiv::sim
