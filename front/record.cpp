/*
 * Builds and appends the run record. RunRecord gathers the RunFacts a program reports, keyed by
 * adapter index. line() turns them, with the station, host, command line, times and exit status,
 * into one compact JSON line. append_record_line writes that line to the shared file under a
 * whole-file lock. start must come before line() so that the arguments and start time are set;
 * facts may come in any order, and adapters appear in index order because the map is ordered.
 */
#include "front/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

namespace qiv::front {

namespace {

using Json = nlohmann::ordered_json;

// Lower-case hex pairs joined by colons: 17 characters and the terminator.
std::string address_text(const uint8_t (&a)[6]) {
    char s[18];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return s;
}

std::string pci_text(uint16_t where) {
    char s[16];
    // `where` packs the bus in the high byte, the device in bits 3 to 7 and the function in bits 0
    // to 2: 0x0020 gives "00:04.0".
    std::snprintf(s, sizeof s, "%02x:%02x.%x", where >> 8, (where >> 3) & 31, where & 7);
    return s;
}

std::string host_name() {
    char name[256] = {};
    // The size passed leaves the last byte zero, so the name stays terminated even when it is
    // truncated; a failure gives an empty name.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string errno_text(const char* what, int e) { return std::string(what) + ": " + std::strerror(e); }

}  // namespace

std::string utc_iso8601(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm {};
    // gmtime_r converts to UTC without the shared static result that gmtime uses.
    gmtime_r(&secs, &tm);
    char s[32];
    std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return s;
}

bool append_record_line(const std::string& path, std::string_view line, std::string& why) {
    // With O_APPEND every write lands at the current end of the file, whoever else has written;
    // the file is created when absent.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno_text("cannot open it", errno);
        return false;
    }
    // An open file description lock on the whole file: stations on other hosts reach the same
    // lock through the network file system, processes here through the kernel.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    // F_OFD_SETLKW blocks until the lock is granted; a signal that interrupts the wait makes it
    // retry.
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR) continue;
        why = errno_text("cannot lock it", errno);
        ::close(fd);
        return false;
    }
    std::string text(line);
    text.push_back('\n');
    struct stat before {};
    // The size taken under the lock is where the file must end again if the write comes up short.
    bool sized = fstat(fd, &before) == 0;
    ssize_t n;
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    bool ok = n == ssize_t(text.size());
    if (!ok) {
        // A short count with no error is reported as a full disk.
        why = n < 0 ? errno_text("cannot write it", errno) : "the disk is full: the line was not written";
        // Under the lock the file ends where it ended before: a piece of a line is taken back.
        if (n > 0 && sized && ftruncate(fd, before.st_size) != 0)
            why += " (and a piece of it is left at the end of the file)";
    }
    // A close error is reported only when the write succeeded, so an earlier reason is not
    // overwritten. Closing also releases the lock.
    if (::close(fd) != 0 && ok) {
        why = errno_text("cannot write it", errno);
        ok = false;
    }
    return ok;
}

RunRecord::RunRecord(std::string station) : station_(std::move(station)), host_(host_name()) {
    // The host name is read once here; an empty station name falls back to it.
    if (station_.empty()) station_ = host_;
}

void RunRecord::start(int argc, char** argv) {
    start_ = std::chrono::system_clock::now();
    args_.clear();
    // argv[0] is left out and null entries are skipped.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) args_.emplace_back(argv[i]);
}

void RunRecord::fact(const RunFact& f) {
    switch (f.kind) {
        // kept() depends on this fact alone: without it no line is written.
        case RunFact::Kind::program: program_ = f.text; return;
        case RunFact::Kind::adapter: {
            // The map creates an adapter on its first mention. The stored copies keep the numeric
            // fields of the fact; text and detail are cleared, and the text is kept in its own
            // field where it is used.
            Adapter& a = adapter(f.adapter);
            a.described = true;
            a.about = f;
            a.about.text = a.about.detail = {};
            return;
        }
        case RunFact::Kind::test: {
            Test t{std::string(f.text), f};
            t.counts.text = t.counts.detail = {};
            // Tests are listed in the order they were reported; a test reported twice appears
            // twice.
            adapter(f.adapter).tests.push_back(std::move(t));
            return;
        }
        case RunFact::Kind::verdict: {
            Adapter& a = adapter(f.adapter);
            a.judged = true;
            // A later verdict or programming fact for the same adapter replaces the earlier one.
            a.passed = f.passed;
            a.failid = f.text;
            return;
        }
        case RunFact::Kind::programmed: {
            Adapter& a = adapter(f.adapter);
            a.programmed = true;
            a.programming = f;
            a.data_file = f.text;
            a.outcome = f.detail;
            a.programming.text = a.programming.detail = {};
            return;
        }
    }
}

std::string RunRecord::line(int status) const {
    Json j;
    // ordered_json keeps the keys in insertion order, so the line follows the documented field
    // order.
    j["qiv_record"] = record_version;
    j["station"] = station_;
    j["host"] = host_;
    j["program"] = program_;
    j["args"] = args_;
    j["start"] = utc_iso8601(start_);
    // The end time is taken when the line is built.
    j["end"] = utc_iso8601(std::chrono::system_clock::now());
    j["status"] = status;
    Json adapters = Json::array();
    for (const auto& [index, a] : adapters_) {
        Json o;
        // Adapter numbers in the record start at 1, while the indices start at 0.
        o["adapter"] = index + 1;
        if (a.described) {
            o["pci"] = pci_text(a.about.pci_address);
            // A device id of 0 is left out; any other is four lower-case hex digits.
            if (a.about.device) {
                char id[8];
                std::snprintf(id, sizeof id, "%04x", a.about.device);
                o["device"] = id;
            }
            if (a.about.has_address) o["address"] = address_text(a.about.address);
        }
        if (!a.tests.empty()) {
            Json tests = Json::array();
            for (const Test& t : a.tests) {
                Json x;
                x["test"] = t.name;
                x["loops"] = t.counts.loops;
                x["lost"] = t.counts.lost;
                x["data_errors"] = t.counts.data_errors;
                x["tx_errors"] = t.counts.tx_errors;
                x["limit"] = t.counts.limit;
                // The link field appears only when the link was down.
                if (!t.counts.link) x["link"] = false;
                x["verdict"] = t.counts.passed ? "pass" : "fail";
                tests.push_back(std::move(x));
            }
            o["tests"] = std::move(tests);
        }
        if (a.judged) {
            o["verdict"] = a.passed ? "pass" : "fail";
            if (!a.failid.empty()) o["failid"] = a.failid;
        }
        if (a.programmed) {
            Json p;
            if (a.programming.has_address) p["address"] = address_text(a.programming.address);
            p["data_file"] = a.data_file;
            p["result"] = a.outcome;
            // A line of 0 is left out.
            if (a.programming.line) p["line"] = a.programming.line;
            p["verified"] = a.programming.passed;
            o["programmed"] = std::move(p);
        }
        adapters.push_back(std::move(o));
    }
    j["adapters"] = std::move(adapters);
    // Arguments and file names are whatever bytes the station was given: what is not UTF-8 is
    // written as U+FFFD rather than making the line unreadable.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qiv::front
