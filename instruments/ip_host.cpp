/*
 * Gives a simulated station a small IPv4 presence. ip_host_reply turns one received Ethernet frame
 * into the ARP reply or ICMP echo reply it calls for. IpHost::run installs that as the protocol's
 * receive-lookahead handler, sending each reply at once or queueing it in order while the driver
 * has no transmit slot. ping_burst is the other end: it builds numbered echo requests with
 * icmp_echo_request and matches replies against regenerated data. run_ping_burst runs both on two
 * lockstepped PCs sharing one wire, and every checksum check relies on internet_checksum returning
 * 0 over data that already holds a correct checksum.
 */
#include "instruments/ip_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "sim/ndis/protocol_ini.h"
#include "sim/pc.h"
#include "sim/wire/wire.h"

namespace qiv::sim::ndis {

namespace {

// EtherType values, read and written big-endian at frame offset 12.
constexpr uint16_t type_arp = 0x0806;
constexpr uint16_t type_ipv4 = 0x0800;

// Network byte order: the first byte is the high one, so the bytes 0x08, 0x06 read as 0x0806.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// The cast to unsigned char keeps bytes above 0x7F out of toupper's undefined negative range.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<Ipv4> parse_ipv4(const std::string& text) {
    Ipv4 ip{};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        size_t start = at;
        unsigned v = 0;
        // The three-digit cap ends a long run of digits early: in "1234.0.0.1" the first group
        // reads 123, and the '4' then fails the dot test.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 3)
            v = v * 10 + unsigned(text[at++] - '0');
        // An empty group, as in "1..2.3", or a value such as 300 fails here.
        if (at == start || v > 255) return std::nullopt;
        ip[i] = uint8_t(v);
    }
    if (at != text.size()) return std::nullopt;
    return ip;
}

