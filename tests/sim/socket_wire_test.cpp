// The wire between processes, two stations of it in this process: frames arrive at their
// departure time on each station's own time base, a goodbye or a silence takes the link down, a
// station killed without one is found out, and the pacer stops waiting when something comes in.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/pace.h"
#include "sim/wire/socket_wire.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {
namespace {

using sim::Nanos;
using sim::WireFrame;

struct Station : sim::MediumPort {
    std::vector<std::pair<Nanos, std::vector<uint8_t>>> frames;  // arrival time, bytes
    sim::LinkOffer heard;
    int restarts = 0;
    void frame_arriving(const WireFrame& f) override { frames.emplace_back(f.end, std::vector<uint8_t>(f.data, f.data + f.len)); }
    void offer_heard(const sim::LinkOffer& o) override { heard = o; }
    void link_restarted() override { ++restarts; }
};

// The wires of this test live in a runtime folder of its own.
struct Runtime {
    TempDir dir;
    Runtime() {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    ~Runtime() { ::unsetenv("XDG_RUNTIME_DIR"); }
    std::filesystem::path wire(const std::string& name) const { return dir.path() / "qiv-wires" / name; }
};

const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(SocketWire, AFrameArrivesAtItsDepartureTimeOnTheReceiversTimeBase) {
    Runtime rt;
    Station sa, sb;
    sim::SocketWire a("w"), b("w");
    ASSERT_EQ(a.error(), "");
    ASSERT_EQ(b.error(), "");
    // The two clocks started 3 ms apart on the calendar: the same instant is 3 ms more on a's.
    sim::TimeBase base_a{1'000'000'000'000}, base_b{1'000'003'000'000};
    a.set_time_base(&base_a);
    b.set_time_base(&base_b);
    a.attach(sa);
    b.attach(sb);
    EXPECT_TRUE(sb.heard.present) << "b found a when it joined";
    EXPECT_TRUE(a.poll(0)) << "a hears b's hello";
    EXPECT_TRUE(sa.heard.present);

    a.send(sa, WireFrame{frame, sizeof frame, 10 * sim::ms, 1000});
    a.send(sa, WireFrame{frame, sizeof frame, 11 * sim::ms, 1000});
    EXPECT_TRUE(b.poll(5 * sim::ms));
    ASSERT_EQ(sb.frames.size(), 2u);
    EXPECT_EQ(sb.frames[0].first, 7 * sim::ms);
    EXPECT_EQ(sb.frames[1].first, 8 * sim::ms);
    EXPECT_EQ(sb.frames[1].second, std::vector<uint8_t>(frame, frame + sizeof frame));
    EXPECT_TRUE(sa.frames.empty()) << "a frame does not come back to its sender";
    // A receiver whose clock has passed a frame's departure takes it at once.
    sb.frames.clear();
    a.send(sa, WireFrame{frame, sizeof frame, 12 * sim::ms, 1000});
    EXPECT_TRUE(b.poll(9500 * sim::us));
    ASSERT_EQ(sb.frames.size(), 1u);
    EXPECT_EQ(sb.frames[0].first, 9500 * sim::us);
    EXPECT_FALSE(b.poll(10 * sim::ms)) << "nothing more came";
}

TEST(SocketWire, AGoodbyeTakesTheLinkDownOnceTheFramesBeforeItHaveArrived) {
    Runtime rt;
    Station sb;
    sim::SocketWire b("w");
    b.attach(sb);
    {
        Station sa;
        sim::SocketWire a("w");
        a.attach(sa);
        a.poll(0);
        a.send(sa, WireFrame{frame, sizeof frame, 2 * sim::ms, 1000});
        a.poll(2 * sim::ms);
    }  // a leaves: goodbye
    EXPECT_TRUE(b.poll(1 * sim::ms));
    ASSERT_EQ(sb.frames.size(), 1u);
    EXPECT_EQ(sb.frames[0].first, 2 * sim::ms);
    EXPECT_TRUE(sb.heard.present) << "still up while the last frame is on its way in";
    EXPECT_TRUE(b.poll(3 * sim::ms));
    EXPECT_FALSE(sb.heard.present);
    EXPECT_EQ(b.peers(), 0u);
    EXPECT_FALSE(std::filesystem::is_empty(rt.wire("w")));  // b's own socket is still there
    b.leave();
    EXPECT_TRUE(std::filesystem::is_empty(rt.wire("w")));
}

TEST(SocketWire, AStationThatIsSilentIsLetGoAndTakenBackWhenItSpeaksAgain) {
    Runtime rt;
    sim::SocketWire::Timing quick{std::chrono::milliseconds(10), std::chrono::milliseconds(100)};
    Station sa, sb;
    sim::SocketWire a("w", quick), b("w", quick);
    a.attach(sa);
    b.attach(sb);
    ASSERT_TRUE(sb.heard.present);
    // a stops polling, as a frozen process would; b keeps looking.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (b.peers() > 0 && std::chrono::steady_clock::now() < give_up) {
        b.poll(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(b.peers(), 0u);
    EXPECT_FALSE(sb.heard.present) << "the link goes down, as for a cable pulled out";
    int restarts = sb.restarts;
    a.poll(0);  // a comes back and greets
    EXPECT_TRUE(b.poll(0));
    EXPECT_EQ(b.peers(), 1u);
    EXPECT_TRUE(sb.heard.present);
    EXPECT_GT(sb.restarts, restarts);
}

TEST(SocketWire, AStationKilledWithoutAGoodbyeIsFoundOutAtTheNextGreetingAndItsSocketRemoved) {
    Runtime rt;
    std::filesystem::create_directories(rt.wire("w"));
    std::filesystem::permissions(rt.dir.path() / "qiv-wires", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::permissions(rt.wire("w"), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // A station that is there when b joins, and then dies: its socket closes, its file stays.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (rt.wire("w") / "99999-3.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Station sb;
    sim::SocketWire b("w", {std::chrono::milliseconds(0), std::chrono::seconds(60)});
    b.attach(sb);
    ASSERT_EQ(b.peers(), 1u);
    ASSERT_TRUE(sb.heard.present);
    ::close(fd);
    EXPECT_TRUE(b.poll(0));
    EXPECT_EQ(b.peers(), 0u);
    EXPECT_FALSE(sb.heard.present);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SocketWire, AFolderThatIsNotPrivateOrAPathTooLongForASocketIsRefused) {
    Runtime rt;
    std::filesystem::create_directories(rt.dir.path() / "qiv-wires");
    std::filesystem::permissions(rt.dir.path() / "qiv-wires", std::filesystem::perms::all,
                                 std::filesystem::perm_options::replace);
    sim::SocketWire open_folder("w");
    EXPECT_NE(open_folder.error().find("is not a private folder of this user"), std::string::npos) << open_folder.error();

    std::filesystem::path deep = rt.dir.path() / std::string(100, 'x');
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
    sim::SocketWires space;
    space.join("w");
    EXPECT_NE(space.error().find("the wire \"w\": the path "), std::string::npos) << space.error();
    EXPECT_NE(space.error().find("is too long for a socket"), std::string::npos) << space.error();
}

// The pacer waits on the wire's socket: what is waiting there ends the wait at once, and the
// clock is given back to take it before any time passes.
TEST(RealTimePacer, InputEndsTheWaitAndIsTakenBeforeTimeGoesOn) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    sim::RealTimePacer pacer(0);
    int taken = 0;
    Nanos taken_at = 1;
    pacer.set_input({fds[0]}, [&](Nanos now) {
        char c;
        bool got = ::recv(fds[0], &c, 1, MSG_DONTWAIT) == 1;
        taken += got;
        taken_at = now;
        return got;
    });
    ASSERT_EQ(::send(fds[1], "x", 1, 0), 1);
    // Ten seconds to wait through; the frame cuts the wait short.
    Nanos reached = pacer.pace(0, 10 * sim::sec);
    EXPECT_LT(reached, 10 * sim::sec);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(pacer.pace(reached, 10 * sim::sec), reached) << "taken in at once: the clock looks at it first";
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(taken_at, reached);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace qiv::test
