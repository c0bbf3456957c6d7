/*
 * Turns the JSON-lines run records of the line's stations into a summary and renders it three
 * ways. read_records splits one file's text into lines and read_run turns each into a Run, or a
 * Skipped entry giving the reason; callers collect every file into one Records. summarize then
 * walks the runs in start order and builds per-station, per-test, failing-board,
 * duplicate-programming and per-time-bucket counts. text_report, html_report and json_report each
 * only read a Summary. The HTML report also draws an inline SVG chart of the yield buckets.
 */
#include "tools/qivreport/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

namespace qiv::report {

namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------- reading

// The statuses with which a program ends by its own verdict; any other is a station problem.
bool verdict_status(const std::string& program, int status) {
    // Status 0 is a verdict for every program. The other accepted codes are listed per program,
    // and any program not named here accepts only 0.
    if (status == 0) return true;
    if (program == "morvo") return status == 7;
    if (program == "pelto") return status == 7 || status == 8;
    if (program == "onyk") return status == 2;
    return false;
}

// Copies the member only when it exists and is a string. Otherwise `out` is left untouched and
// false is returned, so callers can treat an absent or wrongly typed field the same way.
bool text_of(const Json& j, const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// One record line into a run; false with `why` when it is not one.
bool read_run(const Json& j, Run& r, std::string& why) {
    // Each failure uses a comma expression: it stores the reason in `why`, then returns false.
    // Fields already read into `r` stay filled in, but read_records drops that Run.
    if (!j.is_object()) return why = "not a JSON object", false;
    auto version = j.find("qiv_record");
    if (version == j.end() || !version->is_number_integer() || version->get<int64_t>() != 1)
        return why = "not a run record of the first version (\"qiv_record\": 1)", false;
    std::string start, end;
    if (!text_of(j, "station", r.station)) return why = "no station", false;
    if (!text_of(j, "program", r.program)) return why = "no program", false;
    if (!text_of(j, "start", start) || !parse_utc(start, r.start)) return why = "no start time", false;
    // A missing or malformed end is not an error. The run is then taken to end when it started, so
    // it adds no length to the summary's time span.
    if (!text_of(j, "end", end) || !parse_utc(end, r.end)) r.end = r.start;
    auto status = j.find("status");
    if (status == j.end() || !status->is_number_integer()) return why = "no exit status", false;
    // Clamped so that an out-of-range integer in the record cannot overflow the int conversion.
    r.status = int(std::clamp<int64_t>(status->get<int64_t>(), INT32_MIN, INT32_MAX));
    // Arguments are optional, and non-string entries are silently dropped rather than rejecting
    // the line.
    if (auto a = j.find("args"); a != j.end() && a->is_array())
        for (const Json& x : *a)
            if (x.is_string()) r.args.push_back(x.get<std::string>());
    auto adapters = j.find("adapters");
    if (adapters == j.end() || !adapters->is_array()) return why = "no adapters", false;
    // A single malformed adapter, or a malformed test inside one, rejects the whole line. Boards
    // of a rejected line never reach the summary.
    for (const Json& a : *adapters) {
        if (!a.is_object()) return why = "an adapter that is not an object", false;
        Board b;
        if (auto n = a.find("adapter"); n != a.end() && n->is_number_integer())
            b.adapter = int(std::clamp<int64_t>(n->get<int64_t>(), 0, 1000));
        text_of(a, "address", b.address);
        // The tests array is optional. When it is absent the board may still be judged or
        // programmed below.
        if (auto t = a.find("tests"); t != a.end() && t->is_array()) {
            for (const Json& x : *t) {
                TestRun tr;
                std::string verdict;
                if (!x.is_object() || !text_of(x, "test", tr.name) || !text_of(x, "verdict", verdict))
                    return why = "a test without its name or verdict", false;
                tr.passed = verdict == "pass";
                b.tests.push_back(std::move(tr));
            }
        }
        std::string verdict;
        // `judged` records that the adapter carried a verdict at all. Any verdict text other than
        // "pass" counts as a failure.
        if (text_of(a, "verdict", verdict)) {
            b.judged = true;
            b.passed = verdict == "pass";
        }
        if (auto p = a.find("programmed"); p != a.end() && p->is_object()) {
            b.programmed = true;
            text_of(*p, "address", b.programmed_address);
            text_of(*p, "result", b.result);
            // rfind at position 0 is a starts-with test, so "programmed" followed by any suffix
            // counts. Both an address and such a result are needed before the address is treated
            // as written and checked for duplicates.
            b.written = !b.programmed_address.empty() && b.result.rfind("programmed", 0) == 0;
            auto v = p->find("verified");
            // Only a JSON true counts as verified. A missing field, false, or a non-boolean value
            // all make a programmed board fail.
            b.verified = v != p->end() && v->is_boolean() && v->get<bool>();
        }
        r.boards.push_back(std::move(b));
    }
    return true;
}

// ---------------------------------------------------------------- summing up

// The tests as the programs run them; others (of later programs) after them, by name.
constexpr const char* test_order[] = {"internal", "10M full", "100M full", "1000M full", "programming"};

// A board with neither a verdict nor a programming attempt can never fail. It is also left out of
// the board counts in summarize.
bool board_failed(const Board& b) { return (b.judged && !b.passed) || (b.programmed && !b.verified); }

// A board's key: its address, or, when the run did not say, the run and adapter (a board of its own).
std::string board_key(const Run& r, const Board& b) {
    // The run's source is FILE:LINE, so a board without an address gets a key unique to its run
    // line. Example: "a.jsonl:12#3". Such a board is never matched with a later run of itself.
    return b.address.empty() ? r.source + "#" + std::to_string(b.adapter) : b.address;
}

std::string percent(int part, int whole) {
    // An empty denominator gives "-" instead of dividing by zero. Example: 7 of 8 gives "87.5 %".
    if (whole == 0) return "-";
    char s[16];
    std::snprintf(s, sizeof s, "%.1f %%", 100.0 * part / whole);
    return s;
}

// Picks the smallest bucket that splits the span into fewer than 24 points. Example: a 10-hour
// span (36000 s) gives 600 points at 60 s, 120 at 300 s, 40 at 900 s and 20 at 1800 s, so 1800 is
// chosen. A span of zero gives 60 s; a span too long even for weeks falls back to 30 days.
int64_t choose_bucket(int64_t span) {
    for (int64_t b : {int64_t(60), int64_t(300), int64_t(900), int64_t(1800), int64_t(3600), int64_t(3 * 3600),
                      int64_t(6 * 3600), int64_t(86400), int64_t(7 * 86400)})
        if (span / b < 24) return b;
    return 30 * 86400;
}

// ---------------------------------------------------------------- the text report

// Columns padded to their widest cell, each aligned as `align` says: 'l' left, 'r' right.
std::string table(const std::vector<std::vector<std::string>>& rows, std::string_view align) {
    // Rows may have different lengths. A column's width comes from the rows that reach it, and a
    // short row simply ends early.
    std::vector<size_t> width;
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], r[i].size());
        }
    std::string out;
    for (const auto& r : rows) {
        // Each line opens with one space, and every cell with two more, so the first column is
        // indented three spaces. Trailing padding is trimmed before the newline.
        std::string line = " ";
        for (size_t i = 0; i < r.size(); ++i) {
            std::string pad(width[i] - r[i].size(), ' ');
            // Any column with no letter in `align`, or with a letter other than 'r', is
            // left-aligned.
            line += "  " + (i < align.size() && align[i] == 'r' ? pad + r[i] : r[i] + pad);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// Control characters of a record's texts (also the C1 ones, U+0080..U+009F) are not let through
// to the terminal.
std::string printable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = uint8_t(text[i]);
        // In UTF-8 the C1 controls are the byte 0xC2 followed by 0x80..0x9F. That two-byte pair
        // becomes a single '?', and the loop skips its second byte.
        if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) {
            out.push_back('?');
            ++i;
        } else {
            // C0 controls and DEL become '?'. Every other byte, including the rest of multi-byte
            // UTF-8, is copied unchanged.
            out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
        }
    }
    return out;
}

