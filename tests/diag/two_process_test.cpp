// Two diag processes on one wire across processes, paced to real time, meet and run the
// two-station test; the sender's capture shows the exchange.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "tests/diag/diag_support.h"
#include "tests/support/capture_reader.h"
#include "tests/support/spawn.h"

namespace qiv::diag::test {
namespace {

pid_t start_diag(const std::filesystem::path& dir, const std::string& bench_file, const std::string& keys,
                 const std::filesystem::path& runtime, const std::string& capture) {
    std::vector<std::string> vars{"QIV_BENCH=" + bench_file, "QIV_KEYS=" + keys,
                                  "XDG_RUNTIME_DIR=" + runtime.string()};
    if (!capture.empty()) vars.push_back("QIV_CAPTURE=" + capture);
    pid_t pid = qiv::test::spawn_program(QIV_DIAG_BIN, dir, vars, {.merged = true});
    EXPECT_GT(pid, 0);
    return pid;
}

TEST(DiagTwoProcesses, ASenderAndAResponderInTwoProcessesMeetOnTheWire) {
    qiv::test::TempDir tmp;
    auto runtime = tmp.path() / "run";
    auto a = tmp.path() / "a", b = tmp.path() / "b";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    std::string src = std::string(QIV_SOURCE_DIR) + "/benches/";
    std::string capture = (tmp.path() / "sender.pcap").string();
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

    pid_t responder = start_diag(b, src + "wire-station-b.toml", "Right Enter Enter Up Enter Enter Down Enter wait 9s Esc",
                                 runtime, "");
    pid_t sender = start_diag(a, src + "wire-station-a.toml",
                              "Right Enter Enter Up Enter Enter Enter wait 6s \"3\" Enter \"0\" Enter", runtime, capture);
    EXPECT_EQ(qiv::test::wait_exit(sender), front::exit_no_more_keys) << read_file(a / "out.txt");
    EXPECT_EQ(qiv::test::wait_exit(responder), front::exit_no_more_keys) << read_file(b / "out.txt");

    int tests = 0, replies = 0;
    for (const qiv::test::CapturedFrame& f : qiv::test::read_capture(capture)) {
        const std::vector<uint8_t>& d = f.data;
        if (d.size() < 18 || (d[12] == 0x0C && d[13] == 0x0D)) continue;  // search frames and their echoes
        if (d[11] == 0x55) ++tests;
        if (d[11] == 0x66 && d[5] == 0x55) ++replies;
    }
    EXPECT_EQ(tests, 3);
    EXPECT_EQ(replies, 3);
    // The capture reads in the usual tools, one line per frame.
    std::string cmd = "tshark -r '" + capture + "' 2>/dev/null";
    if (std::FILE* t = ::popen(cmd.c_str(), "r")) {
        int lines = 0;
        for (int c; (c = std::fgetc(t)) != EOF;) lines += c == '\n';
        EXPECT_EQ(::pclose(t), 0) << "tshark -r failed";
        EXPECT_GE(lines, 6);
    }
    // Both left the wire: nothing of them is left in its folder.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "qiv-wires" / "qiv", ec));
}

}  // namespace
}  // namespace qiv::diag::test
