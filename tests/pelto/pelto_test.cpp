// pelto end to end on benches: exit codes, "pelto.log" against golden files, the graphics screen by
// its pixels and its text view, and what reached the PHY.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "front/harness.h"
#include "pelto/pelto.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/files.h"
#include "tests/support/fon_layout.h"
#include "tests/support/records.h"
#include "tests/support/trace_log.h"

namespace qiv::pelto::test {
namespace {

namespace fs = std::filesystem;

using qiv::test::read_file;
using qiv::test::tree_bench;

struct PeltoRun {
    std::shared_ptr<qiv::test::TempDir> dir = std::make_shared<qiv::test::TempDir>();
    front::ProgramRun run;
    std::vector<std::string> events;

    std::string log() const { return read_file(run.dos_dir / "pelto.log"); }
    // The text view of the graphics screen: `len` cells of row `row` (from 1), column `col` (from 1).
    std::string cells(int row, int col, int len) const {
        std::string s;
        if (!run.graphics) return s;
        for (int i = 0; i < len; ++i) {
            uint8_t c = run.graphics->chars[size_t((row - 1) * 80 + col - 1 + i)];
            s.push_back(c ? char(c) : ' ');
        }
        return s;
    }
    // Pixels of a colour in a box of the picture.
    int ink(uint8_t colour, int x, int y, int w, int h) const {
        int n = 0;
        if (!run.graphics) return n;
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) n += run.graphics->pixels[size_t(yy * 640 + xx)] == colour;
        return n;
    }
    std::vector<std::string> phy_writes() const {
        std::vector<std::string> out;
        for (const std::string& e : events)
            if (e.find("mii write") != std::string::npos) out.push_back(e.substr(e.find("mii write")));
        return out;
    }
};

struct Options {
    std::string bench = "default";
    std::string keys;
    bool font = true;  // the shipped modern.fon in the DOS folder
    std::vector<uint8_t> font_bytes;
    std::string record;  // a run record file
};

PeltoRun run_pelto(std::vector<std::string> args, Options o = {}) {
    PeltoRun r;
    front::ProgramSetup setup;
    setup.bench = tree_bench(o.bench);
    setup.keys = o.keys;
    setup.program = "pelto";
    setup.args = std::move(args);
    setup.dos_dir = r.dir->path();
    setup.record = o.record;
    setup.station = "pelto station";
    if (!o.font_bytes.empty()) {
        std::ofstream(setup.dos_dir / "modern.fon", std::ios::binary)
            .write(reinterpret_cast<const char*>(o.font_bytes.data()), std::streamsize(o.font_bytes.size()));
    } else if (o.font) {
        fs::copy_file(QIV_MODERN_FON, setup.dos_dir / "modern.fon");
    }
    qiv::test::TraceLog trace(qiv::test::TraceLog::event);
    setup.prepare = [trace](sim::Pc& pc) { trace.attach(pc); };
    r.run = front::run_in_process(pelto_main, setup);
    r.events = trace.events();
    return r;
}

// Verdict places: (x, y) of the first of the two drawings.
struct Place {
    int x, y;
};
constexpr Place internal_verdict{450, 240}, verdict_10{220, 340}, verdict_100{450, 340}, verdict_1000{450, 435};

bool shows(const PeltoRun& r, Place p, uint8_t colour) { return r.ink(colour, p.x, p.y, 110, 32) > 150; }

TEST(PeltoOptions, LoopCountAndLimitReadAsTheScriptsGiveThem) {
    struct Case {
        const char* text;
        uint32_t loops, limit;
    } cases[] = {
        {"0", 10000, 0},
        {"abc", 10000, 0},
        {"  +25x", 25, 25},
        {"-1", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"200", 200, 200},
        {"70000", 70000, 32767},  // a 16-bit limit holds at its bound
        {"-70000", uint32_t(-70000), 0xFFFF8000u},
        {"4294967296", 0x7FFFFFFFu, 32767},  // held at the bounds, never wrapped to 0
        {"-99999999999", 0x80000000u, 0xFFFF8000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_loop_count(c.text), c.loops) << c.text;
        EXPECT_EQ(read_limit(c.text), c.limit) << c.text;
    }
}

TEST(Pelto, FewerThanTwoArgumentsPrintTheUsage) {
    PeltoRun r = run_pelto({"200"});
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.out, "Usage : pelto <loopcount> <limit>  \n\n");
    EXPECT_TRUE(fs::exists(r.run.dos_dir / "pelto.log"));  // the log set comes first
}

