// onyk end to end on simulated PCs: discovery, the run modes, programming, verification, the data
// file and the log.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "engine/regs/regs.h"
#include "front/record.h"
#include "tests/onyk/onyk_support.h"
#include "tests/support/records.h"

namespace qiv::test {
namespace {

using Mac = std::array<uint8_t, 6>;

// Expected opening of every run's output. The blank before each newline is part of what the tests
// compare exactly.
const std::string banner = "QivA/QivB LAN Adapter EEPROM Utility v1.03 \n\n";
// South bridge identifiers and PCI number that a bench built with `south_bridge` prints. A bench
// without one prints zeros here instead, as the no-arguments test shows.
const std::string with_sb = "SouthBridgeVenderID:0x1039, SouthBridgeDeviceID:0x0968\nQivPCINum: 0x80001000\n";

// What the test data file programs into words 0..15, with `family` in word 0 and `mac` in 3..5.
std::array<uint16_t, 16> image(uint16_t family, const Mac& mac) {
    // Only 8 of the 16 words are listed, so aggregate initialisation zeroes words 8..15. Each
    // address word packs its low byte first: 00:11:22:33:44:55 gives 0x1100, 0x3322, 0x5544, the
    // "1100 3322 5544" of the screen dumps.
    return {family,
            0x001F,
            0x000C,
            uint16_t(mac[0] | mac[1] << 8),
            uint16_t(mac[2] | mac[3] << 8),
            uint16_t(mac[4] | mac[5] << 8),
            0x1039,
            0xBEEF};
}

// Compares all 16 words, so stray data in the zeroed upper half fails too. `adapter` is the bench
// index, not the position in the run.
void expect_programmed(OnykPc& t, size_t adapter, uint16_t family, const Mac& mac) {
    auto want = image(family, mac);
    for (int w = 0; w < 16; ++w) EXPECT_EQ(t.eeprom(adapter)[size_t(w)], want[size_t(w)]) << "adapter " << adapter << " word " << w;
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    // Advancing by p + 1 rather than by the length counts overlapping matches: "aa" occurs twice
    // in "aaa".
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

// QivB before QivA whatever their places; both programmed with the family identifier of the
// QivB, consecutive addresses, the file left holding the next one; REG38 marked on the adapter
// the run ended on.
TEST(Onyk, BatchProgramsEveryAdapterWithConsecutiveAddresses) {
    // The QivA is bench adapter 0 at device 4 and the QivB is adapter 1 at device 5, so run order
    // and bench order differ here.
    OnykPc t(south_bridge + adapter("QivA", 4) + adapter("QivB", 5));
    t.put("eeprom.dat", data_file());
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);

    // One "IsAPCload" line per adapter during discovery, then one more before each programming.
    // The first dump holds first_mac (5544) and the second the next address (5644). Both carry
    // word 0 0191.
    EXPECT_EQ(t.out, banner + with_sb +
                         "adapter count = 2 \n"
                         "IsAPCload = 0\n"
                         "IsAPCload = 0\n"
                         "EEPROM data file ==> eeprom.dat\n"
                         " Current OUA == 112233  END OUA == 1122ff\n"
                         "Programing EEPROM/APC .................................\n"
                         "00 : 0191 001f 000c 1100 3322 5544 1039 beef \n"
                         "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                         "\n"
                         "  <<< program EEPROM successfully !! >>>\n"
                         "IsAPCload = 0\n"
                         "EEPROM data file ==> eeprom.dat\n"
                         " Current OUA == 112233  END OUA == 1122ff\n"
                         "Programing EEPROM/APC .................................\n"
                         "00 : 0191 001f 000c 1100 3322 5644 1039 beef \n"
                         "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                         "\n"
                         "  <<< program EEPROM successfully !! >>>\n");
    // Adapter 0 of the bench is the QivA at device 4, the second entry of the run.
    expect_programmed(t, 1, 0x0191, first_mac);
    // The QivA, programmed second, gets first_mac + 1 and still word 0 0191 rather than its own
    // family identifier.
    expect_programmed(t, 0, 0x0191, mac_plus(first_mac, 1));
    // Two adapters used two addresses, so the rewritten file holds first_mac + 2.
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 2));
    EXPECT_EQ(t.file("eeprom.dat").substr(0, 14), "0191 ; word 0\n");
    // Only bit 0 of REG38 is checked: set on device 4, where the run ended, clear on device 5.
    EXPECT_EQ(t.reg(4, regs::REG38) & 1, 1u);
    EXPECT_EQ(t.reg(5, regs::REG38) & 1, 0u);
    // No "/l" means no log file. The temporary "$$$" file used for the rewrite must be gone after
    // a good run.
    EXPECT_FALSE(std::filesystem::exists(t.path("onyk.log")));
    EXPECT_FALSE(std::filesystem::exists(t.path("eeprom.dat.$$$")));
}

