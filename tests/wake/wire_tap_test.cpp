// The wire's door to Linux: `qivsim wire-tap` bridges a wire between processes to a TAP interface
// in a network namespace of this test's own, so that nothing it sends leaves the test. The host
// sees the stations' frames on the interface, its own frames reach the stations, and its
// wake-on-LAN sender wakes a diag PC sleeping in S5 on the wire. Skipped, with the reason, where
// the machine offers no network namespace or no TAP.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "sim/wire/socket_wire.h"
#include "tests/support/spawn.h"
#include "tests/wake/wake_support.h"

namespace qiv::wake::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t test_type = 0x88B5;  // local experimental
const uint8_t sleeper_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct Port : sim::MediumPort {
    std::vector<Bytes> frames;
    void frame_arriving(const sim::WireFrame& f) override { frames.emplace_back(f.data, f.data + f.len); }
    void offer_heard(const sim::LinkOffer&) override {}
    void link_restarted() override {}
};

Bytes test_frame(uint8_t mark) {
    Bytes f(60, mark);
    std::memset(f.data(), 0xFF, 6);
    const uint8_t src[6] = {0x02, 0, 0, 0, 0, mark};
    std::memcpy(f.data() + 6, src, 6);
    f[12] = uint8_t(test_type >> 8);
    f[13] = uint8_t(test_type);
    return f;
}

bool is_test_frame(const Bytes& f, uint8_t mark) {
    return f.size() >= 60 && f[12] == uint8_t(test_type >> 8) && f[13] == uint8_t(test_type) && f[11] == mark;
}

