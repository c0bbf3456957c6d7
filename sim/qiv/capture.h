// A packet capture file of the frames a PC's adapters send and receive: the pcap format, Ethernet
// link type, each frame stamped with the calendar time the PC's virtual clock stands for (the
// bench's power-on time plus the virtual time of its last bit). Wireshark and tcpdump read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/qiv/port.h"

struct pcap;
struct pcap_dumper;

namespace qiv::sim {

class Pc;

class PcapCapture final : public FrameCapture {
public:
    // `start_time`: calendar seconds at virtual time 0.
    PcapCapture(int64_t start_time) : start_time_(start_time) {}
    ~PcapCapture() override;
    PcapCapture(const PcapCapture&) = delete;
    PcapCapture& operator=(const PcapCapture&) = delete;

    // Creates (or empties) the file; false with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    void capture(const QivPort& port, Direction direction, Nanos at, const uint8_t* frame, uint32_t len) override;
    // Writes out what is buffered (also done when the capture is destroyed).
    void flush();
    uint64_t frames() const { return frames_; }

private:
    int64_t start_time_;
    pcap* handle_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    uint64_t frames_ = 0;
};

// Shows every frame of every adapter of the PC to the capture (nullptr: none).
void capture_qiv_frames(Pc& pc, FrameCapture* capture);

}  // namespace qiv::sim
