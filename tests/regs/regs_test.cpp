// The controller operations against the simulated PC: what reaches the ports, and what comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "engine/regs/regs.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::regs {
namespace {

constexpr uint16_t io = 0xE800;

const std::string one_qivb =
    test::one_qivb_bench({.name = "regs", .south_bridge = true, .adapter_keys = "medium = \"loopback\"\n"});

struct Regs : ::testing::Test {
    explicit Regs(const std::string& bench = one_qivb) : f(bench), p(*f.pc) {}
    uint32_t rd(uint16_t reg) { return platform::port_in32(p, uint16_t(io + reg)); }
    void wr(uint16_t reg, uint32_t v) { platform::port_out32(p, uint16_t(io + reg), v); }
    // Port writes seen since record_writes(), as (port, value).
    test::TraceLog log{test::TraceLog::port_write};
    void record_writes() { log.attach(*f.pc); }
    std::vector<std::pair<uint16_t, uint32_t>> writes() const { return log.writes(); }
    test::PcFixture f;
    platform::Platform p;
};

TEST_F(Regs, MiiReadsThePhyAndAbsentAddressesReadAllOnes) {
    EXPECT_EQ(mii_read(p, io, 1, MII_ID1), 0x001C);
    EXPECT_EQ(mii_read(p, io, 1, MII_ID2), 0xC912);
    EXPECT_EQ(mii_read(p, io, 0, MII_STATUS), 0xFFFF);
    EXPECT_EQ(mii_read(p, io, 31, MII_ID1), 0xFFFF);
    // A write reaches the PHY: advertise 10 Mb/s half duplex only.
    mii_write(p, io, 1, MII_ADVERTISE, 0x0021);
    EXPECT_EQ(mii_read(p, io, 1, MII_ADVERTISE), 0x0021);
}

TEST_F(Regs, MiiWaitSucceedsOnTheBitAndGivesUpAfterAThousandReads) {
    uint16_t last = 0;
    mii_write(p, io, 1, MII_CONTROL, ctl_reset);
    EXPECT_EQ(mii_wait(p, io, 1, MII_CONTROL, ctl_reset, false, &last), 1);
    EXPECT_EQ(last & ctl_reset, 0);
    // Auto-negotiation through the plug completes and brings the link up.
    EXPECT_EQ(mii_wait(p, io, 1, MII_STATUS, status_link, true, &last), 1);
    EXPECT_TRUE(last & status_autoneg_done);

    sim::Nanos t0 = f.pc->now();
    EXPECT_EQ(mii_wait(p, io, 7, MII_STATUS, 0x8000, false, &last), 0);  // nobody there: always 0xFFFF
    EXPECT_EQ(last, 0xFFFF);
    EXPECT_GE(f.pc->now() - t0, 1000 * sim::ms);
}

TEST_F(Regs, EepromReadMasksTheAddress) {
    EXPECT_EQ(eeprom_read_word(p, io, ee_word_device), device_qivb);
    EXPECT_EQ(eeprom_read_word(p, io, 64), device_qivb);
    EXPECT_EQ(eeprom_read_word(p, io, ee_word_mac), 0x1100);
    EXPECT_EQ(eeprom_read_word(p, io, ee_word_mac + 2), 0x5544);
    EXPECT_EQ(f.out, "");
}

TEST(RegsEeprom, AReadThatNeverCompletesPrintsTheMessageAndReturnsTheRegister) {
    std::string bench = one_qivb;
    bench += "[adapter.faults]\neeprom_busy = true\n";
    test::PcFixture f(bench);
    platform::Platform p(*f.pc);
    uint16_t w = eeprom_read_word(p, io, 5);
    EXPECT_EQ(f.out, "i==2000\n");
    EXPECT_EQ(w, 0x0000);  // the data field as written with the read instruction
}

TEST_F(Regs, EepromWriteSequenceTakesAndLastsAcrossRuns) {
    const uint16_t words[3] = {0x0A00, 0x0C0B, 0x0E0D};
    eeprom_write(p, io, ee_word_mac, words, 3);
    EXPECT_EQ(eeprom_read_word(p, io, 4), 0x0C0B);

    // Another PC on the same state folder finds the new address.
    sim::Pc again(f.bench);
    platform::Platform p2(again);
    EXPECT_EQ(eeprom_read_word(p2, io, 3), 0x0A00);
    EXPECT_EQ(eeprom_read_word(p2, io, 5), 0x0E0D);
    // ... and loads it into the station address at power-on.
    EXPECT_EQ(platform::port_in32(p2, io + RXMACCTL) >> 16, 0x0A00u);
    EXPECT_EQ(platform::port_in32(p2, io + STADDR), 0x0E0D0C0Bu);
}

TEST_F(Regs, EepromWriteIsRefusedAfterWriteDisable) {
    eeprom_write_disable(p, io);
    wr(EECTL, ee_write_cmd(3, 0xBEEF));  // no write enable before it
    platform::delay_ms(p, 20);
    EXPECT_EQ(eeprom_read_word(p, io, 3), 0x1100);
}

TEST_F(Regs, StationAddressIsOredIntoRxmacctlAfterInitialisation) {
    wr(RXMACCTL, rxmacctl_init);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    set_station_address(p, io, mac);
    EXPECT_EQ(rd(RXMACCTL), 0x11000F10u);
    EXPECT_EQ(rd(STADDR), 0x55443322u);
}

uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1) << (31 - i);
    return r;
}