std::string args_text(const std::vector<std::string>& args) {
    std::string s;
    // Joins with single spaces, so arguments that themselves contain spaces cannot be told apart
    // in the output.
    for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

}  // namespace

bool parse_utc(std::string_view text, int64_t& seconds) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    // Reads exactly `n` decimal digits starting at `at`. Any non-digit fails the whole parse;
    // signs and spaces are not accepted.
    auto num = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    std::tm tm {};
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
        return false;
    // Only field ranges are checked, not the length of the month. A seconds value of 60 is
    // accepted, and timegm normalises such overflow into the next minute or day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // timegm reads the broken-down time as UTC and ignores the local time zone. This is what the
    // trailing 'Z' promises.
    seconds = int64_t(timegm(&tm));
    return true;
}

// The inverse of parse_utc. It always writes the same 20-character form, which yield_chart relies
// on when it cuts out the month-to-minute part.
std::string utc_text(int64_t seconds) {
    std::time_t t = std::time_t(seconds);
    std::tm tm {};
    gmtime_r(&t, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return s;
}

void read_records(std::string_view text, const std::string& name, Records& into) {
    size_t start = 0;
    int line = 0;
    // Line numbers are 1-based and count blank lines, so FILE:LINE points at the real line. A last
    // line without a newline is still read, and a final newline adds no extra line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(start, end - start);
        start = end + 1;
        ++line;
        // Lines of only spaces, tabs or CR are ignored silently and never show up as skipped.
        if (l.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        std::string where = name + ":" + std::to_string(line);
        // Parsing with exceptions disabled yields a discarded value on bad input instead of
        // throwing. Every line is therefore either a run or a skipped entry.
        Json j = Json::parse(l, nullptr, false);
        Run r;
        r.source = where;
        std::string why;
        if (j.is_discarded()) {
            into.skipped.push_back({where, "not JSON"});
        } else if (!read_run(j, r, why)) {
            into.skipped.push_back({where, why});
        } else {
            into.runs.push_back(std::move(r));
        }
    }
}

// Turns all runs, in any order, into one Summary. `files` is passed through only for the report
// header.
Summary summarize(const Records& records, int files) {
    Summary s;
    s.files = files;
    s.skipped = records.skipped;
    std::vector<const Run*> runs;
    for (const Run& r : records.runs) runs.push_back(&r);
    // The stable sort keeps runs with equal start times in the order they were read. Who counts as
    // a board's "first run" depends on this order.
    std::stable_sort(runs.begin(), runs.end(), [](const Run* a, const Run* b) { return a->start < b->start; });
    s.runs = int(runs.size());
    if (!runs.empty()) {
        s.first = runs.front()->start;
        // `first` is the earliest start, but `last` is the latest end of any run, not of the
        // last-starting one. With no runs both stay 0 and the bucket becomes 60 s.
        s.last = s.first;
        for (const Run* r : runs) s.last = std::max(s.last, r->end);
    }
    s.bucket = choose_bucket(s.last - s.first);
    // Rounds down to a multiple of the bucket, also for negative times. Example with 3600: 7300
    // gives 7200, and -100 gives -3600 because the remainder is made non-negative first.
    auto bucket_of = [&](int64_t t) { return t - ((t % s.bucket) + s.bucket) % s.bucket; };

    std::map<std::pair<std::string, std::string>, StationCounts> stations;  // by station, program
    std::map<std::pair<std::string, std::string>, Counts> tests;          // by station, test
    std::set<std::tuple<std::string, std::string, std::string>> seen_test;  // station, test, board
    std::set<std::pair<std::string, std::string>> seen_station;            // station, board
    std::set<std::string> seen_board;
    std::map<std::string, FailingBoard> failing;
    std::vector<std::string> failing_order;
    std::map<std::string, Duplicate> programmed;
    std::vector<std::string> programmed_order;
    std::map<int64_t, YieldPoint> yield;

    for (const Run* r : runs) {
        // Keyed by station and program, so a station that ran two programs gets two rows.
        StationCounts& st = stations[{r->station, r->program}];
        st.station = r->station;
        st.program = r->program;
        ++st.runs;
        bool failed = false;
        for (const Board& b : r->boards) failed |= board_failed(b);
        // A run with no failing board but a non-zero status is counted as neither passed nor
        // failed. It still counts in `runs`.
        if (failed) ++st.failed;
        else if (r->status == 0) ++st.passed;
        // The problem list keeps its entries in run start order, since `runs` is already sorted.
        if (!verdict_status(r->program, r->status)) {
            ++st.problems;
            s.problems.push_back({r->station, r->program, utc_text(r->start), r->source, r->status, r->args});
        }
        std::string when = utc_text(r->start);
        // Creating the point here means every run makes a bucket, even one without boards. Empty
        // buckets are dropped at the end.
        YieldPoint& point = yield[bucket_of(r->start)];
        point.start = bucket_of(r->start);

        for (const Board& b : r->boards) {
            std::string key = board_key(*r, b);
            // Tests, each judged on its own.
            for (const TestRun& t : b.tests) {
                Counts& c = tests[{r->station, t.name}];
                ++c.runs;
                t.passed ? ++c.passes : ++c.failures;
                // Per test, only a board's first run of that test at that station counts towards
                // boards and first passes. Repeats add only to runs, passes and failures.
                if (seen_test.insert({r->station, t.name, key}).second) {
                    ++c.boards;
                    if (t.passed) ++c.first_passes;
                }
            }
            // Every programming attempt counts as a new board, whether or not it has a key seen
            // before.
            if (b.programmed) {
                Counts& c = tests[{r->station, "programming"}];
                ++c.runs;
                ++c.boards;
                if (b.verified) ++c.passes, ++c.first_passes;
                else ++c.failures;
                if (b.written) {
                    Duplicate& d = programmed[b.programmed_address];
                    // The first sighting fixes the address's place in programmed_order. Each later
                    // write only appends another "where" line.
                    if (d.where.empty()) programmed_order.push_back(b.programmed_address);
                    d.address = b.programmed_address;
                    d.where.push_back(r->station + " at " + when + " (" + r->source + ")");
                }
            }
            // The board as a whole: its first run here, and anywhere.
            if (!b.judged && !b.programmed) continue;
            // Runs of boards with no verdict and no programming attempt add to no board or yield
            // count.
            bool passed = !board_failed(b);
            // Programmed boards are always first here. Otherwise it is the first time this board
            // key is seen at this station. The bucket is the one of the run where the board first
            // appears.
            bool first_here = b.programmed || seen_station.insert({r->station, key}).second;
            if (first_here) {
                ++st.boards;
                if (passed) ++st.first_passes;
                Counts& c = point.stations[r->station];
                ++c.boards;
                if (passed) ++c.first_passes;
            }
            // The same test across all stations. It feeds the line-wide yield curve, so a board
            // retested at a second station counts there only once.
            if (b.programmed || seen_board.insert(key).second) {
                ++point.all.boards;
                if (passed) ++point.all.first_passes;
            }
            // Only judged boards with a real address are tracked as failing. Address-less keys are
            // unique per run, so they could never show a later pass.
            if (b.judged && !b.address.empty()) {
                auto f = failing.find(key);
                if (!passed) {
                    if (f == failing.end()) {
                        // Names the first failing test of the first failing run. It stays "-" when
                        // the board failed without a failing test, for example on its verdict
                        // alone or when verification failed.
                        std::string test = "-";
                        for (const TestRun& t : b.tests)
                            if (!t.passed) {
                                test = t.name;
                                break;
                            }
                        failing[key] = {b.address, r->station, test, when, 1, ""};
                        failing_order.push_back(key);
                    } else {
                        // Later failures are counted even after a pass has been recorded.
                        ++f->second.failures;
                    }
                } else if (f != failing.end() && f->second.passed_at.empty()) {
                    // Only the first later pass is kept. Passes before any failure leave no
                    // failing entry at all.
                    f->second.passed_at = when + " at " + r->station;
                }
            }
        }
    }
    // The std::map order makes the stations table sorted by station, then by program.
    for (auto& [k, v] : stations) s.stations.push_back(v);
    for (auto& [k, v] : tests) s.tests.push_back({k.first, k.second, v});
    // Each station's tests in the order the programs run them, programming last.
    auto rank = [](const std::string& test) {
        // A test not in test_order gets a rank past all known ones. The stable sort then keeps
        // such tests in the map's alphabetical order.
        for (size_t i = 0; i < std::size(test_order); ++i)
            if (test == test_order[i]) return int(i);
        return int(std::size(test_order));
    };
    std::stable_sort(s.tests.begin(), s.tests.end(), [&](const TestCounts& a, const TestCounts& b) {
        if (a.station != b.station) return a.station < b.station;
        return rank(a.test) < rank(b.test);
    });
    // Failing boards are listed in the order their first failure was met, which is run start
    // order.
    for (const std::string& k : failing_order) s.failing.push_back(failing[k]);
    // Only addresses written more than once become duplicates, and these are what raise
    // Summary::alarm.
    for (const std::string& a : programmed_order)
        if (programmed[a].where.size() > 1) s.duplicates.push_back(programmed[a]);
    // Yield points come out in ascending time. Buckets with neither line-wide nor per-station
    // boards are left out, so the chart may have gaps in time.
    for (auto& [t, p] : yield)
        if (p.all.boards > 0 || !p.stations.empty()) s.yield.push_back(p);
    return s;
}

// ---------------------------------------------------------------- text

std::string text_report(const Summary& s) {
    // The one-line header: file and run counts, the covered time span when there are runs, and the
    // number of skipped lines.
    std::string out = "Run records: " + std::to_string(s.files) + (s.files == 1 ? " file, " : " files, ") +
                      std::to_string(s.runs) + (s.runs == 1 ? " run" : " runs");
    if (s.runs) out += " from " + utc_text(s.first) + " to " + utc_text(s.last);
    if (!s.skipped.empty()) out += " (" + std::to_string(s.skipped.size()) + " lines skipped)";
    out += "\n";
    // The duplicate alarm comes before every table so that it is not overlooked.
    if (s.duplicates.size()) {
        out += "\nALARM: " + std::to_string(s.duplicates.size()) +
               (s.duplicates.size() == 1 ? " address programmed more than once\n" : " addresses programmed more than once\n");
        for (const Duplicate& d : s.duplicates) {
            out += "  " + printable(d.address) + "\n";
            for (const std::string& w : d.where) out += "      " + printable(w) + "\n";
        }
    }

    out += "\nStations\n";
    std::vector<std::vector<std::string>> rows = {
        {"station", "program", "runs", "passed", "failed", "problems", "boards", "first-pass yield"}};
    for (const StationCounts& c : s.stations)
        rows.push_back({printable(c.station), printable(c.program), std::to_string(c.runs), std::to_string(c.passed),
                        std::to_string(c.failed), std::to_string(c.problems), std::to_string(c.boards),
                        percent(c.first_passes, c.boards)});
    // Station and program are left-aligned; all counts and the yield are right-aligned.
    out += table(rows, "llrrrrrr");

    out += "\nTests\n";
    rows = {{"station", "test", "runs", "passes", "failures", "boards", "first-pass yield"}};
    for (const TestCounts& t : s.tests)
        rows.push_back({printable(t.station), printable(t.test), std::to_string(t.c.runs), std::to_string(t.c.passes),
                        std::to_string(t.c.failures), std::to_string(t.c.boards),
                        percent(t.c.first_passes, t.c.boards)});
    out += table(rows, "llrrrrr");

    // The failing-boards and problems headings are printed even when their count is 0. Only their
    // tables are left out.
    out += "\nFailing boards (" + std::to_string(s.failing.size()) + ")\n";
    if (!s.failing.empty()) {
        rows = {{"address", "station", "first failed", "test", "failures", "passed later"}};
        for (const FailingBoard& f : s.failing)
            rows.push_back({printable(f.address), printable(f.station), f.when, printable(f.test),
                            std::to_string(f.failures), f.passed_at.empty() ? "no" : printable(f.passed_at)});
        out += table(rows, "llllrl");
    }

    out += "\nStation problems (" + std::to_string(s.problems.size()) + ")\n";
    if (!s.problems.empty()) {
        rows = {{"station", "program", "started", "exit", "arguments", "record"}};
        for (const Problem& p : s.problems)
            rows.push_back({printable(p.station), printable(p.program), p.when, std::to_string(p.status),
                            printable(args_text(p.args)), printable(p.source)});
        out += table(rows, "lllrll");
    }
    // The `why` texts are passed through unchanged, while the `where` names are made printable.
    if (!s.skipped.empty()) {
        out += "\nLines that are no run records (" + std::to_string(s.skipped.size()) + ")\n";
        for (const Skipped& k : s.skipped) out += "  " + printable(k.where) + ": " + k.why + "\n";
    }
    return out;
}

// ---------------------------------------------------------------- HTML

std::string html_escape(std::string_view text) {
    // Works byte by byte. Multi-byte UTF-8 passes through unchanged, because only single bytes
    // below 0x20 are matched.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // Control bytes other than tab become '?'.
            default: out.push_back(uint8_t(c) < 0x20 && c != '\t' ? '?' : c);
        }
    }
    return out;
}