// The data file says 0x0191, yet a lone QivA is programmed with 0x0190 and that value is written
// back into the file's word 0.
TEST(Onyk, QivAAloneGetsItsOwnFamilyIdentifier) {
    OnykPc t(south_bridge + adapter("QivA", 6));
    DataFileParams s;
    s.word0 = 0x0191;
    t.put("eeprom.dat", data_file(s));
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);
    expect_programmed(t, 0, 0x0190, first_mac);
    EXPECT_EQ(t.file("eeprom.dat").substr(0, 5), "0190 ");
}

// Only the exact lowercase words "/f" and "/l" count, and repeats are harmless. Other spellings,
// case, dashes, longer words and a bare slash are all ignored without error, and the run still
// exits 0.
TEST(Onyk, OptionWords) {
    struct Case {
        std::vector<std::string> options;
        bool fixed, log;
    } cases[] = {
        {{}, false, false},
        {{"/f"}, true, false},
        {{"/l", "/f", "/l"}, true, true},
        {{"/F", "-f", "f", "/fixed", "/L", "/l2", "/"}, false, false},
    };
    for (const Case& c : cases) {
        // Two QivB adapters, so the run follows bench order and adapter 1 is programmed second.
        OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
        std::string original = data_file();
        t.put("eeprom.dat", original);
        std::vector<std::string> args{"eeprom.dat"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(t.run(args), 0);
        // Labels a failing case by its option count and first option, since the cases share the
        // same expectations.
        std::string why = "options " + std::to_string(c.options.size()) + (c.options.empty() ? "" : " " + c.options[0]);
        // With a fixed address both adapters get first_mac and the data file stays byte for byte
        // as it was.
        if (c.fixed) {
            expect_programmed(t, 0, 0x0191, first_mac);
            expect_programmed(t, 1, 0x0191, first_mac);
            EXPECT_EQ(t.file("eeprom.dat"), original) << why;
        } else {
            // Without "/f" the second adapter gets first_mac + 1 and the file moves on by two.
            expect_programmed(t, 1, 0x0191, mac_plus(first_mac, 1));
            EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 2)) << why;
        }
        // The log exists exactly when "/l" appears at least once.
        EXPECT_EQ(std::filesystem::exists(t.path("onyk.log")), c.log) << why;
    }
}

// The log pads with blanks where the screen has zeros; every programmed address is appended.
TEST(Onyk, LogLinesHaveBlanksWhereTheScreenHasZeros) {
    // The screen prints each byte as two hex digits with a leading zero, while the log pads to
    // three columns with blanks. Thus 0x09 shows as " 09" on screen and "  9" in the log.
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    DataFileParams s;
    // Starting at ...00:09 makes the second address ...00:0a, so both a zero byte and a hex letter
    // appear in each form.
    s.mac[5] = 0x09;
    s.mac[4] = 0x00;
    t.put("eeprom.dat", data_file(s));
    // The earlier line must stay first: the log is appended to, not truncated.
    t.put("onyk.log", "earlier line\n");
    EXPECT_EQ(t.run({"eeprom.dat", "/l"}), 0);
    EXPECT_EQ(t.file("onyk.log"),
              "earlier line\n"
              "MAC Address ==   0  11  22  33   0   9 \n"
              "MAC Address ==   0  11  22  33   0   a \n");
    // Each address appears once on screen, one per programmed adapter.
    EXPECT_EQ(count_of(t.out, "MAC Address ==  00  11  22  33  00  09 \n"), 1u);
    EXPECT_EQ(count_of(t.out, "MAC Address ==  00  11  22  33  00  0a \n"), 1u);
}

