// The run record: one JSON line per run of a program that keeps records, with the facts it told,
// its command line, station, times and exit status, properly escaped; one write under the file's
// lock, so that many processes appending at once lose and tear no line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "front/harness.h"
#include "front/record.h"
#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/records.h"
#include "tests/support/temp_dir.h"

namespace qiv::front {
namespace {

using Json = nlohmann::json;
using qiv::test::read_file;
using qiv::test::record_lines;

// Holds quotes, a backslash, a tab, a newline, a control byte, markup and a two-byte UTF-8
// character, so the record's escaping can be checked wherever the text appears.
const char* const awkward = "a \"quoted\" \\ back\tslash\nnew line \x01 <b>&amp;</b> \xC3\xA9";

// A program that keeps records and tells one of everything.
int telling(Machine& m, int, char**) {
    platform::Platform p(m);
    platform::run_fact(p, {.kind = RunFact::Kind::program, .text = "teller"});
    // Adapters are numbered from 0 in facts and from 1 in the record, so this adapter is
    // "adapter":2, and PCI address 0x0121 (bus 1, device 4, function 1) is written as "01:04.1".
    RunFact a{.kind = RunFact::Kind::adapter, .adapter = 1, .pci_address = 0x0121, .device = 0x0191, .has_address = true,
              .address = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0x0A}};
    platform::run_fact(p, a);
    platform::run_fact(p, {.kind = RunFact::Kind::test, .adapter = 1, .text = "internal", .loops = 4000000000u, .lost = 1,
                           .data_errors = 2, .tx_errors = 3, .limit = -1, .passed = true});
    // A test fact without counts is recorded with lost and error counts of 0, and with
    // "link":false, which the first test's entry lacks.
    platform::run_fact(p, {.kind = RunFact::Kind::test, .adapter = 1, .text = "10M full", .loops = 0, .limit = 1,
                           .link = false, .passed = false});
    // The verdict fact's text becomes the adapter's "failid" and passed = false its
    // "verdict":"fail".
    platform::run_fact(p, {.kind = RunFact::Kind::verdict, .adapter = 1, .text = "written", .passed = false});
    RunFact prog{.kind = RunFact::Kind::programmed, .adapter = 0, .has_address = true,
                 .address = {0x02, 0, 0, 0, 0, 0xFF}, .text = awkward, .detail = "bad data file: x", .line = 7};
    platform::run_fact(p, prog);
    return 7;
}

// Tells no facts, so no record is written for it.
int silent(Machine&, int, char**) { return 0; }

// Names itself, then blocks on a key; with no keys the run stops with exit_no_more_keys and is
// still recorded.
int telling_then_waiting(Machine& m, int, char**) {
    platform::Platform p(m);
    platform::run_fact(p, {.kind = RunFact::Kind::program, .text = "waiter"});
    platform::bios_read_key(p);
    return 0;
}

TEST(RunRecord, ALineHoldsTheRunItsFactsAndItsStatusEscaped) {
    qiv::test::TempDir dir;
    ProgramSetup setup;
    setup.record = (dir.path() / "runs.jsonl").string();
    setup.station = "line \"3\"";
    // Each byte of the invalid UTF-8 argument becomes U+FFFD (EF BF BD) in the record.
    setup.args = {"1000", awkward, "\xFF\xFE not UTF-8"};
    ProgramRun run = run_in_process(telling, setup);
    ASSERT_EQ(run.status, 7);
    auto lines = record_lines(setup.record);
    ASSERT_EQ(lines.size(), 1u);
    const auto& j = lines[0];
    EXPECT_EQ(j["qiv_record"], 1);
    EXPECT_EQ(j["station"], "line \"3\"");
    EXPECT_FALSE(j["host"].get<std::string>().empty());
    EXPECT_EQ(j["program"], "teller");
    EXPECT_EQ(j["args"], Json::array({"1000", awkward, "\xEF\xBF\xBD\xEF\xBF\xBD not UTF-8"}));
    std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_match(j["start"].get<std::string>(), utc)) << j["start"];
    EXPECT_TRUE(std::regex_match(j["end"].get<std::string>(), utc)) << j["end"];
    // Both times are fixed-width UTC text, so comparing the strings compares the times.
    EXPECT_LE(j["start"].get<std::string>(), j["end"].get<std::string>());
    EXPECT_EQ(j["status"], 7);
    Json expected = Json::parse(R"([
        {"adapter":1,"programmed":{"address":"02:00:00:00:00:ff","result":"bad data file: x","line":7,"verified":false}},
        {"adapter":2,"pci":"01:04.1","device":"0191","address":"00:11:22:aa:bb:0a",
         "tests":[{"test":"internal","loops":4000000000,"lost":1,"data_errors":2,"tx_errors":3,"limit":-1,"verdict":"pass"},
                  {"test":"10M full","loops":0,"lost":0,"data_errors":0,"tx_errors":0,"limit":1,"link":false,"verdict":"fail"}],
         "verdict":"fail","failid":"written"}])");
    // The programmed fact's text is expected as its data_file; it is set after parsing rather than
    // written into the JSON literal.
    expected[0]["programmed"]["data_file"] = awkward;
    // Dumping and reparsing compares plain JSON values, whatever types the record loader returns.
    EXPECT_EQ(Json::parse(j["adapters"].dump()), expected);
    // Nothing of the text is raw in the line: no control character, every quote escaped.
    std::string raw = read_file(setup.record);
    EXPECT_EQ(raw.find('\t'), std::string::npos);
    EXPECT_EQ(raw.find('\x01'), std::string::npos);
    // The newline inside awkward was escaped, so only the line terminator remains.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 1);
}