TEST(Pelto, FullPassOnTheGigabitPhy) {
    PeltoRun r = run_pelto({"200", "1", "/r"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 0\n");
    EXPECT_GOLDEN(r.log(), "pelto/golden/pass.log");
    ASSERT_TRUE(r.run.graphics);
    for (Place p : {internal_verdict, verdict_10, verdict_100, verdict_1000}) {
        EXPECT_TRUE(shows(r, p, 2)) << p.x << "," << p.y;
        EXPECT_EQ(r.ink(42, p.x, p.y, 110, 32), 0);
    }
    // The node ID in its colour, across its line, and in the text view at its cell.
    EXPECT_GT(r.ink(3, 99, 87, 60, 24), 50);
    EXPECT_GT(r.ink(3, 500, 87, 100, 24), 50);
    EXPECT_EQ(r.cells(6, 13, 28), "Node ID : 00 11 22 33 44 55 ");
    EXPECT_EQ(r.cells(8, 14, 26), "Chip ID ............: 0191");
    EXPECT_EQ(r.cells(10, 14, 40), "Media Type .........: 1000Mb Full Duplex");
    EXPECT_EQ(r.cells(12, 14, 26), "Interrupt Number ...: 000b");
    EXPECT_EQ(r.cells(25, 14, 59), "========== 1000M Full External Loopback Test ==============");
    EXPECT_EQ(r.cells(27, 14, 18), "LOOP  : 200       ");
    EXPECT_EQ(r.cells(16, 57, 4), "PASS");
    EXPECT_EQ(r.cells(22, 28, 4), "PASS");  // both drawings of the 10 Mb/s verdict on one cell
    EXPECT_EQ(r.cells(22, 57, 4), "PASS");
    EXPECT_EQ(r.cells(28, 57, 4), "PASS");
    // The five PHY writes after the gigabit test, in their order.
    std::vector<std::string> w = r.phy_writes();
    ASSERT_GE(w.size(), 5u);
    std::vector<std::string> tail(w.end() - 5, w.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"mii write phy 1 reg 23 <- 0x2108", "mii write phy 1 reg 12 <- 0x1007",
                                              "mii write phy 1 reg 14 <- 0x0000", "mii write phy 1 reg 0 <- 0x1140",
                                              "mii write phy 1 reg 19 <- 0x0000"}));
}

TEST(Pelto, TheSixteenColourModeShowsTheSameVerdicts) {
    PeltoRun r = run_pelto({"50", "1", "/r"}, {.bench = "pelto-vga-only"});
    EXPECT_EQ(r.run.status, 0);
    for (Place p : {internal_verdict, verdict_10, verdict_100, verdict_1000}) EXPECT_TRUE(shows(r, p, 2));
}

TEST(Pelto, LimitZeroFailsTheInternalTestAfterOneStep) {
    PeltoRun r = run_pelto({"200", "0", "/r"});
    EXPECT_EQ(r.run.status, 7);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 7\n");
    EXPECT_GOLDEN(r.log(), "pelto/golden/limit-0.log");
    EXPECT_TRUE(shows(r, internal_verdict, 42));
    EXPECT_EQ(r.ink(2, 0, 0, 640, 480), 0);
    EXPECT_EQ(r.cells(19, 14, 10), "          ");  // no external header
}

