// Two diag runs in one process on one wire: a sender and one or two responders, with key scripts,
// the frames between them read back from the sender's packet capture.

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "front/stations.h"
#include "sim/qiv/capture.h"
#include "tests/diag/diag_support.h"
#include "tests/support/capture_reader.h"

namespace qiv::diag::test {
namespace {

using Bytes = std::vector<uint8_t>;

const std::array<uint8_t, 6> sender_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::array<uint8_t, 6> responder_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
const std::array<uint8_t, 6> second_responder_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x77};

// The test menu's last item, its mode menu's first (auto), then the role.
const std::string two_station = keys::tests + "Up Enter Enter ";
const std::string as_sender = two_station + "Enter ";
const std::string as_responder = two_station + "Down Enter ";

// A sender that has found its responder types the count and the size.
std::string send(const std::string& count, const std::string& size, const std::string& after = "") {
    return as_sender + "wait 10s \"" + count + "\" Enter \"" + size + "\" Enter " + after;
}

using Captured = qiv::test::CapturedFrame;
using qiv::test::read_capture;

bool from(const Captured& c, const std::array<uint8_t, 6>& mac) {
    return c.data.size() >= 12 && std::memcmp(c.data.data() + 6, mac.data(), 6) == 0;
}
// Test frames carry the cycle index where search frames keep the pattern's 0x0C 0x0D.
bool is_test_frame(const Captured& c) {
    return from(c, sender_mac) && c.data.size() >= 18 && !(c.data[12] == 0x0C && c.data[13] == 0x0D);
}

// The test frame for cycle index n and loop number L, byte by byte.
Bytes test_frame(uint32_t n, uint32_t loop, size_t length) {
    Bytes f(length);
    for (size_t i = 0; i < length; ++i) f[i] = uint8_t(i);
    std::memset(f.data(), 0xFF, 6);
    std::memcpy(f.data() + 6, sender_mac.data(), 6);
    f[12] = uint8_t((n + 32) >> 8);
    f[13] = uint8_t(n + 32);
    for (int i = 0; i < 4; ++i) f[14 + i] = uint8_t(loop >> (8 * i));
    return f;
}

Bytes reply_to(const Bytes& frame, const std::array<uint8_t, 6>& responder) {
    Bytes r = frame;
    std::memcpy(r.data(), frame.data() + 6, 6);
    std::memcpy(r.data() + 6, responder.data(), 6);
    return r;
}

std::string station_bench(const std::string& wire, const std::array<uint8_t, 6>& mac, const std::string& extra = "") {
    std::string text = tree_bench("wire-station-a");
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    char m[32];
    std::snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    replace("station_address = \"00:11:22:33:44:55\"", std::string("station_address = \"") + m + "\"");
    replace("wire = \"qiv\"", "wire = \"" + wire + "\"" + extra);
    return text;
}

std::string fresh_wire() {
    static std::atomic<int> n{0};
    return "test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

struct Exchange {
    std::shared_ptr<qiv::test::TempDir> dir = std::make_shared<qiv::test::TempDir>();
    std::vector<front::ProgramRun> runs;
    std::vector<Captured> frames;  // the sender's capture

    const front::ProgramRun& sender() const { return runs[0]; }
    std::string text(int col, int row, int len) const { return runs[0].screen.bytes(col, row, len); }
    uint64_t counter(int col) const { return std::strtoull(text(col, 13, 12).c_str(), nullptr, 10); }
    std::vector<Captured> test_frames() const {
        std::vector<Captured> t;
        for (const Captured& c : frames)
            if (is_test_frame(c)) t.push_back(c);
        return t;
    }
};

// A sender with `sender_keys` and one responder per entry of `responders` (its key script and
// anything more for its adapter table).
Exchange exchange(const std::string& sender_keys, std::vector<std::pair<std::string, std::string>> responders,
                  const std::string& sender_extra = "") {
    Exchange x;
    std::string wire = fresh_wire();
    std::filesystem::path file = x.dir->path() / "sender.pcap";
    auto capture = std::make_shared<sim::PcapCapture>(1798790400);
    std::string why;
    EXPECT_TRUE(capture->open(file.string(), why)) << why;
    std::vector<front::Station> stations;
    front::Station s;
    s.main = diag_main;
    s.setup.program = "diag";
    s.setup.bench = station_bench(wire, sender_mac, sender_extra);
    s.setup.keys = sender_keys;
    s.setup.dos_dir = x.dir->path() / "sender";
    std::filesystem::create_directories(s.setup.dos_dir);
    s.setup.prepare = [capture](sim::Pc& pc) { sim::capture_qiv_frames(pc, capture.get()); };
    stations.push_back(s);
    const std::array<uint8_t, 6>* macs[] = {&responder_mac, &second_responder_mac};
    for (size_t i = 0; i < responders.size(); ++i) {
        front::Station r;
        r.main = diag_main;
        r.setup.program = "diag";
        r.setup.bench = station_bench(wire, *macs[i], responders[i].second);
        r.setup.keys = responders[i].first;
        r.setup.dos_dir = x.dir->path() / ("responder" + std::to_string(i));
        std::filesystem::create_directories(r.setup.dos_dir);
        stations.push_back(r);
    }
    x.runs = front::run_stations(stations);
    capture->flush();
    x.frames = read_capture(file);
    return x;
}

const std::string responder_keys = as_responder + "wait 16s Esc";

TEST(DiagTwoStation, LoopCountThreeSendsExactlyThreeTestFramesAndEachComesBackIntact) {
    Exchange x = exchange(send("3", "0"), {{responder_keys, ""}});
    ASSERT_EQ(x.runs.size(), 2u);
    EXPECT_EQ(x.sender().status, front::exit_no_more_keys);  // waiting for the key after the run
    EXPECT_NE(x.sender().screen.line(11).find("2 Station Loopback"), std::string::npos);
    EXPECT_EQ(x.text(13, 12, 65), "      Loop      Tx error     Packet lost        Data error       ");
    EXPECT_EQ(x.counter(20), 3u);
    EXPECT_EQ(x.counter(35), 0u);
    EXPECT_EQ(x.counter(46), 0u);
    EXPECT_EQ(x.counter(65), 0u);
    EXPECT_EQ(x.sender().screen.attr(20, 13), colours(7, 9));

    // Size 0: the lengths grow from 60, and the note says so.
    EXPECT_EQ(x.text(15, 16, 27), "packet size :  62   bytes  ");
    EXPECT_EQ(x.text(50, 16, 17), " (60~1514 bytes) ");
    EXPECT_EQ(x.text(15, 15, 12), "media mode :");
    EXPECT_EQ(x.text(30, 15, 25), "1000Mb Full Duplex       ");

    // On the wire: search frames first, each 64 bytes of broadcast with the pattern behind.
    ASSERT_FALSE(x.frames.empty());
    const Captured& search = x.frames[0];
    ASSERT_EQ(search.data.size(), 64u);
    Bytes want(64);
    for (size_t i = 0; i < 64; ++i) want[i] = uint8_t(i);
    std::memset(want.data(), 0xFF, 6);
    std::memcpy(want.data() + 6, sender_mac.data(), 6);
    EXPECT_EQ(search.data, want);

    auto tests = x.test_frames();
    ASSERT_EQ(tests.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(tests[n - 1].data, test_frame(n, n, 59 + n)) << "frame " << n;
    // Each is followed by its echo: addresses swapped, the rest unchanged.
    for (size_t i = 0; i < x.frames.size(); ++i) {
        if (!is_test_frame(x.frames[i])) continue;
        ASSERT_LT(i + 1, x.frames.size());
        EXPECT_EQ(x.frames[i + 1].data, reply_to(x.frames[i].data, responder_mac));
        EXPECT_GE(x.frames[i + 1].usec, x.frames[i].usec);
    }
    // Stamped from the bench's power-on time.
    EXPECT_GE(search.usec / 1000000, 1798790400u);
    EXPECT_LT(search.usec / 1000000, 1798790400u + 60);
}

TEST(DiagTwoStation, TheSameExchangeIsRepeatableBitForBit) {
    Exchange one = exchange(send("3", "100"), {{responder_keys, ""}});
    Exchange two = exchange(send("3", "100"), {{responder_keys, ""}});
    ASSERT_EQ(one.frames.size(), two.frames.size());
    for (size_t i = 0; i < one.frames.size(); ++i) {
        EXPECT_EQ(one.frames[i].usec, two.frames[i].usec) << i;
        EXPECT_EQ(one.frames[i].data, two.frames[i].data) << i;
    }
    EXPECT_EQ(one.sender().screen.text(), two.sender().screen.text());
}

TEST(DiagTwoStation, SizesAreClampedTo60And1514) {
    struct Case {
        const char* typed;
        size_t sent;
    } cases[] = {{"30", 60}, {"2000", 1514}, {"-5", 1514}, {"1000", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Exchange x = exchange(send("2", c.typed), {{responder_keys, ""}});
        auto tests = x.test_frames();
        ASSERT_EQ(tests.size(), 2u);
        EXPECT_EQ(tests[0].data, test_frame(1, 1, c.sent));
        EXPECT_EQ(tests[1].data, test_frame(2, 2, c.sent));
        std::string size_line = "packet size :  " + std::to_string(c.sent) + "   bytes  ";
        EXPECT_EQ(x.text(15, 16, int(size_line.size())), size_line);
        EXPECT_EQ(x.text(50, 16, 17), std::string(17, ' '));  // the note is for size 0 only
        EXPECT_EQ(x.counter(46), 0u);
        EXPECT_EQ(x.counter(65), 0u);
    }
}

TEST(DiagTwoStation, AResponderThatGoesAwayLeavesLostPackets) {
    // The sender runs without end; the responder stops echoing a few seconds into the run.
    Exchange x = exchange(send("0", "0", "wait 8s Esc"), {{as_responder + "wait 14s Esc", ""}});
    uint64_t loops = x.counter(20), lost = x.counter(46);
    EXPECT_GT(lost, 0u);
    EXPECT_LT(lost, loops);
    EXPECT_EQ(x.counter(35), 0u);
    EXPECT_EQ(x.counter(65), 0u);
    // Every test frame either came back or was counted lost.
    size_t replies = 0;
    for (const Captured& c : x.frames)
        if (from(c, responder_mac) && c.data.size() >= 14 && !(c.data[12] == 0x0C && c.data[13] == 0x0D)) ++replies;
    EXPECT_EQ(replies + lost, loops);
}

TEST(DiagTwoStation, ALossyWireCountsLostPacketsAndACorruptingOneDataErrors) {
    {
        SCOPED_TRACE("every second echo lost");
        Exchange x = exchange(send("6", "1514"), {{responder_keys, "\n[adapter.faults]\nlose_every = 2"}});
        EXPECT_EQ(x.counter(20), 6u);
        EXPECT_EQ(x.counter(46), 3u);
        EXPECT_EQ(x.counter(65), 0u);
    }
    {
        SCOPED_TRACE("every third echo changed");
        Exchange x = exchange(send("6", "1514"), {{responder_keys, "\n[adapter.faults]\ncorrupt_every = 3"}});
        // The replies whose compared bytes (16 to length-17) differ from what was sent.
        size_t changed = 0;
        for (size_t i = 0; i + 1 < x.frames.size(); ++i) {
            if (!is_test_frame(x.frames[i])) continue;
            const Bytes& sent = x.frames[i].data;
            const Bytes& back = x.frames[i + 1].data;
            ASSERT_EQ(back.size(), sent.size());
            if (!std::equal(sent.begin() + 16, sent.end() - 16, back.begin() + 16)) ++changed;
        }
        EXPECT_GT(changed, 0u);
        EXPECT_EQ(x.counter(65), changed);
        EXPECT_EQ(x.counter(46), 0u);
    }
}

TEST(DiagTwoStation, WithTwoRespondersBothAnswerAndTheFirstReplyCounts) {
    Exchange x = exchange(send("3", "0"), {{responder_keys, ""}, {responder_keys, ""}});
    EXPECT_EQ(x.counter(20), 3u);
    EXPECT_EQ(x.counter(46), 0u);
    // The second answer to the search is still waiting when the first test frame goes out: taken
    // for its reply, it differs from the pattern (bytes 16 and 17 hold the loop number now).
    EXPECT_EQ(x.counter(65), 1u);
    bool first = false, second = false;
    for (const Captured& c : x.frames) {
        first |= from(c, responder_mac);
        second |= from(c, second_responder_mac);
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(x.test_frames().size(), 3u);
}

TEST(DiagTwoStation, AloneOnTheWireBothRolesReportTheCable) {
    for (const std::string& keys : {as_sender, as_responder}) {
        DiagRun r = run_diag(keys, Options{.bench_text = station_bench(fresh_wire(), sender_mac)});
        EXPECT_EQ(r.text(9, 13, 24), "Cable is disconnected !!") << keys;
        EXPECT_EQ(r.text(0, 24, 24), "Press any key to return.");
    }
}

TEST(DiagTwoStation, EscInTheRoleMenuLeavesTheTestMenuForTheAdapterChoice) {
    DiagRun r = run_diag(two_station + "Esc");
    EXPECT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().text().find("Select Test"), std::string::npos);
    DiagRun mode = run_diag(keys::tests + "Up Enter Esc");
    EXPECT_NE(mode.screen().text().find("Select Test"), std::string::npos);
}

}  // namespace
}  // namespace qiv::diag::test
