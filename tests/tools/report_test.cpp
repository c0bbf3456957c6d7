// qivreport on run records: records that morvo, pelto and onyk runs of the test write, summed up
// per station and per test; first-pass yield and retests on a small hand-made shift; damaged lines
// left out and named; the HTML page escaped and self-contained; the command's exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "front/harness.h"
#include "morvo/morvo.h"
#include "onyk/onyk.h"
#include "pelto/pelto.h"
#include "sim/pc.h"
#include "tests/onyk/data_files.h"
#include "tests/support/files.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"
#include "tools/qivreport/report.h"

namespace qiv::report {
namespace {

using qiv::test::read_file;
using qiv::test::tree_bench;

// Appends a run of `main` at `station` on a bench of the tree to the record file.
int record_run(const std::string& file, const std::string& station, front::ProgramMain main, const char* program,
               const std::string& bench, std::vector<std::string> args, qiv::test::TempDir& dos) {
    front::ProgramSetup setup;
    setup.bench = tree_bench(bench);
    setup.program = program;
    setup.args = std::move(args);
    setup.dos_dir = dos.path();
    setup.record = file;
    setup.station = station;
    // A station that ends by waiting for a key that never comes does so after a second of polling.
    setup.prepare = [](sim::Pc& pc) { pc.set_idle_key_limit(sim::sec); };
    return front::run_in_process(main, setup).status;
}

const TestCounts* test_of(const Summary& s, const std::string& station, const std::string& test) {
    for (const TestCounts& t : s.tests)
        if (t.station == station && t.test == test) return &t;
    return nullptr;
}

// A line as the test expects it: runs, passes, failures, boards, first passes.
std::vector<int> counts(const TestCounts* t) {
    if (!t) return {};
    return {t->c.runs, t->c.passes, t->c.failures, t->c.boards, t->c.first_passes};
}

TEST(Report, RecordsOfMorvoPeltoAndOnykRunsSummedUp) {
    qiv::test::TempDir dir, a, b, c;
    std::string file = (dir.path() / "runs.jsonl").string();
    // Station A: the board 00:11:22:aa:bb:0a fails twice among passing ones, then a station that
    // waits for ESC at its end (no "/r") and ends as waiting for a key.
    EXPECT_EQ(record_run(file, "A", morvo::morvo_main, "morvo", "morvo-failing", {"50", "1", "/r"}, a), 7);
    EXPECT_EQ(record_run(file, "A", morvo::morvo_main, "morvo", "morvo-failing", {"50", "1", "/r"}, a), 7);
    EXPECT_EQ(record_run(file, "A", morvo::morvo_main, "morvo", "default", {"50", "1"}, a), front::exit_no_more_keys);
    // Station B: pelto passes 00:11:22:33:44:55, then fails it without a cable.
    std::filesystem::copy_file(QIV_MODERN_FON, b.path() / "modern.fon");
    EXPECT_EQ(record_run(file, "B", pelto::pelto_main, "pelto", "default", {"20", "1", "/r"}, b), 0);
    EXPECT_EQ(record_run(file, "B", pelto::pelto_main, "pelto", "unplugged", {"20", "1", "/r"}, b), 8);
    // Station C: onyk with a fixed address, twice: the same address on two boards.
    std::ofstream(c.path() / "eeprom.dat") << qiv::test::data_file();
    EXPECT_EQ(record_run(file, "C", onyk::onyk_main, "onyk", "onyk-qivb", {"eeprom.dat", "/f"}, c), 0);
    EXPECT_EQ(record_run(file, "C", onyk::onyk_main, "onyk", "onyk-qivb", {"eeprom.dat", "/f"}, c), 0);

    Records records;
    read_records(read_file(file), "runs.jsonl", records);
    EXPECT_TRUE(records.skipped.empty());
    Summary s = summarize(records, 1);
    EXPECT_EQ(s.runs, 7);

    ASSERT_EQ(s.stations.size(), 3u);
    auto station = [](const StationCounts& x) {
        return std::vector<int>{x.runs, x.passed, x.failed, x.problems, x.boards, x.first_passes};
    };
    EXPECT_EQ(s.stations[0].station, "A");
    EXPECT_EQ(station(s.stations[0]), (std::vector<int>{3, 0, 2, 1, 3, 2}));
    EXPECT_EQ(s.stations[1].program, "pelto");
    EXPECT_EQ(station(s.stations[1]), (std::vector<int>{2, 1, 1, 0, 1, 1}));
    EXPECT_EQ(station(s.stations[2]), (std::vector<int>{2, 2, 0, 0, 2, 2}));

    EXPECT_EQ(counts(test_of(s, "A", "internal")), (std::vector<int>{7, 5, 2, 3, 2}));
    EXPECT_EQ(counts(test_of(s, "A", "10M full")), (std::vector<int>{5, 5, 0, 2, 2}));
    EXPECT_EQ(counts(test_of(s, "A", "1000M full")), (std::vector<int>{3, 3, 0, 1, 1}));
    EXPECT_EQ(counts(test_of(s, "B", "10M full")), (std::vector<int>{2, 1, 1, 1, 1}));
    EXPECT_EQ(counts(test_of(s, "C", "programming")), (std::vector<int>{2, 2, 0, 2, 2}));

    ASSERT_EQ(s.failing.size(), 2u);
    EXPECT_EQ(s.failing[0].address, "00:11:22:aa:bb:0a");
    EXPECT_EQ(s.failing[0].station, "A");
    EXPECT_EQ(s.failing[0].test, "internal");
    EXPECT_EQ(s.failing[0].failures, 2);
    EXPECT_EQ(s.failing[0].passed_at, "");
    EXPECT_EQ(s.failing[1].address, "00:11:22:33:44:55");
    EXPECT_EQ(s.failing[1].test, "10M full");

    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].status, front::exit_no_more_keys);
    EXPECT_EQ(s.problems[0].source, "runs.jsonl:3");

