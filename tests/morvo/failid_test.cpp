// The fail list shared by stations that work in one folder: a station waits, showing its wait line,
// while another holds "qivlock1", and eight morvo processes appending at once lose, tear and double
// no line, of the fail list or of the run record they share.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "front/screen.h"
#include "tests/morvo/morvo_support.h"
#include "tests/support/records.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace qiv::morvo::test {
namespace {

TEST(MorvoFailList, WaitsWhileAnotherStationHoldsTheLock) {
    auto dir = std::make_shared<qiv::test::TempDir>();
    // The other station: a second PC working in the same folder, holding the lock as morvo takes it.
    qiv::test::PcFixture other;
    other.pc->set_dos_dir(dir->path());
    uint16_t created = 0, held = 0;
    ASSERT_EQ(other.pc->dos_create("qivlock1", created), dos_error::none);
    other.pc->dos_close(created);
    ASSERT_EQ(other.pc->dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, held), dos_error::none);

    struct Seen {
        int polls_while_waiting = 0;
        bool failid_while_waiting = false;
        uint8_t wait_attr = 0;
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        bool by_watchdog = false;
        void release(sim::Pc& holder, uint16_t handle, bool watchdog) {
            std::lock_guard<std::mutex> g(m);
            if (released) return;
            holder.dos_close(handle);
            released = true;
            by_watchdog = watchdog;
            cv.notify_all();
        }
    };
    auto seen = std::make_shared<Seen>();
    // Should morvo stop showing its wait to the front end, nothing would release the lock: the
    // test then fails after a while instead of hanging.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> g(seen->m);
        if (seen->cv.wait_for(g, std::chrono::seconds(30), [&] { return seen->released; })) return;
        g.unlock();
        seen->release(*other.pc, held, true);
    });
    Options o{.bench = "morvo-failing"};
    o.dir = dir;
    o.prepare = [&, seen](sim::Pc& pc) {
        pc.set_host_hook([&, seen] {
            if (seen->polls_while_waiting >= 5) return;
            front::TextScreen s = front::capture_screen(pc);
            // Adapter 2 (the failing one) has the right-hand panel.
            if (s.bytes(41, 6, 38) != "Wait for LOG file unlocked !!         ") return;
            seen->wait_attr = s.attr(41, 6);
            seen->failid_while_waiting |= std::filesystem::exists(dir->path() / "failid");
            if (++seen->polls_while_waiting == 5) seen->release(*other.pc, held, false);
        });
    };
    MorvoRun r = run_morvo({"100", "1", "/r"}, o);
    watchdog.join();
    EXPECT_FALSE(seen->by_watchdog);

    EXPECT_EQ(r.status(), exit_failed);
    EXPECT_EQ(seen->polls_while_waiting, 5);
    EXPECT_EQ(seen->wait_attr, colours(7, 1));
    EXPECT_FALSE(seen->failid_while_waiting);
    EXPECT_EQ(r.file("failid"), "00 11 22 AA BB 0A \n");
    EXPECT_TRUE(r.has("qivlock1"));
}

// The panel line of the failing adapter of benches/morvo-failing.toml (the right-hand panel), each
// time the program looks at the keyboard, from the first time it shows `first` on.
struct PanelWatch {
    std::vector<std::string> lines;
    std::string first;
};
std::function<void(sim::Pc&)> watch_panel(std::shared_ptr<PanelWatch> w, std::function<void(sim::Pc&)> also = {}) {
    return [w, also](sim::Pc& pc) {
        pc.set_host_hook([w, also, &pc] {
            std::string line = front::capture_screen(pc).bytes(41, 6, 38);
            if (w->lines.empty() && line.rfind(w->first, 0) != 0) return;
            if (w->lines.empty() || w->lines.back() != line) w->lines.push_back(line);
            if (also) also(pc);
        });
    };
}

TEST(MorvoFailList, ALineThatCannotBeWrittenIsAnErrorTheOperatorSees) {
    auto w = std::make_shared<PanelWatch>(PanelWatch{{}, "Can't write failid"});
    Options o{.bench = "morvo-failing"};
    o.before = [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "failid"); };
    o.prepare = watch_panel(w);
    MorvoRun r = run_morvo({"100", "1", "/r"}, o);
    EXPECT_EQ(r.status(), exit_not_recorded);
    EXPECT_TRUE(r.run.out.ends_with("Return 99\n")) << r.run.out;
    EXPECT_EQ(r.run.err, "morvo: the fail list \"failid\" cannot be written: card 2 (00 11 22 AA BB 0A) failed and is not in it\n");
    ASSERT_FALSE(w->lines.empty());
    EXPECT_EQ(w->lines[0], "Can't write failid !!                 ");
}