// The end bound is four bytes compared with the first four bytes of the current address, here
// 0x00112233. Equal or above programs, as in 0x00112233 and 0x01000000. Below refuses, as in
// 0x00112232 and 0x0000FFFF.
TEST(Onyk, AddressLimit) {
    struct Case {
        uint8_t end[4];
        bool programs;
    } cases[] = {
        {{0x00, 0x11, 0x22, 0x33}, true},   // equal to the current address
        {{0x01, 0x00, 0x00, 0x00}, true},
        {{0x00, 0x11, 0x22, 0x32}, false},  // below it
        {{0x00, 0x00, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases) {
        OnykPc t(south_bridge + adapter("QivB", 4));
        DataFileParams s;
        std::copy(c.end, c.end + 4, s.end);
        std::string original = data_file(s);
        t.put("eeprom.dat", original);
        auto before = t.eeprom(0);
        EXPECT_EQ(t.run({"eeprom.dat", "/l"}), 0);
        char line[64];
        // Rebuilds the line as the tool prints it, with %x and no leading zeros: {00,11,22,33}
        // gives "112233" and {01,00,00,00} gives "1000000".
        std::snprintf(line, sizeof line, " Current OUA == 112233  END OUA == %x\n",
                      unsigned(c.end[0] << 24 | c.end[1] << 16 | c.end[2] << 8 | c.end[3]));
        EXPECT_NE(t.out.find(line), std::string::npos) << t.out;
        if (c.programs) {
            expect_programmed(t, 0, 0x0191, first_mac);
            EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1));
        } else {
            // A refused run programs nothing, leaves EEPROM and file untouched, and writes no log
            // even with "/l".
            EXPECT_NE(t.out.find("<<< Error: Exceed address limit !! >>>\n"), std::string::npos);
            EXPECT_EQ(t.out.find("Programing"), std::string::npos);
            EXPECT_EQ(t.eeprom(0), before);
            EXPECT_EQ(t.file("eeprom.dat"), original);
            EXPECT_FALSE(std::filesystem::exists(t.path("onyk.log")));
        }
    }
}

