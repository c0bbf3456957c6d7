// The data file under failure and sharing: a run that dies while the file is being replaced, a
// station that waits for another's lock, and stations programming from one file at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/onyk/onyk_support.h"

namespace qiv::test {
namespace {

struct PowerLost {};

// The power fails before each file service of the run in turn (a write stopped half-way): the data
// file is always either the old one or the new one, whole, and the next run goes on from it.
TEST(OnykMends, ReplacingTheDataFileSurvivesAPowerLossAtAnyPoint) {
    const std::string old_text = data_file();
    std::string new_text;
    {
        OnykPc t(south_bridge + adapter("QivB", 4));
        t.put("eeprom.dat", old_text);
        ASSERT_EQ(t.run({"eeprom.dat"}), 0);
        new_text = t.file("eeprom.dat");
        ASSERT_NE(new_text, old_text);
    }
    int outcomes_old = 0, outcomes_new = 0;
    for (int crash_at = 0;; ++crash_at) {
        OnykPc t(south_bridge + adapter("QivB", 4));
        t.put("eeprom.dat", old_text);
        Interposer m(*t.pc);
        int calls = 0;
        m.partial_write = uint32_t(old_text.size() / 2);
        m.before = [&](const char*, uint16_t) {
            if (calls++ == crash_at) throw PowerLost{};
        };
        bool crashed = false;
        try {
            EXPECT_EQ(t.run({"eeprom.dat"}, &m), 0);
        } catch (const PowerLost&) {
            crashed = true;
        }
        std::string after = t.file("eeprom.dat");
        EXPECT_TRUE(after == old_text || after == new_text) << "power lost before file service " << crash_at;
        (after == old_text ? outcomes_old : outcomes_new)++;
        if (!crashed) break;

        // The machine comes back up and the next run finds a file it can use.
        t.power_cycle();
        EXPECT_EQ(t.run({"eeprom.dat"}), 0);
        EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(file_mac(after), 1)) << crash_at;
    }
    // Both sides of the replacement were hit.
    EXPECT_GT(outcomes_old, 2);
    EXPECT_GT(outcomes_new, 1);
}

// A data file that cannot be replaced still names the address just programmed: the run stops
// there rather than hand that address to the next adapter. When the new file cannot even be made,
// that is known before the first adapter is touched.
TEST(OnykMends, DataFileThatCannotBeReplacedStopsTheRun) {
    for (const char* service : {"create_new", "write", "commit", "rename"}) {
        const bool before_programming = std::string(service) == "create_new";
        OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
        const std::string original = data_file();
        t.put("eeprom.dat", original);
        auto first = t.eeprom(0), second = t.eeprom(1);
        Interposer m(*t.pc);
        m.refuse = [&](const char* s) { return std::string(s) == service ? dos_error::access_denied : 0; };
        EXPECT_EQ(t.run({"eeprom.dat"}, &m), 2) << service;
        const std::string tail = before_programming
                                     ? " cannot be rewritten: a new file with its mode, owner and group cannot be made "
                                       "in its folder !! >>>\n<<< Error: Fail to update EEPROM data file !! >>>\n"
                                     : "08 : 0000 0000 0000 0000 0000 0000 0000 0000 \n\n"
                                       "<<< Error: Fail to update EEPROM data file !! >>>\n";
        EXPECT_TRUE(t.out.ends_with(tail)) << service << "\n" << t.out;
        if (before_programming)
            EXPECT_EQ(t.eeprom(0), first);
        else
            EXPECT_EQ(t.eeprom_mac(0), first_mac);
        EXPECT_EQ(t.eeprom(1), second) << service;
        EXPECT_EQ(t.file("eeprom.dat"), original) << service;
        EXPECT_FALSE(std::filesystem::exists(t.path("eeprom.dat.$$$"))) << service;
    }
}

// A station that finds the data file locked says so once, tries again, and goes on when the
// holder lets go; it then reads what the holder left.
TEST(OnykMends, WaitsForTheStationHoldingTheDataFile) {
    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    t.put("eeprom.dat", data_file());

    // The other station: its own PC on the same folder, holding the lock.
    OnykPc other(south_bridge);
    other.pc->set_dos_dir(t.dir.path());
    uint16_t h = 0;
    ASSERT_EQ(other.pc->dos_open("eeprom.dat", DosAccess::read, DosShare::deny_none, h), 0);
    ASSERT_EQ(other.pc->dos_lock(h, 0, 0xFFFFFFFFu, true), 0);

    Interposer m(*t.pc);
    int refusals = 0;
    std::array<uint8_t, 6> from_holder = first_mac;
    from_holder[5] = 0x60;
    m.lock_refused = [&] {
        // After a while the holder has handed out addresses and replaced the file under its name;
        // then it lets go.
        if (++refusals < 3) return;
        DataFileParams s;
        s.mac[5] = from_holder[5];
        write_file(t.path("eeprom.new"), data_file(s));
        ASSERT_EQ(other.pc->dos_rename("eeprom.new", "eeprom.dat"), 0);
        other.pc->dos_close(h);
    };
    EXPECT_EQ(t.run({"eeprom.dat"}, &m), 0);
    EXPECT_EQ(refusals, 3);
    const std::string waiting = "  <<< Waiting: EEPROM data file is in use by another station ... >>>\n";
    EXPECT_NE(t.out.find("EEPROM data file ==> eeprom.dat\n" + waiting + " Current OUA"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find(waiting, t.out.find(waiting) + 1), std::string::npos);
    EXPECT_EQ(t.eeprom_mac(0), from_holder);
    EXPECT_EQ(t.eeprom_mac(1), mac_plus(from_holder, 1));
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(from_holder, 2));
}

// Four stations with four adapters each, on one data file at once: sixteen addresses, all
// different, consecutive, and the file left at the next one. The stations work in the shared
// folder itself, or each in a folder of its own whose data file and log are links to the shared
// ones (absolute, relative, and a link to a link).
void four_stations_on_one_file(bool through_links) {
    TempDir shared;
    write_file(shared.path() / "eeprom.dat", data_file());
    const std::string bench_text = south_bridge + adapter("QivB", 4) + adapter("QivB", 5) + adapter("QivA", 6) +
                                   adapter("QivB", 7);
    constexpr int stations = 4;
    std::vector<std::filesystem::path> folders;
    for (int s = 0; s < stations; ++s) {
        if (!through_links) {
            folders.push_back(shared.path());
            continue;
        }
        auto folder = shared.path() / ("station" + std::to_string(s));
        std::filesystem::create_directory(folder);
        for (const char* name : {"eeprom.dat", "onyk.log"}) {
            auto target = shared.path() / name;
            if (s == 0) std::filesystem::create_symlink(target, folder / name);
            else if (s == 1) std::filesystem::create_symlink(std::filesystem::path("..") / name, folder / name);
            else std::filesystem::create_symlink(shared.path() / "station1" / name, folder / name);
        }
        folders.push_back(folder);
    }
    std::vector<pid_t> pids;
    for (int s = 0; s < stations; ++s) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 99;
            try {
                OnykPc t(bench_text);
                t.pc->set_dos_dir(folders[size_t(s)]);
                rc = t.run({"eeprom.dat", "/l"});
                // Keep the station's EEPROMs: the fixture's folder goes away with it.
                std::filesystem::copy(t.dir.path() / "state", shared.path() / ("state" + std::to_string(s)));
            } catch (...) {
                rc = 98;
            }
            _exit(rc);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::set<std::array<uint8_t, 6>> handed_out;
    for (int s = 0; s < stations; ++s) {
        sim::BenchError err;
        auto bench = sim::load_bench_text(bench_text, "t.toml", shared.path() / ("state" + std::to_string(s)), err);
        ASSERT_TRUE(bench) << err.text();
        sim::Pc pc(*bench);
        for (size_t a = 0; a < 4; ++a) {
            const auto& e = sim::qiv_controller(pc, a)->eeprom();
            handed_out.insert({uint8_t(e[3]), uint8_t(e[3] >> 8), uint8_t(e[4]), uint8_t(e[4] >> 8), uint8_t(e[5]),
                               uint8_t(e[5] >> 8)});
        }
    }
    std::set<std::array<uint8_t, 6>> expected;
    for (int i = 0; i < 16; ++i) expected.insert(mac_plus(first_mac, i));
    EXPECT_EQ(handed_out, expected);
    EXPECT_EQ(file_mac(read_file(shared.path() / "eeprom.dat")), mac_plus(first_mac, 16));
    // The log, written under the same lock, has every address once.
    std::string log = read_file(shared.path() / "onyk.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 16);
    for (int i = 0; i < 16; ++i) {
        std::string line = "MAC Address == ";
        for (uint8_t b : mac_plus(first_mac, i)) {
            char cell[8];
            std::snprintf(cell, sizeof cell, " %2x ", b);
            line += cell;
        }
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line;
    }
    if (through_links) {
        for (const auto& folder : folders) EXPECT_TRUE(std::filesystem::is_symlink(folder / "eeprom.dat")) << folder;
    }
}

TEST(OnykMends, FourStationsOnOneDataFileHandOutDistinctAddresses) { four_stations_on_one_file(false); }
TEST(OnykMends, FourStationsReachingOneDataFileThroughLinksHandOutDistinctAddresses) {
    four_stations_on_one_file(true);
}

}  // namespace
}  // namespace qiv::test
