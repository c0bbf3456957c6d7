// DOS loading device drivers from CONFIG.SYS: the sample driver of the tests (x86 code built with
// the 16-bit tool chain) and built-in drivers, the device chain, device I/O through the handle
// functions, and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "sim/bios/data_area.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/dos/host_driver.h"
#include "tests/support/bench_fixture.h"

namespace qiv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string qivb_bench = test::one_qivb_bench("dos");

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

void copy_sample(const std::filesystem::path& dir, const char* name = "SAMPLE.SYS") {
    std::filesystem::copy_file(QIV_SAMPLE_DRIVER, dir / name, std::filesystem::copy_options::overwrite_existing);
}

// A built-in driver of the tests: INIT prints its command line (and fails on "FAIL"); IOCTL read
// returns "ECHO:" and the command line; everything else is refused.
class EchoDriver final : public sim::HostDriver {
public:
    EchoDriver(sim::Pc& pc, std::string args) : pc_(pc), args_(std::move(args)) {}
    std::string device_name() const override { return "ECHO$"; }
    void request(uint32_t h) override {
        using namespace sim;
        ++requests;
        uint8_t cmd = pc_.peek8(h + dev_request::command);
        if (cmd != dev_command::ioctl_read) {
            pc_.poke16(h + dev_request::status, dev_status::unknown_command);
            return;
        }
        std::string text = "ECHO:" + args_;
        uint16_t n = std::min<uint16_t>(pc_.peek16(h + dev_request::count), uint16_t(text.size()));
        uint32_t to = FarPtr::from_packed(pc_.peek32(h + dev_request::transfer)).linear();
        std::memcpy(pc_.memory(to, n), text.data(), n);
        pc_.poke16(h + dev_request::count, n);
        pc_.poke16(h + dev_request::status, dev_status::done);
    }
    int requests = 0;

private:
    sim::Pc& pc_;
    std::string args_;
};

EchoDriver* last_echo = nullptr;

void register_echo(sim::HostDrivers& drivers) {
    drivers.add("ECHO.DOS", [](sim::Pc& pc, std::string_view args) -> std::unique_ptr<sim::HostDriver> {
        pc.dos().console_write(1, "ECHO: " + std::string(args) + "\r\n");
        if (args == "FAIL") return nullptr;
        auto d = std::make_unique<EchoDriver>(pc, std::string(args));
        last_echo = d.get();
        return d;
    });
}

struct Booted {
    test::PcFixture f{qivb_bench};
    explicit Booted(const std::string& config) {
        register_echo(f.pc->host_drivers());
        copy_sample(f.dir.path());
        write_file(f.dir.path() / "CONFIG.SYS", config);
    }
    sim::Pc& pc() { return *f.pc; }
    std::vector<std::string> device_names() {
        std::vector<std::string> out;
        for (const sim::DosDevice& d : pc().dos().devices()) out.push_back(d.name);
        return out;
    }
    // int 21h from host code.
    Regs dos(Regs r) {
        pc().intr(0x21, r);
        return r;
    }
};

