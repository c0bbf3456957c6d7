// The IPv4 host behind the TAP bridge: any bytes as a frame from the Linux side. A reply goes only
// to an ARP request for the host's address or a well-formed ICMP echo request to it, and is then
// whole: at least 60 bytes, addressed back to the sender, with both checksums right.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "instruments/ip_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv::sim::ndis;
    const MacAddress mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Ipv4 ip{192, 0, 2, 2};
    // The text side: an address that reads formats back to itself.
    std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 20));
    if (auto p = parse_ipv4(text); p && parse_ipv4(format_ipv4(*p)) != p) std::abort();
    std::vector<uint8_t> frame(data, data + size);
    auto reply = ip_host_reply(frame, mac, ip);
    if (!reply) return 0;
    const std::vector<uint8_t>& r = *reply;
    if (r.size() < 60 || size < 42) std::abort();
    for (int i = 0; i < 6; ++i)
        if (r[6 + i] != mac[i]) std::abort();
    if (r[12] == 0x08 && r[13] == 0x06) {
        // To the hardware address the request gives for its sender.
        if (r.size() != 60 || r[21] != 2 || !std::equal(r.begin(), r.begin() + 6, frame.begin() + 22)) std::abort();
        return 0;
    }
    if (!std::equal(r.begin(), r.begin() + 6, frame.begin() + 6)) std::abort();
    if (r[12] != 0x08 || r[13] != 0x00) std::abort();
    size_t ihl = size_t(r[14] & 0x0F) * 4;
    size_t total = size_t(r[16] << 8 | r[17]);
    if (14 + total > r.size() || total < ihl + 8 || r.size() != std::max<size_t>(60, 14 + total)) std::abort();
    if (internet_checksum(&r[14], ihl) != 0 || internet_checksum(&r[14 + ihl], total - ihl) != 0) std::abort();
    if (r[14 + ihl] != 0) std::abort();
    return 0;
}
