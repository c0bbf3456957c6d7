// QIVA.DOS on one simulated PC exchanging frames over a wire with a second station: a protocol
// bound to the real driver sends, the other station answers, and every frame, its capture and the
// driver's counters are checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "chip/qiv.h"
#include "diag/diag.h"
#include "front/stations.h"
#include "instruments/wire_echo.h"
#include "sim/pc.h"
#include "sim/qiv/capture.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/wire/wire.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/capture_reader.h"

namespace qiv::test {
namespace {

using namespace sim::ndis;
using Bytes = std::vector<uint8_t>;

using Captured = qiv::test::CapturedFrame;
using qiv::test::read_capture;

bool from(const Bytes& f, const MacAddress& mac) { return f.size() >= 12 && std::memcmp(f.data() + 6, mac.data(), 6) == 0; }

// One frame at a time, and three in flight (echoes then come back while the next frames go out,
// some before TransmitChain has even returned).
TEST(QivaWire, AThousandFramesOfMixedSizesComeBackIntactAndTheCaptureAndCountersAgree) {
    for (unsigned window : {1u, 3u}) {
        SCOPED_TRACE("window " + std::to_string(window));
        TempDir dir;
        EchoRunSetup setup;
        setup.driver = QIV_QIVA_DOS;
        setup.dir = dir.path();
        setup.options.frames = 1000;
        setup.options.window = window;
        auto capture = std::make_shared<sim::PcapCapture>(1798790400);
        std::string why;
        ASSERT_TRUE(capture->open((dir.path() / "sender.pcap").string(), why)) << why;
        setup.capture = capture.get();
        EchoRun run = run_ndis_echo(setup);
        capture->flush();

        const EchoResult& r = run.result;
        for (const std::string& f : r.faults) ADD_FAILURE() << f;
        EXPECT_EQ(r.sent, 1000u);
        EXPECT_EQ(r.echoed, 1000u);
        EXPECT_EQ(r.confirmed, 1000u);
        EXPECT_EQ(r.corrupt + r.lost + r.refused + r.other, 0u);
        EXPECT_GT(r.immediate_only, 0u);
        EXPECT_EQ(r.max_blocks, 8u);

        // The driver counts what the protocol saw, on both stations.
        EXPECT_EQ(run.sender.status_transmitted, 1000u);
        EXPECT_EQ(run.sender.status_received, 1000u);
        EXPECT_EQ(run.sender.info_transmitted, 1000u);
        EXPECT_EQ(run.sender.info_received, 1000u);
        EXPECT_EQ(run.sender.info_refused, r.retries);
        EXPECT_EQ(run.responder.status_received, 1000u);
        EXPECT_EQ(run.responder.status_transmitted, 1000u);
        EXPECT_EQ(run.responder_received, 1000u);

        // The capture: every frame out and its echo back, in the order they were sent.
        auto frames = read_capture(dir.path() / "sender.pcap");
        ASSERT_EQ(frames.size(), 2000u);
        std::vector<const Captured*> out, back;
        for (const Captured& f : frames) (from(f.data, setup.sender_mac) ? out : back).push_back(&f);
        ASSERT_EQ(out.size(), 1000u);
        ASSERT_EQ(back.size(), 1000u);
        for (size_t i = 0; i < 1000; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(from(back[i]->data, setup.responder_mac));
            EXPECT_EQ(echo_sequence(out[i]->data), uint32_t(i));
            EXPECT_EQ(out[i]->data.size(), back[i]->data.size());
            EXPECT_TRUE(std::equal(out[i]->data.begin() + 12, out[i]->data.end(), back[i]->data.begin() + 12));
            EXPECT_GE(back[i]->usec, out[i]->usec);
        }
        EXPECT_EQ(out[0]->data.size(), 60u);
        EXPECT_EQ(out[1]->data.size(), 1514u);
    }
}

const MacAddress station_a{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress station_b{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// Two stations with QIVA.DOS on a fresh wire, each body on its own PC; `phase` lets them take steps
// in order (a body waits for a phase by letting its PC idle, so the other one runs meanwhile).
struct Pair {
    TempDir dir;
    std::string wire = fresh_wire_name();
    std::shared_ptr<sim::WireSpace> wires = std::make_shared<sim::InProcessWires>();
    std::atomic<int> phase{0};
    bool wait_for(DriverStation& s, int p, sim::Nanos limit = 30 * sim::sec) {
        return s.protocol().idle_until([&] { return phase.load() >= p; }, limit);
    }
    void run(const StationSetup& a_setup, const std::function<void(DriverStation&)>& a,
             const StationSetup& b_setup, const std::function<void(DriverStation&)>& b) {
        auto body = [&](const char* name, const MacAddress& mac, const StationSetup& setup,
                        const std::function<void(DriverStation&)>& f) {
            return [&, name, mac](const sim::Clock::Gate& gate) {
                auto pc = wire_station_pc(dir.path(), name, wire, mac, gate, wires);
                DriverStation st(*pc, setup);
                f(st);
            };
        };
        run_lockstepped({body("a", station_a, a_setup, a), body("b", station_b, b_setup, b)});
    }
};

StationSetup setup_with(std::vector<MacAddress> multicast = {}) {
    StationSetup s;
    s.driver = QIV_QIVA_DOS;
    s.multicast = std::move(multicast);
    return s;
}

// The sequence numbers of the series frames the protocol was shown, in order (the record emptied).
std::vector<uint32_t> indicated(ProtocolHarness& h) {
    std::vector<uint32_t> out;
    for (const Upcall* u : h.upcalls_of(Upcall::Kind::receive_lookahead))
        if (auto seq = echo_sequence(u->lookahead)) out.push_back(*seq);
    h.clear_upcalls();
    return out;
}

// Sends frame `seq` (60 bytes) to `to` and waits for its confirmation.
void send_to(DriverStation& s, const MacAddress& to, uint32_t seq) {
    ProtocolHarness& h = s.protocol();
    h.clear_upcalls();
    ASSERT_EQ(h.send(echo_frame(to, s.address(), seq, 60)), status::request_queued) << seq;
    EXPECT_TRUE(h.idle_until([&] { return !h.upcalls_of(Upcall::Kind::transmit_confirm).empty(); }, 10 * sim::ms)) << seq;
    h.clear_upcalls();
}

// The hash filter's index of an address: the low six bits of its CRC-32, bits taken least
// significant first, no final inversion.
unsigned hash_index(const MacAddress& a) { return qiv_hash_index(a.data()); }

TEST(QivaWire, WhatReachesTheProtocolFromAnotherStationFollowsItsAddressTheBroadcastAndTheMulticastList) {
    const MacAddress listed{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    MacAddress unlisted{0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
    while (hash_index(unlisted) == hash_index(listed)) ++unlisted[5];
    const MacAddress other{0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
    const MacAddress broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    Pair p;
    std::vector<uint32_t> first, after_delete, at_b;
    uint16_t deleted = 0xFFFF;
    p.run(setup_with({listed}),
          [&](DriverStation& a) {
              a.protocol().clear_upcalls();
              p.phase = 1;
              ASSERT_TRUE(p.wait_for(a, 2));
              a.protocol().idle(1 * sim::ms);
              first = indicated(a.protocol());
              deleted = a.protocol().delete_multicast(listed);
              p.phase = 3;
              ASSERT_TRUE(p.wait_for(a, 4));
              a.protocol().idle(1 * sim::ms);
              after_delete = indicated(a.protocol());
          },
          setup_with(),
          [&](DriverStation& b) {
              ASSERT_TRUE(p.wait_for(b, 1));
              b.protocol().clear_upcalls();
              const MacAddress* to[] = {&station_a, &other, &broadcast, &listed, &unlisted};
              for (uint32_t i = 0; i < 5; ++i) send_to(b, *to[i], i);
              p.phase = 2;
              ASSERT_TRUE(p.wait_for(b, 3));
              send_to(b, listed, 10);
              send_to(b, station_a, 11);
              b.protocol().idle(1 * sim::ms);
              at_b = indicated(b.protocol());
              p.phase = 4;
          });
    // Its own address, the broadcast and the listed group; not another station's, nor a group
    // whose hash bit is not set.
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_EQ(deleted, status::success);
    EXPECT_EQ(after_delete, (std::vector<uint32_t>{11}));
    EXPECT_TRUE(at_b.empty()) << "a station does not hear its own frames";
}

TEST(QivaWire, FramesSentWithTheCablePulledAreConfirmedAndLostAndTrafficResumesWhenItIsBack) {
    Pair p;
    std::vector<uint32_t> received;
    uint32_t confirmed_unplugged = 0, retries = 0;
    uint8_t link_state_unplugged = 0xFF;
    p.run(setup_with(),
          [&](DriverStation& a) {
              a.protocol().clear_upcalls();
              p.phase = 1;
              ASSERT_TRUE(p.wait_for(a, 2, 60 * sim::sec));
              a.protocol().idle(1 * sim::ms);
              received = indicated(a.protocol());
          },
          setup_with(),
          [&](DriverStation& b) {
              ASSERT_TRUE(p.wait_for(b, 1));
              ProtocolHarness& h = b.protocol();
              sim::QivPort& port = sim::qiv_controller(b.pc(), 0)->port();
              std::shared_ptr<sim::Medium> wire = b.pc().wires().join(p.wire);
              port.attach(nullptr);
              // The link tick (every four seconds) sees the link go.
              h.idle(5 * sim::sec);
              link_state_unplugged = b.pc().peek8((b.info_block() + 0x7E).linear());
              // More frames than the transmit ring holds: none may stay stuck in it.
              h.clear_upcalls();
              for (uint32_t i = 0; i < 6;) {
                  uint16_t st = h.transmit_chain(uint16_t(100 + i), echo_frame(station_a, station_b, 100 + i, 60), {});
                  if (st == status::out_of_resource) {
                      ++retries;
                      ASSERT_TRUE(h.idle_until([&] { return !h.upcalls_of(Upcall::Kind::transmit_confirm).empty(); },
                                               10 * sim::ms));
                      confirmed_unplugged += uint32_t(h.upcalls_of(Upcall::Kind::transmit_confirm).size());
                      h.clear_upcalls();
                      continue;
                  }
                  ASSERT_EQ(st, status::request_queued);
                  ++i;
              }
              h.idle_until([&] { return confirmed_unplugged + h.upcalls_of(Upcall::Kind::transmit_confirm).size() >= 6; },
                           10 * sim::ms);
              confirmed_unplugged += uint32_t(h.upcalls_of(Upcall::Kind::transmit_confirm).size());
              h.clear_upcalls();
              port.attach(wire);
              h.idle(5 * sim::sec);
              for (uint32_t i = 0; i < 3; ++i) send_to(b, station_a, 200 + i);
              p.phase = 2;
          });
    EXPECT_EQ(link_state_unplugged, 0) << "the information block shows the link down";
    EXPECT_EQ(confirmed_unplugged, 6u);
    EXPECT_EQ(received, (std::vector<uint32_t>{200, 201, 202}));
}

// ---------------------------------------------------------------- diag's responder as the other station

struct DiagPeer {
    EchoOptions options;
    EchoResult result;
    DriverCounters counters;
    std::string error;
} diag_peer;

// The station with QIVA.DOS, as a program run: DOS has booted from its prepared directory.
int qiva_sender_main(Machine& m, int, char**) {
    auto& pc = dynamic_cast<sim::Pc&>(m);
    try {
        StationSetup s = setup_with();
        s.booted = true;
        DriverStation st(pc, s);
        // diag starts, brings its adapter up and shows "Rsp Ready" meanwhile.
        st.protocol().idle(6 * sim::sec);
        diag_peer.result = EchoSender(st, diag_peer.options).run();
        diag_peer.counters = st.counters();
    } catch (const std::exception& e) {
        diag_peer.error = e.what();
    }
    return 0;
}

TEST(QivaWire, DiagsResponderOnAnotherPcEchoesEveryFrameTheProtocolSends) {
    TempDir dir;
    std::string wire = fresh_wire_name();
    diag_peer = DiagPeer{};
    diag_peer.options.frames = 200;
    diag_peer.options.to = station_b;

    std::vector<front::Station> stations(2);
    stations[0].main = qiva_sender_main;
    stations[0].setup.program = "qiva";
    stations[0].setup.bench = wire_station_bench(wire, station_a);
    stations[0].setup.dos_dir = dir.path() / "qiva";
    std::filesystem::create_directories(stations[0].setup.dos_dir);
    prepare_dos_dir(stations[0].setup.dos_dir, setup_with());
    stations[0].setup.prepare = [](sim::Pc& pc) { register_protman(pc.host_drivers()); };

    std::ifstream b(std::string(QIV_SOURCE_DIR) + "/benches/wire-station-b.toml");
    std::stringstream text;
    text << b.rdbuf();
    std::string bench = text.str();
    size_t at = bench.find("wire = \"qiv\"");
    ASSERT_NE(at, std::string::npos);
    bench.replace(at, 12, "wire = \"" + wire + "\"");
    stations[1].main = diag::diag_main;
    stations[1].setup.program = "diag";
    stations[1].setup.bench = bench;
    // The test menu's two-station item, automatic mode, the responder's role; Esc once the
    // sender is long done.
    stations[1].setup.keys = "Right Enter Enter Up Enter Enter Down Enter wait 10s Esc";
    stations[1].setup.dos_dir = dir.path() / "diag";
    std::filesystem::create_directories(stations[1].setup.dos_dir);
    auto runs = front::run_stations(stations);

    ASSERT_EQ(diag_peer.error, "");
    const EchoResult& r = diag_peer.result;
    for (const std::string& f : r.faults) ADD_FAILURE() << f;
    EXPECT_EQ(r.sent, 200u);
    EXPECT_EQ(r.echoed, 200u);
    EXPECT_EQ(diag_peer.counters.status_transmitted, 200u);
    EXPECT_EQ(diag_peer.counters.status_received, 200u);
    EXPECT_NE(runs[1].screen.text().find("Rsp Ready"), std::string::npos) << runs[1].screen.text();
}

// ---------------------------------------------------------------- the command

struct Command {
    int status = -1;
    std::string out;
};

Command run_command(const std::string& line) {
    Command c;
    FILE* p = popen((line + " 2>&1").c_str(), "r");
    if (!p) return c;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) c.out.append(buf, n);
    int st = pclose(p);
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

TEST(QivaWire, QivsimNdisEchoSaysACaptureThatFilledTheDiskAndEnds124) {
    // Files of 64 KiB at most (the shell's limit, its signal ignored, so that a write meets a full
    // disk as on a small file system): room for the drivers the stations copy, not for the capture.
    TempDir dir;
    std::string pcap = (dir.path() / "echo.pcap").string();
    Command c = run_command("trap '' XFSZ; ulimit -f 128; QIV_CAPTURE=" + pcap + " " + QIV_QIVSIM_BIN +
                            " ndis-echo --frames 100 --size 1000-1000");
    EXPECT_EQ(c.status, 124) << c.out;
    EXPECT_NE(c.out.find("\nPASS\n"), std::string::npos) << c.out;  // the exchange itself went well
    auto frames = read_capture(pcap);  // whole frames only, up to the limit
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), 200u);
    EXPECT_NE(c.out.find("qivsim ndis-echo: the capture " + pcap + " is not complete: File too large; it holds the first " +
                         std::to_string(frames.size()) + " frames, the last " + std::to_string(200 - frames.size()) +
                         " are not in it"),
              std::string::npos)
        << c.out;
}

TEST(QivaWire, QivsimNdisEchoRunsTheExchangeAndRecordsItInTheCapture) {
    TempDir dir;
    std::string pcap = (dir.path() / "echo.pcap").string();
    Command c = run_command("QIV_CAPTURE=" + pcap + " " + QIV_QIVSIM_BIN + " ndis-echo --frames 40 --size 100-300");
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("40 frames of 100 to 300 bytes"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("40 sent, 40 confirmed, 40 echoed intact, 0 corrupt, 0 lost"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("sender    statistics: 40 frames transmitted, 40 received"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("capture: 80 frames"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("\nPASS\n"), std::string::npos) << c.out;
    auto frames = read_capture(pcap);
    ASSERT_EQ(frames.size(), 80u);
    for (const Captured& f : frames) {
        EXPECT_GE(f.data.size(), 100u);
        EXPECT_LE(f.data.size(), 300u);
    }

    struct Bad {
        const char* args;
        const char* says;
    } bad[] = {
        {"--size 59-100", "--size takes MIN-MAX"},
        {"--size 100-1515", "--size takes MIN-MAX"},
        {"--size 300-100", "--size takes MIN-MAX"},
        {"--frames 0", "--frames takes a number above 0"},
        {"--frames", "--frames takes a number"},
        {"--loud", "unexpected argument \"--loud\""},
        {"--responder-time 100001", "--responder-time takes a number of microseconds up to 100000"},
    };
    for (const Bad& b : bad) {
        Command e = run_command(std::string(QIV_QIVSIM_BIN) + " ndis-echo " + b.args);
        EXPECT_EQ(e.status, 2) << b.args;
        EXPECT_NE(e.out.find(b.says), std::string::npos) << b.args << ": " << e.out;
    }
    Command missing = run_command(std::string(QIV_QIVSIM_BIN) + " ndis-echo --driver " + (dir.path() / "none").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("no driver at"), std::string::npos) << missing.out;
}

TEST(QivaWire, QivsimNdisEchoTellsFramesThatFoundNoReceiveSlotFromADriverFailure) {
    // A responder that spends 50 us on each frame, sent 8 ahead or one way with a full transmit
    // ring: its 4 receive slots overflow. Every loss is one the responder's driver saw coming.
    for (const char* args : {"--window 8", "--one-way"}) {
        SCOPED_TRACE(args);
        Command c = run_command(std::string(QIV_QIVSIM_BIN) + " ndis-echo --frames 100 --responder-time 50 " + args);
        EXPECT_EQ(c.status, 3) << c.out;
        EXPECT_THAT(c.out, ::testing::ContainsRegex("responder statistics: [0-9]+ frames transmitted, [0-9]+ received, "
                                                    "receive ring found full [1-9][0-9]* times"));
        EXPECT_THAT(c.out, ::testing::ContainsRegex("\n[1-9][0-9]* frames found no free receive slot \\([1-9][0-9]* at "
                                                    "the responder, 0 echoes at the sender\\)"));
        EXPECT_THAT(c.out, ::testing::EndsWith("\nLOST FOR WANT OF RECEIVE SLOTS\n"));
        EXPECT_EQ(c.out.find("fault:"), std::string::npos) << c.out;
    }
}

// What ndis-tap refuses before it reaches for a TAP interface (which needs rights the tests may not
// have; the bridge itself is tested in-process in ip_host_test.cpp).
TEST(QivaWire, QivsimNdisTapRefusesWhatItCannotRunWith) {
    TempDir dir;
    auto ini = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        return (dir.path() / name).string();
    };
    std::string no_driver = ini("a.ini", "[IPHOST]\r\nBINDINGS = QIVA_NIF\r\nIPADDRESS = \"192.0.2.2\"\r\n");
    std::string bad_ip = ini("b.ini", "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n[IPHOST]\r\nBINDINGS = QIVA_NIF\r\n"
                                      "IPADDRESS = \"192.0.2\"\r\n");
    struct Case {
        std::string args;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "which TAP interface?"},
        {"qivtap0 --seconds 0", 2, "--seconds takes a number from 1 to 86400"},
        {"qivtap0 --loud", 2, "unexpected argument \"--loud\""},
        {"qivtap0 --ini " + (dir.path() / "none.ini").string(), 1, "cannot read"},
        {"qivtap0 --ini " + no_driver, 1, "no section with DRIVERNAME = QIVA$"},
        {"qivtap0 --ini " + bad_ip, 1, "IPADDRESS \"192.0.2\" is not an IPv4 address"},
    };
    for (const Case& c : cases) {
        Command r = run_command(std::string(QIV_QIVSIM_BIN) + " ndis-tap " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
}

}  // namespace
}  // namespace qiv::test