TEST(Pelto, LimitOneStopsTheInternalTestAtItsFirstError) {
    PeltoRun r = run_pelto({"200", "1", "/r"}, {.bench = "fault-frame-loss"});
    EXPECT_EQ(r.run.status, 7);
    EXPECT_GOLDEN(r.log(), "pelto/golden/frame-loss-limit-1.log");
    EXPECT_EQ(r.cells(15, 14, 18), "LOOP  : 7         ");
}

// Without a link the external tests lose every frame: with limit 1 they go on to the second loss.
TEST(Pelto, FailingExternalTestsStopOneErrorLater) {
    PeltoRun r = run_pelto({"200", "1", "/r"}, {.bench = "unplugged"});
    EXPECT_EQ(r.run.status, 8);
    EXPECT_GOLDEN(r.log(), "pelto/golden/unplugged-limit-1.log");
    EXPECT_TRUE(shows(r, internal_verdict, 2));
    EXPECT_TRUE(shows(r, verdict_10, 42));
    EXPECT_TRUE(shows(r, verdict_100, 42));
    EXPECT_EQ(r.cells(10, 14, 43), "Media Type .........: Cable is disconnected");
    EXPECT_EQ(r.cells(25, 14, 10), "          ");  // the gigabit test never runs
    EXPECT_EQ(r.ink(2, verdict_1000.x, verdict_1000.y, 110, 32), 0);
}