TEST(RegsCrc, WakeUpFrameCrc) {
    uint8_t pattern[128] = {}, mask[16] = {};
    EXPECT_EQ(wuf_crc(pattern, mask), 0xFFFFFFFFu);  // nothing selected

    // All of "123456789" selected: the register, bit-reversed and inverted, is the well-known
    // check value of the reflected CRC-32.
    std::memcpy(pattern, "123456789", 9);
    mask[0] = 0xFF;
    mask[1] = 0x01;
    EXPECT_EQ(reverse32(wuf_crc(pattern, mask)) ^ 0xFFFFFFFF, 0xCBF43926u);
    EXPECT_EQ(frame_crc(pattern, 9), wuf_crc(pattern, mask));

    // Only the selected bytes count, in pattern order.
    uint8_t sparse[128] = {}, smask[16] = {};
    sparse[3] = '1';
    sparse[40] = '2';
    sparse[127] = '3';
    smask[0] = 0x08;
    smask[5] = 0x01;
    smask[15] = 0x80;
    EXPECT_EQ(wuf_crc(sparse, smask), frame_crc(reinterpret_cast<const uint8_t*>("123"), 3));
}

TEST_F(Regs, WakeUpFramesLoadAndClear) {
    uint8_t pattern[128], mask[16];
    for (int i = 0; i < 128; ++i) pattern[i] = uint8_t(i * 7);
    for (int i = 0; i < 16; ++i) mask[i] = uint8_t(0x11 * i);
    wuf_load(p, io, 7, pattern, mask);
    wr(WUFCTL, (7u << wuf_frame_shift) | wuf_select_crc);
    EXPECT_EQ(rd(WUFDATA), wuf_crc(pattern, mask));
    wr(WUFCTL, (7u << wuf_frame_shift) | (2u << wuf_mask_shift));
    EXPECT_EQ(rd(WUFDATA), 0xBBAA9988u);

    record_writes();
    wuf_clear(p, io);
    ASSERT_GE(writes().size(), 2u);
    EXPECT_EQ(writes()[writes().size() - 2], std::make_pair(uint16_t(io + WUFCTL), wuf_cleared));
    EXPECT_EQ(writes().back(), std::make_pair(uint16_t(io + PMCTL), pmctl_init));
    EXPECT_EQ(writes().size(), 8u * 10 + 2);
    wr(WUFCTL, (7u << wuf_frame_shift) | wuf_select_crc);
    EXPECT_EQ(rd(WUFDATA), 0u);
}

TEST_F(Regs, ResetPulses) {
    record_writes();
    sim::Nanos t0 = f.pc->now();
    reset_pulse(p, io);
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0].second, chipctl_reset);
    EXPECT_EQ(writes()[1].second, 0u);
    EXPECT_GE(f.pc->now() - t0, 50 * sim::ms);

    // The read-modify-write pulse keeps the low 15 bits and drops bits 31..15.
    wr(CHIPCTL, 0x00010001);
    log.clear();
    reset_pulse_rmw(p, io);
    ASSERT_EQ(writes().size(), 2u);
    EXPECT_EQ(writes()[0].second, 0x00018001u);
    EXPECT_EQ(writes()[1].second, 0x00000001u);
    EXPECT_EQ(rd(CHIPCTL), 0x00000001u);
}

TEST(RegsFormats, CommandWordsAndInstructions) {
    EXPECT_EQ(uint32_t(tx_command(false, false)) << 16 | OWN, 0xF0230000u);
    EXPECT_EQ(uint32_t(tx_command(true, false)) << 16 | OWN, 0xF03F0000u);
    EXPECT_EQ(uint32_t(tx_command(true, true)) << 16 | OWN, 0xF0FF0000u);
    EXPECT_EQ(ee_read_cmd(64), ee_read_cmd(0));
    EXPECT_EQ(ee_write_cmd(3, 0x1234), 0x12340D80u);
    EXPECT_EQ(mii_read_cmd(1, 2), 0x1050u);
    EXPECT_EQ(mii_write_cmd(1, 0, 0x8000), 0x80000070u);
    EXPECT_EQ(io_base_from_bars(0xE881, 0xE801), 0xE800);  // 0x14 wins
    EXPECT_EQ(io_base_from_bars(0xE881, 0xF4000000), 0xE880);
    EXPECT_STREQ(register_name(0x40), "STACTL");
    EXPECT_EQ(register_name(0x42), nullptr);
}

TEST(RegsFormats, ATransmitDescriptorIsDoneWhenOwnAndBits19To16AreClear) {
    EXPECT_TRUE(tx_completed(0));
    EXPECT_FALSE(tx_completed(OWN));
    for (int bit = 16; bit <= 19; ++bit) EXPECT_FALSE(tx_completed(uint32_t(1) << bit)) << bit;
    // The command word's other bits and dword 1's low half say nothing about completion.
    for (int bit : {0, 15, 20, 30}) EXPECT_TRUE(tx_completed(uint32_t(1) << bit)) << bit;
}

}  // namespace
}  // namespace qiv::regs
