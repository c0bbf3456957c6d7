#include "onyk/datafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/onyk/data_files.h"

namespace qiv::onyk {
namespace {

using test::data_file;
using test::DataFileParams;

std::string lines_of(const std::string& s, int first, int count) {
    size_t pos = 0;
    for (int i = 1; i < first; ++i) pos = s.find('\n', pos) + 1;
    size_t end = pos;
    for (int i = 0; i < count; ++i) end = s.find('\n', end) + 1;
    return s.substr(pos, end - pos);
}

TEST(DataFile, ReadsTheImageTheAddressAndTheLimit) {
    DataFile df;
    DataFileError err;
    ASSERT_TRUE(read_data_file(data_file(), df, err)) << err.line << ": " << err.reason;
    EXPECT_EQ(df.image[0], 0x0190);
    EXPECT_EQ(df.image[1], 0x001F);
    EXPECT_EQ(df.image[3], 0x1100);
    EXPECT_EQ(df.image[5], 0x5544);
    EXPECT_EQ(df.image[7], 0xBEEF);
    EXPECT_EQ(df.text[7], "\t; subsystem, CR LF line\r\n");
    EXPECT_EQ(df.current_oua, 0x00112233u);
    EXPECT_EQ(df.end_oua, 0x001122FFu);
    uint8_t mac[6];
    mac_from_image(df.image, mac);
    EXPECT_EQ(mac[0], 0x00);
    EXPECT_EQ(mac[1], 0x11);
    EXPECT_EQ(mac[4], 0x44);
    EXPECT_EQ(mac[5], 0x55);
}

TEST(DataFile, RewriteIsLowerCaseFourDigitsWithEveryCommentKept) {
    DataFile df;
    DataFileError err;
    std::string original = data_file();
    ASSERT_TRUE(read_data_file(original, df, err));
    std::string text = data_file_text(df);
    EXPECT_EQ(lines_of(text, 1, 3), "0190 ; word 0\n001f ; word 1\n000c ; word 2\n");
    EXPECT_EQ(lines_of(text, 8, 1), "beef\t; subsystem, CR LF line\r\n");
    // The limit lines come back as they were; what followed them is gone.
    EXPECT_EQ(lines_of(text, 33, 2), lines_of(original, 33, 2));
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.size(), text.rfind('\n') + 1);
    // Reading the rewritten file gives the same image back.
    DataFile again;
    ASSERT_TRUE(read_data_file(text, again, err));
    for (int i = 0; i < image_words; ++i) EXPECT_EQ(again.image[i], df.image[i]) << i;
}

// NUL bytes in a line are kept as they are: the rewritten file has the same lines (a line cut at its
// NUL used to lose its end, so that the rewrite joined two lines, or lost line 34).
TEST(DataFile, NulBytesInALineAreKept) {
    using namespace std::string_literals;
    struct Case {
        int line;          // 1-based line that gets the text
        std::string text;  // after the word (word lines) or the whole line (limit lines)
    } cases[] = {
        {5, " ; wo\0rd 4\n"s},
        {8, "\0\r\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string original = data_file();
        std::string line = lines_of(original, c.line, 1);
        size_t at = original.find(line);
        std::string word = c.line <= image_words ? line.substr(0, line.find_first_of(" \t")) : "";
        original.replace(at, line.size(), word + c.text);
        DataFile df;
        DataFileError err;
        ASSERT_TRUE(read_data_file(original, df, err)) << err.line << ": " << err.reason;
        std::string text = data_file_text(df);
        std::string rewritten = lines_of(text, c.line, 1);
        // A limit line is kept as its first piece (what the reader takes of a long line).
        EXPECT_EQ(c.line <= image_words ? rewritten.substr(4) : rewritten, c.text.substr(0, line_limit));
        DataFile again;
        ASSERT_TRUE(read_data_file(text, again, err)) << err.line << ": " << err.reason;
        for (int i = 0; i < image_words; ++i) EXPECT_EQ(again.image[i], df.image[i]) << i;
        EXPECT_EQ(again.end_oua, df.end_oua);
    }
}

TEST(DataFile, NumbersAreReadAsAFormattedScanReadsThem) {
    // Leading blanks on the line, a 0x prefix, more than four digits (the low 16 bits stay).
    std::string s = data_file();
    s.replace(0, s.find(' '), "  0x191");
    size_t l2 = s.find('\n') + 1;
    s.replace(l2, s.find(' ', l2) - l2, "1001F");
    DataFile df;
    DataFileError err;
    ASSERT_TRUE(read_data_file(s, df, err)) << err.reason;
    EXPECT_EQ(df.image[0], 0x0191);
    EXPECT_EQ(df.image[1], 0x001F);
    EXPECT_EQ(data_file_text(df).substr(0, 10), "0191 ; wor");
}

// A file the readings cannot make sense of is refused, with the line where it goes wrong.
TEST(DataFile, RefusesFilesItCannotRead) {
    auto replace_line = [](std::string s, int line, const std::string& with) {
        size_t pos = 0;
        for (int i = 1; i < line; ++i) pos = s.find('\n', pos) + 1;
        return s.replace(pos, s.find('\n', pos) + 1 - pos, with);
    };
    std::string good = data_file();
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* reason;
    } cases[] = {
        {"empty", "", 1, "ends before line 34"},
        {"only the word lines", lines_of(good, 1, 32), 33, "ends before line 34"},
        {"no second limit line", lines_of(good, 1, 33), 34, "ends before line 34"},
        {"a blank word line", replace_line(good, 10, "\n"), 10, "does not begin with a hexadecimal"},
        {"a word line of text", replace_line(good, 3, "; word 2 forgotten\n"), 3, "does not begin with a hexadecimal"},
        {"a word line that is a sign only", replace_line(good, 5, "- 1\n"), 5, "does not begin with a hexadecimal"},
        {"five limit numbers", replace_line(good, 33, "00 00 00 11 22\n"), 33, "six hexadecimal numbers"},
        {"limit numbers after a comment", replace_line(good, 33, "; limit\n"), 33, "six hexadecimal numbers"},
        {"a limit number on line 35", lines_of(good, 1, 32) + "00 00 00 11 22\n\nFF\n", 33, "six hexadecimal numbers"},
    };
    for (const Case& c : cases) {
        DataFile df;
        DataFileError err;
        EXPECT_FALSE(read_data_file(c.text, df, err)) << c.what;
        EXPECT_EQ(err.line, c.line) << c.what;
        EXPECT_NE(err.reason.find(c.reason), std::string::npos) << c.what << ": " << err.reason;
    }
    // The six numbers may be spread over both limit lines.
    DataFile df;
    DataFileError err;
    EXPECT_TRUE(read_data_file(replace_line(replace_line(good, 33, "00 00\n"), 34, "00 11 22 ff ; end\n"), df, err));
    EXPECT_EQ(df.end_oua, 0x001122FFu);
}

// Lines are read 78 characters at a time, line end included. Over the limit, a line among the
// first 34 would be read as two and shift every line after it: it is refused, naming that line.
TEST(DataFile, LinesOverTheLimitAreRefusedByTheirOwnNumber) {
    auto with_line = [](int line, size_t length, const char* end = "\n") {
        std::string s = data_file();
        size_t pos = 0;
        for (int i = 1; i < line; ++i) pos = s.find('\n', pos) + 1;
        size_t next = s.find('\n', pos) + 1;
        std::string head = s.substr(pos, s.find_first_of(";\n", pos) - pos);
        std::string text = head + ";" + std::string(length - head.size() - 1 - std::strlen(end), 'a') + end;
        return s.replace(pos, next - pos, text);
    };
    struct Case {
        int line;
        size_t length;  // line end included
        const char* end;
        int refused_at;  // 0: read
    } cases[] = {
        {4, 78, "\n", 0},    {2, 79, "\n", 2},    {5, 78, "\r\n", 0}, {5, 79, "\r\n", 5},
        {32, 79, "\n", 32},  {33, 79, "\n", 33}, {34, 79, "\n", 34},   {35, 400, "\n", 0},
    };
    for (const Case& c : cases) {
        std::string text = with_line(c.line, c.length, c.end);
        DataFile df;
        DataFileError err;
        bool read = read_data_file(text, df, err);
        EXPECT_EQ(read, c.refused_at == 0) << c.line << "/" << c.length;
        if (read) {
            // The line comes back whole (these words are written with four digits already).
            if (c.line <= 34) {
                EXPECT_EQ(lines_of(data_file_text(df), c.line, 1).size(), c.length) << c.line;
            }
            continue;
        }
        EXPECT_EQ(err.line, c.refused_at) << c.line << "/" << c.length;
        EXPECT_EQ(err.reason, "the line is longer than 78 characters with its line end") << c.line;
    }
}

// A NUL byte in a comment is part of the line: it is written back with the rest of the line, and
// the rewritten file reads as well as the first.
TEST(DataFile, ANulInACommentIsWrittenBackWithTheLine) {
    std::string s = data_file();
    size_t at = s.find("; word 9");
    s.insert(at + 2, std::string("x\0y", 3));
    DataFile df;
    DataFileError err;
    ASSERT_TRUE(read_data_file(s, df, err)) << err.reason;
    EXPECT_EQ(df.text[9], std::string(" ; x\0yword 9\n", 13));
    std::string text = data_file_text(df);
    EXPECT_EQ(lines_of(text, 10, 1), "0000" + df.text[9]);
    DataFile again;
    ASSERT_TRUE(read_data_file(text, again, err)) << err.line << ": " << err.reason;
    for (int i = 0; i < image_words; ++i) EXPECT_EQ(again.text[i], df.text[i]) << i;
    EXPECT_EQ(data_file_text(again), text);
}

TEST(DataFile, AddressAdvance) {
    struct Case {
        uint8_t before[6], after[6];
        bool used_up;
    } cases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, false},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0xFF}, {0x00, 0x11, 0x22, 0x33, 0x45, 0x00}, false},
        {{0x00, 0x11, 0x22, 0x33, 0xFF, 0xFF}, {0x00, 0x11, 0x22, 0x34, 0x00, 0x00}, false},
        {{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFE}, {0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF}, false},
        {{0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF}, {0x00, 0x11, 0x23, 0x00, 0x00, 0x00}, true},
        // Byte 2 wraps without carrying into byte 1.
        {{0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x11, 0x00, 0x00, 0x00, 0x00}, true},
    };
    for (const Case& c : cases) {
        uint16_t image[image_words] = {0x0191, 0x1234};
        for (int i = 0; i < 3; ++i) image[3 + i] = uint16_t(c.before[2 * i] | (c.before[2 * i + 1] << 8));
        EXPECT_EQ(advance_image(image), c.used_up);
        uint8_t mac[6];
        mac_from_image(image, mac);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], c.after[i]) << "byte " << i << " after " << int(c.before[5]);
        EXPECT_EQ(image[0], 0x0191);
        EXPECT_EQ(image[1], 0x1234);
    }
}

}  // namespace
}  // namespace qiv::onyk
