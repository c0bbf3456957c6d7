#include "instruments/ip_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "sim/ndis/protocol_ini.h"
#include "sim/pc.h"

namespace qiv::sim::ndis {

namespace {

constexpr uint16_t type_arp = 0x0806;
constexpr uint16_t type_ipv4 = 0x0800;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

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
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 3)
            v = v * 10 + unsigned(text[at++] - '0');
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

std::optional<Ipv4> ip_address_from_protocol_ini(const std::string& text, const std::string& mac_section,
                                                 std::string& error) {
    IniFile file = parse_protocol_ini(text);
    const std::string want = upper(mac_section);
    for (const IniModule& m : file.modules) {
        const IniKeyword* bindings = nullptr;
        const IniKeyword* address = nullptr;
        for (const IniKeyword& k : m.keywords) {
            if (k.name == "BINDINGS") bindings = &k;
            if (k.name == "IPADDRESS") address = &k;
        }
        if (!bindings || !std::any_of(bindings->params.begin(), bindings->params.end(), [&](const IniParam& p) {
                return p.type == IniParam::Type::string && upper(p.text) == want;
            }))
            continue;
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

uint16_t internet_checksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (len & 1) sum += uint32_t(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

std::optional<std::vector<uint8_t>> ip_host_reply(const std::vector<uint8_t>& f, const MacAddress& mac,
                                                  const Ipv4& ip) {
    if (f.size() < 14) return std::nullopt;
    const uint8_t* in = f.data();
    std::vector<uint8_t> r;
    if (be16(in + 12) == type_arp) {
        // Ethernet and IPv4, a request for our address.
        if (f.size() < 42 || be16(in + 14) != 1 || be16(in + 16) != type_ipv4 || in[18] != 6 || in[19] != 4 ||
            be16(in + 20) != 1 || !std::equal(ip.begin(), ip.end(), in + 38))
            return std::nullopt;
        r.assign(60, 0);
        std::copy(in + 22, in + 28, r.begin());  // to the sender's hardware address
        std::copy(mac.begin(), mac.end(), r.begin() + 6);
        put_be16(&r[12], type_arp);
        std::copy(in + 14, in + 20, r.begin() + 14);  // the same hardware and protocol types and lengths
        put_be16(&r[20], 2);
        std::copy(mac.begin(), mac.end(), r.begin() + 22);
        std::copy(ip.begin(), ip.end(), r.begin() + 28);
        std::copy(in + 22, in + 32, r.begin() + 32);  // the requester's addresses
        return r;
    }
    if (be16(in + 12) != type_ipv4 || f.size() < 34) return std::nullopt;
    const uint8_t* iph = in + 14;
    size_t ihl = size_t(iph[0] & 0x0F) * 4;
    size_t total = be16(iph + 2);
    if ((iph[0] >> 4) != 4 || ihl < 20 || total < ihl + 8 || 14 + total > f.size()) return std::nullopt;
    if (iph[9] != 1 || !std::equal(ip.begin(), ip.end(), iph + 16)) return std::nullopt;
    if ((be16(iph + 6) & 0x3FFF) != 0) return std::nullopt;  // a fragment
    if (internet_checksum(iph, ihl) != 0) return std::nullopt;
    const uint8_t* icmp = iph + ihl;
    size_t icmp_len = total - ihl;
    if (icmp[0] != 8 || icmp[1] != 0 || internet_checksum(icmp, icmp_len) != 0) return std::nullopt;
    r.assign(in, in + 14 + total);
    std::copy(in + 6, in + 12, r.begin());
    std::copy(mac.begin(), mac.end(), r.begin() + 6);
    uint8_t* rip = &r[14];
    std::copy(iph + 12, iph + 16, rip + 16);  // back to its source
    std::copy(ip.begin(), ip.end(), rip + 12);
    rip[8] = 64;
    put_be16(rip + 10, 0);
    put_be16(rip + 10, internet_checksum(rip, ihl));
    uint8_t* ricmp = rip + ihl;
    ricmp[0] = 0;  // echo reply, identifier, sequence and data as they came
    put_be16(ricmp + 2, 0);
    put_be16(ricmp + 2, internet_checksum(ricmp, icmp_len));
    if (r.size() < 60) r.resize(60, 0);
    return r;
}

// ---------------------------------------------------------------- the host

IpHost::IpHost(DriverStation& station, const Ipv4& ip) : station_(station), ip_(ip) {}

void IpHost::run(const std::function<bool()>& stop, Nanos step, const std::function<void()>& between) {
    ProtocolHarness& h = station_.protocol();
    const MacAddress mac = station_.address();
    h.on_receive_lookahead = [&](ProtocolHarness& hh, Upcall& u) {
        std::vector<uint8_t> frame;
        std::string why;
        if (!indicated_frame(station_.pc(), hh, u, {1514}, frame, why)) return status::success;
        auto reply = ip_host_reply(frame, mac, ip_);
        if (!reply) return status::frame_not_recognized;
        (be16(reply->data() + 12) == type_arp ? arp_ : echo_)++;
        if (queue_.empty() && hh.send(*reply) == status::request_queued) return status::success;
        queue_.push_back(std::move(*reply));
        return status::success;
    };
    struct Unhook {
        ProtocolHarness& h;
        ~Unhook() { h.on_receive_lookahead = nullptr; }
    } unhook{h};
    while (!stop()) {
        if (between) between();
        if (!queue_.empty()) {
            if (h.send(queue_.front()) != status::out_of_resource) queue_.erase(queue_.begin());
        }
        h.clear_upcalls();
        station_.wait_until([&] { return stop(); }, step);
    }
}

}  // namespace qiv::sim::ndis
