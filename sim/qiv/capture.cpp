#include "sim/qiv/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"

namespace qiv::sim {

namespace {

// The classic pcap file: a 24-byte file header, then per frame a 16-byte record header and the
// frame. Fields are in the writer's byte order, which readers tell from the magic number.
constexpr uint32_t pcap_magic_usec = 0xA1B2C3D4;
constexpr uint16_t pcap_version_major = 2, pcap_version_minor = 4;
constexpr uint32_t snap_length = 65535;  // longer than any frame an adapter sends or takes
constexpr uint32_t link_ethernet = 1;

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Writes all of it; false with errno set when the file takes less.
bool write_all(int fd, const uint8_t* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

PcapCapture::~PcapCapture() { close(); }

bool PcapCapture::open(const std::string& path, std::string& error) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t h[24] = {};
    put32(h, pcap_magic_usec);
    put16(h + 4, pcap_version_major);
    put16(h + 6, pcap_version_minor);
    put32(h + 16, snap_length);
    put32(h + 20, link_ethernet);
    if (!write_all(fd_, h, sizeof h)) {
        error = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = path;
    size_ = sizeof h;
    frames_ = lost_ = 0;
    failure_.clear();
    error_.clear();
    return true;
}

void PcapCapture::capture(const QivPort&, Direction, Nanos at, const uint8_t* frame, uint32_t len) {
    if (fd_ < 0) {
        if (!failure_.empty()) ++lost_;
        return;
    }
    int64_t t = base_->calendar(at);
    uint32_t caplen = std::min(len, snap_length);
    std::vector<uint8_t> rec(16 + caplen);
    put32(rec.data(), uint32_t(t / int64_t(sec)));
    put32(rec.data() + 4, uint32_t((t % int64_t(sec)) / int64_t(us)));
    put32(rec.data() + 8, caplen);
    put32(rec.data() + 12, len);
    std::memcpy(rec.data() + 16, frame, caplen);
    if (write_all(fd_, rec.data(), rec.size())) {
        size_ += rec.size();
        ++frames_;
        return;
    }
    // Take the piece that went in back out, so that the file ends with a whole record.
    failure_ = std::strerror(errno);
    if (::ftruncate(fd_, off_t(size_)) != 0) failure_ += std::string(", and the file could not be cut back: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    ++lost_;
}

bool PcapCapture::close() {
    if (fd_ >= 0) {
        if (::close(fd_) != 0 && failure_.empty()) failure_ = std::strerror(errno);
        fd_ = -1;
    }
    if (failure_.empty()) return true;
    error_ = failure_;
    if (lost_ > 0)
        error_ += "; it holds the first " + std::to_string(frames_) + " frames, the last " + std::to_string(lost_) +
                  " are not in it";
    return false;
}

void capture_qiv_frames(Pc& pc, FrameCapture* capture) {
    for (size_t i = 0;; ++i) {
        QivController* c = qiv_controller(pc, i);
        if (!c) break;
        c->port().set_capture(capture);
    }
}

}  // namespace qiv::sim
