#include "sim/wire/tap_wire.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qiv::sim {

std::shared_ptr<TapWire> TapWire::open(const std::string& wire, const std::string& ifname, std::string& error) {
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        error = "an interface name of 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return nullptr;
    }
    int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
        return nullptr;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
        error = "cannot make the TAP interface " + ifname + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<TapWire>(new TapWire(wire, fd, ifr.ifr_name));
}

TapWire::~TapWire() { ::close(fd_); }

void TapWire::send_remote(const WireFrame& frame) {
    // The interface takes whole frames; one it cannot take now is lost, as on a busy segment.
    if (::write(fd_, frame.data, frame.len) == ssize_t(frame.len)) ++out_;
}

size_t TapWire::pump(Nanos now) {
    size_t n = 0;
    uint8_t buf[2048];
    for (;;) {
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got <= 0) break;
        // The PCs take frames of 60 to 1514 bytes: a short one is padded as an adapter would.
        uint32_t len = uint32_t(got);
        if (len > 1514) continue;
        if (len < 60) {
            std::fill(buf + len, buf + 60, uint8_t(0));
            len = 60;
        }
        deliver_from_remote(WireFrame{buf, len, now + wire_time(len, 1000), 1000});
        ++in_;
        ++n;
    }
    return n;
}

}  // namespace qiv::sim
