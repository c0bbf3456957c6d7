// A small IPv4 host on top of a DriverStation's protocol: it answers ARP requests and ICMP echo
// requests for its address and ignores everything else. The address comes from PROTOCOL.INI, from
// the IPADDRESS keyword of a section that binds to the driver's section:
//
//   [IPHOST]
//   BINDINGS = QIVA_NIF
//   IPADDRESS = "192.0.2.2"
//
// sim/wire/tap_wire.h bridges a wire to a Linux TAP interface, so that the host's own network stack
// (ping) reaches such a host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instruments/wire_echo.h"

namespace qiv::sim::ndis {

using Ipv4 = std::array<uint8_t, 4>;

std::optional<Ipv4> parse_ipv4(const std::string& text);
std::string format_ipv4(const Ipv4& ip);

// The IPADDRESS of the section whose BINDINGS name `mac_section`, from PROTOCOL.INI text; nullopt
// with `error` saying why when there is none or it is not a dotted IPv4 address.
std::optional<Ipv4> ip_address_from_protocol_ini(const std::string& text, const std::string& mac_section,
                                                 std::string& error);

// The Internet checksum of `data` (one's complement of the one's-complement sum of 16-bit words).
uint16_t internet_checksum(const uint8_t* data, size_t len);

// The reply the host owes to `frame`, or nothing. Replies are padded to 60 bytes.
std::optional<std::vector<uint8_t>> ip_host_reply(const std::vector<uint8_t>& frame, const MacAddress& mac,
                                                  const Ipv4& ip);

class IpHost {
public:
    IpHost(DriverStation& station, const Ipv4& ip);
    // Answers what comes in, from inside the indication (or once a transmit slot is free), until
    // `stop` holds; between waits of `step` of virtual time, `between` runs (the TAP is read there).
    void run(const std::function<bool()>& stop, Nanos step = 1 * ms, const std::function<void()>& between = {});
    uint64_t arp_replies() const { return arp_; }
    uint64_t echo_replies() const { return echo_; }

private:
    DriverStation& station_;
    Ipv4 ip_;
    std::vector<std::vector<uint8_t>> queue_;
    uint64_t arp_ = 0, echo_ = 0;
};

}  // namespace qiv::sim::ndis