std::string format_ipv4(const Ipv4& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

// Takes the first module whose BINDINGS lists mac_section, compared case-insensitively; a later
// module binding to the same section is never looked at, even when the first one's IPADDRESS is
// unusable.
std::optional<Ipv4> ip_address_from_protocol_ini(const std::string& text, const std::string& mac_section,
                                                 std::string& error) {
    IniFile file = parse_protocol_ini(text);
    const std::string want = upper(mac_section);
    for (const IniModule& m : file.modules) {
        const IniKeyword* bindings = nullptr;
        const IniKeyword* address = nullptr;
        // With a keyword repeated in one module, its last occurrence wins because the pointer is
        // overwritten.
        for (const IniKeyword& k : m.keywords) {
            if (k.name == "BINDINGS") bindings = &k;
            if (k.name == "IPADDRESS") address = &k;
        }
        // Only string parameters are compared as bound section names; a module without BINDINGS is
        // skipped.
        if (!bindings || !std::any_of(bindings->params.begin(), bindings->params.end(), [&](const IniParam& p) {
                return p.type == IniParam::Type::string && upper(p.text) == want;
            }))
            continue;
        // IPADDRESS must be exactly one string parameter, not a list or another parameter type.
        if (!address || address->params.size() != 1 || address->params[0].type != IniParam::Type::string) {
            error = "section [" + m.name + "] has no IPADDRESS = \"a.b.c.d\"";
            return std::nullopt;
        }
        auto ip = parse_ipv4(address->params[0].text);
        if (!ip) error = "section [" + m.name + "]: IPADDRESS \"" + address->params[0].text + "\" is not an IPv4 address";
        return ip;
    }
    error = "no section of PROTOCOL.INI binds to " + want;
    return std::nullopt;
}

// Sums big-endian 16-bit words, with an odd last byte taken as the high half of a word whose low
// byte is zero. Carries are folded back in, then the sum is complemented. For example, the bytes
// 0x45, 0x00 sum to 0x4500 and yield 0xBAFF. Data that already carries its correct checksum sums
// to 0xFFFF and yields 0, which is how every caller verifies.
uint16_t internet_checksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += uint32_t(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Answers only an Ethernet/IPv4 ARP request for ip, or an unfragmented ICMP echo request to ip
// with valid IP and ICMP checksums; anything else, including a frame shorter than the headers it
// claims, gives nullopt.
std::optional<std::vector<uint8_t>> ip_host_reply(const std::vector<uint8_t>& f, const MacAddress& mac,
                                                  const Ipv4& ip) {
    // 14 bytes is the Ethernet header: destination, source and type.
    if (f.size() < 14) return std::nullopt;
    const uint8_t* in = f.data();
    std::vector<uint8_t> r;
    if (be16(in + 12) == type_arp) {
        // Ethernet and IPv4, a request for our address.
        if (f.size() < 42 || be16(in + 14) != 1 || be16(in + 16) != type_ipv4 || in[18] != 6 || in[19] != 4 ||
            be16(in + 20) != 1 || !std::equal(ip.begin(), ip.end(), in + 38))
            return std::nullopt;
        // The ARP reply is a 14-byte Ethernet header plus a 28-byte ARP body, zero-padded to the
        // 60-byte minimum frame.
        r.assign(60, 0);
        std::copy(in + 22, in + 28, r.begin());  // to the sender's hardware address
        std::copy(mac.begin(), mac.end(), r.begin() + 6);
        put_be16(&r[12], type_arp);
        std::copy(in + 14, in + 20, r.begin() + 14);  // the same hardware and protocol types and lengths
        // Operation 2 is a reply, as 1 in the check above is a request.
        put_be16(&r[20], 2);
        std::copy(mac.begin(), mac.end(), r.begin() + 22);
        std::copy(ip.begin(), ip.end(), r.begin() + 28);
        // The ten bytes at offset 22 are the requester's hardware address then protocol address,
        // which become the reply's target fields.
        std::copy(in + 22, in + 32, r.begin() + 32);  // the requester's addresses
        return r;
    }
    // 34 bytes is 14 for Ethernet plus a 20-byte minimal IPv4 header.
    if (be16(in + 12) != type_ipv4 || f.size() < 34) return std::nullopt;
    const uint8_t* iph = in + 14;
    // IHL counts 32-bit words, so a first byte of 0x45 gives 20 bytes.
    size_t ihl = size_t(iph[0] & 0x0F) * 4;
    size_t total = be16(iph + 2);
    // total must leave room for the 8-byte ICMP header and fit inside the frame; bytes past 14 +
    // total, such as padding, are ignored.
    if ((iph[0] >> 4) != 4 || ihl < 20 || total < ihl + 8 || 14 + total > f.size()) return std::nullopt;
    if (iph[9] != 1 || !std::equal(ip.begin(), ip.end(), iph + 16)) return std::nullopt;
    // Masks the More Fragments flag and the fragment offset, so Don't Fragment alone still passes.
    if ((be16(iph + 6) & 0x3FFF) != 0) return std::nullopt;  // a fragment
    if (internet_checksum(iph, ihl) != 0) return std::nullopt;
    const uint8_t* icmp = iph + ihl;
    size_t icmp_len = total - ihl;
    // Type 8, code 0 is an echo request; its checksum covers the ICMP header and data up to total.
    if (icmp[0] != 8 || icmp[1] != 0 || internet_checksum(icmp, icmp_len) != 0) return std::nullopt;
    // The reply starts as a copy of the frame without padding, so IP options, identifier, sequence
    // and data stay as sent.
    r.assign(in, in + 14 + total);
    std::copy(in + 6, in + 12, r.begin());
    std::copy(mac.begin(), mac.end(), r.begin() + 6);
    uint8_t* rip = &r[14];
    std::copy(iph + 12, iph + 16, rip + 16);  // back to its source
    std::copy(ip.begin(), ip.end(), rip + 12);
    // A fresh TTL of 64 replaces whatever the request arrived with.
    rip[8] = 64;
    // The field is zeroed before summing; otherwise the old checksum would enter the new sum. The
    // same holds for the ICMP checksum below.
    put_be16(rip + 10, 0);
    put_be16(rip + 10, internet_checksum(rip, ihl));
    uint8_t* ricmp = rip + ihl;
    ricmp[0] = 0;  // echo reply, identifier, sequence and data as they came
    put_be16(ricmp + 2, 0);
    put_be16(ricmp + 2, internet_checksum(ricmp, icmp_len));
    // A short reply is zero-padded to the 60-byte minimum frame.
    if (r.size() < 60) r.resize(60, 0);
    return r;
}

// ---------------------------------------------------------------- the host

std::vector<uint8_t> icmp_echo_request(const MacAddress& to_mac, const MacAddress& from_mac, const Ipv4& to,
                                       const Ipv4& from, uint16_t id, uint16_t seq, size_t data_len) {
    // 20 bytes of IP header, 8 of ICMP header, then the data; with data_len 18 the frame is
    // exactly 14 + 46 = 60 bytes, and anything shorter is zero-padded.
    const size_t total = 20 + 8 + data_len;
    std::vector<uint8_t> f(std::max<size_t>(60, 14 + total), 0);
    std::copy(to_mac.begin(), to_mac.end(), f.begin());
    std::copy(from_mac.begin(), from_mac.end(), f.begin() + 6);
    put_be16(&f[12], type_ipv4);
    uint8_t* ip = &f[14];
    // Version 4 with a header length of 5 words; identification, flags and offset stay zero from
    // the vector's initial fill.
    ip[0] = 0x45;
    put_be16(ip + 2, uint16_t(total));
    ip[8] = 64;
    ip[9] = 1;  // ICMP
    std::copy(from.begin(), from.end(), ip + 12);
    std::copy(to.begin(), to.end(), ip + 16);
    // Summed while the checksum field is still zero.
    put_be16(ip + 10, internet_checksum(ip, 20));
    uint8_t* icmp = ip + 20;
    icmp[0] = 8;
    put_be16(icmp + 4, id);
    put_be16(icmp + 6, seq);
    // Data byte i is i*3 + seq truncated to 8 bits, so seq 5 gives 5, 8, 11 and so on; ping_burst
    // rebuilds the request to compare a reply's data with this.
    for (size_t i = 0; i < data_len; ++i) icmp[8 + i] = uint8_t(i * 3 + seq);
    // Covers the ICMP message only, not the Ethernet padding after it.
    put_be16(icmp + 2, internet_checksum(icmp, 8 + data_len));
    return f;
}

IpHost::IpHost(DriverStation& station, const Ipv4& ip, size_t max_waiting)
    : station_(station), ip_(ip), max_waiting_(max_waiting) {}

// The handler captures locals by reference and lives only for this call; Unhook clears it on every
// exit, exceptions included.
void IpHost::run(const std::function<bool()>& stop, Nanos step, const std::function<void()>& between) {
    ProtocolHarness& h = station_.protocol();
    const MacAddress mac = station_.address();
    h.on_receive_lookahead = [&](ProtocolHarness& hh, Upcall& u) {
        std::vector<uint8_t> frame;
        std::string why;
        // A frame that cannot be fetched whole is reported as consumed and left unanswered.
        if (!indicated_frame(station_.pc(), hh, u, {1514}, frame, why)) return status::success;
        auto reply = ip_host_reply(frame, mac, ip_);
        // Tells the driver this protocol does not want the frame.
        if (!reply) return status::frame_not_recognized;
        // While anything waits, a new reply queues behind it rather than overtaking it; a direct
        // send is tried only when the queue is empty.
        if (!queue_.empty() || hh.send(*reply) == status::out_of_resource) {
            // A full queue drops the reply and counts it, and a dropped reply counts toward
            // neither arp_ nor echo_.
            if (queue_.size() == max_waiting_) {
                ++dropped_;
                return status::success;
            }
            queue_.push_back(std::move(*reply));
            most_waiting_ = std::max(most_waiting_, queue_.size());
        }
        (be16(frame.data() + 12) == type_arp ? arp_ : echo_)++;
        return status::success;
    };
    struct Unhook {
        ProtocolHarness& h;
        ~Unhook() { h.on_receive_lookahead = nullptr; }
    } unhook{h};
    while (!stop()) {
        if (between) between();
        while (!queue_.empty() && h.send(queue_.front()) != status::out_of_resource) queue_.pop_front();
        // Clears the upcall record each pass, so unread transmit confirmations do not pile up.
        h.clear_upcalls();
        station_.wait_until([&] { return stop(); }, step);
    }
}

// ---------------------------------------------------------------- a burst of pings

PingBurst ping_burst(DriverStation& station, const MacAddress& to_mac, const Ipv4& to, const Ipv4& from,
                     uint32_t count, uint16_t data_len, Nanos quiet) {
    ProtocolHarness& h = station.protocol();
    Pc& pc = station.pc();
    const MacAddress self = station.address();
    constexpr uint16_t id = 0x5142;
    // Sequences travel as 16 bits, so at most 65536 distinct requests go out; answered is indexed
    // by sequence.
    count = std::min<uint32_t>(count, 0x10000);
    PingBurst out;
    std::vector<bool> answered(count);
    Nanos last_reply = 0;
    auto host_last = std::chrono::steady_clock::now();
    h.on_receive_lookahead = [&](ProtocolHarness& hh, Upcall& u) {
        std::vector<uint8_t> f;
        std::string why;
        // Accepts only a frame that, read as having a 20-byte IP header, is IPv4 carrying ICMP
        // (offset 23), an echo reply of type 0 (offset 34), with our identifier (offset 38), sent
        // from `to` to `from`, long enough for the data and with a valid ICMP checksum.
        bool reply = indicated_frame(pc, hh, u, {1514}, f, why) && f.size() >= 42u + data_len &&
                     be16(&f[12]) == type_ipv4 && f[23] == 1 && f[34] == 0 && be16(&f[38]) == id &&
                     std::equal(to.begin(), to.end(), &f[26]) && std::equal(from.begin(), from.end(), &f[30]) &&
                     internet_checksum(&f[34], 8u + data_len) == 0;
        uint16_t seq = reply ? be16(&f[40]) : 0;
        // A sequence out of range or already answered counts as other, so a duplicate reply is
        // counted once.
        if (reply && seq < count && !answered[seq]) {
            const std::vector<uint8_t> q = icmp_echo_request(to_mac, self, to, from, id, seq, data_len);
            // The data must match, byte for byte from offset 42, what the request with that
            // sequence carried.
            reply = std::equal(q.begin() + 42, q.begin() + 42 + data_len, f.begin() + 42);
        } else {
            reply = false;
        }
        if (reply) {
            answered[seq] = true;
            ++out.replies;
            last_reply = pc.now();
            host_last = std::chrono::steady_clock::now();
        } else {
            ++out.other;
        }
        return status::success;
    };
    struct Unhook {
        ProtocolHarness& h;
        ~Unhook() { h.on_receive_lookahead = nullptr; }
    } unhook{h};

    // True once a TransmitConfirm is in the record, that is, once a transmit slot may have come
    // free.
    auto confirms_waiting = [&] { return !h.upcalls_of(Upcall::Kind::transmit_confirm).empty(); };
    const Nanos t0 = pc.now();
    const auto host0 = std::chrono::steady_clock::now();
    h.clear_upcalls();
    // seq advances only past a send that did not return out_of_resource. After that status the
    // same request is retried once a confirmation arrives, and the burst stops if none comes
    // within quiet.
    for (uint32_t seq = 0; seq < count;) {
        uint16_t st = h.send(icmp_echo_request(to_mac, self, to, from, id, uint16_t(seq), data_len));
        if (st == status::out_of_resource) {
            if (!station.wait_until(confirms_waiting, quiet)) break;
        } else {
            // Only request_queued counts as sent; any other status skips the sequence without
            // counting it.
            if (st == status::request_queued) ++out.sent;
            ++seq;
        }
        // Clearing after each attempt means confirms_waiting sees only confirmations that arrive
        // later.
        h.clear_upcalls();
    }
    // Each wait allows quiet for one more reply. The loop ends when every sent request is answered
    // or a wait runs out.
    for (;;) {
        uint32_t seen = out.replies;
        if (seen == out.sent || !station.wait_until([&] { return out.replies > seen; }, quiet)) break;
        h.clear_upcalls();
    }
    h.clear_upcalls();
    // With no reply at all, the measured span ends where the wait ended.
    if (out.replies == 0) {
        last_reply = pc.now();
        host_last = std::chrono::steady_clock::now();
    }
    out.virtual_ns = last_reply - t0;
    out.host_seconds = std::chrono::duration<double>(host_last - host0).count();
    return out;
}

// Builds the host's PROTOCOL.INI so that IPHOST binds to QIVA_NIF with the same address that
// IpHost is handed directly.
PingRun run_ping_burst(const PingRunSetup& setup) {
    const MacAddress host_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, pinger_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    const Ipv4 host_ip{192, 0, 2, 2}, pinger_ip{192, 0, 2, 1};
    const std::string wire = fresh_wire_name();
    auto wires = std::make_shared<InProcessWires>();
    StationSetup host_station, pinger_station;
    host_station.driver = pinger_station.driver = setup.driver.empty() ? driver_beside_program() : setup.driver;
    // host_keywords land inside the driver section, before the IPHOST section header.
    host_station.protocol_ini = "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n" + setup.host_keywords +
                                "[IPHOST]\r\nBINDINGS = QIVA_NIF\r\nIPADDRESS = \"" + format_ipv4(host_ip) + "\"\r\n";
    PingRun out;
    // up lets the pinger start once the host station is bound; done ends the host loop once the
    // pinger finishes.
    std::atomic<bool> up{false}, done{false};
    run_lockstepped({
        [&](const Clock::Gate& gate) {
            struct Up {
                std::atomic<bool>& u;
                ~Up() { u = true; }  // also when the host could not come up
            } up_when_gone{up};
            auto pc = wire_station_pc(setup.dir, "host", wire, host_mac, gate, wires);
            DriverStation st(*pc, host_station);
            IpHost host(st, host_ip, setup.max_waiting);
            up = true;
            // The host keeps answering until the pinger's Done destructor sets done.
            host.run([&] { return done.load(); });
            out.echo_replies = host.echo_replies();
            out.replies_dropped = host.replies_dropped();
            out.most_waiting = host.most_waiting();
            out.host = st.counters();
        },
        [&](const Clock::Gate& gate) {
            // Set on any exit from the pinger, so the host loop ends even if the pinger throws.
            struct Done {
                std::atomic<bool>& d;
                ~Done() { d = true; }
            } finish{done};
            auto pc = wire_station_pc(setup.dir, "pinger", wire, pinger_mac, gate, wires);
            DriverStation st(*pc, pinger_station);
            // Waits for the host for at most 60 s, then idles 10 ms more before the first request.
            if (!st.protocol().idle_until([&] { return up.load(); }, 60 * sec))
                throw std::runtime_error("the pinged station did not come up");
            st.protocol().idle(10 * ms);
            out.burst = ping_burst(st, host_mac, host_ip, pinger_ip, setup.count, setup.data_len);
            out.pinger = st.counters();
        },
    });
    return out;
}

}  // namespace qiv::sim::ndis
