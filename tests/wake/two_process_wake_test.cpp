// The whole story with two diag processes on one wire, paced to real time: station A arms "Magic
// Packet" and switches off, station B sends it a magic packet, A's run ends woken and names the
// packet, and the usual tools read B's capture as a wake-on-LAN frame.
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/support/spawn.h"
#include "tests/wake/wake_support.h"

namespace qiv::wake::test {
namespace {

// Starts diag in `dir`; its standard error goes to err.txt there, or to `err_pipe` when given.
pid_t start_diag(const std::filesystem::path& dir, const std::filesystem::path& bench_file, const std::string& keys,
                 const std::filesystem::path& runtime, const std::filesystem::path& capture, int err_pipe = -1) {
    pid_t pid = qiv::test::spawn_program(QIV_DIAG_BIN, dir,
                                         {"QIV_BENCH=" + bench_file.string(), "QIV_KEYS=" + keys,
                                          "QIV_CAPTURE=" + capture.string(), "XDG_RUNTIME_DIR=" + runtime.string()},
                                         {.err_pipe = err_pipe});
    EXPECT_GT(pid, 0);
    return pid;
}

std::string command_output(const std::string& cmd, int& status) {
    std::string out;
    status = -1;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        for (int c; (c = std::fgetc(p)) != EOF;) out.push_back(char(c));
        status = ::pclose(p);
    }
    return out;
}

TEST(WakeTwoProcesses, StationBWakesStationAWithAMagicPacket) {
    qiv::test::TempDir tmp;
    auto runtime = tmp.path() / "run", a = tmp.path() / "a", b = tmp.path() / "b";
    for (const auto& d : {runtime, a, b}) std::filesystem::create_directories(d);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::string wire = fresh_wire();
    for (auto [dir, name] : {std::pair{a, "wol-sleeper"}, std::pair{b, "wol-sender"}})
        std::ofstream(dir / "bench.toml") << station(name, wire, 60);

    // A: "Set Wake-Up Events", "Magic Packet", a key to cut the five seconds short. Its standard
    // error is read as it comes: B starts once A says that it is off and waiting.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t sleeper = start_diag(a, a / "bench.toml", keys::events + "Down Enter Space", runtime, a / "a.pcap", fds[1]);
    ::close(fds[1]);
    std::FILE* a_err = ::fdopen(fds[0], "r");
    ASSERT_NE(a_err, nullptr);
    std::string err;
    auto read_line = [&] {
        for (int c; (c = std::fgetc(a_err)) != EOF;) {
            err.push_back(char(c));
            if (c == '\n') return true;
        }
        return false;
    };
    while (err.find("waits up to") == std::string::npos && read_line()) {
    }
    // B: "Send Magic Packet" to A's address.
    pid_t sender = start_diag(b, b / "bench.toml", keys::magic + "\"001122334455\" F10", runtime, b / "b.pcap");
    EXPECT_EQ(qiv::test::wait_exit(sender), front::exit_no_more_keys) << read_file(b / "err.txt");
    while (read_line()) {
    }
    std::fclose(a_err);
    int woken = qiv::test::wait_exit(sleeper);
    EXPECT_EQ(woken, front::exit_woken) << err << "station B:\n" << read_file(b / "err.txt");
    EXPECT_NE(err.find("qiv: the machine is off (S5) and waits up to 60 s"), std::string::npos) << err;
    EXPECT_NE(err.find("qiv: woken from S5 after"), std::string::npos) << err;
    EXPECT_NE(err.find("by a magic packet at adapter 00:04.0: frame of 120 bytes from 00:11:22:33:44:66 to "
                       "00:11:22:33:44:55"),
              std::string::npos)
        << err;

    // The magic packet as the analyser reads it. The frame keeps the pattern buffer's bytes 12
    // and 13 (0x0c0d) where a type would stand, so the analyser is told to read that type as
    // wake-on-LAN.
    int status = 0;
    std::string shown = command_output("tshark -r '" + (b / "b.pcap").string() +
                                           "' -d ethertype==0x0c0d,wol -Y wol -T fields -e wol.mac 2>/dev/null",
                                       status);
    EXPECT_EQ(status, 0) << "tshark -r failed";
    EXPECT_EQ(shown.substr(0, shown.find(',')), "00:11:22:33:44:55") << shown;
}

// A sleeper armed for a link change on a wire with one other station, which goes away without a
// word (killed), stops answering (frozen), or ends its run and says goodbye: each time the sleeper's
// link goes down within about a second, as when the cable is pulled, and that wakes it.
TEST(WakeTwoProcesses, AStationThatDiesFreezesOrLeavesIsALinkChangeForASleeperArmedForOne) {
    struct Case {
        const char* how;
        int sig;
    } cases[] = {{"killed", SIGKILL}, {"frozen", SIGSTOP}, {"ended", SIGTERM}};
    qiv::test::TempDir tmp;
    auto runtime = tmp.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    struct Pair {
        Case c;
        std::filesystem::path a, b;
        pid_t sleeper = -1, other = -1;
        std::FILE* a_err = nullptr;
        std::string err;
    };
    std::vector<Pair> pairs;
    for (const Case& c : cases) {
        Pair p{c, tmp.path() / c.how / "a", tmp.path() / c.how / "b"};
        std::string wire = fresh_wire();
        for (auto [dir, name] : {std::pair{p.a, "wol-sleeper"}, std::pair{p.b, "wol-sender"}}) {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / "bench.toml") << station(name, wire, 30);
        }
        // B sits at diag's main menu (a pause in its key script), A arms "Link change" and goes off.
        p.other = start_diag(p.b, p.b / "bench.toml", "wait 60s Esc", runtime, p.b / "b.pcap");
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        p.sleeper = start_diag(p.a, p.a / "bench.toml", keys::events + "Down*2 Enter Space", runtime, p.a / "a.pcap", fds[1]);
        ::close(fds[1]);
        p.a_err = ::fdopen(fds[0], "r");
        pairs.push_back(p);
    }
    for (Pair& p : pairs) {
        for (int c; p.err.find("waits up to") == std::string::npos && (c = std::fgetc(p.a_err)) != EOF;)
            p.err.push_back(char(c));
        ::kill(p.other, p.c.sig);
    }
    for (Pair& p : pairs) {
        SCOPED_TRACE(p.c.how);
        for (int c; (c = std::fgetc(p.a_err)) != EOF;) p.err.push_back(char(c));
        std::fclose(p.a_err);
        EXPECT_EQ(qiv::test::wait_exit(p.sleeper), front::exit_woken) << p.err;
        EXPECT_NE(p.err.find("for a link change"), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("by link down at adapter 00:04.0"), std::string::npos) << p.err;
        if (p.c.sig == SIGSTOP) ::kill(p.other, SIGKILL);
        int other = qiv::test::wait_exit(p.other);
        if (p.c.sig == SIGTERM) {
            EXPECT_EQ(other, front::exit_signal_base + SIGTERM);
        }
    }
}

}  // namespace
}  // namespace qiv::wake::test