// Three adapters starting two steps before the low bytes wrap, so the third address crosses the
// end of the block.
TEST(Onyk, AddressAdvancesAcrossTheEndOfTheBlock) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5) + adapter("QivB", 6));
    DataFileParams s;
    // Bytes 2..5 are FF FF FF FE, so the first address is 00:11:FF:FF:FF:FE.
    s.mac[3] = s.mac[4] = 0xFF;
    s.mac[5] = 0xFE;
    s.mac[2] = 0xFF;
    // The end becomes 0x0011FFFF, equal to the starting address's first four bytes, so the first
    // check passes.
    s.end[2] = 0xFF;
    s.end[3] = 0xFF;
    t.put("eeprom.dat", data_file(s));
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);
    EXPECT_EQ(t.eeprom_mac(0), (Mac{0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(t.eeprom_mac(1), (Mac{0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Byte 2 wraps to 00 without carrying: the limit check then sees a lower address and still
    // lets it through.
    EXPECT_EQ(t.eeprom_mac(2), (Mac{0x00, 0x11, 0x00, 0x00, 0x00, 0x00}));
    // The warning is printed once, when the address wraps.
    EXPECT_EQ(count_of(t.out, "<<< Warning : You need another OUI !! >>>\n"), 1u);
    size_t warning = t.out.find("Warning");
    // The warning must fall after the second adapter's dump, which holds words ffff ffff
    // (…FF:FF:FF:FF), and before the third's 0000 0000. Word 3 stays 1100 because bytes 0 and 1
    // never change.
    EXPECT_GT(warning, t.out.find("00 : 0191 001f 000c 1100 ffff ffff"));
    EXPECT_LT(warning, t.out.find("00 : 0191 001f 000c 1100 0000 0000"));
    // After the wrapped 00:11:00:00:00:00 the file holds the next address, ending 00:01.
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), (Mac{0x00, 0x11, 0x00, 0x00, 0x00, 0x01}));
}

// A missing file is reported once per adapter and the run still exits 0.
TEST(Onyk, MissingDataFile) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    auto before = t.eeprom(0);
    EXPECT_EQ(t.run({"nothere.dat"}), 0);
    EXPECT_EQ(count_of(t.out, "EEPROM data file ==> nothere.dat\n<<< Error: File not found !! >>>\n"), 2u);
    EXPECT_EQ(t.eeprom(0), before);
    // The finishing mark still goes to device 5, the adapter the run ended on, although nothing
    // was programmed.
    EXPECT_EQ(t.reg(5, regs::REG38) & 1, 1u);
}

// A file that cannot be read as a data file writes nothing anywhere and programs no adapter.
TEST(Onyk, MalformedDataFileWritesNothing) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    std::string bad = data_file();
    size_t line9 = 0;
    for (int i = 0; i < 8; ++i) line9 = bad.find('\n', line9) + 1;
    bad.insert(line9, "\n");  // a blank line among the words
    t.put("eeprom.dat", bad);
    auto before0 = t.eeprom(0), before1 = t.eeprom(1);
    EXPECT_EQ(t.run({"eeprom.dat", "/l"}), 0);
    // The refusal is reported once per adapter, naming the file, the line and the reason.
    EXPECT_EQ(count_of(t.out, "<<< Error: Bad EEPROM data file eeprom.dat, line 9: the line does not begin with a "
                              "hexadecimal number !! >>>\n"),
              2u)
        << t.out;
    EXPECT_EQ(t.out.find("Programing"), std::string::npos);
    EXPECT_EQ(t.out.find("successfully"), std::string::npos);
    EXPECT_EQ(t.eeprom(0), before0);
    EXPECT_EQ(t.eeprom(1), before1);
    // A refused file is left unchanged, and no log is created despite "/l".
    EXPECT_EQ(t.file("eeprom.dat"), bad);
    EXPECT_FALSE(std::filesystem::exists(t.path("onyk.log")));
}

TEST(Onyk, EepromWriteThatDoesNotTakeEndsTheRun) {
    // The first QivB is configured so its EEPROM writes do not take. The second is normal.
    OnykPc t(south_bridge + adapter("QivB", 4, "[adapter.faults]\neeprom_write_fails = true\n") + adapter("QivB", 5));
    std::string original = data_file();
    t.put("eeprom.dat", original);
    auto later = t.eeprom(1);
    // Exit status 2 marks the failed write, and the run stops there.
    EXPECT_EQ(t.run({"eeprom.dat"}), 2);
    // The dump read back after the failed write shows 0000 in words 1 and 2 and 0191 in word 7,
    // the adapter's prior contents rather than the data file's 001f, 000c and beef.
    const std::string end = "00 : 0191 0000 0000 1100 3322 5544 1039 0191 \n"
                            "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                            "\n<<< Error: Fail to program EEPROM !! >>>\n";
    ASSERT_GT(t.out.size(), end.size());
    EXPECT_EQ(t.out.substr(t.out.size() - end.size()), end);
    EXPECT_EQ(t.file("eeprom.dat"), original);
    // The adapter after the failed one is never reached, so its EEPROM is unchanged, the file does
    // not advance, and device 4 gets no REG38 mark.
    EXPECT_EQ(t.eeprom(1), later);
    EXPECT_EQ(t.reg(4, regs::REG38) & 1, 0u);
}

TEST(Onyk, NoAdapter) {
    // A bench with only the south bridge: the output stops after the count line, with exit status
    // 1.
    OnykPc t(south_bridge);
    t.put("eeprom.dat", data_file());
    EXPECT_EQ(t.run({"eeprom.dat"}), 1);
    EXPECT_EQ(t.out, banner + with_sb + "adapter count = 0 \n<<< No Qiv Fast Ethernet Adapter !! >>>\n");
}

TEST(Onyk, WithoutArgumentsShowsTheAddressesAndTheUsage) {
    // There is no south bridge here, so its identifiers print as zeros. The QivA's station address
    // 00:0a:e6:00:01:0f packs into words 0a00 00e6 0f01 beside its word 0 0190.
    OnykPc t(adapter("QivB", 4) + adapter("QivA", 5, "station_address = \"00:0a:e6:00:01:0f\"\n"));
    EXPECT_EQ(t.run({}), 0);
    // With no data file argument, each adapter's dump and address are shown, then the usage text,
    // with exit 0.
    EXPECT_EQ(t.out, banner +
                         "SouthBridgeVenderID:0x0000, SouthBridgeDeviceID:0x0000\n"
                         "QivPCINum: 0x00000000\n"
                         "adapter count = 2 \n"
                         "IsAPCload = 0\n"
                         "IsAPCload = 0\n"
                         "00 : 0191 0000 0000 1100 3322 5544 1039 0191 \n"
                         "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                         "\n"
                         "MAC Address ==  00  11  22  33  44  55 \n\n"
                         "IsAPCload = 0\n"
                         "00 : 0190 0000 0000 0a00 00e6 0f01 1039 0190 \n"
                         "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n"
                         "\n"
                         "MAC Address ==  00  0a  e6  00  01  0f \n\n"
                         "\nUsage   : onyk <eeprom_file> [/Options] \n"
                         "Options : /f --> fixed MAC address\n"
                         "          /l --> output log file\n"
                         "          /r --> restart the system\n"
                         "Ex      : onyk eeprom.dat /l /f\n");
}

// ---------------------------------------------------------------- the address bank

const std::string apc_adapter = "address_source = \"apc\"\n";

TEST(Onyk, ApcAdapterWithoutEepromIsWrittenWithoutAQuestion) {
    // An adapter whose address comes from the south bridge bank and which has no EEPROM.
    OnykPc t(south_bridge + adapter("QivB", 4, apc_adapter + "eeprom = false\n"));
    t.put("eeprom.dat", data_file());
    // Saves bank byte 0x07 so the test can check exactly which bits the run changes.
    uint8_t control = t.apc()[0x07];
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);
    // The six address bytes go into bank bytes 0x09..0x0e in address order, not packed into words.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.apc()[size_t(0x09 + i)], first_mac[size_t(i)]) << i;
    // Bit 1 of the control byte is set and bit 3 cleared, the rest kept. For example 0x08 becomes
    // 0x02.
    EXPECT_EQ(t.apc()[0x07], uint8_t((control | 0x02) & ~0x08));
    EXPECT_EQ(t.out.find("EEPROM exist"), std::string::npos);
    EXPECT_NE(t.out.find("IsAPCload = 1\n"), std::string::npos);
    EXPECT_NE(t.out.find("Programing EEPROM/APC .................................\n"
                         "\n  APC Mac Addr (09~0f) = 00 11 22 33 44 55\n\n"
                         "  <<< Write Mac Addr to APC successfully !! >>>\n"),
              std::string::npos)
        << t.out;
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1));
}

