// A wire that joins the ports of several PCs like a hub: every frame one port sends reaches every
// other port on it. The wire answers each port's link negotiation itself, offering every speed and
// duplex, so a port has link while at least one other port is on the wire, and loses it when the
// last other one goes.
//
// Wires are found by name. In one process every PC that names a wire shares one Wire object (its
// PCs take turns on one time line, see sim/lockstep.h). Across processes a wire is a folder of
// local datagram sockets (sim/wire/socket_wire.h); a program run from the command line joins that
// form instead.
#pragma once

#include <memory>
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

// How a PC finds the wire a bench names. The default joins the in-process wire of that name.
using WireMaker = std::shared_ptr<Medium> (*)(const std::string& name);
void set_wire_maker(WireMaker maker);
std::shared_ptr<Medium> find_wire(const std::string& name);
// The in-process wire of that name, made when no PC holds it yet.
std::shared_ptr<Medium> in_process_wire(const std::string& name);

}  // namespace qiv::sim
