// Reading back a packet capture a run wrote (QIV_CAPTURE or a port's capture hook).
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qiv::test {

struct CapturedFrame {
    uint64_t usec = 0;  // time stamp, since the epoch
    std::vector<uint8_t> data;
};

// The frames of an Ethernet capture in order; the test fails when the file cannot be read, is not
// Ethernet, or ends in a cut record.
inline std::vector<CapturedFrame> read_capture(const std::filesystem::path& file) {
    std::vector<CapturedFrame> out;
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(file.c_str(), err);
    EXPECT_NE(p, nullptr) << err;
    if (!p) return out;
    EXPECT_EQ(pcap_datalink(p), DLT_EN10MB);
    pcap_pkthdr* h;
    const u_char* d;
    int rc;
    while ((rc = pcap_next_ex(p, &h, &d)) == 1)
        out.push_back({uint64_t(h->ts.tv_sec) * 1000000 + uint64_t(h->ts.tv_usec),
                       std::vector<uint8_t>(d, d + h->caplen)});
    EXPECT_EQ(rc, PCAP_ERROR_BREAK) << file << " after " << out.size() << " frames: " << pcap_geterr(p);
    pcap_close(p);
    return out;
}

}  // namespace qiv::test