TEST(WireTap, TheLinuxHostTakesPartOnAWireAndItsWakeOnLanSenderWakesASleepingPc) {
    qiv::test::TempDir tmp;
    auto runtime = tmp.path() / "run", a = tmp.path() / "a", door = tmp.path() / "door";
    for (const auto& d : {runtime, a, door}) std::filesystem::create_directories(d);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::string wire = fresh_wire();
    std::ofstream(a / "bench.toml") << station("wol-sleeper", wire, 30);
    const std::string ifname = "qivwire0";

    std::string skip, failure;
    int sleeper_status = -1, door_status = -1;
    std::string sleeper_err;
    std::vector<Bytes> from_wire;  // what the host received on the interface
    std::vector<Bytes> from_host;  // what a station on the wire received
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("no network namespace of our own: ") + std::strerror(errno);
            return;
        }
        pid_t tap = qiv::test::spawn_program(QIV_QIVSIM_BIN, {"wire-tap", wire, ifname, "--seconds", "60"}, door,
                                             {"XDG_RUNTIME_DIR=" + runtime.string()});
        ASSERT_GT(tap, 0);
        struct Stop {
            pid_t pid;
            int& status;
            ~Stop() {
                if (pid <= 0) return;
                ::kill(pid, SIGTERM);
                status = qiv::test::wait_exit(pid);
            }
        } stop_tap{tap, door_status};
        // The door makes the interface; bring it up once it is there.
        unsigned index = 0;
        for (auto until = Clock::now() + std::chrono::seconds(10); !index && Clock::now() < until;) {
            int st = 0;
            if (::waitpid(tap, &st, WNOHANG) == tap) {
                skip = "qivsim wire-tap could not start: " + read_file(door / "err.txt");
                stop_tap.pid = -1;
                return;
            }
            index = ::if_nametoindex(ifname.c_str());
            if (!index) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(index, 0u) << read_file(door / "err.txt");
        int ctl = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        ASSERT_EQ(::ioctl(ctl, SIOCGIFFLAGS, &ifr), 0);
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        ASSERT_EQ(::ioctl(ctl, SIOCSIFFLAGS, &ifr), 0) << std::strerror(errno);
        ::close(ctl);
        int raw = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        ASSERT_GE(raw, 0) << std::strerror(errno);
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = int(index);
        ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&ll), sizeof ll), 0);

        // A station of this test's own on the wire; the door greets it within a fifth of a second.
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Port port;
        sim::SocketWire station_wire(wire);
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(station_wire.error(), "");
        station_wire.attach(port);
        ASSERT_EQ(station_wire.peers(), 1u) << "the door is on the wire";
        // One frame each way: the station's out through the interface, the host's onto the wire.
        // (Until each has come through: the door takes the station in when it next looks.)
        Bytes out = test_frame(1), in = test_frame(2);
        for (auto until = Clock::now() + std::chrono::seconds(10);
             Clock::now() < until && (from_wire.empty() || from_host.empty());) {
            if (from_wire.empty()) station_wire.send(port, sim::WireFrame{out.data(), uint32_t(out.size()), 0, 1000});
            if (from_host.empty()) {
                sockaddr_ll to = ll;
                to.sll_halen = 6;
                std::memset(to.sll_addr, 0xFF, 6);
                ::sendto(raw, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            station_wire.poll(0);
            for (const Bytes& f : port.frames)
                if (is_test_frame(f, 2)) from_host.push_back(f);
            port.frames.clear();
            uint8_t buf[2048];
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            for (ssize_t n; (n = ::recvfrom(raw, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len)) > 0;
                 len = sizeof from)
                if (from.sll_pkttype != PACKET_OUTGOING && is_test_frame(Bytes(buf, buf + n), 1))
                    from_wire.emplace_back(buf, buf + n);
        }
        station_wire.leave();

        // A diag PC armed for a magic packet switches off on the wire; the host wakes it.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t sleeper = qiv::test::spawn_program(QIV_DIAG_BIN, a,
                                                 {"QIV_BENCH=" + (a / "bench.toml").string(),
                                                  "QIV_KEYS=" + keys::events + "Down Enter Space",
                                                  "XDG_RUNTIME_DIR=" + runtime.string()},
                                                 {.err_pipe = fds[1]});
        ::close(fds[1]);
        std::FILE* err = ::fdopen(fds[0], "r");
        for (int c; sleeper_err.find("waits up to") == std::string::npos && (c = std::fgetc(err)) != EOF;)
            sleeper_err.push_back(char(c));
        if (::access("/usr/sbin/etherwake", X_OK) == 0) {
            std::string cmd = "/usr/sbin/etherwake -i " + ifname + " 00:11:22:33:44:55 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        } else {
            // The frame Debian's etherwake sends: to the station, type 0x0842, six 0xff bytes and
            // the address sixteen times.
            Bytes magic(14 + 102, 0xFF);
            std::memcpy(magic.data(), sleeper_mac, 6);
            const uint8_t src[6] = {0x02, 0, 0, 0, 0, 9};
            std::memcpy(magic.data() + 6, src, 6);
            magic[12] = 0x08;
            magic[13] = 0x42;
            for (int i = 0; i < 16; ++i) std::memcpy(magic.data() + 20 + 6 * i, sleeper_mac, 6);
            sockaddr_ll to = ll;
            to.sll_halen = 6;
            std::memcpy(to.sll_addr, sleeper_mac, 6);
            EXPECT_EQ(::sendto(raw, magic.data(), magic.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      ssize_t(magic.size()));
        }
        for (int c; (c = std::fgetc(err)) != EOF;) sleeper_err.push_back(char(c));
        std::fclose(err);
        sleeper_status = qiv::test::wait_exit(sleeper);
        ::close(raw);
    });
    t.join();
    if (!skip.empty()) GTEST_SKIP() << "TAP not available here: " << skip;
    EXPECT_EQ(from_wire.size() >= 1 ? from_wire[0] : Bytes{}, test_frame(1)) << "the host hears the wire";
    EXPECT_EQ(from_host.size() >= 1 ? from_host[0] : Bytes{}, test_frame(2)) << "the wire hears the host";
    EXPECT_EQ(sleeper_status, front::exit_woken) << sleeper_err;
    EXPECT_NE(sleeper_err.find("by a magic packet at adapter 00:04.0: frame of 116 bytes from "), std::string::npos)
        << sleeper_err;
    EXPECT_NE(sleeper_err.find("to 00:11:22:33:44:55, type 0x0842"), std::string::npos) << sleeper_err;
    EXPECT_EQ(door_status, 0) << read_file(door / "out.txt") << read_file(door / "err.txt");
    EXPECT_NE(read_file(door / "out.txt").find(" from the wire to " + ifname), std::string::npos);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "qiv-wires" / wire, ec)) << "every station removed its socket";
}

}  // namespace
}  // namespace qiv::wake::test
