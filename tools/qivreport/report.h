// The line supervisor's report of the production line's run records (the JSON lines morvo, pelto
// and onyk append to QIV_RECORD, front/record.h): per station and per test the runs, passes,
// failures and first-pass yield, the failing boards, the addresses programmed more than once (an
// alarm) and the runs that ended as a station problem; as text for the terminal, as one
// self-contained HTML page with an SVG chart of the yield over time, or as JSON.
//
// A board is known by its station address. Its first pass at a station is its first run there
// (in start time); the first-pass yield is the share of the boards whose first run passed. onyk
// gives each board a new address, so for programming every attempt counts as a board of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::report {

// ---------------------------------------------------------------- the records

struct TestRun {
    std::string name;
    bool passed = false;
};

// One adapter of one run.
struct Board {
    int adapter = 0;
    std::string address;  // its station address; empty when the run did not say
    std::vector<TestRun> tests;
    bool judged = false, passed = false;
    bool programmed = false;  // onyk tried to program it
    std::string programmed_address, result;
    bool written = false;  // the address went to the adapter ("programmed..." results)
    bool verified = false;
};

struct Run {
    std::string source;  // FILE:LINE
    std::string station, program;
    std::vector<std::string> args;
    int64_t start = 0, end = 0;  // seconds since 1970, UTC
    int status = 0;
    std::vector<Board> boards;
};

// A line that is not a run record, and why.
struct Skipped {
    std::string where, why;
};

struct Records {
    std::vector<Run> runs;
    std::vector<Skipped> skipped;
};

// Reads the lines of one record file; `name` names it in `Run::source` and in what was skipped.
void read_records(std::string_view text, const std::string& name, Records& into);

// "2026-11-01T21:14:03Z" to seconds since 1970; false when the text is not that form.
bool parse_utc(std::string_view text, int64_t& seconds);
std::string utc_text(int64_t seconds);

// ---------------------------------------------------------------- the summary

struct Counts {
    int runs = 0, passes = 0, failures = 0;
    int boards = 0, first_passes = 0;  // first-pass yield = first_passes / boards
};

// One station's runs of one program.
struct StationCounts {
    std::string station, program;
    int runs = 0, passed = 0, failed = 0, problems = 0;
    int boards = 0, first_passes = 0;
};

struct TestCounts {
    std::string station, test;
    Counts c;
};

struct FailingBoard {
    std::string address, station, test, when;  // its first failure
    int failures = 0;
    std::string passed_at;  // when and where a later run of it passed; empty when none did
};

struct Duplicate {
    std::string address;
    std::vector<std::string> where;  // "STATION at TIME (FILE:LINE)", each programming
};

struct Problem {
    std::string station, program, when, source;
    int status = 0;
    std::vector<std::string> args;
};

// First-pass yield in one stretch of time: boards whose first run at a station began in it.
struct YieldPoint {
    int64_t start = 0;
    std::map<std::string, Counts> stations;  // by station
    Counts all;
};

struct Summary {
    int files = 0;
    int runs = 0;
    int64_t first = 0, last = 0;
    std::vector<StationCounts> stations;
    std::vector<TestCounts> tests;
    std::vector<FailingBoard> failing;
    std::vector<Duplicate> duplicates;
    std::vector<Problem> problems;
    std::vector<Skipped> skipped;
    int64_t bucket = 3600;  // seconds per point of the chart
    std::vector<YieldPoint> yield;

    bool alarm() const { return !duplicates.empty(); }
};

Summary summarize(const Records& records, int files);

std::string text_report(const Summary& s);
std::string html_report(const Summary& s);
std::string json_report(const Summary& s);

// Text for HTML content and attribute values: & < > " ' written as references.
std::string html_escape(std::string_view text);

}  // namespace qiv::report