    EXPECT_TRUE(s.alarm());
    ASSERT_EQ(s.duplicates.size(), 1u);
    EXPECT_EQ(s.duplicates[0].address, "00:11:22:33:44:55");
    EXPECT_EQ(s.duplicates[0].where.size(), 2u);
}

// A record line written by hand: one board at one station at a time.
std::string line(const std::string& station, const std::string& time, const std::string& address, bool passed,
                 const std::string& program = "morvo") {
    nlohmann::json j = {{"qiv_record", 1},
                        {"station", station},
                        {"program", program},
                        {"args", {"1000", "1", "/r"}},
                        {"start", time},
                        {"end", time},
                        {"status", passed ? 0 : 7}};
    j["adapters"] = {{{"adapter", 1},
                      {"address", address},
                      {"tests", {{{"test", "internal"}, {"verdict", passed ? "pass" : "fail"}}}},
                      {"verdict", passed ? "pass" : "fail"}}};
    return j.dump() + "\n";
}

// The first run of a board at a station is its first pass or not: a retest that passes counts
// as a pass of the test but not as a first pass, and the failing board shows when it passed.
TEST(Report, FirstPassYieldCountsEachBoardsFirstRunAtEachStation) {
    std::string shift = line("A", "2026-11-01T18:00:00Z", "02:00:00:00:00:01", true) +
                        line("A", "2026-11-01T18:10:00Z", "02:00:00:00:00:02", false) +
                        line("A", "2026-11-01T18:20:00Z", "02:00:00:00:00:02", true) +
                        line("A", "2026-11-01T18:30:00Z", "02:00:00:00:00:03", true) +
                        // The failed board goes on to station B, where its first run passes.
                        line("B", "2026-11-01T18:25:00Z", "02:00:00:00:00:02", true) +
                        // Out of order in the file: runs count in the order they started.
                        line("B", "2026-11-01T17:00:00Z", "02:00:00:00:00:04", false) +
                        line("B", "2026-11-01T19:00:00Z", "02:00:00:00:00:04", false);
    Records r;
    read_records(shift, "shift", r);
    Summary s = summarize(r, 1);
    EXPECT_EQ(counts(test_of(s, "A", "internal")), (std::vector<int>{4, 3, 1, 3, 2}));
    EXPECT_EQ(counts(test_of(s, "B", "internal")), (std::vector<int>{3, 1, 2, 2, 1}));
    ASSERT_EQ(s.failing.size(), 2u);
    EXPECT_EQ(s.failing[0].address, "02:00:00:00:00:04");  // it failed first, at 17:00
    EXPECT_EQ(s.failing[0].failures, 2);
    EXPECT_EQ(s.failing[0].passed_at, "");
    EXPECT_EQ(s.failing[1].address, "02:00:00:00:00:02");
    EXPECT_EQ(s.failing[1].passed_at, "2026-11-01T18:20:00Z at A");
    EXPECT_EQ(utc_text(s.first), "2026-11-01T17:00:00Z");
    EXPECT_EQ(utc_text(s.last), "2026-11-01T19:00:00Z");
    // Over time, by quarter hours (two hours of records): the boards first seen in each stretch,
    // on the whole line and at each station (B sees board 2 first at 18:25).
    ASSERT_EQ(s.bucket, 900);
    std::vector<std::pair<std::string, std::vector<int>>> points;
    for (const YieldPoint& p : s.yield) {
        std::vector<int> v = {p.all.boards, p.all.first_passes};
        for (const char* st : {"A", "B"}) {
            auto it = p.stations.find(st);
            v.push_back(it == p.stations.end() ? 0 : it->second.boards);
            v.push_back(it == p.stations.end() ? 0 : it->second.first_passes);
        }
        points.push_back({utc_text(p.start), v});
    }
    EXPECT_EQ(points, (std::vector<std::pair<std::string, std::vector<int>>>{
                          {"2026-11-01T17:00:00Z", {1, 0, 0, 0, 1, 0}},
                          {"2026-11-01T18:00:00Z", {2, 1, 2, 1, 0, 0}},
                          {"2026-11-01T18:15:00Z", {0, 0, 0, 0, 1, 1}},
                          {"2026-11-01T18:30:00Z", {1, 1, 1, 1, 0, 0}}}));
    EXPECT_FALSE(s.alarm());
}

