// The wake logic, the south bridge's address bank and its soft-off.
#include <gtest/gtest.h>

#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

const char* const cabled = R"(
[south_bridge]
pm_base = 0x0800
[[adapter]]
model = "QivB"
device = 4
io_base = 0xE800
station_address = "00:11:22:33:44:55"
medium = "adapter"
peer = 1
[[adapter]]
model = "QivB"
device = 5
io_base = 0xE880
station_address = "00:11:22:33:44:66"
medium = "adapter"
)";

// Adapter 1 armed the way a program arms it; adapter 0 sends.
struct QivWake : ::testing::Test {
    QivPc q{cabled};
    void sender() {
        q.io = 0xE800;
        q.start(0x07001C00);
    }
    void on_sleeper(const std::function<void()>& f) {
        q.io = 0xE880;
        f();
        q.io = 0xE800;
    }
    // The sleeper's MAC is still set for the gigabit link its last media selection brought up.
    void sleeper_media() {
        on_sleeper([&] { q.wr(STACTL, 0x07001C00); });
    }
    uint32_t pme(uint8_t dev = 5) { return q.cfg(0, dev, 0, 0x44) & 0x8100; }
    void enable_pme() { q.cfg_write(0, 5, 0, 0x44, (q.cfg(0, 5, 0, 0x44) & 0xFFFF) | 0x0100); }
    void transmit(unsigned i, const std::vector<uint8_t>& f) {
        q.send(i, f);
        q.wait_ms(1);
    }
    // Loads wake-up frame f with the CRC of the pattern's bytes that the mask selects.
    void load_frame(unsigned f, const std::vector<uint8_t>& pattern, const uint8_t (&mask)[16]) {
        std::vector<uint8_t> selected;
        for (unsigned i = 0; i < 128; ++i)
            if ((mask[i / 8] >> (i % 8)) & 1) selected.push_back(pattern[i]);
        load_frame_crc(f, bitwise_crc(selected.data(), selected.size()), mask);
    }
    void load_frame_crc(unsigned f, uint32_t crc, const uint8_t (&mask)[16]) {
        on_sleeper([&] {
            q.wr(WUFCTL, (f << 8) | 0x800);
            q.wr(WUFDATA, crc);
            for (uint32_t j = 0; j < 4; ++j) {
                q.wr(WUFCTL, (f << 8) | (j << 12));
                q.wr(WUFDATA, uint32_t(mask[4 * j]) | (uint32_t(mask[4 * j + 1]) << 8) |
                                  (uint32_t(mask[4 * j + 2]) << 16) | (uint32_t(mask[4 * j + 3]) << 24));
            }
        });
    }
    // Sends `f`; whether the sleeper raised PME status, which is cleared again.
    unsigned sent = 0;
    bool wakes(const std::vector<uint8_t>& f) {
        transmit(sent++ % 16, f);
        bool woke = pme() == 0x8100u;
        q.cfg_write(0, 5, 0, 0x44, q.cfg(0, 5, 0, 0x44));
        return woke;
    }
    static std::vector<uint8_t> magic(uint8_t last) {
        std::vector<uint8_t> f(14 + 102 + 20, 0);
        std::fill(f.begin(), f.begin() + 6, 0xFF);
        f[12] = 0x08, f[13] = 0x42;
        const uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
        std::fill(f.begin() + 20, f.begin() + 26, 0xFF);
        for (int k = 0; k < 16; ++k) std::copy(addr, addr + 6, f.begin() + 26 + 6 * k);
        return f;
    }
};

TEST_F(QivWake, AMagicPacketRaisesPmeStatus) {
    q.wait_ms(400);
    sleeper_media();
    sender();
    transmit(0, magic(0x66));
    EXPECT_EQ(pme(), 0u) << "not armed";

    on_sleeper([&] {
        q.wr(STACTL, q.rd(STACTL) | 1);
        q.wr(PMCTL, 0xFFFF0080);
        q.wr(WUFCTL, q.rd(WUFCTL) | 0x01000000);
    });
    enable_pme();
    transmit(1, magic(0x55));  // someone else's magic packet
    EXPECT_EQ(pme(), 0x0100u);
    transmit(2, magic(0x66));
    EXPECT_EQ(pme(), 0x8100u);
    on_sleeper([&] {
        EXPECT_TRUE(q.rd(PMCTL) & 0x00800000);
        EXPECT_TRUE(q.rd(WUFCTL) & 0x80000000);
    });
    // Writing the status bit back clears it.
    q.cfg_write(0, 5, 0, 0x44, q.cfg(0, 5, 0, 0x44));
    EXPECT_EQ(pme(), 0x0100u);
}

