// The MII management and EEPROM engines: busy times, absent and silent PHYs, write-enable rules,
// persistence across runs, and the EEPROM faults.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

// `more`: keys of the adapter, or a sub-table of it.
std::string qivb(const std::string& more = "") {
    // The PHY table follows `more`, so a sub-table such as [adapter.faults] opened there is closed
    // by [[adapter.phy]], and the PHY at address 1 still belongs to this adapter.
    return one_adapter("model = \"QivB\"\n" + more + "\n[[adapter.phy]]\nid = \"0x001C/0xC912\"\naddress = 1\n");
}

TEST(QivMii, AFrameIsBusyForItsTimeAndAbsentPhysReadAllOnes) {
    QivPc q(qivb("mii_frame_ns = 60000"));
    // Register 2 goes in bits 15..11 and PHY address 1 in bits 10..6. Bit 4 starts the frame and
    // reads back as busy for its 60 µs: still set at 50 µs, clear by 70 µs.
    q.wr(MIICTL, (2u << 11) | (1u << 6) | 0x10);
    EXPECT_TRUE(q.rd(MIICTL) & 0x10);
    q.wait_us(50);
    EXPECT_TRUE(q.rd(MIICTL) & 0x10);
    // While the frame runs the register belongs to the engine.
    q.wr(MIICTL, (3u << 11) | (1u << 6) | 0x10);
    q.wait_us(20);
    // The command written while busy was dropped: the result still names register 2 and carries
    // that register's value 0x001C in bits 31..16.
    uint32_t v = q.rd(MIICTL);
    EXPECT_FALSE(v & 0x10);
    EXPECT_EQ(v >> 16, 0x001Cu);
    EXPECT_EQ((v >> 11) & 31, 2u);

    // The bench has a PHY only at address 1, so other addresses read all ones, while register 3 at
    // address 1 gives 0xC912.
    for (uint8_t addr : {0, 2, 31}) EXPECT_EQ(q.mii_read(addr, 1), 0xFFFF) << int(addr);
    EXPECT_EQ(q.mii_read(1, 3), 0xC912);
}

TEST(QivMii, APhyThatDoesNotAnswer) {
    QivPc q(one_adapter("model = \"QivB\"\n[[adapter.phy]]\nid = \"0x001C/0xC912\"\naddress = 1\nsilent = true\n"
                        "[[adapter.phy]]\nid = \"0x0000/0x8201\"\naddress = 3\n"));
    // A silent PHY answers no register, not even its identifier, though the other PHY on the same
    // bus does.
    EXPECT_EQ(q.mii_read(1, 2), 0xFFFF);
    EXPECT_EQ(q.mii_read(1, 1), 0xFFFF);
    EXPECT_EQ(q.mii_read(3, 3), 0x8201);  // the second PHY answers
    q.wait_ms(1000);
    EXPECT_EQ(q.rd(INTSTS) & 0x00010000u, 0u);  // and the port never gets a link
}

TEST(QivMii, ResetAndRestartClearThemselves) {
    QivPc q(qivb());
    q.wait_ms(500);
    q.mii_write(1, 4, 0x0061);  // advertise 10 Mb/s only
    // Bit 15 reads set right after the write and clears itself within 3 ms; the reset also puts
    // register 4 back to 0x01E1, undoing the 0x0061 written above.
    q.mii_write(1, 0, 0x8000);
    EXPECT_TRUE(q.mii_read(1, 0) & 0x8000);
    q.wait_ms(3);
    EXPECT_EQ(q.mii_read(1, 0), 0x1140);  // defaults again, reset done
    EXPECT_EQ(q.mii_read(1, 4), 0x01E1);
    // 0x1340 is the default 0x1140 plus bit 9, which also clears itself, within 2 ms.
    q.mii_write(1, 0, 0x1340);
    EXPECT_TRUE(q.mii_read(1, 0) & 0x0200);
    q.wait_ms(2);
    EXPECT_EQ(q.mii_read(1, 0), 0x1140);
}

// ---------------------------------------------------------------- EEPROM

TEST(QivEeprom, WriteEnableRules) {
    QivPc q(qivb());
    EXPECT_EQ(q.ee_read(0), 0x0191);
    EXPECT_EQ(q.ee_read(3), 0x1100);
    // An instruction carries data in bits 31..16, the word address from bit 10 and bit 7 as start
    // and busy; bits 9..8 pick 01 write, 10 read, 11 erase. Before write enable this write is
    // dropped.
    q.ee_write(10, 0x1234);
    EXPECT_EQ(q.ee_read(10), 0x0000) << "written before write enable";
    // With bits 9..8 at 00 the address field picks the action: 0xC080 = (0x30 << 10) | 0x080
    // enables writes, and field 0 (0x0080) disables them.
    q.ee(0xC080);
    q.ee_write(10, 0x1234);
    q.ee_write(11, 0x5678);
    EXPECT_EQ(q.ee_read(10), 0x1234);
    EXPECT_EQ(q.ee_read(11), 0x5678);
    q.ee(0x0080);
    q.ee_write(10, 0xFFFF);
    EXPECT_EQ(q.ee_read(10), 0x1234) << "written after write disable";
}