TEST(DosDrivers, TwoSampleInstancesAndABuiltInDriverLoadAndPrintInOrder) {
    Booted b("REM two instances of the sample around a built-in driver\r\n"
             "DEVICE=SAMPLE.SYS\r\n"
             "device = echo.dos  /I:C:\\NET  \r\n"
             "FILES=30\r\n"
             "DEVICE=C:\\SAMPLE.SYS\r\n");
    b.pc().boot();
    EXPECT_EQ(b.f.out,
              "SAMPLE$: loaded, DOS 6.22\r\n"
              "SAMPLE$: QivB at 00:04.0, I/O E800, IRQ 11\r\n"
              "SAMPLE$: interrupt taken, INTSTS 8000000C\r\n"
              "ECHO: /I:C:\\NET\r\n"
              "SAMPLE1$: loaded, DOS 6.22\r\n"
              "SAMPLE1$: QivB at 00:04.0, I/O E800, IRQ 11\r\n"
              "SAMPLE1$: interrupt taken, INTSTS 8000000C\r\n");
    EXPECT_THAT(b.device_names(), ElementsAre("SAMPLE$", "ECHO$", "SAMPLE1$"));
    // Each load is its own resident copy, in its own block of the arena, below the program.
    const auto& devs = b.pc().dos().devices();
    EXPECT_NE(devs[0].header.seg, devs[2].header.seg);
    EXPECT_LT(devs[2].header.seg, b.pc().current_psp());
    // The chain, newest first behind NUL, as emulated code would walk it.
    uint32_t link = b.pc().peek32(sim::Dos::nul_header);
    EXPECT_EQ(link, devs[2].header.packed());
    link = b.pc().peek32(devs[2].header.linear());
    EXPECT_EQ(link, devs[1].header.packed());
    link = b.pc().peek32(devs[1].header.linear());
    EXPECT_EQ(link, devs[0].header.packed());
    EXPECT_EQ(b.pc().peek16(devs[0].header.linear()), 0xFFFF);
}

TEST(DosDrivers, HostCodeReachesDevicesByNameAndTheirInterruptsKeepComing) {
    Booted b("DEVICE=SAMPLE.SYS\nDEVICE=ECHO.DOS hello\n");
    b.pc().boot();
    // Names as DOS finds them: alone, with a path, with \DEV\, with an extension, in any case.
    for (const char* name : {"SAMPLE$", "\\DEV\\SAMPLE$", "C:\\ANY\\WHERE\\sample$.sys", "sample$"}) {
        uint16_t h = 0;
        ASSERT_EQ(b.pc().dos_open(name, DosAccess::read_write, DosShare::deny_none, h), 0) << name;
        char buf[64] = {};
        uint32_t done = 0;
        ASSERT_EQ(b.pc().dos_read(h, buf, sizeof buf, done), 0);
        EXPECT_EQ(std::string(buf, done), "SAMPLE$ IRQ 11 interrupts 1\r\n") << name;
        EXPECT_EQ(b.pc().dos_close(h), 0);
    }
    // INPUT with a short count gets what fits.
    uint16_t h = 0;
    ASSERT_EQ(b.pc().dos_open("SAMPLE$", DosAccess::read, DosShare::deny_none, h), 0);
    char buf[64] = {};
    uint32_t done = 0;
    b.pc().dos_read(h, buf, 10, done);
    EXPECT_EQ(std::string(buf, done), "SAMPLE$ IR");

    // IOCTL write "T": the driver starts a frame and returns; the controller's interrupt comes
    // while host code runs, and the resident handler takes it.
    b.pc().poke8(0x9000, 'T');
    Regs r;
    r.set_ax(0x4403);
    r.set_bx(h);
    r.set_cx(1);
    r.ds = 0x0900;
    r.set_dx(0);
    r = b.dos(r);
    ASSERT_FALSE(r.cf);
    b.pc().advance_to(b.pc().now() + 10 * sim::ms);
    b.pc().dos_read(h, buf, sizeof buf, done);
    EXPECT_EQ(std::string(buf, done), "SAMPLE$ IRQ 11 interrupts 2\r\n");

    // IOCTL read of the built-in driver, and device information.
    uint16_t e = 0;
    ASSERT_EQ(b.pc().dos_open("ECHO$", DosAccess::read_write, DosShare::deny_none, e), 0);
    r = Regs{};
    r.set_ax(0x4402);
    r.set_bx(e);
    r.set_cx(64);
    r.ds = 0x0900;
    r = b.dos(r);
    ASSERT_FALSE(r.cf);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.pc().memory(0x9000, r.ax())), r.ax()), "ECHO:hello");
    r = Regs{};
    r.set_ax(0x4400);
    r.set_bx(e);
    r = b.dos(r);
    EXPECT_EQ(r.dx() & 0xC080, 0x4080);  // a device that takes IOCTL
    // A device without the request refuses it: the caller sees the carry.
    r.set_ax(0x4403);
    r.set_bx(e);
    r.set_cx(1);
    r.ds = 0x0900;
    r = b.dos(r);
    EXPECT_TRUE(r.cf);
    // A file is not a device: IOCTL read fails with invalid function.
    write_file(b.f.dir.path() / "PLAIN.TXT", "x");
    uint16_t fh = 0;
    ASSERT_EQ(b.pc().dos_open("PLAIN.TXT", DosAccess::read, DosShare::deny_none, fh), 0);
    r = Regs{};
    r.set_ax(0x4402);
    r.set_bx(fh);
    r.set_cx(1);
    r = b.dos(r);
    EXPECT_TRUE(r.cf);
    EXPECT_EQ(r.ax(), 1);
}

