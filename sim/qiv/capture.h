// A packet capture file of the frames a PC's adapters send and receive: the pcap format
// (microsecond stamps, Ethernet link type), each frame stamped with the calendar time of the
// virtual time of its last bit, leaving or arriving. Wireshark, tcpdump, tshark, capinfos and
// mergecap read it.
//
// Each record goes to the file with one write as the frame passes, so the file is always whole up
// to its last frame: a run that is killed loses at most the frame of that moment, and a reader
// never finds a cut record. A record that cannot be written whole (a full disk) is taken back
// out, the capture stops there, and `error()` says what was lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/clock.h"
#include "sim/qiv/port.h"

namespace qiv::sim {

class Pc;

class PcapCapture final : public FrameCapture {
public:
    // `start_time`: calendar seconds at virtual time 0.
    explicit PcapCapture(int64_t start_time) : own_base_(TimeBase::from_seconds(start_time)) {}
    ~PcapCapture() override;
    PcapCapture(const PcapCapture&) = delete;
    PcapCapture& operator=(const PcapCapture&) = delete;

    // Creates (or empties) the file and writes its header; false with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Stamps from now on follow `base` (which must outlive the capture) instead of the start time.
    void set_time_base(const TimeBase* base) { base_ = base ? base : &own_base_; }
    void capture(const QivPort& port, Direction direction, Nanos at, const uint8_t* frame, uint32_t len) override;
    // Nothing is held back (each record is written as it comes); kept for callers that say when
    // they want the file complete.
    void flush() {}
    // Closes the file; false when a frame could not be written, with `error()` saying so.
    bool close();

    uint64_t frames() const { return frames_; }
    // Empty while every frame was written.
    const std::string& error() const { return error_; }

private:
    TimeBase own_base_;
    const TimeBase* base_ = &own_base_;
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;  // bytes written whole
    uint64_t frames_ = 0;
    uint64_t lost_ = 0;
    std::string failure_;  // what the write that failed said
    std::string error_;
};

// Shows every frame of every adapter of the PC to the capture (nullptr: none).
void capture_qiv_frames(Pc& pc, FrameCapture* capture);

}  // namespace qiv::sim
