// Data files found beside the current directory, as DOS's APPEND gives them: a read open of a plain
// name, when the current directory has no file of that name. Nothing else looks there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sim/dos/files.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {
namespace {

TEST(DosAppend, FindsPlainNamesOpenedForReadingOnly) {
    TempDir t;
    std::filesystem::create_directory(t.path() / "cur");
    std::filesystem::create_directory(t.path() / "data");
    std::ofstream(t.path() / "data" / "modern.fon") << "font";
    std::ofstream(t.path() / "data" / "both.txt") << "appended";
    std::ofstream(t.path() / "cur" / "both.txt") << "here";
    sim::DosFiles files;
    files.set_dir(t.path() / "cur");
    files.set_append({t.path() / "data"});

    struct Case {
        const char* name;
        DosAccess access;
        int status;
        const char* contents;
    } cases[] = {
        {"modern.fon", DosAccess::read, dos_error::none, "font"},
        {"both.txt", DosAccess::read, dos_error::none, "here"},  // the current directory first
        {"modern.fon", DosAccess::read_write, dos_error::file_not_found, nullptr},
        {"modern.fon", DosAccess::write, dos_error::file_not_found, nullptr},
        {"SUB\\modern.fon", DosAccess::read, dos_error::file_not_found, nullptr},  // a name with a folder
        {"C:modern.fon", DosAccess::read, dos_error::file_not_found, nullptr},
        {"missing.txt", DosAccess::read, dos_error::file_not_found, nullptr},
    };
    for (const Case& c : cases) {
        uint16_t h = 0;
        ASSERT_EQ(files.open(c.name, c.access, DosShare::deny_none, h), c.status) << c.name;
        if (!c.contents) continue;
        char buffer[16] = {};
        uint32_t done = 0;
        EXPECT_EQ(files.read(h, buffer, sizeof buffer, done), dos_error::none);
        EXPECT_EQ(std::string(buffer, done), c.contents) << c.name;
        uint32_t written = 0;
        EXPECT_NE(files.write(h, "x", 1, written), dos_error::none) << c.name;
        files.close(h);
    }
    std::ifstream font(t.path() / "data" / "modern.fon");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(font), {}), "font");
}

}  // namespace
}  // namespace qiv::test