TEST(Report, LinesThatAreNoRunRecordsAreNamedAndLeftOut) {
    std::string good = line("A", "2026-11-01T18:00:00Z", "02:00:00:00:00:01", true);
    std::string text = good + "not json at all\n" + "\n" + R"({"qiv_record":2,"station":"A"})" + "\n" +
                       R"({"qiv_record":1,"station":"A","program":"morvo","start":"yesterday","status":0,"adapters":[]})" +
                       "\n" + good.substr(0, good.size() / 2) + "\n" + good;
    Records r;
    read_records(text, "f", r);
    EXPECT_EQ(r.runs.size(), 2u);
    ASSERT_EQ(r.skipped.size(), 4u);
    EXPECT_EQ(r.skipped[0].where, "f:2");
    EXPECT_EQ(r.skipped[0].why, "not JSON");
    EXPECT_EQ(r.skipped[1].where, "f:4");  // the blank line 3 is no record and no mistake
    EXPECT_EQ(r.skipped[2].why, "no start time");
    EXPECT_EQ(r.skipped[3].where, "f:6");
    Summary s = summarize(r, 1);
    EXPECT_NE(text_report(s).find("(4 lines skipped)"), std::string::npos);
}

TEST(Report, TheHtmlPageEscapesEveryValueAndNeedsNothingFromOutside) {
    const std::string hostile = "<script>alert('x')</script> & \"q\"";
    std::string text = line(hostile, "2026-11-01T18:00:00Z", "<img src=x>", false, "morvo<b>") +
                       line("A", "2026-11-01T19:00:00Z", "02:00:00:00:00:01", true);
    // A programmed address twice, with a hostile data file name: the alarm.
    nlohmann::json p = {{"qiv_record", 1}, {"station", hostile}, {"program", "onyk"}, {"start", "2026-11-01T18:30:00Z"},
                        {"status", 0}};
    p["adapters"] = {{{"adapter", 1},
                      {"programmed",
                       {{"address", "00:11:22:33:44:55"}, {"data_file", "</td><script>"}, {"result", "programmed"},
                        {"verified", true}}}}};
    text += p.dump() + "\n" + p.dump() + "\n";
    Records r;
    read_records(text, "<f>", r);
    Summary s = summarize(r, 1);
    ASSERT_TRUE(s.alarm());
    std::string html = html_report(s);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;"), std::string::npos);
    // Self-contained: no element loads anything, the style imports nothing; the chart is inline SVG.
    std::regex element("<[^>]*>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), element); it != std::sregex_iterator(); ++it)
        for (const char* outside : {"src=", "href=", "url("})
            EXPECT_EQ(it->str().find(outside), std::string::npos) << it->str();
    std::string style = html.substr(html.find("<style>"), html.find("</style>") - html.find("<style>"));
    EXPECT_EQ(style.find("@import"), std::string::npos);
    EXPECT_EQ(style.find("url("), std::string::npos);
    EXPECT_NE(html.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(html.find("<polyline"), std::string::npos);
    EXPECT_NE(html.find("Alarm: addresses programmed more than once"), std::string::npos);
    // Every element the page opens is one of the few it uses.
    std::regex tag("<([a-zA-Z!/][a-zA-Z0-9]*)");
    std::set<std::string> allowed = {"!DOCTYPE", "html", "/html", "head", "/head", "meta", "title", "/title", "style",
                                     "/style", "body", "/body", "h1", "/h1", "h2", "/h2", "p", "/p", "div", "/div",
                                     "table", "/table", "tr", "/tr", "th", "/th", "td", "/td", "svg", "/svg", "line",
                                     "text", "/text", "polyline", "circle", "/circle", "title", "rect"};
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(allowed.count((*it)[1])) << (*it)[1];
    // The terminal gets no control characters from a record.
    std::string t = text_report(s);
    EXPECT_EQ(t.find('\x1b'), std::string::npos);
}

TEST(Report, TheCommandsExitStatusTellsWhatHappened) {
    qiv::test::TempDir dir;
    std::ofstream(dir.path() / "ok.jsonl") << line("A", "2026-11-01T18:00:00Z", "02:00:00:00:00:01", true);
    nlohmann::json p = {{"qiv_record", 1}, {"station", "C"}, {"program", "onyk"}, {"start", "2026-11-01T18:30:00Z"},
                        {"status", 0}};
    p["adapters"] = {{{"adapter", 1}, {"programmed", {{"address", "00:11:22:33:44:55"}, {"result", "programmed"}}}}};
    std::ofstream(dir.path() / "twice.jsonl") << p.dump() << "\n" << p.dump() << "\n";
    auto run = [&](std::vector<std::string> args) {
        return qiv::test::wait_exit(qiv::test::spawn_program(QIV_REPORT_BINARY, args, dir.path(), {}));
    };
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(read_file(dir.path() / "out.txt").find("usage: qivreport"), std::string::npos);
    EXPECT_EQ(run({"ok.jsonl", "--html", "page.html"}), 0);
    EXPECT_TRUE(read_file(dir.path() / "page.html").starts_with("<!DOCTYPE html>"));
    EXPECT_EQ(run({"--json", "ok.jsonl", "twice.jsonl"}), 1);  // an address programmed twice
    auto j = nlohmann::json::parse(read_file(dir.path() / "out.txt"), nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["alarm"], true);
    EXPECT_EQ(j["runs"], 3);
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"missing.jsonl"}), 2);
    EXPECT_NE(read_file(dir.path() / "err.txt").find("qivreport: cannot read missing.jsonl: "), std::string::npos);
    EXPECT_EQ(run({"ok.jsonl", "--html", "no/such/folder/page.html"}), 2);
    EXPECT_EQ(run({"--bogus", "ok.jsonl"}), 2);
}

}  // namespace
}  // namespace qiv::report
