// qivreport: the report of the production line's run records.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qiv_version.h"
#include "tools/qivreport/report.h"

namespace {

// Status 1 only when the report was made and s.alarm() is true; a read, write or command-line
// failure returns 2 at once.
constexpr int exit_ok = 0;
constexpr int exit_alarm = 1;
constexpr int exit_trouble = 2;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: qivreport [--html FILE] [--json] RECORD...\n"
                 "       qivreport --version\n"
                 "\n"
                 "Reads the run records that morvo, pelto and onyk append to the file QIV_RECORD names\n"
                 "(one JSON line per run; \"-\" reads standard input) and reports, per station and per\n"
                 "test, the runs, passes, failures and first-pass yield, the failing boards, the\n"
                 "addresses programmed more than once (an alarm) and the runs that ended as a station\n"
                 "problem.\n"
                 "\n"
                 "  --html FILE  also write the report as one self-contained HTML page with a chart of\n"
                 "               the first-pass yield over time\n"
                 "  --json       print the report as JSON instead of text\n"
                 "  -h, --help   print this help\n"
                 "  --version    print the suite's version\n"
                 "\n"
                 "Exit status: 0 the report was made; 1 the report was made and an address was\n"
                 "programmed more than once; 2 a record file cannot be read, the page cannot be\n"
                 "written, or the command line is wrong. Lines that are no run records are named on\n"
                 "standard error and left out.\n");
}

// "-" reads standard input. Otherwise the result is false when the file cannot be opened, leaving
// text untouched, or when the stream goes bad.
bool read_all(const std::string& name, std::string& text) {
    std::ostringstream ss;
    if (name == "-") {
        ss << std::cin.rdbuf();
        text = ss.str();
        return !std::cin.bad();
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    ss << in.rdbuf();
    text = ss.str();
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qiv::report;
    std::string html;
    // options turns false after "--", so every later argument, even one starting with "-", is
    // taken as a record file.
    bool json = false, options = true;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (options && (a == "-h" || a == "--help")) {
            usage(stdout);
            return exit_ok;
        } else if (options && a == "--version") {
            std::printf("qivreport (qiv) %s\n", QIV_VERSION);
            return exit_ok;
        } else if (options && a == "--html") {
            if (++i >= argc) {
                std::fprintf(stderr, "qivreport: --html needs a file name\n");
                usage(stderr);
                return exit_trouble;
            }
            html = argv[i];
        } else if (options && a.rfind("--html=", 0) == 0) {
            html = a.substr(7);
        } else if (options && a == "--json") {
            json = true;
        } else if (options && a == "--") {
            options = false;
        } else if (options && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "qivreport: unknown option \"%s\"\n", a.c_str());
            usage(stderr);
            return exit_trouble;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "qivreport: no record file given\n");
        usage(stderr);
        return exit_trouble;
    }
    // All files feed one Records, so the summary covers them together, and each file's display
    // name tags its skipped lines.
    Records records;
    for (const std::string& f : files) {
        std::string text;
        if (!read_all(f, text)) {
            std::fprintf(stderr, "qivreport: cannot read %s: %s\n", f.c_str(), std::strerror(errno));
            return exit_trouble;
        }
        read_records(text, f == "-" ? "(standard input)" : f, records);
    }
    // Skipped lines are reported only after every file is read, and they do not change the exit
    // status.
    for (const Skipped& k : records.skipped)
        std::fprintf(stderr, "qivreport: %s: not a run record (%s); left out\n", k.where.c_str(), k.why.c_str());
    Summary s = summarize(records, int(files.size()));
    // --json picks JSON over text for standard output, while --html adds a page beside it and does
    // not replace it.
    std::string out = json ? json_report(s) : text_report(s);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!html.empty()) {
        std::ofstream page(html, std::ios::binary | std::ios::trunc);
        page << html_report(s);
        // Closing flushes the page, so a failed write shows in the stream state checked next.
        page.close();
        if (!page) {
            std::fprintf(stderr, "qivreport: cannot write the page %s\n", html.c_str());
            return exit_trouble;
        }
    }
    // A failed flush of standard output returns 2, ahead of the alarm status.
    if (std::fflush(stdout) != 0) return exit_trouble;
    return s.alarm() ? exit_alarm : exit_ok;
}
