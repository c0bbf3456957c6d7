// The record of a run (QIV_RECORD): one JSON line per run of a recorded program (morvo, pelto,
// onyk), appended when the run has ended, to a file that any number of stations may share on a
// network folder. The program tells what it tested or programmed through Machine::run_fact; the
// front end adds what only it knows: the station, when the run started and ended, the command
// line and the exit status.
//
//   {"qiv_record":1,"station":"line3","host":"pc17","program":"morvo","args":["1000","1","/r"],
//    "start":"2026-11-01T21:14:03Z","end":"2026-11-01T21:16:10Z","status":7,
//    "adapters":[{"adapter":1,"pci":"00:04.0","device":"0191","address":"00:11:22:33:44:55",
//                 "tests":[{"test":"internal","loops":1000,"lost":0,"data_errors":0,"tx_errors":0,
//                           "limit":1,"verdict":"pass"}, ...],
//                 "verdict":"fail","failid":"written"}]}
//
// Every line is one write(2) to a file opened with O_APPEND, under an advisory lock on the whole
// file, so that lines of many stations never interleave, tear or go missing; a write that could
// not be made whole is taken back. front/README.md describes every field.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace qiv::front {

inline constexpr int record_version = 1;

// "2026-11-01T21:14:03Z": UTC, ISO 8601, to the second.
std::string utc_iso8601(std::chrono::system_clock::time_point t);

// Appends `line` (a line end is added) as one write under the file's lock, waiting for the lock as
// long as another station holds it. False with `why` when the file cannot be opened, locked or
// written whole; nothing of the line is then left in the file.
bool append_record_line(const std::string& path, std::string_view line, std::string& why);

class RunRecord {
public:
    // `station`: the station's name in the record (QIV_STATION); the host name when empty.
    explicit RunRecord(std::string station);

    // The run begins: its command line and start time.
    void start(int argc, char** argv);
    void fact(const RunFact& f);
    // The program told that its runs are recorded.
    bool kept() const { return !program_.empty(); }
    // The record's line for a run that ended now with `status`.
    std::string line(int status) const;

private:
    struct Test {
        std::string name;
        RunFact counts;
    };
    struct Adapter {
        bool described = false;
        RunFact about;
        std::vector<Test> tests;
        bool judged = false;
        bool passed = false;
        std::string failid;
        bool programmed = false;
        RunFact programming;
        std::string data_file, outcome;
    };
    Adapter& adapter(int index) { return adapters_[index]; }

    std::string station_, host_, program_;
    std::vector<std::string> args_;
    std::chrono::system_clock::time_point start_;
    std::map<int, Adapter> adapters_;
};

}  // namespace qiv::front