TEST(QivEeprom, EraseWriteAllAndEraseAll) {
    QivPc q(qivb());
    q.ee(0xC080);
    q.ee((10u << 10) | 0x380);  // erase word 10
    EXPECT_EQ(q.ee_read(10), 0xFFFF);
    EXPECT_EQ(q.ee_read(11), 0x0000);
    // Field 0x10 writes bits 31..16 to all 64 words, 0 through 63; field 0x20 erases them all.
    q.ee((0x5A5Au << 16) | (0x10u << 10) | 0x080);  // write all
    EXPECT_EQ(q.ee_read(0), 0x5A5A);
    EXPECT_EQ(q.ee_read(63), 0x5A5A);
    q.ee((0x20u << 10) | 0x080);  // erase all
    EXPECT_EQ(q.ee_read(0), 0xFFFF);
    EXPECT_EQ(q.ee_read(40), 0xFFFF);
}

TEST(QivEeprom, BusyTimes) {
    QivPc q(qivb());
    // A read is still busy at 900 µs and done by 1100 µs; a write is busy at 3 ms and done by 5
    // ms.
    q.wr(EECTL, (5u << 10) | 0x280);
    q.wait_us(900);
    EXPECT_TRUE(q.rd(EECTL) & 0x80);
    q.wait_us(200);
    EXPECT_FALSE(q.rd(EECTL) & 0x80);
    q.ee(0xC080);
    q.wr(EECTL, (0xBEEFu << 16) | (5u << 10) | 0x180);
    q.wait_ms(3);
    EXPECT_TRUE(q.rd(EECTL) & 0x80);
    q.wait_ms(2);
    EXPECT_FALSE(q.rd(EECTL) & 0x80);
    EXPECT_EQ(q.ee_read(5), 0xBEEF);
}

TEST(QivEeprom, ContentsLastAcrossRunsInAReadableFile) {
    QivPc q(qivb());
    q.ee(0xC080);
    q.ee_write(4, 0x0A0B);
    q.ee(0x0080);
    std::ifstream in(q.bench.state_dir / "eeprom-00-04-0.txt");
    ASSERT_TRUE(in) << "state file";
    std::stringstream text;
    text << in.rdbuf();
    // Words 3..5 hold the station address two bytes each, first byte low: 00:11 reads 1100 and
    // 44:55 reads 5544.
    EXPECT_NE(text.str().find("00: 0191 0000 0000 1100 0a0b 5544"), std::string::npos) << text.str();

    // A second machine on the same bench reads the contents back from the file. It drives ports
    // directly, and 4000 reads of port 0x61 are 2 ms at QivPc's rate of 2000 per millisecond.
    sim::Pc again(q.bench);
    again.out32(0xE800 + EECTL, (4u << 10) | 0x280);
    again.in8_repeat(0x61, 4000);
    // At power-on STADDR is loaded as word 5 above word 4: 0x5544 << 16 | 0x0A0B = 0x55440A0B.
    EXPECT_EQ(again.in32(0xE800 + EECTL) >> 16, 0x0A0Bu);
    // The address loaded at power-on is the new one.
    EXPECT_EQ(again.in32(0xE800 + STADDR), 0x55440A0Bu);
}

TEST(QivEeprom, Faults) {
    {
        QivPc q(qivb("[adapter.faults]\neeprom_write_fails = true\n"));
        q.ee(0xC080);
        q.ee_write(3, 0x4242);
        EXPECT_EQ(q.ee_read(3), 0x1100);
    }
    {
        QivPc q(qivb("[adapter.faults]\neeprom_busy = true\n"));
        // ee gives up after 100 polls 1 ms apart and returns ~0, and the busy bit is still set a
        // second later.
        EXPECT_EQ(q.ee((3u << 10) | 0x280), ~0u);
        q.wait_ms(1000);
        EXPECT_TRUE(q.rd(EECTL) & 0x80);
    }
    {
        // Without an EEPROM, REG38 bit 1 is clear, words read 0xFFFF, and writes change nothing
        // even after write enable.
        QivPc q(qivb("eeprom = false\n"));
        EXPECT_EQ(q.rd(REG38) & 2, 0u);
        EXPECT_EQ(q.ee_read(0), 0xFFFF);
        q.ee(0xC080);
        q.ee_write(0, 0x0190);
        EXPECT_EQ(q.ee_read(0), 0xFFFF);
    }
}

TEST(QivEeprom, BenchWordsAndDefaults) {
    // Words 0 and 1 come from eeprom_words. Word 2 is 0x0080 from the RGMII key, words 3..5 are
    // the address 02:00:00:00:00:07 packed first byte low, and word 63 reads as ones.
    QivPc q("[[adapter]]\nmodel = \"QivA\"\nrgmii = true\nstation_address = \"02:00:00:00:00:07\"\n"
            "eeprom_words = [0x0190, 0xAAAA]\n");
    EXPECT_EQ(q.ee_read(0), 0x0190);
    EXPECT_EQ(q.ee_read(1), 0xAAAA);
    EXPECT_EQ(q.ee_read(2), 0x0080);  // RGMII
    EXPECT_EQ(q.ee_read(3), 0x0002);
    EXPECT_EQ(q.ee_read(5), 0x0700);
    EXPECT_EQ(q.ee_read(63), 0xFFFF);
    EXPECT_EQ(q.rd(STACTL), 0x00008000u);  // the RGMII strap loaded at power-on
}

}  // namespace
}  // namespace qiv::test