// Only "y" or "Y" as the first character accepts. "\ny" fails because its first character is the
// newline, and empty input refuses. A refusal ends the run with status 2.
TEST(Onyk, ApcAdapterWithEepromAsksFirst) {
    struct Case {
        const char* answer;
        int exit;
    } cases[] = {{"y\n", 0}, {"Y", 0}, {"n\n", 2}, {"\ny", 2}, {"", 2}};
    for (const Case& c : cases) {
        // The station address gives the adapter an EEPROM, which triggers the question. A refusal
        // then prints this address with the error.
        OnykPc t(south_bridge + adapter("QivB", 4, apc_adapter + "station_address = \"00:0a:e6:00:00:01\"\n"));
        std::string original = data_file();
        t.put("eeprom.dat", original);
        // The answer is read from the simulated standard input.
        t.pc->set_stdin_text(c.answer);
        auto eeprom = t.eeprom(0);
        auto bank = t.apc();
        EXPECT_EQ(t.run({"eeprom.dat"}), c.exit) << c.answer;
        EXPECT_NE(t.out.find("\n**EEPROM exist! Are you sure to write APC?(y/n)\n  APC Mac Addr (09~0f) ="),
                  std::string::npos)
            << t.out;
        // The presence test puts word 0 back.
        EXPECT_EQ(t.eeprom(0), eeprom);
        if (c.exit == 0) {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(t.apc()[size_t(0x09 + i)], first_mac[size_t(i)]);
            EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1));
        } else {
            // A refused write leaves the bank and the data file exactly as they were.
            EXPECT_EQ(t.apc(), bank);
            EXPECT_EQ(t.file("eeprom.dat"), original);
            EXPECT_NE(t.out.find("APC Mac Addr (09~0f) = 00 0a e6 00 00 01\n\n"
                                 "  <<< Error: Fail to write Mac Addr to APC !! >>>\n"),
                      std::string::npos);
        }
    }
}