TEST_F(QivWake, AWakeUpFrameMatchesByItsMaskedCrc) {
    q.wait_ms(400);
    sleeper_media();
    // Frame 3: bytes 12..13 (the type) and 20..23 must match.
    std::vector<uint8_t> pattern(128, 0);
    pattern[12] = 0x08, pattern[13] = 0x00, pattern[20] = 1, pattern[21] = 2, pattern[22] = 3, pattern[23] = 4;
    uint8_t mask[16] = {};
    mask[1] = 0x30;  // bytes 12, 13
    mask[2] = 0xF0;  // bytes 20..23
    uint8_t selected[6] = {0x08, 0x00, 1, 2, 3, 4};
    uint32_t crc = bitwise_crc(selected, 6);
    on_sleeper([&] {
        q.wr(WUFCTL, (3u << 8) | 0x800);
        q.wr(WUFDATA, crc);
        for (uint32_t j = 0; j < 4; ++j) {
            q.wr(WUFCTL, (3u << 8) | (j << 12));
            q.wr(WUFDATA, uint32_t(mask[4 * j]) | (uint32_t(mask[4 * j + 1]) << 8) | (uint32_t(mask[4 * j + 2]) << 16) |
                              (uint32_t(mask[4 * j + 3]) << 24));
        }
        q.wr(PMCTL, 0xFFFFFF00);
        q.wr(WUFCTL, q.rd(WUFCTL) | 0xFF);
    });
    enable_pme();
    sender();
    auto f = test_frame(64);
    f[5] = 0x66;
    f[12] = 0x08, f[13] = 0x00, f[20] = 1, f[21] = 2, f[22] = 3, f[23] = 9;
    transmit(0, f);
    EXPECT_EQ(pme(), 0x0100u) << "one selected byte differs";
    f[23] = 4;
    f[30] = 0x77;  // an unselected byte may be anything
    transmit(1, f);
    EXPECT_EQ(pme(), 0x8100u);
    on_sleeper([&] {
        EXPECT_TRUE(q.rd(PMCTL) & 0x01000000);
        EXPECT_EQ(q.rd(WUFCTL) & 0x00FF0000, 0x00080000u);
        // A restart's reset clears the frames.
        q.wr(CHIPCTL, 0x8000);
        q.wr(CHIPCTL, 0);
        q.wr(WUFCTL, (3u << 8) | 0x800);
        EXPECT_EQ(q.rd(WUFDATA), 0u);
    });
}