TEST(MorvoFailList, ALockThatCannotBeHadForAnotherReasonIsToldAndTriedAgain) {
    // "qivlock1" is a folder. The wait is shown as the wait for another station first; once it
    // has lasted, the panel and standard error say what is wrong, and when the folder is gone
    // the line is written. A second of virtual time more at each look keeps the test short.
    auto w = std::make_shared<PanelWatch>(PanelWatch{{}, "Wait for LOG file unlocked"});
    auto dir = std::make_shared<qiv::test::TempDir>();
    Options o{.bench = "morvo-failing"};
    o.dir = dir;
    o.before = [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "qivlock1"); };
    o.prepare = watch_panel(w, [w, dir](sim::Pc& pc) {
        if (w->lines.back().rfind("Lock file", 0) == 0) std::filesystem::remove(dir->path() / "qivlock1");
        pc.advance_to(pc.now() + sim::sec);
    });
    MorvoRun r = run_morvo({"100", "1", "/r"}, o);
    EXPECT_EQ(r.status(), exit_failed);
    EXPECT_EQ(r.file("failid"), "00 11 22 AA BB 0A \n");
    EXPECT_EQ(r.run.err,
              "morvo: the lock file \"qivlock1\" cannot be opened for writing (a read-only file, or not a file); "
              "trying again\n");
    EXPECT_EQ(w->lines, (std::vector<std::string>{"Wait for LOG file unlocked !!         ",
                                                  "Lock file qivlock1 is not writable !! "}));
}

// A record that cannot be kept where QIV_RECORD says is found out before the station tests anything.
TEST(MorvoRecord, ARecordFileThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    qiv::test::TempDir dir;
    std::string record = (dir.path() / "no such folder" / "runs.jsonl").string();
    std::ofstream(dir.path() / "pc.toml") << tree_bench("default");
    pid_t pid = qiv::test::spawn_program(QIV_MORVO_BINARY, dir.path(),
                                         {"QIV_BENCH=" + (dir.path() / "pc.toml").string(), "QIV_RECORD=" + record});
    EXPECT_EQ(qiv::test::wait_exit(pid), front::exit_setup_error);
    EXPECT_EQ(read_file(dir.path() / "err.txt"),
              "qiv: cannot write the run record " + record + ": No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "morvo.log"));
}

// A run stopped by a signal still has its line, with 128 + the signal and what it had tested.
TEST(MorvoRecord, ARunEndedByASignalIsRecordedWithItsStatus) {
    qiv::test::TempDir dir;
    std::string record = (dir.path() / "runs.jsonl").string();
    std::ofstream(dir.path() / "pc.toml") << tree_bench("default");  // its state beside it, in the folder
    pid_t pid = qiv::test::spawn_program(QIV_MORVO_BINARY, {"2000000000", "-1", "/r"}, dir.path(),
                                         {"QIV_BENCH=" + (dir.path() / "pc.toml").string(), "QIV_RECORD=" + record,
                                          "QIV_STATION=s"});
    ASSERT_GT(pid, 0);
    // Stopped once its first test has begun.
    for (int i = 0; i < 3000 && read_file(dir.path() / "morvo.log").empty(); ++i) usleep(10000);
    EXPECT_FALSE(read_file(dir.path() / "morvo.log").empty());
    kill(pid, SIGTERM);
    EXPECT_EQ(qiv::test::wait_exit(pid), 128 + SIGTERM);
    auto lines = qiv::test::record_lines(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], 128 + SIGTERM);
    EXPECT_EQ(lines[0]["adapters"][0]["address"], "00:11:22:33:44:55");
}

// ---------------------------------------------------------------- eight stations