// A south bridge at 00:00.0 is taken as none found: there is then no bank to write, and the
// configuration address it would be opened through names nothing.
TEST(Onyk, ApcAdapterWithoutASouthBridgeFoundIsNotProgrammed) {
    // The south bridge is placed at device 0, which is taken as none found.
    OnykPc t("[south_bridge]\ndevice = 0\n" + adapter("QivB", 4, apc_adapter + "eeprom = false\n"));
    std::string original = data_file();
    t.put("eeprom.dat", original);
    auto bank = t.apc();
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);
    // The PCI number prints as zero, the error is shown, nothing reports success, and the bank and
    // file are untouched, though the exit is 0.
    EXPECT_NE(t.out.find("QivPCINum: 0x00000000\n"), std::string::npos);
    EXPECT_NE(t.out.find("<<< Error: South bridge not found, no APC to write !! >>>\n"), std::string::npos);
    EXPECT_EQ(t.out.find("successfully"), std::string::npos);
    EXPECT_EQ(t.apc(), bank);
    EXPECT_EQ(t.file("eeprom.dat"), original);
}

// ---------------------------------------------------------------- test menu and restart

const uint16_t key_1 = 0x0231, key_2 = 0x0332, key_3 = 0x0433, key_0 = 0x0B30, key_x = 0x2D78;

// "/test" shows a menu of "0 Exit" and one line per adapter. Each key chooses an entry, and the
// menu is shown again after each programming.
TEST(Onyk, TestMenu) {
    struct Case {
        std::vector<uint16_t> keys;
        std::vector<int> programmed;  // bench adapters, in the order programmed
    } cases[] = {
        {{key_0}, {}},
        {{key_x}, {}},
        {{key_3}, {}},  // not below the count
        {{key_2, key_1, key_0}, {1, 0}},
        {{key_2, key_2, key_x}, {1, 1}},
    };
    for (const Case& c : cases) {
        OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
        std::string original = data_file();
        t.put("eeprom.dat", original);
        // Keys are queued before the run. Each pairs a scan code in the high byte with the ASCII
        // character in the low byte, as in key_2 = 0x0332 for '2'.
        for (uint16_t k : c.keys) t.pc->push_key(k);
        auto before = t.eeprom(0);
        EXPECT_EQ(t.run({"eeprom.dat", "/test"}), 0);
        // The menu appears once at the start and once after each programming.
        EXPECT_EQ(count_of(t.out, "0 Exit\n1 slot 1\n2 slot 2\n"), c.programmed.size() + 1);
        // Each adapter holds the address of its last programming.
        for (size_t i = 0; i < c.programmed.size(); ++i) {
            // Only an adapter's last programming is checked. For choices {1, 1}, entry 0 is
            // skipped because adapter 1 appears again, and entry 1 must hold first_mac + 1.
            if (std::find(c.programmed.begin() + long(i) + 1, c.programmed.end(), c.programmed[i]) == c.programmed.end()) {
                EXPECT_EQ(t.eeprom_mac(size_t(c.programmed[i])), mac_plus(first_mac, int(i)));
            }
        }
        // Each programming advances the file by one address.
        EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, int(c.programmed.size())));
        if (c.programmed.empty()) {
            EXPECT_EQ(t.file("eeprom.dat"), original);
            EXPECT_EQ(t.eeprom(0), before);
        }
        // The finishing step marks the adapter selected last (adapter 0 when none was chosen).
        int last = c.programmed.empty() ? 0 : c.programmed.back();
        // Devices 4 and 5 are adapters 0 and 1, so 4 + last is the marked one and 5 - last the
        // other. This pairing holds only for two adapters.
        EXPECT_EQ(t.reg(4 + last, regs::REG38) & 1, 1u);
        EXPECT_EQ(t.reg(5 - last, regs::REG38) & 1, 0u);
    }
}