// A magic packet: six bytes of ones and the station address sixteen times, anywhere in the frame,
// all of it within the frame; armed in both PMCTL and WUFCTL.
TEST_F(QivWake, AMagicPacketWakesOnlyWhenWholeAndArmedTwice) {
    q.wait_ms(400);
    sleeper_media();
    sender();
    const uint8_t me[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    // Ones at `at`, then `times` copies of the address, the frame ending `tail` bytes later.
    auto packet = [&](size_t at, int ones, int times, size_t tail) {
        std::vector<uint8_t> f(at + size_t(ones) + 6 * size_t(times) + tail, 0x42);
        std::fill(f.begin(), f.begin() + 6, 0x01);  // to nobody in particular
        std::fill(f.begin() + long(at), f.begin() + long(at) + ones, 0xFF);
        for (int k = 0; k < times; ++k) std::copy(me, me + 6, f.begin() + long(at) + ones + 6 * k);
        return f;
    };
    auto arm = [&](bool pmctl, bool wufctl) {
        on_sleeper([&] {
            q.wr(STACTL, q.rd(STACTL) | 1);
            q.wr(PMCTL, pmctl ? 0xFFFF0080 : 0xFFFF0000);
            q.wr(WUFCTL, wufctl ? (q.rd(WUFCTL) | 0x01000000) : (q.rd(WUFCTL) & ~0x01000000u));
        });
    };
    enable_pme();
    arm(true, true);
    auto whole = packet(14, 6, 16, 0), short_by_one = whole;
    short_by_one.pop_back();
    EXPECT_TRUE(wakes(whole)) << "ending with the frame";
    EXPECT_FALSE(wakes(short_by_one)) << "one byte short";
    EXPECT_FALSE(wakes(packet(14, 6, 15, 20))) << "fifteen times";
    EXPECT_FALSE(wakes(packet(14, 5, 16, 20))) << "five bytes of ones";
    EXPECT_TRUE(wakes(packet(60, 6, 16, 4))) << "further into the frame";
    auto odd = packet(14, 6, 16, 4);
    odd[14 + 6 + 6 * 15 + 5] ^= 1;  // the last byte of the sixteenth copy
    EXPECT_FALSE(wakes(odd));
    odd = packet(14, 6, 16, 4);
    odd[14 + 6] ^= 1;  // the first byte of the first copy
    EXPECT_FALSE(wakes(odd));
    EXPECT_TRUE(wakes(packet(0, 6, 16, 20))) << "from the frame's first byte (to the broadcast address)";
    arm(true, false);
    EXPECT_FALSE(wakes(packet(14, 6, 16, 4))) << "PMCTL only";
    arm(false, true);
    EXPECT_FALSE(wakes(packet(14, 6, 16, 4))) << "WUFCTL only";
}

// A wake-up frame: the CRC of exactly the bytes its mask selects, every one of them inside the
// frame; armed in PMCTL (bit 8 + f) and in WUFCTL (bit f).
TEST_F(QivWake, AWakeUpFrameTakesExactlyItsMaskedBytesAllWithinTheFrame) {
    q.wait_ms(400);
    sleeper_media();
    sender();
    std::vector<uint8_t> pattern(128);
    for (unsigned i = 0; i < 128; ++i) pattern[i] = uint8_t(0xA0 + i);
    // Frame 7 selects bytes 12, 13 and 127, the last a mask reaches; frame 0 selects byte 70.
    uint8_t last[16] = {}, seventy[16] = {};
    last[1] = 0x30;
    last[15] = 0x80;
    seventy[8] = 0x40;
    load_frame(7, pattern, last);
    load_frame(0, pattern, seventy);
    enable_pme();
    auto arm = [&](uint32_t pmctl, uint32_t enables) {
        on_sleeper([&] {
            q.wr(PMCTL, pmctl);
            q.wr(WUFCTL, (q.rd(WUFCTL) & ~0xFFu) | enables);
        });
    };
    auto frame = [&](size_t n) {
        std::vector<uint8_t> f(pattern.begin(), pattern.begin() + long(n));
        std::fill(f.begin(), f.begin() + 6, 0x01);
        return f;
    };
    arm(0xFFFF8000, 0x80);  // frame 7 only
    EXPECT_TRUE(wakes(frame(128)));
    EXPECT_FALSE(wakes(frame(127))) << "byte 127 missing";
    auto f = frame(128);
    f[126] ^= 0xFF;
    f[14] ^= 0xFF;
    EXPECT_TRUE(wakes(f)) << "bytes the mask does not select";
    f[127] ^= 1;
    EXPECT_FALSE(wakes(f)) << "a selected byte";
    arm(0xFFFF0100, 0x01);  // frame 0 only
    EXPECT_FALSE(wakes(frame(70)));
    EXPECT_TRUE(wakes(frame(71)));
    arm(0xFFFF0100, 0x80);
    EXPECT_FALSE(wakes(frame(128))) << "PMCTL arms frame 0, WUFCTL frame 7";
    arm(0xFFFF8000, 0x01);
    EXPECT_FALSE(wakes(frame(128)));
    // A frame's mask ends with its byte 127: frame 1 selecting byte 0 takes nothing from frame 0.
    uint8_t first[16] = {};
    first[0] = 0x01;
    load_frame(1, pattern, first);
    arm(0xFFFF0100, 0x01);
    EXPECT_TRUE(wakes(frame(71)));
    // No byte selected: the CRC of nothing (0xFFFFFFFF) matches every frame; a cleared slot never.
    const uint8_t none[16] = {};
    load_frame_crc(3, 0xFFFFFFFF, none);
    load_frame_crc(4, 0x00000000, none);
    arm(0xFFFF0800 | 0x1000, 0x18);
    EXPECT_TRUE(wakes(frame(60)));
    arm(0xFFFF1000, 0x10);
    EXPECT_FALSE(wakes(frame(60)));
}

TEST_F(QivWake, ALinkChangeWakes) {
    q.wait_ms(400);
    on_sleeper([&] {
        q.wr(STACTL, q.rd(STACTL) | 1);
        q.wr(PMCTL, q.rd(PMCTL) | 0x40);
    });
    enable_pme();
    q.mii_write(1, 0, 0x9000);  // the other end renegotiates: this link drops
    q.wait_ms(10);
    EXPECT_EQ(pme(), 0x8100u);
    on_sleeper([&] { EXPECT_TRUE(q.rd(PMCTL) & 0x00400000); });
}

TEST_F(QivWake, SleepTypeFiveSwitchesTheMachineOff) {
    uint16_t base = uint16_t(q.cfg(0, 2, 0, 0x74) & 0xFFFF);
    ASSERT_EQ(base, 0x0800);
    q.pc->out8(uint16_t(base + 5), 0x24);  // sleep type 1: not honoured here
    uint32_t v = q.pc->in32(uint16_t(base + 5));
    try {
        q.pc->out32(uint16_t(base + 5), (v & 0xFFFFFF00u) | 0x34);
        FAIL() << "the machine is still running";
    } catch (const sim::MachineStopped& s) {
        EXPECT_EQ(s.reason, sim::StopReason::power_off);
    }
}

TEST(QivApc, TheBankIsGatedPersistentAndLoadedAtPowerOn) {
    const char* bench = R"(
[south_bridge]
apc_closed = true
[[adapter]]
model = "QivB"
revision = 1
address_source = "apc"
station_address = "00:0A:0B:0C:0D:0E"
rgmii = true
)";
    QivPc q(bench);
    auto apc = [&](uint8_t i) {
        q.pc->out8(0x78, i);
        return q.pc->in8(0x79);
    };
    EXPECT_EQ(apc(0x09), 0xFF) << "closed";
    uint32_t gate = q.cfg(0, 2, 0, 0x48);
    ASSERT_TRUE(gate & 2);
    q.cfg_write(0, 2, 0, 0x48, gate & ~2u);
    EXPECT_EQ(apc(0x09), 0x00);
    EXPECT_EQ(apc(0x0E), 0x0E);
    EXPECT_EQ(apc(0x12), 0x80);
    // IsAPCload, as a dword, a word and a byte.
    EXPECT_EQ(q.cfg(0, 4, 0, 0x70), 0x01000000u);
    q.pc->out32(0xCF8, 0x80002070);
    EXPECT_EQ(q.pc->in16(0xCFE), 0x0100);
    EXPECT_EQ(q.pc->in8(0xCFF), 0x01);
    // The controller loaded the address and the RGMII strap from the bank.
    EXPECT_EQ(q.rd(RXMACCTL), 0x0A000000u);
    EXPECT_EQ(q.rd(STADDR), 0x0E0D0C0Bu);
    EXPECT_EQ(q.rd(STACTL) & 0x8000, 0x8000u);

    q.pc->out8(0x78, 0x0E);
    q.pc->out8(0x79, 0x42);
    q.pc->out8(0x78, 0x05);
    q.pc->out8(0x79, q.pc->in8(0x79) | 0x20);
    sim::Pc again(q.bench);
    again.out32(0xCF8, 0x80001048);
    again.out32(0xCFC, again.in32(0xCFC) & ~2u);
    again.out8(0x78, 0x0E);
    EXPECT_EQ(again.in8(0x79), 0x42);
    again.out8(0x78, 0x05);
    EXPECT_EQ(again.in8(0x79), 0x20);
    EXPECT_EQ(again.in32(0xE800 + STADDR), 0x420D0C0Bu);
}

}  // namespace
}  // namespace qiv::test