std::string station_bench(int station, int run) {
    std::string t = "name = \"station\"\n";
    // Three adapters per PC: the first and the last lose every other frame, the middle one passes.
    for (int a = 0; a < 3; ++a) {
        char address[32];
        std::snprintf(address, sizeof address, "02:%02X:%02X:00:00:%02X", station, run, a);
        t += "[[adapter]]\nmodel = \"QivB\"\nbus = 0\ndevice = " + std::to_string(4 + a) + "\nio_base = " +
             std::to_string(0xE000 + 0x100 * a) + "\nslot = " + std::to_string(a + 1) + "\nstation_address = \"" +
             address + "\"\nmedium = \"loopback\"\n";
        if (a != 1) t += "[adapter.faults]\nlose_every = 2\n";
    }
    return t;
}

std::string failid_line(int station, int run, int adapter) {
    char line[32];
    std::snprintf(line, sizeof line, "02 %02X %02X 00 00 %02X \n", station, run, adapter);
    return line;
}

// One station: `runs` morvo processes one after the other in `folder`; the number of runs that did
// not end with exit code 7.
int station(const std::filesystem::path& folder, const std::filesystem::path& benches, int index, int runs) {
    if (chdir(folder.c_str()) != 0) return runs;
    int wrong = 0;
    for (int run = 0; run < runs; ++run) {
        std::string bench = (benches / ("s" + std::to_string(index) + "-" + std::to_string(run) + ".toml")).string();
        std::string bench_var = "QIV_BENCH=" + bench;
        std::vector<std::string> env_strings = {bench_var, "QIV_RECORD=" + (folder / "runs.jsonl").string(),
                                                "QIV_STATION=station " + std::to_string(index)};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "QIV_", 4) != 0) env_strings.push_back(*e);
        std::vector<char*> env;
        for (auto& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        std::string program = QIV_MORVO_BINARY, loops = "20", limit = "1", no_wait = "/r";
        char* argv[] = {program.data(), loops.data(), limit.data(), no_wait.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != exit_failed)
            ++wrong;
    }
    return wrong;
}

TEST(MorvoFailList, EightStationsSharingAFolderLoseNoLineOfTheFailListOrTheRecord) {
    constexpr int stations = 8, runs_per_station = 12;
    qiv::test::TempDir folder, benches;
    std::multiset<std::string> expected;
    for (int s = 0; s < stations; ++s) {
        for (int run = 0; run < runs_per_station; ++run) {
            std::ofstream(benches.path() / ("s" + std::to_string(s) + "-" + std::to_string(run) + ".toml"))
                << station_bench(s, run);
            expected.insert(failid_line(s, run, 0));
            expected.insert(failid_line(s, run, 2));
        }
    }

    std::vector<pid_t> children;
    for (int s = 0; s < stations; ++s) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(std::min(station(folder.path(), benches.path(), s, runs_per_station), 100));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a station's runs did not all end with 7";
    }

    std::string failid = read_file(folder.path() / "failid");
    std::multiset<std::string> lines;
    std::regex whole("([0-9A-F]{2} ){6}\n");
    size_t start = 0;
    while (start < failid.size()) {
        size_t end = failid.find('\n', start);
        std::string line = failid.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        EXPECT_TRUE(std::regex_match(line, whole)) << "torn line: " << line;
        lines.insert(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_EQ(lines.size(), expected.size());
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), lines.begin(), lines.end(), std::back_inserter(missing));
    std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines lost, the first: " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " lines doubled or unknown, the first: " << extra.front();

    // The record they share has every run's line once and whole, with its station and boards.
    std::multiset<std::string> runs, expected_runs;
    for (int s = 0; s < stations; ++s)
        for (int run = 0; run < runs_per_station; ++run)
            expected_runs.insert("station " + std::to_string(s) + " " + failid_line(s, run, 0));
    for (const auto& j : qiv::test::record_lines(folder.path() / "runs.jsonl")) {
        EXPECT_EQ(j["program"], "morvo");
        EXPECT_EQ(j["status"], exit_failed);
        ASSERT_EQ(j["adapters"].size(), 3u) << j.dump();
        std::string first = j["adapters"][0]["address"];  // 02:ss:rr:00:00:00
        for (char& c : first) c = c == ':' ? ' ' : char(std::toupper(uint8_t(c)));
        runs.insert(j["station"].get<std::string>() + " " + first + " \n");
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(j["adapters"][size_t(a)]["verdict"], a == 1 ? "pass" : "fail");
            if (a != 1) {
                EXPECT_EQ(j["adapters"][size_t(a)]["failid"], "written");
            }
        }
    }
    EXPECT_EQ(runs, expected_runs);
}

}  // namespace
}  // namespace qiv::morvo::test
