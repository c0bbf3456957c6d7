// Two PCs on one wire in one process: the sleeper arms its controller in diag and switches off, the
// sender sends it a magic packet or a wake-up frame (or goes away), and the sleeper wakes, or stays
// off until its wait limit, as the frame deserves.
#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "tests/wake/wake_support.h"

namespace qiv::wake::test {
namespace {

// The sleeper arms in its first seconds and is off before ten; the sender sends after that.
const std::string arm_magic = keys::events + "Down Enter ";
const std::string arm_link = keys::events + "Down*2 Enter ";
std::string send_magic(const std::string& to) { return keys::magic + "wait 20s \"" + to + "\" F10 "; }

// Bytes 0..31 of the wake-up frame: destination, source, a type, then 0xa1..0xb2.
const std::string frame_line = "001122334455" "001122334466" "0842" "a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2";
// Frame 0 of the sleeper selects bytes 0..5 and 12..15.
const std::string mask_line = "11111100000011110000000000000000";
const std::string arm_frame =
    keys::events + "Enter \"" + frame_line + "\" Enter Enter Enter Enter \"" + mask_line + "\" F10 Esc ";
std::string send_frame(const std::string& line) { return keys::wake_frame + "wait 20s \"" + line + "\" F10 "; }

struct Pair {
    WakeRun sleeper, sender;
};

Pair run_pair(const std::string& sleeper_keys, const std::string& sender_keys, int wait_s = 60,
              front::ProgramMain sender_main = diag::diag_main) {
    Pair p;
    std::string wire = fresh_wire();
    {
        std::vector<front::Station> stations(2);
        stations[0].main = diag::diag_main;
        stations[0].setup = setup_for(p.sleeper, station("wol-sleeper", wire, wait_s), sleeper_keys);
        stations[1].main = sender_main;
        stations[1].setup = setup_for(p.sender, station("wol-sender", wire), sender_keys);
        auto runs = front::run_stations(stations);
        p.sleeper.run = runs[0];
        p.sender.run = runs[1];
    }  // the captures close with the setups
    finish(p.sleeper);
    finish(p.sender);
    return p;
}

std::string with_byte(std::string line, unsigned byte, const char* hex) { return line.replace(2 * byte, 2, hex); }

TEST(WakeOnWire, AMagicPacketForTheStationWakesItAndOneForAnotherStationDoesNot) {
    Pair woken = run_pair(arm_magic, send_magic("001122334455"));
    EXPECT_EQ(woken.sleeper.run.status, front::exit_woken) << woken.sleeper.run.err;
    EXPECT_NE(woken.sleeper.run.err.find("waits up to 60 s for a wake-up event: adapter 00:04.0 on the wire"),
              std::string::npos) << woken.sleeper.run.err;
    EXPECT_NE(woken.sleeper.run.err.find("by a magic packet at adapter 00:04.0: frame of 120 bytes from "
                                         "00:11:22:33:44:66 to 00:11:22:33:44:55, type 0x0c0d"),
              std::string::npos) << woken.sleeper.run.err;
    EXPECT_NE(woken.sender.run.screen.text().find("Send Complete !"), std::string::npos);
    // The frame on the wire, as the sender's capture has it.
    auto sent = sent_by(woken.sender.frames, 0x66, 120);
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t dest[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_TRUE(std::equal(dest, dest + 6, sent[0].begin()));
    EXPECT_TRUE(std::all_of(sent[0].begin() + 14, sent[0].begin() + 20, [](uint8_t b) { return b == 0xFF; }));
    for (int n = 0; n < 16; ++n) EXPECT_TRUE(std::equal(dest, dest + 6, sent[0].begin() + 20 + 6 * n)) << n;
    // The sleeper's capture holds it too, as the last frame it heard.
    ASSERT_FALSE(woken.sleeper.frames.empty());
    EXPECT_EQ(woken.sleeper.frames.back(), sent[0]);

    Pair asleep = run_pair(arm_magic, send_magic("001122334477"));
    EXPECT_EQ(asleep.sleeper.run.status, front::exit_power_off) << asleep.sleeper.run.err;
    EXPECT_NE(asleep.sleeper.run.err.find("nothing woke it within 60 s"), std::string::npos) << asleep.sleeper.run.err;
    EXPECT_EQ(sent_by(asleep.sender.frames, 0x66, 120).size(), 1u) << "the packet did go out";
}

TEST(WakeOnWire, AWakeUpFrameWakesWhenTheBytesUnderItsMaskMatch) {
    struct Case {
        const char* name;
        std::string line;
        bool wakes;
    } cases[] = {
        {"as armed", frame_line, true},
        {"byte 14 changed, under the mask", with_byte(frame_line, 14, "00"), false},
        {"byte 20 changed, outside the mask", with_byte(frame_line, 20, "00"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p = run_pair(arm_frame, send_frame(c.line), 30);
        EXPECT_NE(p.sender.run.screen.text().find("Send Complete !"), std::string::npos);
        if (c.wakes) {
            EXPECT_EQ(p.sleeper.run.status, front::exit_woken) << p.sleeper.run.err;
            EXPECT_NE(p.sleeper.run.err.find("by wake-up frame 0 at adapter 00:04.0: frame of 120 bytes from "
                                             "00:11:22:33:44:66 to 00:11:22:33:44:55, type 0x0842"),
                      std::string::npos) << p.sleeper.run.err;
        } else {
            EXPECT_EQ(p.sleeper.run.status, front::exit_power_off) << p.sleeper.run.err;
            EXPECT_NE(p.sleeper.run.err.find("for wake-up frame 0"), std::string::npos) << p.sleeper.run.err;
        }
    }
}

// A station that is on the wire from the start and has its cable pulled out after 20 seconds.
int pulled_out_later(Machine& m, int, char**) {
    auto& pc = dynamic_cast<sim::Pc&>(m);
    pc.advance_to(pc.now() + 20 * sim::sec);
    sim::qiv_controller(pc, 0)->port().attach(nullptr);
    pc.advance_to(pc.now() + 1 * sim::sec);
    return 0;
}

TEST(WakeOnWire, ALinkChangeWakesAStationArmedForIt) {
    Pair p = run_pair(arm_link, "", 60, pulled_out_later);
    EXPECT_EQ(p.sender.run.status, 0);
    EXPECT_EQ(p.sleeper.run.status, front::exit_woken) << p.sleeper.run.err;
    EXPECT_NE(p.sleeper.run.err.find("for a link change"), std::string::npos) << p.sleeper.run.err;
    EXPECT_NE(p.sleeper.run.err.find("by link down at adapter 00:04.0\n"), std::string::npos) << p.sleeper.run.err;

    // Armed for a magic packet only, the same change wakes nothing.
    Pair magic = run_pair(arm_magic, "", 40, pulled_out_later);
    EXPECT_EQ(magic.sleeper.run.status, front::exit_power_off) << magic.sleeper.run.err;
}

}  // namespace
}  // namespace qiv::wake::test
