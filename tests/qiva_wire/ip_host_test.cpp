// The IPv4 host on QIVA.DOS: ARP and ICMP echo answered for the address PROTOCOL.INI gives, first
// to another simulated station on a wire, then to the Linux host's own stack through a TAP
// interface (skipped where the machine gives no TAP or no network namespace of our own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "instruments/ip_host.h"
#include "sim/wire/tap_wire.h"
#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "tests/support/bench_fixture.h"

namespace qiv::test {
namespace {

using namespace sim::ndis;
using Bytes = std::vector<uint8_t>;

// The DOS station's addresses and those of the station asking it; dos_ip matches the default
// IPADDRESS of protocol_ini(), and peer_ip is also the address the TAP test gives the Linux
// interface.
const MacAddress dos_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress peer_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const Ipv4 dos_ip{192, 0, 2, 2};
const Ipv4 peer_ip{192, 0, 2, 1};

// The address is inserted exactly as written, quotes included, so cases can pass unquoted or
// malformed values.
std::string protocol_ini(const std::string& address = "\"192.0.2.2\"") {
    return "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n[IPHOST]\r\nBINDINGS = QIVA_NIF\r\nIPADDRESS = " + address + "\r\n";
}

TEST(IpHost, TheAddressComesFromTheSectionThatBindsToTheDriver) {
    struct Case {
        std::string ini;
        std::optional<Ipv4> ip;
        const char* error;
    } cases[] = {
        {protocol_ini(), dos_ip, ""},
        {protocol_ini("\"10.1.2.3\""), Ipv4{10, 1, 2, 3}, ""},
        {protocol_ini("\"192.0.2\""), std::nullopt, "is not an IPv4 address"},
        {protocol_ini("\"192.0.2.256\""), std::nullopt, "is not an IPv4 address"},
        {protocol_ini("\"192.0.2.1 \""), std::nullopt, "is not an IPv4 address"},
        {protocol_ini("5"), std::nullopt, "has no IPADDRESS"},
        {"[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n[IPHOST]\r\nBINDINGS = OTHER\r\nIPADDRESS = \"1.2.3.4\"\r\n",
         std::nullopt, "no section of PROTOCOL.INI binds to QIVA_NIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        std::string error;
        // The section is asked for in lower case while PROTOCOL.INI names QIVA_NIF, so the first
        // two cases pass only if the lookup ignores case.
        EXPECT_EQ(ip_address_from_protocol_ini(c.ini, "qiva_nif", error), c.ip);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Builds a 60-byte broadcast ARP request from the peer: EtherType 0x0806, Ethernet and IPv4 types,
// address lengths 6 and 4, and opcode 1. Sender addresses sit at 22 and 28, the target hardware
// address is left zero at 32, the target IP is at 38, and zero padding fills out the minimum
// frame.
Bytes arp_request(const Ipv4& target) {
    Bytes f(60, 0);
    std::memset(f.data(), 0xFF, 6);
    std::copy(peer_mac.begin(), peer_mac.end(), f.begin() + 6);
    const uint8_t head[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    std::copy(std::begin(head), std::end(head), f.begin() + 12);
    std::copy(peer_mac.begin(), peer_mac.end(), f.begin() + 22);
    std::copy(peer_ip.begin(), peer_ip.end(), f.begin() + 28);
    std::copy(target.begin(), target.end(), f.begin() + 38);
    return f;
}

Bytes echo_request(uint16_t seq, size_t data_len, bool good_checksum = true) {
    Bytes f = icmp_echo_request(dos_mac, peer_mac, dos_ip, peer_ip, 0x1234, seq, data_len);
    // Byte 37 is 14 Ethernet bytes plus a 20-byte IPv4 header plus 3, which is the low byte of the
    // ICMP checksum, so only that checksum goes bad.
    if (!good_checksum) f[14 + 20 + 3] ^= 1;
    return f;
}

TEST(IpHost, AnotherStationOnTheWireGetsArpAndEchoRepliesAndNothingForWhatIsNotOurs) {
    TempDir dir;
    std::string wire = fresh_wire_name();
    auto wires = std::make_shared<sim::InProcessWires>();
    // up tells the peer that the DOS host is listening; done ends the host's run loop once the
    // peer has finished.
    std::atomic<bool> up{false}, done{false};
    std::vector<Bytes> replies;
    uint64_t arp = 0, echo = 0;
    StationSetup dos;
    dos.driver = QIV_QIVA_DOS;
    dos.protocol_ini = protocol_ini();
    StationSetup peer;
    peer.driver = QIV_QIVA_DOS;
    std::string error;
    auto ip = ip_address_from_protocol_ini(dos.protocol_ini, dos.section, error);
    ASSERT_TRUE(ip) << error;
    run_lockstepped({
        [&](const sim::Clock::Gate& gate) {
            auto pc = wire_station_pc(dir.path(), "dos", wire, dos_mac, gate, wires);
            DriverStation st(*pc, dos);
            IpHost host(st, *ip);
            up = true;
            host.run([&] { return done.load(); });
            arp = host.arp_replies();
            echo = host.echo_replies();
        },
        [&](const sim::Clock::Gate& gate) {
            // done is set from a destructor so the host loop stops even when an ASSERT returns
            // early from this body.
            struct Done {
                std::atomic<bool>& d;
                ~Done() { d = true; }
            } finish{done};
            auto pc = wire_station_pc(dir.path(), "peer", wire, peer_mac, gate, wires);
            DriverStation st(*pc, peer);
            ProtocolHarness& h = st.protocol();
            ASSERT_TRUE(h.idle_until([&] { return up.load(); }, 30 * sim::sec));
            h.policy.transfer_offset = 0;
            const Bytes sent[] = {arp_request(dos_ip), arp_request(Ipv4{192, 0, 2, 9}), echo_request(1, 56),
                                  echo_request(2, 1400), echo_request(3, 56, false)};
            for (const Bytes& f : sent) {
                // Clearing before each send and idling 2 ms after it keeps each reply with the
                // frame that caused it.
                h.clear_upcalls();
                ASSERT_EQ(h.send(f), status::request_queued);
                h.idle(2 * sim::ms);
                for (const Upcall* u : h.upcalls_of(Upcall::Kind::receive_lookahead)) replies.push_back(u->transferred);
            }
        },
    });
    EXPECT_EQ(arp, 1u);
    EXPECT_EQ(echo, 2u);
    // Fatal because the checks below index replies[0] to replies[2].
    ASSERT_EQ(replies.size(), 3u);

    // The ARP reply: to the asker, our hardware and protocol address, the asker's back.
    const Bytes& a = replies[0];
    // The ARP reply is 60 bytes, padded to the minimum frame like the request.
    ASSERT_EQ(a.size(), 60u);
    EXPECT_TRUE(std::equal(peer_mac.begin(), peer_mac.end(), a.begin()));
    EXPECT_TRUE(std::equal(dos_mac.begin(), dos_mac.end(), a.begin() + 6));
    const uint8_t arp_head[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
    EXPECT_TRUE(std::equal(std::begin(arp_head), std::end(arp_head), a.begin() + 12));
    EXPECT_TRUE(std::equal(dos_mac.begin(), dos_mac.end(), a.begin() + 22));
    EXPECT_TRUE(std::equal(dos_ip.begin(), dos_ip.end(), a.begin() + 28));
    // The target fields at 32 and 38 carry the asker's hardware and protocol addresses.
    EXPECT_TRUE(std::equal(peer_mac.begin(), peer_mac.end(), a.begin() + 32));
    EXPECT_TRUE(std::equal(peer_ip.begin(), peer_ip.end(), a.begin() + 38));

    // The echo replies: addresses swapped, type 0, identifier, sequence and data unchanged, both
    // checksums right.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Bytes& r = replies[1 + i];
        // The request as it was sent is rebuilt from the same sequence and length so the reply can
        // be compared with it.
        Bytes q = echo_request(uint16_t(1 + i), i == 0 ? 56 : 1400);
        ASSERT_EQ(r.size(), q.size());
        EXPECT_TRUE(std::equal(peer_mac.begin(), peer_mac.end(), r.begin()));
        EXPECT_TRUE(std::equal(dos_mac.begin(), dos_mac.end(), r.begin() + 6));
        const uint8_t* ip_r = &r[14];
        // A header summed together with its own correct checksum gives 0.
        EXPECT_EQ(internet_checksum(ip_r, 20), 0);
        EXPECT_TRUE(std::equal(dos_ip.begin(), dos_ip.end(), ip_r + 12));
        EXPECT_TRUE(std::equal(peer_ip.begin(), peer_ip.end(), ip_r + 16));
        // The IPv4 total length, in bytes 2 and 3, less the 20-byte header is the length of the
        // ICMP message.
        size_t icmp_len = size_t(ip_r[2] << 8 | ip_r[3]) - 20;
        EXPECT_EQ(internet_checksum(ip_r + 20, icmp_len), 0);
        EXPECT_EQ(ip_r[20], 0);
        // Byte 38 is the ICMP identifier (14 + 20 + 4), so type, code and checksum, which change
        // in a reply, are left out of the comparison.
        EXPECT_TRUE(std::equal(q.begin() + 38, q.end(), r.begin() + 38)) << "identifier, sequence and data";
    }
}

// A wire whose other station is the test: it floods the port with frames and keeps what comes back.
class FloodWire final : public sim::Wire {
public:
    FloodWire() : Wire("flood") {}
    // Each frame's time is the previous one plus its own wire time at 1000 Mb/s, so the frames
    // arrive back to back with no gap.
    void flood(const std::vector<Bytes>& frames, sim::Nanos from) {
        for (const Bytes& f : frames) {
            from += sim::wire_time(uint32_t(f.size()), 1000);
            deliver_from_remote(sim::WireFrame{f.data(), uint32_t(f.size()), from, 1000});
        }
    }
    std::vector<Bytes> sent;

protected:
    // The port sees one other station, and whatever the DOS station sends is kept in sent.
    size_t remote_stations() const override { return 1; }
    void send_remote(const sim::WireFrame& f) override { sent.emplace_back(f.data, f.data + f.len); }
};

TEST(IpHost, RepliesWaitingForATransmitSlotAreBoundedAndTheRestDropped) {
    // 64 echo requests back to back at 1000 Mb/s: the driver takes what its 16 receive slots hold,
    // the host sends a reply for each from inside the indication, its 4 transmit slots fill, at
    // most 4 more wait, the rest are dropped.
    TempDir dir;
    auto pc = wire_station_pc(dir.path(), "dos", fresh_wire_name(), dos_mac, {});
    auto wire = std::make_shared<FloodWire>();
    // The flood wire goes on controller 0's port, so both the injected frames and the replies pass
    // through it.
    sim::qiv_controller(*pc, 0)->port().attach(wire);
    StationSetup setup;
    setup.driver = QIV_QIVA_DOS;
    setup.protocol_ini = "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\nTXQUEUE = 4\r\nRXQUEUE = 16\r\n[IPHOST]\r\n"
                         "BINDINGS = QIVA_NIF\r\nIPADDRESS = \"192.0.2.2\"\r\n";
    DriverStation st(*pc, setup);
    const DriverCounters before = st.counters();
    // The 4 bounds the replies waiting for a transmit slot; most_waiting() is expected to reach
    // exactly that number.
    IpHost host(st, dos_ip, 4);
    std::vector<Bytes> requests;
    for (uint16_t seq = 0; seq < 64; ++seq) requests.push_back(echo_request(seq, 18));
    const sim::Nanos end = pc->now() + 20 * sim::ms;
    bool flooded = false;
    // Runs 20 ms of simulated time with a hook every 1 ms; std::exchange makes the flood happen on
    // the first hook call only.
    host.run([&] { return pc->now() >= end; }, 1 * sim::ms, [&] {
        if (!std::exchange(flooded, true)) wire->flood(requests, pc->now());
    });
    const DriverCounters after = st.counters();
    // Deltas from counters taken before the host was created, so traffic from before the run is
    // not counted.
    const uint32_t received = after.status_received - before.status_received;
    const uint32_t missed = after.status_no_buffer - before.status_no_buffer;
    // The frames that found no receive slot are not all counted (the controller signals a full
    // ring, not each frame), but the driver saw it happen.
    EXPECT_LT(received, 64u);
    EXPECT_GT(missed, 0u);
    EXPECT_EQ(host.most_waiting(), 4u);
    EXPECT_GT(host.replies_dropped(), 0u);
    // Every request the driver received is either answered or dropped; none is lost in between.
    EXPECT_EQ(host.echo_replies() + host.replies_dropped(), received);
    EXPECT_EQ(wire->sent.size(), host.echo_replies()) << "every reply kept went out";
}

// ---------------------------------------------------------------- the Linux host through a TAP

// In a network namespace of this thread's own, so that nothing leaves it: the TAP interface with
// 192.0.2.1/24, the DOS PC at 192.0.2.2 behind it.
struct Netns {
    std::string skip;
    int sock = -1;
    bool set_up() {
        // unshare applies to the calling thread only, which is why the TAP test runs this on a
        // thread of its own; it fails where the process lacks the rights.
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("no network namespace of our own: ") + std::strerror(errno);
            return false;
        }
        // A datagram socket that only carries the interface ioctls.
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            skip = std::string("no socket: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    bool address(const std::string& ifname) {
        ifreq ifr{};
        // ifr is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated.
        std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
        auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, "192.0.2.1", &sin->sin_addr);
        if (::ioctl(sock, SIOCSIFADDR, &ifr) != 0) return fail("SIOCSIFADDR");
        inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
        if (::ioctl(sock, SIOCSIFNETMASK, &ifr) != 0) return fail("SIOCSIFNETMASK");
        // Reads the current flags first so that setting IFF_UP keeps the others.
        if (::ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) return fail("SIOCGIFFLAGS");
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        if (::ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) return fail("SIOCSIFFLAGS");
        return true;
    }
    // Returns false so callers can return its result directly.
    bool fail(const char* what) {
        skip = std::string("cannot set up the interface (") + what + "): " + std::strerror(errno);
        return false;
    }
    ~Netns() {
        if (sock >= 0) ::close(sock);
    }
};

TEST(IpHostTap, APingFromTheLinuxHostReachesTheDosDriverAndIsAnswered) {
    TempDir dir;
    std::string skip;
    int replies = 0;
    uint64_t tap_in = 0, tap_out = 0;
    std::string failure;
    // All namespace work happens on this thread; the skip and the assertions are decided on the
    // test thread after join.
    std::thread t([&] {
        Netns ns;
        const std::string ifname = "qivtap0";
        if (!ns.set_up()) {
            skip = ns.skip;
            return;
        }
        std::string error;
        std::string wire = fresh_wire_name();
        // The TAP interface is created before it is addressed, because ns.address needs the
        // interface to exist.
        auto tap = sim::TapWire::open(wire, ifname, error);
        if (!tap) {
            skip = error;
            return;
        }
        if (!ns.address(ifname)) {
            skip = ns.skip;
            return;
        }
        // A non-blocking raw ICMP socket, drained from the host's hook without stalling the
        // simulation.
        int icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
        if (icmp < 0) {
            skip = std::string("no ICMP socket: ") + std::strerror(errno);
            return;
        }
        // Closes the ICMP socket on every exit from the thread body, whether by return or by
        // exception.
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close_icmp{icmp};

        try {
            auto pc = wire_station_pc(dir.path(), "dos", wire, dos_mac, {});
            sim::qiv_controller(*pc, 0)->port().attach(tap);
            StationSetup setup;
            setup.driver = QIV_QIVA_DOS;
            setup.protocol_ini = protocol_ini();
            DriverStation st(*pc, setup);
            IpHost host(st, dos_ip);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
            uint16_t seq = 0;
            auto ping = [&] {
                // Type 8, code 0, checksum zero until it is computed, identifier bytes 0x51 0x56
                // and the low byte of the incremented sequence; payload byte i holds i.
                uint8_t m[64] = {8, 0, 0, 0, 0x51, 0x56, 0, uint8_t(++seq)};
                for (int i = 8; i < 64; ++i) m[i] = uint8_t(i);
                // Computed over the whole message with the checksum field zero, then stored high
                // byte first.
                uint16_t c = internet_checksum(m, sizeof m);
                m[2] = uint8_t(c >> 8);
                m[3] = uint8_t(c);
                ::sendto(icmp, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            };
            ping();
            // The kernel answers in host time: give up only when both clocks have run 10 s, so
            // that a busy host slowing the kernel's side down cannot fail the test.
            const sim::Nanos limit = pc->now() + 10 * sim::sec;
            const auto host_limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            auto given_up = [&] { return pc->now() > limit && std::chrono::steady_clock::now() > host_limit; };
            // Each 1 ms hook moves frames between the TAP and the simulated port, then drains any
            // replies the kernel has delivered.
            host.run([&] { return replies == 3 || given_up(); }, 1 * sim::ms, [&] {
                tap->pump(pc->now());
                uint8_t buf[256];
                ssize_t n;
                while ((n = ::recv(icmp, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    // A raw socket hands over the IP header too; its length is the low nibble
                    // counted in 32-bit words, so 5 gives 20.
                    size_t ihl = size_t(buf[0] & 0x0F) * 4;
                    // Only an echo reply with this identifier and the latest sequence counts. The
                    // next ping goes out only after that reply, so the three replies arrive one at
                    // a time.
                    if (size_t(n) >= ihl + 8 && buf[ihl] == 0 && buf[ihl + 4] == 0x51 && buf[ihl + 5] == 0x56 &&
                        buf[ihl + 7] == seq) {
                        if (++replies < 3) ping();
                    }
                }
            });
            // Read inside the thread, while the tap still exists.
            tap_in = tap->frames_in();
            tap_out = tap->frames_out();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    t.join();
    // skip stays empty unless setup failed, so an unusable TAP skips the test rather than failing
    // it.
    if (!skip.empty()) GTEST_SKIP() << "TAP not available here: " << skip;
    ASSERT_EQ(failure, "");
    EXPECT_EQ(replies, 3);
    EXPECT_GE(tap_in, 4u) << "an ARP request and three echo requests at least";
    EXPECT_GE(tap_out, 4u);
}

}  // namespace
}  // namespace qiv::test
