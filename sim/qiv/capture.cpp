#include "sim/qiv/capture.h"

#include <pcap/pcap.h>

#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"

namespace qiv::sim {

namespace {
// Longer than any frame an adapter sends or takes.
constexpr int snap_length = 65535;
}  // namespace

PcapCapture::~PcapCapture() {
    if (dumper_) pcap_dump_close(dumper_);
    if (handle_) pcap_close(handle_);
}

bool PcapCapture::open(const std::string& path, std::string& error) {
    handle_ = pcap_open_dead(DLT_EN10MB, snap_length);
    if (!handle_) {
        error = "cannot make a capture";
        return false;
    }
    dumper_ = pcap_dump_open(handle_, path.c_str());
    if (!dumper_) {
        error = pcap_geterr(handle_);
        pcap_close(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

void PcapCapture::capture(const QivPort&, Direction, Nanos at, const uint8_t* frame, uint32_t len) {
    if (!dumper_) return;
    pcap_pkthdr h{};
    h.ts.tv_sec = time_t(start_time_ + int64_t(at / sec));
    h.ts.tv_usec = suseconds_t((at % sec) / us);
    h.caplen = len;
    h.len = len;
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &h, frame);
    ++frames_;
}

void PcapCapture::flush() {
    if (dumper_) pcap_dump_flush(dumper_);
}

void capture_qiv_frames(Pc& pc, FrameCapture* capture) {
    for (size_t i = 0;; ++i) {
        QivController* c = qiv_controller(pc, i);
        if (!c) break;
        c->port().set_capture(capture);
    }
}

}  // namespace qiv::sim