TEST(Pelto, NoLimitNeverStopsNorFails) {
    PeltoRun r = run_pelto({"20", "-1", "/r"}, {.bench = "fault-frame-loss"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.log().find("Summary"), std::string::npos);
    EXPECT_EQ(r.cells(15, 14, 18), "LOOP  : 20        ");
    EXPECT_NE(r.cells(16, 14, 18), "LOSS  : 0         ");  // frames were lost, and it passed
}

TEST(Pelto, InternalOnlyEndsWithEight) {
    PeltoRun r = run_pelto({"100", "1", "/i", "/I", "i", "/r"});
    EXPECT_EQ(r.run.status, 8);
    EXPECT_GOLDEN(r.log(), "pelto/golden/internal-only.log");
    EXPECT_EQ(r.cells(19, 14, 10), "          ");
    EXPECT_TRUE(shows(r, internal_verdict, 2));
}

TEST(Pelto, AnotherPhyHasNoGigabitTest) {
    PeltoRun r = run_pelto({"100", "1", "/r"}, {.bench = "phy-0141-0cc1"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.cells(25, 14, 10), "          ");
    EXPECT_EQ(r.ink(2, verdict_1000.x, verdict_1000.y, 110, 32), 0);
    for (const std::string& w : r.phy_writes()) EXPECT_EQ(w.find("reg 23 <-"), std::string::npos) << w;
}

// ESC ends each test where it stands (other keys are dropped); the gigabit test logs nothing.
TEST(Pelto, EscEndsEachTestAndTheGigabitOneLeavesNoLogLine) {
    PeltoRun r = run_pelto({"1000", "5", "/r"}, {.keys = "x Esc Esc Esc Esc"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_GOLDEN(r.log(), "pelto/golden/esc.log");
    EXPECT_EQ(r.cells(27, 14, 18), "LOOP  : 1         ");
    EXPECT_TRUE(shows(r, verdict_1000, 2));
}

TEST(Pelto, WaitsForAKeyBeforeLeavingTheScreen) {
    PeltoRun r = run_pelto({"20", "1"}, {.keys = "wait 60s Space"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_EQ(r.run.out, "Please wait ....\nReturn 0\n");
    PeltoRun never = run_pelto({"20", "1"});
    EXPECT_EQ(never.run.status, front::exit_no_more_keys);
}

TEST(Pelto, MissingEmptyOrDamagedFontFileEndsWithFour) {
    std::vector<uint8_t> not_a_font(4000, 'x');
    // The shipped file with the strokes of "P" scribbled over, its offsets sound: drawn, the
    // letter would run across the verdicts.
    std::vector<uint8_t> scribbled;
    {
        std::ifstream in(QIV_MODERN_FON, std::ios::binary);
        scribbled.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        qiv::test::FonRange p = qiv::test::fon_glyph_strokes(scribbled, 'P');
        for (size_t i = 0; i < p.length; ++i) scribbled[p.at + i] = uint8_t(0x5A + 37 * i);
    }
    const std::vector<uint8_t>* files[] = {nullptr, &not_a_font, &scribbled};  // none: no file at all
    for (const std::vector<uint8_t>* bytes : files) {
        Options o;
        o.font = bytes != nullptr;
        if (bytes) o.font_bytes = *bytes;
        PeltoRun r = run_pelto({"200", "1", "/r"}, o);
        EXPECT_EQ(r.run.status, 4);
        EXPECT_EQ(r.run.out, "Please wait ....\n");  // no "Return"
        EXPECT_EQ(r.run.screen.bytes(0, 0, 35), " Error 4 : can't find modern.fon ! ");
        EXPECT_FALSE(r.run.graphics);
        // Nothing stopped the adapter (a stop resets the controller) after the screen read the PHY.
        auto id_read = std::find_if(r.events.rbegin(), r.events.rend(),
                                    [](const std::string& e) { return e.find("reg 3 ->") != std::string::npos; });
        ASSERT_NE(id_read, r.events.rend());
        for (auto e = r.events.rbegin(); e != id_read; ++e) EXPECT_EQ(e->find("soft reset"), std::string::npos) << *e;
    }
}

TEST(Pelto, NoGraphicsModeEndsWithFive) {
    PeltoRun r = run_pelto({"200", "1", "/r"}, {.bench = "pelto-no-graphics"});
    EXPECT_EQ(r.run.status, 5);
    EXPECT_EQ(r.run.out, "Please wait ....\n");
    EXPECT_EQ(r.run.screen.bytes(0, 0, 33), " Error 5 : can't set video mode !");
}

TEST(Pelto, AFontFileWithoutModernEndsWithSixOnTheGraphicsScreen) {
    // The shipped file with its typeface renamed: a sound font file, but no "modern" in it.
    std::vector<uint8_t> f;
    {
        std::ifstream in(QIV_MODERN_FON, std::ios::binary);
        f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string s(f.begin(), f.end());
    size_t at = s.rfind("Modern");
    ASSERT_NE(at, std::string::npos);
    f[at] = 'N';  // "Nodern"
    PeltoRun r = run_pelto({"200", "1", "/r"}, {.font_bytes = f});
    EXPECT_EQ(r.run.status, 6);
    EXPECT_EQ(r.run.out, "Please wait ....\n");
    ASSERT_TRUE(r.run.graphics);
    EXPECT_EQ(r.cells(1, 1, 26), "Error 6 : Can't set font: ");
}

TEST(Pelto, OnlyTheFirstOfSeveralAdaptersIsTested) {
    PeltoRun r = run_pelto({"50", "1", "/r"}, {.bench = "two-adapters"});
    EXPECT_EQ(r.run.status, 0);
    EXPECT_GOLDEN(r.log(), "pelto/golden/pass.log");
}

// The run record: the first adapter, every test that ran as it was judged (the 10 Mb/s one without
// a link says so), the verdict.
TEST(PeltoRecord, ARunRecordsItsTestsAndVerdict) {
    struct {
        const char* bench;
        std::vector<std::string> args;
        int status;
        const char* golden;
    } cases[] = {
        {"default", {"20", "1", "/r"}, 0, "pass.record.json"},
        {"unplugged", {"20", "1", "/r"}, 8, "unplugged.record.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bench);
        qiv::test::TempDir records;
        std::string file = (records.path() / "runs.jsonl").string();
        PeltoRun r = run_pelto(c.args, {.bench = c.bench, .record = file});
        EXPECT_EQ(r.run.status, c.status);
        qiv::test::expect_one_record(file, std::string("pelto/golden/") + c.golden);
    }
}

}  // namespace
}  // namespace qiv::pelto::test