TEST(Onyk, SlotsAreZeroWithoutARoutingTable) {
    // Without an interrupt routing table every menu line shows slot 0.
    OnykPc t("irq_routing = false\n" + south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    t.put("eeprom.dat", data_file());
    t.pc->push_key(key_0);
    EXPECT_EQ(t.run({"eeprom.dat", "/test"}), 0);
    EXPECT_NE(t.out.find("0 Exit\n1 slot 0\n2 slot 0\n"), std::string::npos);
}

TEST(Onyk, RestartComesAfterTheLastAdapterOnly) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5) + adapter("QivB", 6));
    t.put("eeprom.dat", data_file());
    sim::Nanos start = t.pc->now();
    // With "/r" the run ends in a reset rather than returning a status.
    EXPECT_EQ(t.run({"eeprom.dat", "/r"}), stopped_by_reset);
    EXPECT_EQ(count_of(t.out, "successfully"), 3u);
    EXPECT_EQ(t.eeprom_mac(2), mac_plus(first_mac, 2));
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 3));
    // The countdown is drawn on screen row 24 and had reached "01" when the reset came.
    EXPECT_EQ(t.screen_text(24, 0, 35), "System will restart after 5 seconds");
    EXPECT_EQ(t.screen_text(24, 37, 2), "01");
    // Attribute 0xC7 is checked across the message and on the countdown digits.
    for (int col : {0, 20, 34, 37, 38}) EXPECT_EQ(t.screen_attribute(24, col), 0xC7) << col;
    // Measured in simulated time, the countdown took at least four seconds.
    EXPECT_GE(t.pc->now() - start, 4 * sim::sec);
    // The machine went down before the finishing step.
    EXPECT_EQ(t.reg(6, regs::REG38) & 1, 0u);
}

// The choices 1, 1, 2 give three programmings. Only choosing the last adapter leads to the
// restart, so adapter 1 holds first_mac + 2.
TEST(Onyk, RestartFromTheMenuOnlyForTheLastAdapter) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    t.put("eeprom.dat", data_file());
    for (uint16_t k : {key_1, key_1, key_2}) t.pc->push_key(k);
    EXPECT_EQ(t.run({"eeprom.dat", "/test", "/r"}), stopped_by_reset);
    EXPECT_EQ(count_of(t.out, "successfully"), 3u);
    EXPECT_EQ(t.eeprom_mac(1), mac_plus(first_mac, 2));
}

// ---------------------------------------------------------------- what the next run sees

TEST(Onyk, TheNextRunReadsTheProgrammedAddress) {
    // Setting byte 3 to 0x77 makes the expected words 0x1100, 0x7722 and 0x5544.
    OnykPc t(south_bridge + adapter("QivB", 4));
    DataFileParams s;
    s.mac[3] = 0x77;
    t.put("eeprom.dat", data_file(s));
    ASSERT_EQ(t.run({"eeprom.dat"}), 0);
    // After a power cycle the EEPROM is read directly through the register helpers at device 4's
    // I/O base, independent of onyk.
    t.power_cycle();
    platform::Platform p(*t.pc);
    uint16_t io = io_base_of(4);
    EXPECT_EQ(regs::eeprom_read_word(p, io, 3), 0x1100);
    EXPECT_EQ(regs::eeprom_read_word(p, io, 4), 0x7722);
    EXPECT_EQ(regs::eeprom_read_word(p, io, 5), 0x5544);
    // The controller loaded it as its station address at power-on.
    EXPECT_EQ(t.reg(4, regs::RXMACCTL) >> 16, 0x1100u);
    // RXMACCTL's high half holds bytes 0..1 (0x1100), and STADDR holds bytes 2..5 low byte first
    // (0x55447722).
    EXPECT_EQ(t.reg(4, regs::STADDR), 0x55447722u);
    // And onyk itself shows it.
    EXPECT_EQ(t.run({}), 0);
    EXPECT_NE(t.out.find("MAC Address ==  00  11  22  77  44  55 \n"), std::string::npos);
}

