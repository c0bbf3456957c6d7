// diag's wake-up screens on one PC: the frames the two send actions build, what the forms keep
// between uses, the failure windows, and the wait before soft-off.
#include "tests/wake/wake_support.h"

namespace qiv::wake::test {
namespace {

const uint8_t own[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(DiagWakeSend, AnEmptyDestinationSendsAMagicPacketToZeroAddressesAroundTheUntouchedPatternBytes) {
    WakeRun r = run_one(tree_bench("default"), keys::magic + "F10 ");
    EXPECT_EQ(r.run.status, front::exit_no_more_keys) << r.run.err;
    EXPECT_NE(r.run.screen.text().find("Send Complete !"), std::string::npos) << r.run.screen.text();
    auto sent = sent_by(r.frames, 0x55, 120);
    ASSERT_FALSE(sent.empty());
    const Bytes& f = sent[0];
    Bytes expected(120);
    for (size_t i = 0; i < 120; ++i) expected[i] = uint8_t(i);  // the pattern buffer as start-up filled it
    std::fill(expected.begin(), expected.begin() + 6, 0);
    std::copy(own, own + 6, expected.begin() + 6);
    std::fill(expected.begin() + 14, expected.begin() + 20, 0xFF);
    std::fill(expected.begin() + 20, expected.begin() + 116, 0);
    EXPECT_EQ(f, expected);
}

TEST(DiagWakeSend, AFullWakeUpFrameSendsItsFirst120BytesAndNonHexPairsAsZero) {
    std::string lines[4];
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 32; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", unsigned(0x80 + 32 * k + i) & 0xFF);
            lines[k] += pair;
        }
    lines[0].replace(4, 2, "zz");  // byte 2
    std::string typed;
    for (const std::string& l : lines) typed += "\"" + l + "\" Enter ";
    WakeRun r = run_one(tree_bench("default"), keys::wake_frame + typed + "F10 ");
    EXPECT_NE(r.run.screen.text().find("Send Complete !"), std::string::npos) << r.run.screen.text();
    // The frame goes out of the loopback plug and comes back: both copies are 120 bytes.
    ASSERT_GE(r.frames.size(), 1u);
    const Bytes& f = r.frames[0];
    ASSERT_EQ(f.size(), 120u);
    for (size_t i = 0; i < 120; ++i) EXPECT_EQ(f[i], i == 2 ? 0 : uint8_t(0x80 + i)) << "byte " << i;
}

TEST(DiagWakeSend, TheTypedTextsComeBackTheNextTimeAlsoAfterEsc) {
    // Typed, left with ESC, the action chosen again: the form shows what was typed.
    WakeRun magic = run_one(tree_bench("default"), keys::magic + "\"0a0b0c\" Esc Enter ");
    EXPECT_EQ(magic.run.screen.bytes(50, 9, 12), "0a0b0c      ") << magic.run.screen.text();
    WakeRun frame = run_one(tree_bench("default"), keys::wake_frame + "Enter \"c0ffee\" Esc Enter ");
    std::string screen = frame.run.screen.text();
    EXPECT_NE(screen.find("Frame    :"), std::string::npos) << screen;
    EXPECT_NE(screen.find("c0ffee"), std::string::npos) << screen;
}

TEST(DiagWakeSend, FailuresAreShownInErrorWindows) {
    struct Case {
        const char* bench;
        std::string keys;
        const char* message;
    } cases[] = {
        {"unplugged", keys::magic + "F10 ", "Cable is disconnected !!"},
        {"unplugged", keys::wake_frame + "F10 ", "Cable is disconnected !!"},
        {"fault-tx-stuck", keys::magic + "F10 ", "Send Fail !!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bench) + ": " + c.keys);
        WakeRun r = run_one(tree_bench(c.bench), c.keys);
        std::string screen = r.run.screen.text();
        EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
        EXPECT_NE(screen.find("ERROR !!"), std::string::npos) << screen;
        EXPECT_TRUE(sent_by(r.frames, 0x55, 120).empty()) << "a frame went out";
    }
}

TEST(DiagWakeEvents, AKeyShortensTheWaitBeforeSoftOffButTheMachineStillSwitchesOff) {
    // The default bench has no wire: the run ends when the machine switches off.
    WakeRun waited = run_one(tree_bench("default"), keys::events + "Down Enter ");
    WakeRun pressed = run_one(tree_bench("default"), keys::events + "Down Enter Space ");
    for (const WakeRun* r : {&waited, &pressed}) {
        EXPECT_EQ(r->run.status, front::exit_power_off) << r->run.err;
        EXPECT_NE(r->run.err.find("switched off (S5)"), std::string::npos) << r->run.err;
        EXPECT_NE(r->run.screen.text().find("Set Complete !"), std::string::npos);
        EXPECT_NE(r->run.screen.text().find("force the system become S5 mode."), std::string::npos);
    }
    sim::Nanos full = waited.time_of("sleep request, type 5"), cut = pressed.time_of("sleep request, type 5");
    EXPECT_GE(full - cut, 4900 * sim::ms);
    EXPECT_LE(full - cut, 5100 * sim::ms);
}

TEST(DiagWakeEvents, EightFramesFillSlotsZeroToSevenEachWithTheMaskAsTyped) {
    // Frame f's mask line 0 starts with f + 1 ones; its second group is "10000000" (byte 8 alone).
    std::string typed;
    for (int f = 0; f < 8; ++f)
        typed += "Enter*4 \"" + std::string(size_t(f + 1), '1') + std::string(size_t(7 - f), '0') + "10000000\" F10 ";
    WakeRun r = run_one(tree_bench("default"), keys::events + "Enter " + typed);
    EXPECT_EQ(r.run.status, front::exit_power_off) << r.run.err;
    // After the restart, the frames as loaded: per slot the CRC, then the four mask dwords.
    std::vector<uint32_t> crc_selects, masks;
    for (size_t i = 0; i + 1 < r.wuf_writes.size(); ++i) {
        auto [reg, v] = r.wuf_writes[i];
        if (reg != 0x70 || r.wuf_writes[i + 1].first != 0x74) continue;
        if (v & 0x800) crc_selects.push_back(v);
        else if (((v >> 12) & 3) == 0) masks.push_back(r.wuf_writes[i + 1].second);
    }
    ASSERT_GE(masks.size(), 8u);
    std::vector<uint32_t> last(masks.end() - 8, masks.end());
    for (uint32_t f = 0; f < 8; ++f) {
        EXPECT_EQ(last[f], ((1u << (f + 1)) - 1) | 0x100u) << "frame " << f;
        EXPECT_EQ(crc_selects[crc_selects.size() - 8 + f], (f << 8) | 0x800u);
    }
    EXPECT_NE(r.run.screen.text().find("Set Complete !"), std::string::npos);
}

TEST(DiagWakeEvents, AWakeUpFrameRunWithoutAFrameArmsButDoesNotSwitchOff) {
    WakeRun r = run_one(tree_bench("default"), keys::events + "Enter Esc ");
    EXPECT_EQ(r.run.status, front::exit_no_more_keys) << r.run.err;
    std::string screen = r.run.screen.text();
    EXPECT_NE(screen.find("Select Event"), std::string::npos) << screen;
    EXPECT_FALSE(r.has_event("sleep request"));
    // The event menu returned twice (the item, then ESC); each return leaves MIICTL at 0x10.
    WakeRun left = run_one(tree_bench("default"), keys::events + "Enter Esc Esc ");
    EXPECT_EQ(std::count(left.miictl_writes.begin(), left.miictl_writes.end(), 0x10u), 2);
    ASSERT_FALSE(left.miictl_writes.empty());
    EXPECT_EQ(left.miictl_writes.back(), 0x10u);
}

TEST(DiagWakeEvents, AMachineThatStaysOnSaysSoAndGoesBackToTheEventMenu) {
    // No south bridge: nothing to ask for S5.
    std::string text = tree_bench("default");
    text = replaced(text, "[south_bridge]\ndevice_id = 0x0968\nbus = 0\ndevice = 2\npm_base = 0x0800\n", "");
    WakeRun r = run_one(text, keys::events + "Down Enter Space Enter ");
    EXPECT_EQ(r.run.status, front::exit_no_more_keys) << r.run.err;
    std::string screen = r.run.screen.text();
    EXPECT_NE(screen.find("Select Event"), std::string::npos) << screen;
    WakeRun box = run_one(text, keys::events + "Down Enter Space ");
    EXPECT_NE(box.run.screen.text().find("No S5 control found !!"), std::string::npos) << box.run.screen.text();
}

}  // namespace
}  // namespace qiv::wake::test
