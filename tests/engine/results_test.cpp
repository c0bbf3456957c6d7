// Result files: the log set, the fail list, and the lock another process may hold.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/engine/engine_rig.h"
#include "tests/support/permissions.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;

// Writes straight to the host file system, not through the simulated DOS; binary mode keeps "\n"
// unchanged, and the temporary stream is closed at the end of the statement, so later reads see
// the text.
void write_host_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(LogSet, EmptiesTheFourLogsAndKeepsTheFailList) {
    Rig r;
    // Every file is seeded first, so that a truncated file can be told apart from one that was
    // left alone.
    for (const char* name : {"regs.log", "loop.log", "morvo.log", "pelto.log", "failid"})
        write_host_file(r.dir.path() / name, "earlier run\n");
    // Called on the engine alone, without start(): it returns 0, empties the four logs, leaves
    // failid alone and prints nothing.
    EXPECT_EQ(create_log_set(r.e), 0);
    for (const char* name : {"regs.log", "loop.log", "morvo.log", "pelto.log"}) EXPECT_EQ(r.file(name), "") << name;
    EXPECT_EQ(r.file("failid"), "earlier run\n");
    EXPECT_EQ(r.out, "");
}

TEST(LogSet, AFileThatCannotBeCreatedEndsWith99AndLeavesTheLaterOnes) {
    const char* names[] = {"regs.log", "loop.log", "morvo.log", "pelto.log"};
    const char* messages[] = {"Can't open reg.log\n", "Can't open loop.log\n", "Can't open morvo.log\n",
                              "Can't open pelto.log\n"};
    for (int blocked = 0; blocked < 4; ++blocked) {
        SCOPED_TRACE(names[blocked]);
        Rig r;
        for (const char* name : names) write_host_file(r.dir.path() / name, "earlier\n");
        // Replacing the file with a directory of the same name makes it impossible to open as a
        // file.
        std::filesystem::remove(r.dir.path() / names[blocked]);
        std::filesystem::create_directory(r.dir.path() / names[blocked]);
        // start() stops with 99 at the first log it cannot create.
        EXPECT_EQ(r.start(), 99);
        EXPECT_EQ(r.out, messages[blocked]);
        for (int i = 0; i < 4; ++i) {
            if (i == blocked) continue;
            // Logs before the blocked one were already emptied, and those after it were never
            // reached; with blocked = 2, regs.log and loop.log are empty and pelto.log still holds
            // "earlier\n".
            EXPECT_EQ(r.file(names[i]), i < blocked ? "" : "earlier\n") << names[i];
        }
        EXPECT_EQ(r.e.count, 0);  // no hardware was touched
    }
}

TEST(LogAppend, EveryLineIsAppendedAndTheFileClosedAgain) {
    Rig r;
    log_append(r.e, "morvo.log", "%s", "-------------------------------------------------  \n");
    // 4000000000 fits in 32-bit unsigned but not in int, so %u must print it whole rather than as
    // a negative number.
    log_append(r.e, "morvo.log", " number of  packets     = %u \n", 4000000000u);
    EXPECT_EQ(r.file("morvo.log"), "-------------------------------------------------  \n number of  packets     = 4000000000 \n");
    // Nothing stays open: the file can be taken exclusively at once.
    uint16_t h = 0;
    // A deny_all open would be refused if log_append still held the file.
    EXPECT_EQ(r.pc->dos_open("morvo.log", DosAccess::read_write, DosShare::deny_all, h), 0);
}

TEST(FailList, OneLineOfUpperCaseHexPairsPerAdapter) {
    Rig r;
    const uint8_t first[6] = {0x00, 0x0A, 0x22, 0xAA, 0xBB, 0xCC};
    const uint8_t second[6] = {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05};
    std::memcpy(r.e.adapters[0].perm_addr, first, 6);
    std::memcpy(r.e.adapters[1].perm_addr, second, 6);
    // Each call appends one line: every address byte as two upper-case hex digits and a space, so
    // 0x0A becomes "0A ", then a newline.
    EXPECT_EQ(write_failid(r.e, r.e.adapters[0]), 0);
    EXPECT_EQ(write_failid(r.e, r.e.adapters[1]), 0);
    EXPECT_EQ(r.file("failid"), "00 0A 22 AA BB CC \nF0 01 02 03 04 05 \n");
}

