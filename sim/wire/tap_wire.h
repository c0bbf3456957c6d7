// A wire bridged to a Linux TAP interface, so that the host's own network stack (ping, tshark)
// takes part as one more station.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/wire/wire.h"

namespace qiv::sim {

// A wire with a Linux TAP interface on it as one more station: frames the PCs send leave through
// the interface, frames the interface has for the wire come in when `pump` is called (from the
// thread of the PC whose clock it is given).
class TapWire final : public Wire {
public:
    // Opens /dev/net/tun as the TAP interface `ifname` (made when it does not exist; it needs the
    // right to do so). nullptr with `error` saying why.
    static std::shared_ptr<TapWire> open(const std::string& wire, const std::string& ifname, std::string& error);
    ~TapWire() override;
    const std::string& interface_name() const { return ifname_; }
    // The interface's descriptor, to wait on for frames.
    int fd() const { return fd_; }
    // Takes in what the interface has sent, each frame arriving at `now` plus its time on the wire.
    size_t pump(Nanos now);
    uint64_t frames_out() const { return out_; }
    uint64_t frames_in() const { return in_; }

protected:
    size_t remote_stations() const override { return 1; }
    void send_remote(const WireFrame& frame) override;

private:
    TapWire(const std::string& wire, int fd, std::string ifname) : Wire(wire), fd_(fd), ifname_(std::move(ifname)) {}
    int fd_;
    std::string ifname_;
    uint64_t out_ = 0, in_ = 0;
};

}  // namespace qiv::sim
