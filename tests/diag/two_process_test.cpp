// Two diag processes on one wire across processes, paced to real time, meet and run the
// two-station test: with the timing of the same run in one process, with captures that merge in
// the right order, and with the responder ended by a signal, leaving nothing on the wire.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "front/stations.h"
#include "sim/qiv/capture.h"
#include "tests/diag/diag_support.h"
#include "tests/support/capture_reader.h"
#include "tests/support/spawn.h"

namespace qiv::diag::test {
namespace {

using qiv::test::CapturedFrame;

const std::string responder_keys = "Right Enter Enter Up Enter Enter Down Enter wait 60s Esc";
const std::string sender_keys = "Right Enter Enter Up Enter Enter Enter wait 6s \"40\" Enter \"0\" Enter";
constexpr uint8_t sender_last = 0x55, responder_last = 0x66;  // the last bytes of the two addresses

pid_t start_diag(const std::filesystem::path& dir, const std::string& bench_file, const std::string& keys,
                 const std::filesystem::path& runtime, const std::string& capture) {
    std::vector<std::string> vars{"QIV_BENCH=" + bench_file, "QIV_KEYS=" + keys, "XDG_RUNTIME_DIR=" + runtime.string(),
                                  "QIV_CAPTURE=" + capture};
    pid_t pid = qiv::test::spawn_program(QIV_DIAG_BIN, dir, vars, {.merged = true});
    EXPECT_GT(pid, 0);
    return pid;
}

// Test frames carry the cycle index where search frames (and their echoes) keep the pattern's
// 0x0C 0x0D.
bool test_or_reply(const CapturedFrame& f, uint8_t from) {
    return f.data.size() >= 18 && f.data[11] == from && !(f.data[12] == 0x0C && f.data[13] == 0x0D);
}

// The median time from one test frame's departure to the next: one loop of the sender.
double median_period_us(const std::vector<CapturedFrame>& sender_capture) {
    std::vector<uint64_t> sent;
    for (const CapturedFrame& f : sender_capture)
        if (test_or_reply(f, sender_last)) sent.push_back(f.usec);
    std::vector<double> periods;
    for (size_t i = 1; i < sent.size(); ++i) periods.push_back(double(sent[i] - sent[i - 1]));
    if (periods.empty()) return 0;
    std::sort(periods.begin(), periods.end());
    return periods[periods.size() / 2];
}

// The same two stations in one process, in virtual time: the timing the two processes keep to.
std::vector<CapturedFrame> one_process_reference(const std::filesystem::path& dir) {
    std::filesystem::path file = dir / "reference.pcap";
    auto capture = std::make_shared<sim::PcapCapture>(1798790400);
    std::string why;
    EXPECT_TRUE(capture->open(file.string(), why)) << why;
    std::vector<front::Station> stations(2);
    for (size_t i = 0; i < 2; ++i) {
        front::ProgramSetup& s = stations[i].setup;
        stations[i].main = diag_main;
        s.program = "diag";
        s.bench = tree_bench(i == 0 ? "wire-station-a" : "wire-station-b");
        // (The responder here stops soon after the sender: it would poll alone, at full speed.)
        s.keys = i == 0 ? sender_keys : "Right Enter Enter Up Enter Enter Down Enter wait 10s Esc";
        s.dos_dir = dir / (i == 0 ? "ref-a" : "ref-b");
        std::filesystem::create_directories(s.dos_dir);
    }
    stations[0].setup.prepare = [capture](sim::Pc& pc) { sim::capture_qiv_frames(pc, capture.get()); };
    auto runs = front::run_stations(stations);
    EXPECT_EQ(runs[0].status, front::exit_no_more_keys) << runs[0].err;
    EXPECT_TRUE(capture->close()) << capture->error();
    return qiv::test::read_capture(file);
}

TEST(DiagTwoProcesses, ASenderAndAResponderInTwoProcessesRunAsInOneProcess) {
    qiv::test::TempDir tmp;
    auto runtime = tmp.path() / "run";
    auto a = tmp.path() / "a", b = tmp.path() / "b";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    std::string src = std::string(QIV_SOURCE_DIR) + "/benches/";
    std::string a_capture = (tmp.path() / "sender.pcap").string(), b_capture = (tmp.path() / "responder.pcap").string();
    // A stale socket a killed station left behind does not stop the two from meeting.
    for (auto folder : {runtime / "qiv-wires", runtime / "qiv-wires" / "qiv"}) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string stale = (runtime / "qiv-wires" / "qiv" / "1-0.sock").string();
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    pid_t responder = start_diag(b, src + "wire-station-b.toml", responder_keys, runtime, b_capture);
    pid_t sender = start_diag(a, src + "wire-station-a.toml", sender_keys, runtime, a_capture);
    EXPECT_EQ(qiv::test::wait_exit(sender), front::exit_no_more_keys) << read_file(a / "out.txt");
    // The responder echoes until told to stop: SIGTERM ends its run, as a user would end it.
    ::kill(responder, SIGTERM);
    EXPECT_EQ(qiv::test::wait_exit(responder), front::exit_signal_base + SIGTERM) << read_file(b / "out.txt");
    EXPECT_NE(read_file(b / "out.txt").find("qiv: the run was stopped by SIGTERM"), std::string::npos);

    std::vector<CapturedFrame> sent = qiv::test::read_capture(a_capture), heard = qiv::test::read_capture(b_capture);
    int tests = 0, replies = 0;
    for (const CapturedFrame& f : sent) {
        tests += test_or_reply(f, sender_last);
        replies += test_or_reply(f, responder_last) && f.data[5] == sender_last;
    }
    EXPECT_EQ(tests, 40);
    EXPECT_EQ(replies, 40);

    // One loop takes as long as in one process: frames leave at their own virtual times and
    // arrive when they were sent, so no wait of either PC is stretched by the other's. (The
    // median: a loop that a busy host made late does not count.)
    double one = median_period_us(one_process_reference(tmp.path())), two = median_period_us(sent);
    ASSERT_GT(one, 0);
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers a station runs several times slower than the PC it models, so kept to
    // real time it falls behind; the period is compared in the normal build.
    std::printf("the period of a loop is not compared under the sanitizers: %.0f us in one process, %.0f us in two\n",
                one, two);
#else
    EXPECT_NEAR(two / one, 1.0, 0.05) << "one process: " << one << " us a loop, two processes: " << two << " us";
#endif

    // Both captures are on one time base: each test frame leaves the sender, reaches the
    // responder, its echo leaves the responder and reaches the sender, in that order.
    auto stamp = [](const std::vector<CapturedFrame>& capture, uint8_t from, const std::vector<uint8_t>& like) {
        for (const CapturedFrame& f : capture)
            if (test_or_reply(f, from) && std::equal(like.begin() + 12, like.begin() + 18, f.data.begin() + 12))
                return f.usec;
        ADD_FAILURE() << "frame not captured";
        return uint64_t(0);
    };
    int checked = 0;
    for (const CapturedFrame& f : sent) {
        if (!test_or_reply(f, sender_last)) continue;
        SCOPED_TRACE(checked);
        uint64_t left = f.usec, arrived = stamp(heard, sender_last, f.data), echoed = stamp(heard, responder_last, f.data),
                 back = stamp(sent, responder_last, f.data);
        EXPECT_LE(left, arrived);
        EXPECT_LE(arrived, echoed);
        EXPECT_LE(echoed, back);
        ++checked;
    }
    EXPECT_EQ(checked, 40);

    // The capture reads in the usual tools, one line per frame.
    std::string cmd = "tshark -r '" + a_capture + "' 2>/dev/null";
    if (std::FILE* t = ::popen(cmd.c_str(), "r")) {
        int lines = 0;
        for (int c; (c = std::fgetc(t)) != EOF;) lines += c == '\n';
        EXPECT_EQ(::pclose(t), 0) << "tshark -r failed";
        EXPECT_GE(lines, 80);
    }
    // Both left the wire: nothing of them is left in its folder.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "qiv-wires" / "qiv", ec));
}

}  // namespace
}  // namespace qiv::diag::test