TEST(DosDrivers, AFailedInitLeavesNothingBehind) {
    Booted b("DEVICE=SAMPLE.SYS /fail\nDEVICE=ECHO.DOS FAIL\n");
    uint16_t psp = b.pc().current_psp();
    b.pc().boot();
    EXPECT_EQ(b.f.out,
              "SAMPLE$: loaded, DOS 6.22\r\n"
              "SAMPLE$: failing INIT as asked\r\n"
              "SAMPLE$: INIT failed\r\n"
              "ECHO: FAIL\r\n");
    EXPECT_TRUE(b.pc().dos().devices().empty());
    EXPECT_EQ(b.pc().peek16(sim::Dos::nul_header), 0xFFFF);  // nothing chained
    EXPECT_EQ(b.pc().current_psp(), psp);                     // all memory given back
    uint16_t h = 0;
    EXPECT_EQ(b.pc().dos_open("SAMPLE$", DosAccess::read, DosShare::deny_none, h), dos_error::file_not_found);
}

TEST(DosDrivers, ConfigSysErrorsAreReportedWithTheirLine) {
    Booted b("DEVICE=MISSING.SYS\n"
             "FROBNICATE=1\n"
             "DEVICE=BAD.SYS\n"
             "DEVICE=\n"
             "DEVICE=HUGE.SYS\n"
             "DEVICE=FOLDER.SYS\n");
    std::string bad = "MZ";
    bad.resize(64, '\0');
    bad[2] = 64, bad[4] = 1, bad[6] = 1, bad[8] = 2, bad[0x18] = 0x1C;  // one relocation
    bad[0x1E] = 0x10;                                                     // at 1000:0000, outside
    write_file(b.f.dir.path() / "BAD.SYS", bad);
    std::filesystem::copy_file(b.f.dir.path() / "BAD.SYS", b.f.dir.path() / "HUGE.SYS");
    std::filesystem::resize_file(b.f.dir.path() / "HUGE.SYS", 0x100001);
    std::filesystem::create_directory(b.f.dir.path() / "FOLDER.SYS");
    b.pc().boot();
    EXPECT_EQ(b.f.out,
              "Bad or missing MISSING.SYS\r\n"
              "Error in CONFIG.SYS line 1\r\n"
              "Unrecognized command in CONFIG.SYS\r\n"
              "Error in CONFIG.SYS line 2\r\n"
              "Bad or missing BAD.SYS (relocation 1 points outside the load image)\r\n"
              "Error in CONFIG.SYS line 3\r\n"
              "Bad or missing device driver\r\n"
              "Error in CONFIG.SYS line 4\r\n"
              "Bad or missing HUGE.SYS (1048577 bytes, over the limit of 1048576)\r\n"
              "Error in CONFIG.SYS line 5\r\n"
              "Bad or missing FOLDER.SYS (a folder, not a file)\r\n"
              "Error in CONFIG.SYS line 6\r\n");
    EXPECT_TRUE(b.pc().dos().devices().empty());
}

