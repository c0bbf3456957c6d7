// The data file as a production floor has it: shared between stations through links, with its
// own mode and owners, read-only, next to names others left there, endless or huge, with long
// lines and odd bytes in its comments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/onyk/onyk_support.h"
#include "tests/support/permissions.h"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// Counts the bytes the run reads from files.
struct CountingReads : Interposer {
    using Interposer::Interposer;
    uint64_t bytes = 0;
    int dos_read(uint16_t h, void* b, uint32_t n, uint32_t& done) override {
        int e = Interposer::dos_read(h, b, n, done);
        if (h != dos_stdin) bytes += done;
        return e;
    }
};

const std::string fail_to_update = "<<< Error: Fail to update EEPROM data file !! >>>\n";

// Two stations whose data file is a link to one shared file, one by an absolute and one by a
// relative link through a second link: each hands out its own address, the shared file moves on,
// and both links still lead to it.
TEST(OnykSharedFile, StationsLinkedSymbolicallyShareTheAddressRange) {
    TempDir shared;
    const fs::path real = shared.path() / "eeprom.dat";
    write_file(real, data_file());
    ASSERT_EQ(::chmod(real.c_str(), 0664), 0);

    OnykPc a(south_bridge + adapter("QivB", 4)), b(south_bridge + adapter("QivB", 4));
    fs::create_symlink(real, a.path("eeprom.dat"));
    fs::create_symlink(fs::relative(real, b.dir.path()), b.path("line.dat"));
    fs::create_symlink("line.dat", b.path("eeprom.dat"));

    EXPECT_EQ(a.run({"eeprom.dat"}), 0) << a.out;
    EXPECT_EQ(b.run({"eeprom.dat"}), 0) << b.out;
    EXPECT_EQ(a.run({"eeprom.dat"}), 0) << a.out;
    EXPECT_EQ(b.eeprom_mac(0), mac_plus(first_mac, 1));
    EXPECT_EQ(a.eeprom_mac(0), mac_plus(first_mac, 2));
    EXPECT_EQ(file_mac(read_file(real)), mac_plus(first_mac, 3));
    for (const fs::path& link : {a.path("eeprom.dat"), b.path("eeprom.dat"), b.path("line.dat")})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(file_mac(a.file("eeprom.dat")), mac_plus(first_mac, 3));
    EXPECT_EQ(stat_of(real).st_mode & 07777, 0664u);
    // No new file is left behind, next to the links or next to the file.
    for (const fs::path& dir : {a.dir.path(), b.dir.path(), shared.path()})
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().string().find("$$$"), std::string::npos) << e.path();
}

// A file with a second name (a hard link) cannot be replaced without leaving that name on the old
// file, nor rewritten in place without a moment when it is torn: a run refuses it before it
// programs anything. A run with a fixed address does not rewrite and may use it.
TEST(OnykSharedFile, AHardLinkedDataFileIsRefusedBeforeProgramming) {
    TempDir shared;
    const fs::path real = shared.path() / "eeprom.dat";
    const std::string original = data_file();
    write_file(real, original);

    OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
    fs::create_hard_link(real, t.path("eeprom.dat"));
    auto first = t.eeprom(0);
    EXPECT_EQ(t.run({"eeprom.dat"}), 2);
    EXPECT_TRUE(t.out.ends_with("<<< Error: EEPROM data file eeprom.dat cannot be rewritten: it has 2 names (hard "
                                "links), and a new file would take only one of them !! >>>\n" +
                                fail_to_update))
        << t.out;
    EXPECT_EQ(t.out.find("Programing"), std::string::npos);
    EXPECT_EQ(t.eeprom(0), first);
    EXPECT_EQ(read_file(real), original);
    EXPECT_EQ(stat_of(real).st_nlink, 2u);

    EXPECT_EQ(t.run({"eeprom.dat", "/f"}), 0) << t.out;
    EXPECT_EQ(t.eeprom_mac(0), first_mac);
    EXPECT_EQ(t.eeprom_mac(1), first_mac);
    EXPECT_EQ(read_file(real), original);
}

