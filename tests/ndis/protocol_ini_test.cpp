// PROTOCOL.INI text to records, records to the memory image, and the image read back.
#include "sim/ndis/protocol_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qiv::sim::ndis {
namespace {

using ::testing::HasSubstr;

IniParam num(uint32_t v) { return IniParam::num(v); }
IniParam str(std::string s) { return IniParam::str(std::move(s)); }

// The file below exercises several rules. Text after ';' is a comment, and whitespace around names
// and values is trimmed. Section names, keywords and unquoted strings are upper-cased, while
// quoted strings keep case, commas and semicolons. Numbers accept 0x or 0X, and -1 becomes
// 0xFFFFFFFF. An empty value or a bare keyword has no parameters. Ctrl-Z ends the file, so
// [AFTER_EOF] is never read.
TEST(ProtocolIni, ReadsSectionsKeywordsAndEveryKindOfValue) {
    IniFile f = parse_protocol_ini(
        "; a comment at the top\r\n"
        "[protman]\r\n"
        "   DriverName = protman$   ; trailing comment\r\n"
        "\r\n"
        "[Qiva_Nif]\r\n"
        "drivername=qiva$\r\n"
        "Slot = 2\r\n"
        "IOBase = 0x300\r\n"
        "Offset = -1\r\n"
        "NetAddress = \"02aB03cd04EF\"\r\n"
        "Bindings = qiva_nif, \"Mixed, Case; kept\" ,0X1f\r\n"
        "Empty =\r\n"
        "Bare\r\n"
        "\x1A"
        "[AFTER_EOF]\r\n"
        "X = 1\r\n");
    EXPECT_TRUE(f.problems.empty()) << f.problems.front().message();
    ASSERT_EQ(f.modules.size(), 2u);
    EXPECT_EQ(f.modules[0].name, "PROTMAN");
    EXPECT_EQ(f.modules[0].keywords, (std::vector<IniKeyword>{{"DRIVERNAME", {str("PROTMAN$")}}}));
    EXPECT_EQ(f.modules[1].name, "QIVA_NIF");
    EXPECT_EQ(f.modules[1].keywords, (std::vector<IniKeyword>{
                                         {"DRIVERNAME", {str("QIVA$")}},
                                         {"SLOT", {num(2)}},
                                         {"IOBASE", {num(0x300)}},
                                         {"OFFSET", {num(0xFFFFFFFF)}},
                                         {"NETADDRESS", {str("02aB03cd04EF")}},
                                         {"BINDINGS", {str("QIVA_NIF"), str("Mixed, Case; kept"), num(0x1F)}},
                                         {"EMPTY", {}},
                                         {"BARE", {}},
                                     }));
    // Lines count from 1 and include comment and empty lines: Slot is the seventh line.
    EXPECT_EQ(f.modules[1].keywords[1].line, 7);
}

// Each bad line sits in the middle of a good section: it is reported with its number and left
// out, and the lines around it still count.
TEST(ProtocolIni, MalformedLinesAreReportedWithTheirNumberAndSkipped) {
    // The numeric limits are unsigned 32-bit values and signed values down to -2^31, so 2^32 and
    // -2^31 - 1 are refused. A keyword may have at most 15 characters.
    struct Case {
        const char* line;
        const char* why;
    } cases[] = {
        {"KEY = \"no closing quote", "closing double quote"},
        {"KEY = 12abc", "number with the character 'a'"},
        {"KEY = 0x", "without hexadecimal digits"},
        {"KEY = 0x1G", "character 'G'"},
        {"KEY = 4294967296", "too large"},
        {"KEY = 0x100000000", "too large"},
        {"KEY = -2147483649", "below"},
        {"KEY = 1,,2", "empty parameter"},
        {"KEY = 1,", "empty parameter"},
        {"KEY = \"a\" b", "after a quoted string"},
        {"KEY = a\"b\"", "double quote inside"},
        {"KEY value", "no '='"},
        {"KEYWORDLONGER16C = 1", "longer than 15"},
        {"= 5", "neither a keyword"},
        {"KEY = a\x01z", "control character"},
        {"[SECTION", "closing bracket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        IniFile f = parse_protocol_ini(std::string("[A]\nBEFORE = 1\n") + c.line + "\nAFTER = 2\n");
        ASSERT_EQ(f.problems.size(), 1u);
        EXPECT_EQ(f.problems[0].line, 3);
        EXPECT_THAT(f.problems[0].message(), HasSubstr("PROTOCOL.INI line 3: "));
        EXPECT_THAT(f.problems[0].what, HasSubstr(c.why));
        std::vector<IniKeyword> keywords = {{"BEFORE", {num(1)}}};
        // A broken section header leaves out the lines under it, reported once with the header.
        if (c.line[0] != '[') keywords.push_back({"AFTER", {num(2)}});
        ASSERT_EQ(f.modules.size(), 1u);
        EXPECT_EQ(f.modules[0].keywords, keywords);
    }
}

// A_NAME_OF_16_CHR has 16 characters, one more than allowed.
TEST(ProtocolIni, BadSectionsAndStrayKeywords) {
    IniFile f = parse_protocol_ini(
        "LOOSE = 1\n"               // 1: before any section
        "[A_NAME_OF_16_CHR]\n"      // 2: too long; its keyword is left out with it
        "X = 1\n"                   // 3
        "[]\n"                      // 4: empty
        "[EMPTY]\n"                 // 5: no keywords
        "[OK] junk\n"               // 6: text after the name
        "[GOOD]\n"                  // 7
        "Y = -2147483648, 4294967295\n");
    std::vector<int> lines;
    for (const IniProblem& p : f.problems) lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_THAT(f.problems[3].what, HasSubstr("[EMPTY] has no keywords"));
    ASSERT_EQ(f.modules.size(), 1u);
    EXPECT_EQ(f.modules[0].name, "GOOD");
    // -2147483648 is stored as 0x80000000.
    EXPECT_EQ(f.modules[0].keywords[0].params, (std::vector<IniParam>{num(0x80000000), num(0xFFFFFFFF)}));
}

// Memory is 1 MB of 0xCC, so bytes the image never writes stay visible. The image goes at linear
// 0x3000 * 16 + 0x10 = 0x30010. The helpers w and d read little-endian values.
class ProtocolIniImage : public ::testing::Test {
protected:
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x100000, 0xCC);
    const FarPtr at{0x0010, 0x3000};

    void place(const IniFile& f) {
        std::vector<uint8_t> image = build_protocol_ini_image(f, at);
        std::copy(image.begin(), image.end(), memory.begin() + at.linear());
    }
    uint16_t w(uint32_t off) const { return uint16_t(memory[at.linear() + off] | memory[at.linear() + off + 1] << 8); }
    uint32_t d(uint32_t off) const { return w(off) | uint32_t(w(off + 2)) << 16; }
};

TEST_F(ProtocolIniImage, LaysOutModulesKeywordsAndParametersAndReadsBack) {
    IniFile f = parse_protocol_ini("[PROTMAN]\nDRIVERNAME = PROTMAN$\n[NIF]\nSLOT = 3\nB = x, 0x10\n");
    // Each module costs 24 bytes (next, previous, 16-byte name). Each keyword costs 26 bytes
    // (next, previous, 16-byte name, count). Each parameter costs a 4-byte type and length, then
    // its data. PROTMAN is 24 + 26 + 4 + 9 = 63 bytes. So NIF starts at 63, SLOT at 87 and B at 87
    // + 34 = 121.
    ASSERT_EQ(protocol_ini_image_size(f), 24 + 26 + 4 + 9 + 24 + (26 + 8) + (26 + 6 + 8));
    place(f);
    // [PROTMAN]: next module at +63, no previous; its one keyword ends the chain.
    EXPECT_EQ(d(0), (at + 63).packed());
    EXPECT_EQ(d(4), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory[at.linear() + 8])), "PROTMAN");
    EXPECT_EQ(d(24), 0u);                                         // next keyword
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&memory[at.linear() + 32])), "DRIVERNAME");
    EXPECT_EQ(memory[at.linear() + 32 + 15], 0);                  // the name field is zero-filled
    EXPECT_EQ(w(48), 1);                                          // one parameter
    EXPECT_EQ(w(50), 1);                                          // string
    EXPECT_EQ(w(52), 9);                                          // "PROTMAN$" and its NUL
    // [NIF]: last module, previous is [PROTMAN]; SLOT's entry links to B's.
    EXPECT_EQ(d(63), 0u);
    EXPECT_EQ(d(67), at.packed());
    EXPECT_EQ(d(87), (at + 121).packed());
    EXPECT_EQ(w(113), 0);                                         // numeric
    EXPECT_EQ(w(115), 4);
    EXPECT_EQ(d(117), 3u);
    EXPECT_EQ(d(125), (at + 87).packed());                        // B's previous is SLOT

    std::string error;
    auto back = read_protocol_ini_image(memory, at, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, f.modules);
}