TEST(FailList, ALineThatCannotBeWrittenIsReported) {
    struct Case {
        const char* what;
        // Puts the obstacle into the run directory before the write is tried.
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a folder of that name", [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "failid"); }},
        {"a read-only file",
         [](const std::filesystem::path& d) {
             write_host_file(d / "failid", "earlier\n");
             // Owner read only: without root's privileges the file cannot be opened for writing.
             std::filesystem::permissions(d / "failid", std::filesystem::perms::owner_read);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        c.make(r.dir.path());
        int written = 0;
        // Permission bits do not bind root, so the write runs through as_plain_user; EXPECT_TRUE
        // checks that the switch itself worked.
        EXPECT_TRUE(test::as_plain_user([&] { written = write_failid(r.e, r.e.adapters[0]); }));
        EXPECT_EQ(written, -1);
        int recorded = 0;
        // With a null wait callback, record_failed_adapter also returns -1 when the line cannot be
        // written.
        EXPECT_TRUE(test::as_plain_user([&] { recorded = record_failed_adapter(r.e, r.e.adapters[0], nullptr); }));
        EXPECT_EQ(recorded, -1);
    }
}

TEST(Lock, CreatedWhenMissingAndLeftOnDisk) {
    Rig r;
    ASSERT_FALSE(r.has_file("qivlock1"));
    std::memcpy(r.e.adapters[0].perm_addr, "\x00\x11\x22\x33\x44\x55", 6);
    int waits = 0;
    // The callback counts refused lock attempts; zero calls means the lock was had at once.
    EXPECT_EQ(record_failed_adapter(r.e, r.e.adapters[0], [&](LockRefusal) { ++waits; }), 0);
    EXPECT_EQ(waits, 0);
    EXPECT_TRUE(r.has_file("qivlock1"));
    EXPECT_EQ(r.file("failid"), "00 11 22 33 44 55 \n");
    // Released: another program can take it.
    uint16_t h = 0;
    // This engine can take the lock again, so record_failed_adapter released it.
    EXPECT_EQ(lock_open(r.e, h), 0);
    uint16_t h2 = 0;
    // A second simulated PC on the same directory stands for another program; its deny_write open
    // fails while the engine holds the lock.
    sim::Pc other(r.bench);
    other.set_dos_dir(r.dir.path());
    EXPECT_NE(other.dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, h2), 0);
    lock_close(r.e, h);
    EXPECT_EQ(other.dos_open("qivlock1", DosAccess::read_write, DosShare::deny_write, h2), 0);
}

TEST(Lock, HeldByAnotherProcessTheFailListWaitsForIt) {
    Rig r;
    // held carries the child's 'y' or 'n' after it tries the lock; release carries the parent's
    // go-ahead for it to let go.
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another copy of the program on the same directory holding the lock.
        sim::Pc pc(r.bench);
        pc.set_dos_dir(r.dir.path());
        uint16_t h = 0;
        platform::Platform p(pc);
        Engine e(p);
        int rc = lock_open(e, h);
        char c = rc == 0 ? 'y' : 'n';
        // Exit codes 2 and 3 separate pipe failures from the lock result, which is 0 when the lock
        // was taken and 1 when it was not.
        if (write(held[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) != 1) _exit(3);
        lock_close(e, h);
        _exit(rc == 0 ? 0 : 1);
    }
    char c = 0;
    // Blocks until the child has tried the lock, so the parent starts only once the lock is held.
    ASSERT_EQ(read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    std::memcpy(r.e.adapters[0].perm_addr, "\x00\x0A\x0B\x0C\x0D\x0E", 6);
    int waits = 0;
    bool written_while_held = false;
    // Called once per refused attempt, each of which must be for held; on the third it releases
    // the child and reaps it, so the next attempt succeeds and waits ends at 3.
    record_failed_adapter(r.e, r.e.adapters[0], [&](LockRefusal why) {
        EXPECT_EQ(why, LockRefusal::held);
        // Records whether failid appeared while the lock was still refused.
        written_while_held |= r.has_file("failid");
        if (++waits == 3) {
            char go = 'g';
            ASSERT_EQ(write(release[1], &go, 1), 1);
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    });
    EXPECT_EQ(waits, 3);
    EXPECT_FALSE(written_while_held);
    EXPECT_EQ(r.file("failid"), "00 0A 0B 0C 0D 0E \n");
    for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
}

// A lock that cannot be had for another reason than another station: every refusal costs the
// round trip in virtual time (and the host sleeps through it), the station goes on trying, and once
// the refusals have lasted a while it is told what is wrong. Mended, the line is written.
TEST(Lock, RefusedForAnotherReasonTheWaitIsToldWhatIsWrong) {
    namespace fs = std::filesystem;
    // make sets up the obstacle, told is the refusal expected once the trouble has lasted
    // lock_trouble_ms, and mend removes the obstacle.
    struct Case {
        const char* what;
        LockRefusal told;
        std::function<void(const fs::path&)> make, mend;
    } cases[] = {
        {"a read-only lock file", LockRefusal::not_writable,
         [](const fs::path& d) {
             write_host_file(d / "qivlock1", "");
             fs::permissions(d / "qivlock1", fs::perms::owner_read);
         },
         [](const fs::path& d) { fs::permissions(d / "qivlock1", fs::perms::owner_read | fs::perms::owner_write); }},
        {"a folder of that name", LockRefusal::not_writable,
         [](const fs::path& d) { fs::create_directory(d / "qivlock1"); },
         [](const fs::path& d) { fs::remove(d / "qivlock1"); }},
        {"a folder where it cannot be made", LockRefusal::not_creatable,
         [](const fs::path& d) { fs::permissions(d, fs::perms::owner_read | fs::perms::owner_exec); },
         [](const fs::path& d) { fs::permissions(d, fs::perms::owner_all); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        std::memcpy(r.e.adapters[0].perm_addr, "\x00\x11\x22\x33\x44\x55", 6);
        c.make(r.dir.path());
        std::vector<LockRefusal> seen;
        // least_step starts at the maximum so the first min takes the first gap.
        sim::Nanos last = r.pc->now(), least_step = UINT64_MAX;
        int written = -2;
        EXPECT_TRUE(test::as_plain_user([&] {
            written = record_failed_adapter(r.e, r.e.adapters[0], [&](LockRefusal why) {
                // The virtual time since the previous callback returned, which is what one refused
                // attempt cost.
                least_step = std::min(least_step, r.pc->now() - last);
                seen.push_back(why);
                // Mended at the first refusal of the expected kind, so the next attempt should
                // succeed.
                if (why == c.told) c.mend(r.dir.path());
                // A second more between tries, so that the while passes in a few of them.
                r.pc->advance_to(r.pc->now() + sim::sec);
                last = r.pc->now();
            });
        }));
        EXPECT_EQ(written, 0);
        EXPECT_EQ(r.file("failid"), "00 11 22 33 44 55 \n");
        ASSERT_FALSE(seen.empty());
        // Told as a wait until the while has passed, then as what it is, until mended.
        EXPECT_EQ(seen.back(), c.told);
        // All refusals but the last are reported as held; at one second per try their count lies
        // within one of lock_trouble_ms / 1000, so a value of 10000 would allow 9 to 11.
        size_t waits = size_t(std::count(seen.begin(), seen.end(), LockRefusal::held));
        EXPECT_EQ(waits + 1, seen.size());
        EXPECT_GE(waits, lock_trouble_ms / 1000 - 1);
        EXPECT_LE(waits, lock_trouble_ms / 1000 + 1);
        EXPECT_GE(least_step, 2 * sim::ms);  // each refusal took the round trip
    }
}

}  // namespace
}  // namespace qiv::test
