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
#include <deque>
#include <filesystem>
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

// An ICMP echo request from `from_mac`/`from` to `to_mac`/`to` with identifier `id`, sequence
// `seq` and `data_len` bytes of data that depend on the sequence; padded to 60 bytes.
std::vector<uint8_t> icmp_echo_request(const MacAddress& to_mac, const MacAddress& from_mac, const Ipv4& to,
                                       const Ipv4& from, uint16_t id, uint16_t seq, size_t data_len);

class IpHost {
public:
    // Replies that wait for a transmit slot: at most `max_waiting`, like the output queue of an
    // interface; a reply beyond them is dropped (and counted), as a host drops what it cannot send.
    static constexpr size_t default_max_waiting = 64;
    IpHost(DriverStation& station, const Ipv4& ip, size_t max_waiting = default_max_waiting);
    // Answers what comes in, from inside the indication (or once a transmit slot is free), until
    // `stop` holds; between waits of `step` of virtual time, `between` runs (the TAP is read there).
    void run(const std::function<bool()>& stop, Nanos step = 1 * ms, const std::function<void()>& between = {});
    // Replies handed to the driver or waiting for it; those dropped from a full queue apart.
    uint64_t arp_replies() const { return arp_; }
    uint64_t echo_replies() const { return echo_; }
    uint64_t replies_dropped() const { return dropped_; }
    // The most replies that waited at once.
    size_t most_waiting() const { return most_waiting_; }

private:
    DriverStation& station_;
    Ipv4 ip_;
    size_t max_waiting_;
    std::deque<std::vector<uint8_t>> queue_;
    uint64_t arp_ = 0, echo_ = 0, dropped_ = 0;
    size_t most_waiting_ = 0;
};

// What a burst of pings got back.
struct PingBurst {
    uint32_t sent = 0;        // echo requests the driver took
    uint32_t replies = 0;     // echo replies to them, each once and with the data sent
    uint32_t other = 0;       // frames received that are not such a reply
    Nanos virtual_ns = 0;     // from the first request to the last reply (or the end of the wait)
    double host_seconds = 0;  // host time of the same span
};

// A protocol on `station` that sends `count` echo requests of `data_len` bytes of data to
// `to_mac`/`to` back to back, each as soon as a transmit slot is free (the way a flood ping
// does), and counts the replies until all have come or none came for `quiet`.
PingBurst ping_burst(DriverStation& station, const MacAddress& to_mac, const Ipv4& to, const Ipv4& from,
                     uint32_t count, uint16_t data_len, Nanos quiet = 50 * ms);

// The TAP bridge's path without the TAP: QIVA.DOS with an IpHost on one PC, a second PC on the
// same wire pinging it in a burst.
struct PingRunSetup {
    std::filesystem::path driver;          // empty: driver_beside_program()
    std::filesystem::path dir;             // the DOS directories go in its "host" and "pinger"
    std::string host_keywords;             // more keywords for the host's driver section ("TXQUEUE = 4\r\n")
    size_t max_waiting = IpHost::default_max_waiting;
    uint32_t count = 1000;                 // echo requests
    uint16_t data_len = 18;                // bytes of data each: 18 make the smallest frame, 60 bytes
};

struct PingRun {
    PingBurst burst;
    uint64_t echo_replies = 0;     // the host's
    uint64_t replies_dropped = 0;
    size_t most_waiting = 0;
    DriverCounters host, pinger;   // after the run
};

PingRun run_ping_burst(const PingRunSetup& setup);

}  // namespace qiv::sim::ndis