// The new file takes the old one's mode, owner and group. Only a privileged run can give a file to
// another owner; the owner cases need one.
TEST(OnykSharedFile, ModeOwnerAndGroupSurviveTheRewrite) {
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {0600, getuid(), getgid()},
        {0664, getuid(), getgid()},
        {0640, getuid(), getgid()},
        {02664, getuid(), getgid()},
        {0664, 0, 65534},
        {0660, 65534, 65534},
    };
    for (const Case& c : cases) {
        if ((c.uid != getuid() || c.gid != getgid()) && geteuid() != 0) continue;
        OnykPc t(south_bridge + adapter("QivB", 4));
        t.put("eeprom.dat", data_file());
        ASSERT_EQ(::chown(t.path("eeprom.dat").c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(t.path("eeprom.dat").c_str(), c.mode), 0);
        EXPECT_EQ(t.run({"eeprom.dat"}), 0) << t.out;
        struct stat st = stat_of(t.path("eeprom.dat"));
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_EQ(st.st_uid, c.uid) << std::oct << c.mode;
        EXPECT_EQ(st.st_gid, c.gid) << std::oct << c.mode;
        EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1));
    }
}

// A file that can be read but not written is known not to advance before anything is programmed:
// the run ends with the update failure. With a fixed address it is all the run needs.
TEST(OnykSharedFile, AReadOnlyDataFileIsRefusedUnlessTheAddressIsFixed) {
    OnykPc t(south_bridge + adapter("QivB", 4));
    const std::string original = data_file();
    t.put("eeprom.dat", original);
    ASSERT_EQ(::chmod(t.path("eeprom.dat").c_str(), 0444), 0);
    auto before = t.eeprom(0);
    EXPECT_EQ(t.run({"eeprom.dat"}), 2);
    EXPECT_TRUE(t.out.ends_with("EEPROM data file ==> eeprom.dat\n<<< Error: EEPROM data file eeprom.dat cannot be "
                                "rewritten: it is read-only !! >>>\n" +
                                fail_to_update))
        << t.out;
    EXPECT_EQ(t.eeprom(0), before);

    EXPECT_EQ(t.run({"eeprom.dat", "/f"}), 0) << t.out;
    EXPECT_EQ(t.eeprom_mac(0), first_mac);
    EXPECT_EQ(t.file("eeprom.dat"), original);
    EXPECT_EQ(stat_of(t.path("eeprom.dat")).st_mode & 07777, 0444u);
}

// Whatever is found under the temporary name, a link to another file or to a name not yet taken,
// is never written through; the data file stays a file of its own.
TEST(OnykSharedFile, APlantedTemporaryLinkIsNotFollowed) {
    for (const char* target : {"victim.txt", "made-through-the-link.txt"}) {
        OnykPc t(south_bridge + adapter("QivB", 4));
        t.put("eeprom.dat", data_file());
        t.put("victim.txt", "keep me\n");
        fs::create_symlink(target, t.path("eeprom.dat.$$$"));
        EXPECT_EQ(t.run({"eeprom.dat"}), 0) << t.out;
        EXPECT_EQ(t.file("victim.txt"), "keep me\n");
        EXPECT_FALSE(fs::exists(t.path("made-through-the-link.txt")));
        EXPECT_FALSE(fs::is_symlink(t.path("eeprom.dat"))) << target;
        EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1)) << target;
        EXPECT_FALSE(fs::exists(fs::symlink_status(t.path("eeprom.dat.$$$")))) << target;
    }
}

// Only the first 34 lines are ever read: an endless device is refused at once as no file, and a
// huge file costs no more than a small one. The run stops itself if reading goes on regardless.
TEST(OnykSharedFile, EndlessAndHugeDataFilesAreReadOnlyAsFarAsNeeded) {
    struct ReadTooMuch {};
    auto counting = [](Interposer& m, uint64_t& bytes) {
        m.before = [&bytes](const char* service, uint16_t) {
            if (std::string(service) == "read" && bytes > (1u << 20)) throw ReadTooMuch{};
        };
    };
    {
        OnykPc t(south_bridge + adapter("QivB", 4) + adapter("QivB", 5));
        auto before = t.eeprom(0);
        CountingReads m(*t.pc);
        counting(m, m.bytes);
        int rc = -1;
        ASSERT_NO_THROW(rc = t.run({"/dev/zero"}, &m));
        EXPECT_EQ(rc, 0);
        EXPECT_NE(t.out.find("EEPROM data file ==> /dev/zero\n<<< Error: Bad EEPROM data file /dev/zero: not a "
                             "regular file !! >>>\n"),
                  std::string::npos)
            << t.out;
        EXPECT_EQ(m.bytes, 0u);
        EXPECT_EQ(t.eeprom(0), before);
    }
    {
        // Good lines, then a gigabyte that takes no disk.
        OnykPc t(south_bridge + adapter("QivB", 4));
        t.put("eeprom.dat", data_file());
        ASSERT_EQ(::truncate(t.path("eeprom.dat").c_str(), off_t(1) << 30), 0);
        CountingReads m(*t.pc);
        counting(m, m.bytes);
        int rc = -1;
        ASSERT_NO_THROW(rc = t.run({"eeprom.dat"}, &m));
        EXPECT_EQ(rc, 0) << t.out;
        EXPECT_LE(m.bytes, onyk::read_limit);
        EXPECT_EQ(t.eeprom_mac(0), first_mac);
        // What followed line 34 is dropped by the rewrite, as always.
        EXPECT_LT(t.file("eeprom.dat").size(), 4096u);
        EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 1));
    }
}