TEST(DosDrivers, AConfigSysThatCannotBeFollowedIsSaidSoAndTheBootGoesOn) {
    struct Case {
        const char* name;
        void (*make)(const std::filesystem::path&);
        const char* out;
    } cases[] = {
        {"a folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "CONFIG.SYS not read (a folder, not a file)\r\n"},
        {"too large",
         [](const std::filesystem::path& p) {
             write_file(p, "DEVICE=SAMPLE.SYS\n");
             std::filesystem::resize_file(p, 0x100001);
         },
         "CONFIG.SYS not read (1048577 bytes, over the limit of 1048576)\r\n"},
        {"absent", [](const std::filesystem::path&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PcFixture f{qivb_bench};
        copy_sample(f.dir.path());
        c.make(f.dir.path() / "config.sys");
        f.pc->boot();
        EXPECT_EQ(f.out, c.out);
        EXPECT_TRUE(f.pc->dos().devices().empty());
    }
}

TEST(DosDrivers, AFaultInADriverEndsTheBootWithItsPlace) {
    // A binary driver whose interrupt entry runs into an invalid opcode.
    std::string drv(32, '\0');
    const uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x12, 0x00, 0x13, 0x00,
                              'B',  'A',  'D',  ' ',  ' ',  ' ',  ' ',  ' ',  0xCB, 0x0F, 0xFF};
    std::memcpy(drv.data(), header, sizeof header);
    Booted b("DEVICE=FAULT.SYS\n");
    write_file(b.f.dir.path() / "FAULT.SYS", drv);
    try {
        b.pc().boot();
        FAIL() << "no fault";
    } catch (const sim::CpuFault& f) {
        EXPECT_THAT(f.message, HasSubstr("invalid opcode at "));
        EXPECT_THAT(f.message, HasSubstr(":0013"));
    }
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

TEST(DosDrivers, ManyCopiesFitWhenTheRoomBelowTheProgramRunsOut) {
    std::string config;
    for (int i = 0; i < 12; ++i) config += "DEVICE=SAMPLE.SYS /NOIRQ\n";
    Booted b(config);
    b.pc().boot();
    const auto& devs = b.pc().dos().devices();
    ASSERT_EQ(devs.size(), 12u) << b.f.out;
    // Each copy in its own block: walk the arena and find every driver's block whole and named.
    std::vector<uint16_t> segs;
    for (const sim::DosDevice& d : devs) segs.push_back(d.header.seg);
    std::sort(segs.begin(), segs.end());
    EXPECT_EQ(std::adjacent_find(segs.begin(), segs.end()), segs.end());
    int found = 0;
    bool above = false;
    for (uint32_t m = sim::MemoryArena::first_mcb;;) {
        const uint8_t* mcb = b.pc().memory(m * 16, 16);
        ASSERT_TRUE(mcb[0] == 'M' || mcb[0] == 'Z');
        if (std::string(reinterpret_cast<const char*>(mcb + 8), 6) == "SAMPLE") {
            ++found;
            above = above || m + 1 > b.pc().current_psp();
        }
        if (mcb[0] == 'Z') break;
        m += 1u + (mcb[3] | mcb[4] << 8);
    }
    EXPECT_EQ(found, 12);
    EXPECT_TRUE(above);  // some went above the program
    // The program still allocates, and every copy still answers.
    Regs r;
    r.set_ah(0x48);
    r.set_bx(0x100);
    r = b.dos(r);
    EXPECT_FALSE(r.cf);
    uint16_t h = 0;
    ASSERT_EQ(b.pc().dos_open("SAMPLE4$", DosAccess::read, DosShare::deny_none, h), 0);
    char buf[64];
    uint32_t done = 0;
    b.pc().dos_read(h, buf, sizeof buf, done);
    EXPECT_EQ(std::string(buf, done), "SAMPLE4$ IRQ 11 interrupts 0\r\n");
}

}  // namespace
}  // namespace qiv