TEST(RunRecord, OnlyRecordedProgramsWriteAndARunThatStopsIsRecordedWithItsStatus) {
    qiv::test::TempDir dir;
    ProgramSetup setup;
    setup.record = (dir.path() / "runs.jsonl").string();
    EXPECT_EQ(run_in_process(silent, setup).status, 0);
    // Not even an empty file is created.
    EXPECT_FALSE(std::filesystem::exists(setup.record));  // a program that keeps no record
    EXPECT_EQ(run_in_process(telling_then_waiting, setup).status, exit_no_more_keys);
    EXPECT_EQ(run_in_process(telling, setup).status, 7);
    auto lines = record_lines(setup.record);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["program"], "waiter");
    EXPECT_EQ(lines[0]["status"], exit_no_more_keys);
    EXPECT_EQ(lines[0]["adapters"], Json::array());
    EXPECT_EQ(lines[1]["program"], "teller");
}

TEST(RunRecord, ARecordThatCannotBeWrittenIsSaid) {
    qiv::test::TempDir dir;
    std::string why;
    // Passing a directory as the path makes the append fail, and why says it cannot be opened.
    EXPECT_FALSE(append_record_line(dir.path().string(), "{}", why));  // a folder
    EXPECT_NE(why.find("cannot open it"), std::string::npos) << why;
    ProgramSetup setup;
    setup.record = (dir.path() / "no such folder" / "runs.jsonl").string();
    ProgramRun run = run_in_process(telling, setup);
    // The run still ends with its own status 7, and the error names the record's path.
    EXPECT_EQ(run.status, 7);  // the run's own verdict stands
    EXPECT_NE(run.err.find("qiv: the run record " + setup.record + " cannot be written: cannot open it: "),
              std::string::npos)
        << run.err;
}

// Sixteen processes append twenty lines each, of up to 16 KiB (four pages), to one file at once:
// every line is there once and whole.
TEST(RunRecord, ManyProcessesAppendingAtOnceLoseAndTearNoLine) {
    constexpr int processes = 16, lines = 20;
    qiv::test::TempDir dir;
    std::string path = (dir.path() / "runs.jsonl").string();
    // The pad length, 1 to 16384, follows from p and n alone, so the checker can rebuild every
    // line; p = 1, n = 0 gives 7920 x's.
    auto line_of = [](int p, int n) {
        Json j{{"p", p}, {"n", n}, {"pad", std::string(size_t(1 + (p * 7919 + n * 104729) % 16384), 'x')}};
        return j.dump();
    };
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int n = 0; n < lines; ++n) {
                std::string why;
                // Each child exits with its count of failed appends, 0 when all of them worked.
                if (!append_record_line(path, line_of(p, n), why)) ++failed;
            }
            _exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::multiset<std::pair<int, int>> seen;
    for (const auto& j : record_lines(path)) {
        ASSERT_TRUE(j.is_object());
        int p = j["p"], n = j["n"];
        // A parsed line that dumps back to exactly what was written was neither torn nor
        // interleaved with another.
        EXPECT_EQ(j.dump(), line_of(p, n));
        seen.insert({p, n});
    }
    // A total of 320 with each pair seen once means no line was lost or duplicated.
    EXPECT_EQ(seen.size(), size_t(processes * lines));
    for (int p = 0; p < processes; ++p)
        for (int n = 0; n < lines; ++n) EXPECT_EQ(seen.count({p, n}), 1u) << p << " " << n;
}

}  // namespace
}  // namespace qiv::front