// A named pipe is refused at once as no data file, read-only or not and with or without "/f": its
// open never waits for a writer. Should it wait, a writer opened after a while lets the run go on
// and the test fails instead of hanging.
TEST(OnykSharedFile, ANamedPipeIsRefusedAtOnce) {
    struct Case {
        mode_t mode;
        std::vector<std::string> args;
    } cases[] = {
        {0444, {"pipe.dat"}}, {0444, {"pipe.dat", "/f"}}, {0666, {"pipe.dat"}}, {0666, {"pipe.dat", "/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " mode " + std::to_string(c.mode));
        OnykPc t(south_bridge + adapter("QivB", 4));
        ASSERT_EQ(::mkfifo(t.path("pipe.dat").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(t.path("pipe.dat").c_str(), c.mode), 0);
        auto before = t.eeprom(0);
        std::atomic<bool> done{false}, unblocked{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) return;
            unblocked = true;
            int fd = ::open(t.path("pipe.dat").c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
        int rc = -1;
        // As root the permissions would not count: the run goes without overriding them.
        EXPECT_TRUE(as_plain_user([&] { rc = t.run(c.args); }));
        done = true;
        watchdog.join();
        EXPECT_FALSE(unblocked) << "the open waited for a writer";
        EXPECT_EQ(rc, 0);
        EXPECT_NE(t.out.find("<<< Error: Bad EEPROM data file pipe.dat: not a regular file !! >>>\n"), std::string::npos)
            << t.out;
        EXPECT_EQ(t.eeprom(0), before);
    }
}

// A line over the limit is named by its own number; a NUL in a comment survives the rewrite and
// the next run reads the file as well as this one did.
TEST(OnykSharedFile, LongLinesAndNulBytesInComments) {
    OnykPc t(south_bridge + adapter("QivB", 4));
    std::string text = data_file();
    size_t line2 = text.find('\n') + 1;
    text.insert(text.find('\n', line2), std::string(79 - (text.find('\n', line2) + 1 - line2), '-'));
    t.put("eeprom.dat", text);
    EXPECT_EQ(t.run({"eeprom.dat"}), 0);
    EXPECT_NE(t.out.find("<<< Error: Bad EEPROM data file eeprom.dat, line 2: the line is longer than 78 characters "
                         "with its line end !! >>>\n"),
              std::string::npos)
        << t.out;
    EXPECT_EQ(t.file("eeprom.dat"), text);

    std::string with_nul = data_file();
    with_nul.insert(with_nul.find("; word 20") + 2, std::string("\0\0", 2));
    t.put("eeprom.dat", with_nul);
    EXPECT_EQ(t.run({"eeprom.dat"}), 0) << t.out;
    EXPECT_NE(t.file("eeprom.dat").find(std::string("0000 ; \0\0word 20\n", 17)), std::string::npos);
    t.power_cycle();
    EXPECT_EQ(t.run({"eeprom.dat"}), 0) << t.out;
    EXPECT_EQ(t.out.find("Error"), std::string::npos) << t.out;
    EXPECT_EQ(t.eeprom_mac(0), mac_plus(first_mac, 1));
    EXPECT_EQ(file_mac(t.file("eeprom.dat")), mac_plus(first_mac, 2));
}

}  // namespace
}  // namespace qiv::test