// With one keyword and one number each, a module takes 24 + 26 + 8 = 58 bytes.
TEST_F(ProtocolIniImage, TheReaderRefusesLoopsAndPointersOutsideMemory) {
    IniFile f = parse_protocol_ini("[A]\nK = 1\n[B]\nK = 2\n");
    place(f);
    std::string error;
    // [B]'s next pointer back at [A].
    uint32_t b = at.linear() + 24 + 26 + 8;
    std::vector<uint8_t> looped = memory;
    // Pointing [B]'s next pointer back at [A] makes the chain A, B, A and so on without end.
    for (int i = 0; i < 4; ++i) looped[b + i] = uint8_t(at.packed() >> (8 * i));
    EXPECT_FALSE(read_protocol_ini_image(looped, at, error));
    EXPECT_THAT(error, HasSubstr("loops"));
    EXPECT_FALSE(read_protocol_ini_image(memory, FarPtr{0xFFF0, 0xFFFF}, error));
    EXPECT_THAT(error, HasSubstr("outside memory"));
    // A string parameter whose length runs past the end of memory.
    std::vector<uint8_t> small(memory.begin(), memory.begin() + at.linear() + 24 + 26 + 4);
    EXPECT_FALSE(read_protocol_ini_image(small, at, error));
}

TEST(ProtocolIni, SectionsThatDoNotFitAreLeftOutWithAReport) {
    IniFile f = parse_protocol_ini("[A]\nK = 1\n[B]\nK = 2\n[C]\nK = 3\n");
    // Each section is 24 + 26 + 8 = 58 bytes. A limit of 117 holds two sections (116 bytes) but
    // not the third.
    uint32_t one = 24 + 26 + 8;
    EXPECT_EQ(fit_protocol_ini_image(f, 2 * one + 1), 2 * one);
    ASSERT_EQ(f.modules.size(), 2u);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(f.problems[0].line, 5);
    EXPECT_THAT(f.problems[0].what, HasSubstr("no room for section [C]"));
}

}  // namespace
}  // namespace qiv::sim::ndis