// The benches shipped for onyk, each run once with its state in a temporary folder.
TEST(Onyk, ShippedBenches) {
    // Each case loads a bench description by name, feeds its answer to standard input, and checks
    // the exit status and one telltale piece of output.
    struct Case {
        const char* bench;
        const char* answer;
        int exit;
        const char* shows;
    } cases[] = {
        {"onyk-qiva", "", 0, "00 : 0190 001f"},
        {"onyk-qivb", "", 0, "00 : 0191 001f"},
        {"onyk-both", "", 0, "00 : 0191 001f 000c 1100 3322 5644"},
        {"onyk-apc", "y", 0, "**EEPROM exist!"},
        {"onyk-apc", "n", 2, "Fail to write Mac Addr to APC"},
        {"onyk-apc-no-eeprom", "", 0, "APC Mac Addr (09~0f) = 00 11 22 33 44 55"},
        {"onyk-eeprom-fails", "", 2, "Fail to program EEPROM"},
        {"onyk-none", "", 1, "No Qiv Fast Ethernet Adapter"},
    };
    for (const Case& c : cases) {
        std::string text = tree_bench(c.bench);
        // An empty text means the named bench was not found.
        ASSERT_FALSE(text.empty()) << c.bench;
        OnykPc t(text);
        t.put("eeprom.dat", data_file());
        t.pc->set_stdin_text(c.answer);
        EXPECT_EQ(t.run({"eeprom.dat"}), c.exit) << c.bench;
        EXPECT_NE(t.out.find(c.shows), std::string::npos) << c.bench << "\n" << t.out;
    }
}

// ---------------------------------------------------------------- the run record

// What the record says of each adapter: the address it was given, the data file, the outcome and
// whether the adapter holds the address; a data file refused names its line.
TEST(OnykRecord, EachAdapterHasItsAddressDataFileAndOutcome) {
    OnykPc t(south_bridge + adapter("QivA", 4) + adapter("QivB", 5));
    // Builds a run record from the facts the run reports. The argument list starts with "onyk" as
    // the program name, as a real command line would.
    auto record_of = [&t](std::vector<std::string> args) {
        front::RunRecord rec("onyk station");
        t.pc->set_run_facts([&rec](const RunFact& f) { rec.fact(f); });
        std::vector<std::string> all = {"onyk"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into `all`, which outlives the start call below.
        for (std::string& a : all) argv.push_back(a.data());
        rec.start(int(argv.size()), argv.data());
        int status = t.run(args);
        // The callback is cleared after the run because it refers to `rec`, which is destroyed
        // when the lambda returns.
        t.pc->set_run_facts(nullptr);
        return nlohmann::ordered_json::parse(rec.line(status));
    };
    t.put("eeprom.dat", data_file());
    EXPECT_GOLDEN(record_text(record_of({"eeprom.dat", "/l"})), "onyk/golden/two-adapters.record.json");

    // The previous two-adapter run left the file at first_mac + 2, so both fixed adapters get
    // ...44:57.
    auto fixed = record_of({"eeprom.dat", "/f"});
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(fixed["adapters"][size_t(k)]["programmed"]["address"], "00:11:22:33:44:57");
        EXPECT_EQ(fixed["adapters"][size_t(k)]["programmed"]["result"], "programmed, fixed address");
    }

    std::string bad = data_file();
    bad.replace(bad.find("1039 ; word 6"), 4, "zzzz");
    t.put("eeprom.dat", bad);
    auto refused = record_of({"eeprom.dat"});
    EXPECT_EQ(refused["status"], 0);
    for (int k = 0; k < 2; ++k) {
        const auto& p = refused["adapters"][size_t(k)]["programmed"];
        EXPECT_FALSE(p.contains("address"));
        EXPECT_EQ(p["line"], 7);
        EXPECT_EQ(p["verified"], false);
        EXPECT_TRUE(p["result"].get<std::string>().starts_with("bad data file: ")) << p;
    }
}

}  // namespace
}  // namespace qiv::test