namespace {

// Per-station series colours. They repeat once there are more stations than entries.
constexpr const char* palette[] = {"#1f6fb4", "#d95f02", "#1b9e77", "#7570b3", "#e7298a", "#66a61e", "#a6761d", "#666666"};

// The "n" class right-aligns numeric cells through the page's stylesheet.
std::string cell(const std::string& text, bool number = false) {
    return std::string(number ? "<td class=\"n\">" : "<td>") + html_escape(text) + "</td>";
}

// Headings and cells are escaped here, so callers pass raw text. Alignment letters work as in
// `table`.
std::string html_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                       std::string_view align) {
    auto right = [&](size_t i) { return i < align.size() && align[i] == 'r'; };
    std::string out = "<table><tr>";
    for (size_t i = 0; i < head.size(); ++i)
        out += std::string(right(i) ? "<th class=\"n\">" : "<th>") + html_escape(head[i]) + "</th>";
    out += "</tr>\n";
    for (const auto& r : rows) {
        out += "<tr>";
        for (size_t i = 0; i < r.size(); ++i) out += cell(r[i], right(i));
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// The first-pass yield of each stretch of time, per station and for the whole line.
std::string yield_chart(const Summary& s) {
    // The plot area is 760-56-40 = 664 px wide and 300-16-48 = 236 px tall. The margins hold the
    // axis labels, and the legend goes below `height`.
    constexpr int width = 760, height = 300, left = 56, right = 40, top = 16, bottom = 48;
    // A station that ran two programs appears twice in s.stations but gets only one series and one
    // colour.
    const int plot_w = width - left - right, plot_h = height - top - bottom;
    std::vector<std::string> stations;
    for (const StationCounts& c : s.stations)
        if (std::find(stations.begin(), stations.end(), c.station) == stations.end()) stations.push_back(c.station);
    // With no points, t0 = 0 and t1 = 1 keep the scale defined. The chart then has only the grid,
    // the axis note and the legend.
    int64_t t0 = s.yield.empty() ? 0 : s.yield.front().start;
    int64_t t1 = s.yield.empty() ? 1 : s.yield.back().start;
    // A single point would make the span zero. One bucket is added so x_of never divides by zero,
    // and that point sits at the left edge.
    if (t1 == t0) t1 = t0 + s.bucket;
    // Maps time linearly onto the plot's width, and a fraction from 0 to 1 onto its height, with
    // 100 % at the top.
    auto x_of = [&](int64_t t) { return left + double(t - t0) / double(t1 - t0) * plot_w; };
    auto y_of = [&](double fraction) { return top + (1.0 - fraction) * plot_h; };
    char buf[160];
    // One 22 px legend row for every four keys, one key being "all stations". Example: 5 stations
    // give 6 keys and (5+4)/4 = 2 rows, so the height is 344.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height + 22 * int((stations.size() + 4) / 4)) +
                      "\" width=\"" + std::to_string(width) + "\" role=\"img\" aria-label=\"first-pass yield over time\">\n";
    // Grid lines and labels at 0, 25, 50, 75 and 100 %.
    for (int pct = 0; pct <= 100; pct += 25) {
        double y = y_of(pct / 100.0);
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"grid\"/><text x=\"%d\" y=\"%.1f\" "
                      "class=\"axis\" text-anchor=\"end\">%d %%</text>\n",
                      left, y, width - right, y, left - 6, y + 4, pct);
        svg += buf;
    }
    // Times under the axis: the first and the last stretch, and a few between.
    size_t n = s.yield.size();
    // The step is chosen so that at most five times are printed. Example: 24 points give a step of
    // 5, so labels appear at indexes 0, 5, 10, 15 and 20.
    for (size_t k = 0; k < n; k += std::max<size_t>(1, (n + 4) / 5)) {
        std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%d\" class=\"axis\" text-anchor=\"middle\">", x_of(s.yield[k].start),
                      top + plot_h + 18);
        // Characters 5..15 of the 20-character UTC form are the month, day, hour and minute. The
        // 'T' between them is then replaced by a space.
        std::string when = utc_text(s.yield[k].start).substr(5, 11);  // MM-DDTHH:MM
        when[5] = ' ';
        svg += buf + html_escape(when) + "</text>\n";
    }
    // The bucket is shown in whole days, hours or minutes. Example: 10800 s gives "3 h", 1800 s
    // gives "30 min".
    std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" class=\"axis\">UTC, %s per point</text>\n", left,
                  top + plot_h + 36,
                  s.bucket >= 86400 ? (std::to_string(s.bucket / 86400) + " d").c_str()
                  : s.bucket >= 3600 ? (std::to_string(s.bucket / 3600) + " h").c_str()
                                     : (std::to_string(s.bucket / 60) + " min").c_str());
    svg += buf;

    // Draws one line plus hover dots for one series. `pick` returns that series' counts for a
    // point, or null when it has none.
    auto series = [&](const std::string& name, const std::string& colour, bool dashed,
                      const std::function<const Counts*(const YieldPoint&)>& pick) {
        std::string points, dots;
        for (const YieldPoint& p : s.yield) {
            const Counts* c = pick(p);
            // Buckets where the series has no boards are skipped, so its line joins the
            // neighbouring points directly instead of dropping to zero.
            if (!c || c->boards == 0) continue;
            double f = double(c->first_passes) / c->boards;
            std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x_of(p.start), y_of(f));
            points += buf;
            std::snprintf(buf, sizeof buf, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"><title>", x_of(p.start),
                          y_of(f), colour.c_str());
            dots += buf + html_escape(name + ", " + utc_text(p.start) + ": " + percent(c->first_passes, c->boards) + " of " +
                                      std::to_string(c->boards) + " boards") +
                    "</title></circle>\n";
        }
        // A series with no points adds nothing to the SVG, not even an empty polyline.
        if (points.empty()) return;
        svg += "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"" +
               (dashed ? " stroke-dasharray=\"6 4\"" : "") + " points=\"" + points + "\"/>\n" + dots;
    };
    // The line-wide series is drawn first, dashed in black, so that the station lines are painted
    // over it.
    series("all stations", "#000000", true, [](const YieldPoint& p) { return &p.all; });
    for (size_t i = 0; i < stations.size(); ++i) {
        const std::string& st = stations[i];
        // The colour is chosen by the station's index, the same way as in the legend below, so
        // each key matches its line.
        series(st, palette[i % (sizeof palette / sizeof *palette)], false, [&st](const YieldPoint& p) -> const Counts* {
            auto it = p.stations.find(st);
            return it == p.stations.end() ? nullptr : &it->second;
        });
    }
    // The legend, four to a row.
    std::vector<std::pair<std::string, std::string>> keys = {{"all stations", "#000000"}};
    for (size_t i = 0; i < stations.size(); ++i) keys.push_back({stations[i], palette[i % (sizeof palette / sizeof *palette)]});
    for (size_t i = 0; i < keys.size(); ++i) {
        // Keys go four to a row, in columns a quarter of the plot width apart, starting 4 px below
        // the chart area.
        int x = left + int(i % 4) * (plot_w / 4), y = height + 4 + 22 * int(i / 4);
        std::snprintf(buf, sizeof buf, "<rect x=\"%d\" y=\"%d\" width=\"14\" height=\"4\" fill=\"%s\"/><text x=\"%d\" y=\"%d\" class=\"axis\">",
                      x, y, keys[i].second.c_str(), x + 20, y + 6);
        svg += buf + html_escape(keys[i].first) + "</text>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

std::string html_report(const Summary& s) {
    // One self-contained page: styles are inline, the chart is inline SVG, and nothing else is
    // loaded.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Production line report</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
        "h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 1.6em; }\n"
        "table { border-collapse: collapse; margin: 0.4em 0; }\n"
        "th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; }\n"
        "th { background: #f0f0f0; } .n { text-align: right; font-variant-numeric: tabular-nums; }\n"
        "td { font-family: monospace; white-space: nowrap; }\n"
        ".alarm { border: 2px solid #c00; background: #fee; padding: 0.6em 1em; }\n"
        ".alarm h2 { color: #c00; margin-top: 0; }\n"
        ".grid { stroke: #ddd; } .axis { font-size: 12px; fill: #444; }\n"
        "</style>\n</head>\n<body>\n<h1>Production line report</h1>\n<p>";
    out += html_escape(std::to_string(s.files) + (s.files == 1 ? " record file, " : " record files, ") +
                       std::to_string(s.runs) + (s.runs == 1 ? " run" : " runs"));
    if (s.runs) out += html_escape(" from " + utc_text(s.first) + " to " + utc_text(s.last));
    if (!s.skipped.empty()) out += html_escape(" (" + std::to_string(s.skipped.size()) + " lines skipped)");
    out += ".</p>\n";
    // The alarm box comes first and lists one row per programming of each duplicated address.
    if (!s.duplicates.empty()) {
        out += "<div class=\"alarm\">\n<h2>Alarm: addresses programmed more than once</h2>\n";
        std::vector<std::vector<std::string>> rows;
        for (const Duplicate& d : s.duplicates)
            for (const std::string& w : d.where) rows.push_back({d.address, w});
        out += html_table({"address", "programmed"}, rows, "ll") + "</div>\n";
    }
    // The chart is always included, even when there are no yield points.
    out += "<h2>First-pass yield over time</h2>\n" + yield_chart(s);

    std::vector<std::vector<std::string>> rows;
    for (const StationCounts& c : s.stations)
        rows.push_back({c.station, c.program, std::to_string(c.runs), std::to_string(c.passed), std::to_string(c.failed),
                        std::to_string(c.problems), std::to_string(c.boards), percent(c.first_passes, c.boards)});
    out += "<h2>Stations</h2>\n" +
           html_table({"station", "program", "runs", "passed", "failed", "problems", "boards", "first-pass yield"}, rows,
                      "llrrrrrr");
    rows.clear();
    for (const TestCounts& t : s.tests)
        rows.push_back({t.station, t.test, std::to_string(t.c.runs), std::to_string(t.c.passes),
                        std::to_string(t.c.failures), std::to_string(t.c.boards), percent(t.c.first_passes, t.c.boards)});
    out += "<h2>Tests</h2>\n" +
           html_table({"station", "test", "runs", "passes", "failures", "boards", "first-pass yield"}, rows, "llrrrrr");
    rows.clear();
    for (const FailingBoard& f : s.failing)
        rows.push_back({f.address, f.station, f.when, f.test, std::to_string(f.failures),
                        f.passed_at.empty() ? "no" : f.passed_at});
    out += "<h2>Failing boards (" + std::to_string(s.failing.size()) + ")</h2>\n";
    // As in the text report, the heading and its count always appear, and the table only when it
    // has rows.
    if (!rows.empty())
        out += html_table({"address", "station", "first failed", "test", "failures", "passed later"}, rows, "llllrl");
    rows.clear();
    for (const Problem& p : s.problems)
        rows.push_back({p.station, p.program, p.when, std::to_string(p.status), args_text(p.args), p.source});
    out += "<h2>Station problems (" + std::to_string(s.problems.size()) + ")</h2>\n";
    if (!rows.empty()) out += html_table({"station", "program", "started", "exit", "arguments", "record"}, rows, "lllrll");
    if (!s.skipped.empty()) {
        rows.clear();
        for (const Skipped& k : s.skipped) rows.push_back({k.where, k.why});
        out += "<h2>Lines that are no run records (" + std::to_string(s.skipped.size()) + ")</h2>\n" +
               html_table({"where", "why"}, rows, "ll");
    }
    return out + "</body>\n</html>\n";
}

// ---------------------------------------------------------------- JSON

std::string json_report(const Summary& s) {
    // The full counts object of one test. Station and program rows are built by hand because
    // StationCounts is not a Counts.
    auto counts = [](const Counts& c) {
        return Json{{"runs", c.runs}, {"passes", c.passes}, {"failures", c.failures}, {"boards", c.boards},
                    {"first_passes", c.first_passes}};
    };
    Json j;
    j["files"] = s.files;
    j["runs"] = s.runs;
    if (s.runs) {
        j["first"] = utc_text(s.first);
        j["last"] = utc_text(s.last);
    }
    // True exactly when some address was written more than once, so a caller can act on it without
    // reading the lists.
    j["alarm"] = s.alarm();
    j["stations"] = Json::array();
    for (const StationCounts& c : s.stations)
        j["stations"].push_back({{"station", c.station}, {"program", c.program}, {"runs", c.runs}, {"passed", c.passed},
                                 {"failed", c.failed}, {"problems", c.problems}, {"boards", c.boards},
                                 {"first_passes", c.first_passes}});
    j["tests"] = Json::array();
    for (const TestCounts& t : s.tests) {
        Json x = counts(t.c);
        x["station"] = t.station;
        x["test"] = t.test;
        j["tests"].push_back(std::move(x));
    }
    j["failing_boards"] = Json::array();
    for (const FailingBoard& f : s.failing)
        j["failing_boards"].push_back({{"address", f.address}, {"station", f.station}, {"first_failed", f.when},
                                       {"test", f.test}, {"failures", f.failures}, {"passed_later", f.passed_at}});
    j["programmed_more_than_once"] = Json::array();
    for (const Duplicate& d : s.duplicates) j["programmed_more_than_once"].push_back({{"address", d.address}, {"where", d.where}});
    j["problems"] = Json::array();
    for (const Problem& p : s.problems)
        j["problems"].push_back({{"station", p.station}, {"program", p.program}, {"started", p.when}, {"status", p.status},
                                 {"args", p.args}, {"record", p.source}});
    j["skipped"] = Json::array();
    for (const Skipped& k : s.skipped) j["skipped"].push_back({{"where", k.where}, {"why", k.why}});
    j["yield"] = Json::array();
    for (const YieldPoint& p : s.yield) {
        Json x{{"start", utc_text(p.start)}, {"boards", p.all.boards}, {"first_passes", p.all.first_passes}};
        // The per-station object is added only for buckets that have station entries.
        for (const auto& [st, c] : p.stations) x["stations"][st] = {{"boards", c.boards}, {"first_passes", c.first_passes}};
        j["yield"].push_back(std::move(x));
    }
    // Indent of 2, non-ASCII left as UTF-8, and invalid UTF-8 from the records replaced with
    // U+FFFD instead of making dump throw.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qiv::report
