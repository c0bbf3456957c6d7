// Trelm on simulated PCs: what it does to the PHY, what it finds on cables, links and noisy pairs,
// its dialog start, and the `trelm` command.
#include <fstream>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/trace_log.h"
#include "tests/trelm/trelm_rig.h"

namespace qiv::test {
namespace {

using trelm::DiagRequest;

// One MII management frame as the PHY saw it.
struct MiiOp {
    bool write;
    unsigned reg;
    uint16_t value;  // written, or read back
    bool operator==(const MiiOp&) const = default;
};

// The MII frames a program makes through MIICTL at 0xE844, from the log's start.
struct MiiLog {
    explicit MiiLog(sim::Pc& pc) { log.attach(pc); }
    std::vector<MiiOp> ops() const {
        std::vector<MiiOp> out;
        for (const sim::TraceRecord& r : log.records()) {
            if (r.port != 0xE844 || r.width != 32) continue;
            if (r.kind == sim::TraceRecord::Kind::out && (r.value & 0x10)) {
                out.push_back(MiiOp{(r.value & 0x20) != 0, (r.value >> 11) & 31, uint16_t(r.value >> 16)});
            } else if (r.kind == sim::TraceRecord::Kind::in && !out.empty() && !out.back().write) {
                out.back().value = uint16_t(r.value >> 16);
            }
        }
        return out;
    }
    // Index of the first occurrence of `seq` at or after `from`; -1 when absent.
    long find(const std::vector<MiiOp>& seq, size_t from = 0) const {
        std::vector<MiiOp> ops = this->ops();
        for (size_t i = from; i + seq.size() <= ops.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < seq.size() && same; ++k)
                same = ops[i + k].write == seq[k].write && ops[i + k].reg == seq[k].reg &&
                       (!seq[k].write || ops[i + k].value == seq[k].value);
            if (same) return long(i);
        }
        return -1;
    }
    TraceLog log{
        [](const sim::TraceRecord& r) { return r.port == 0xE844 && r.kind != sim::TraceRecord::Kind::event; }};
};

MiiOp w(unsigned reg, uint16_t v) { return {true, reg, v}; }
MiiOp r(unsigned reg) { return {false, reg, 0}; }

TEST(CableTestOnThePhy, RegisterSequencesAndTrace) {
    TrelmRig rig{CableBench{}};
    ASSERT_TRUE(rig.start());
    MiiLog log(*rig.pc);
    rig.trace.clear();
    DiagRequest req = rig.run(1);
    EXPECT_EQ(req.status, 0);

    // Link check, then measurement-mode entry exactly.
    std::vector<MiiOp> entry = {r(0x1A), r(0x11), r(0x11), r(0x1A),
                                w(0x00, 0x8000), r(0x00), w(0x00, 0x0040), w(0x17, 0x8005), w(0x15, 0x3000),
                                w(0x18, 0x0007), r(0x18), w(0x18, 0x0800), w(0x17, 0x001A), w(0x15, 0x8000),
                                w(0x1E, 0x0080), w(0x17, 0x001F), w(0x15, 0x0480), w(0x17, 0x8004), w(0x15, 0x0040),
                                w(0x17, 0x800C), w(0x15, 0x0040), w(0x17, 0x8100), w(0x16, 0x0002), w(0x17, 0x9000),
                                w(0x16, 0x0004), w(0x17, 0x8300), w(0x16, 0x0000)};
    long at = log.find(entry);
    ASSERT_GE(at, 0);
    // Line-quiet check in listen mode, then pair A sends.
    std::vector<MiiOp> quiet = {w(0x17, 0x8000), w(0x15, 0xF8EF), w(0x17, 0x8100), w(0x15, 0x0100), w(0x17, 0x000B),
                                w(0x15, 0x8000), w(0x17, 0x8005), w(0x15, 0x3000), w(0x09, 0x9300), w(0x09, 0x9B00),
                                w(0x17, 0x0002), r(0x15), w(0x17, 0x2002), r(0x15)};
    EXPECT_EQ(log.find(quiet, size_t(at)), at + long(entry.size()));
    std::vector<MiiOp> pair_c_sends = {w(0x17, 0x8000), w(0x15, 0xF8AB), w(0x17, 0x8100), w(0x15, 0x0100),
                                       w(0x17, 0x000B), w(0x15, 0x8000), w(0x17, 0x8005), w(0x15, 0x3000),
                                       w(0x17, 0x4005), w(0x15, 0x2000), w(0x09, 0x9300), w(0x09, 0x9B00)};
    EXPECT_GE(log.find(pair_c_sends), 0);
    // A capture of pair D: start it on top of what the register holds, then 192 pairs of reads.
    std::vector<MiiOp> capture = {w(0x17, 0x6300), r(0x16), w(0x16, 0x0880)};  // 0x0080 fired the pulse
    for (int i = 0; i < 384; ++i) capture.push_back(r(0x15));
    EXPECT_GE(log.find(capture), 0);
    // The phase goes from 0 to 32 and back, one step at a time.
    std::vector<MiiOp> up = {w(0x17, 0x000B)}, down = {w(0x17, 0x000B)};
    for (int k = 0; k <= 32; ++k) up.push_back(w(0x15, uint16_t(0x8000 | k << 6)));
    for (int k = 32; k >= 0; --k) down.push_back(w(0x15, uint16_t(0x8000 | k << 6)));
    long u = log.find(up);
    ASSERT_GE(u, 0);
    EXPECT_GT(log.find(down, size_t(u)), u);
    // Termination test with every pair sending, and the PHY reset at the end.
    std::vector<MiiOp> term = {w(0x17, 0x8000), w(0x15, 0xF8DD), w(0x17, 0x8100), w(0x15, 0x0100),
                               w(0x17, 0x000B), w(0x15, 0x8000), w(0x17, 0x8005), w(0x15, 0x2000)};
    EXPECT_GE(log.find(term), 0);
    EXPECT_EQ(log.ops().back(), w(0x00, 0x8000));

    EXPECT_EQ(rig.trace.rfind("getCableDiag\nvalid chip id 2060c0\ncheck_glink link_status=0\nt2:glink=0\n"
                              "loop_check_xt_open_short_for_NG\nloop_loop_get_taps txmt_channel0 \n",
                              0),
              0u)
        << rig.trace.substr(0, 200);
    EXPECT_NE(rig.trace.find("fault_mode = 0 \nnload 1 numph 2 \n"), std::string::npos);
    EXPECT_NE(rig.trace.find("error_flag =0 \nloop_check_term\nloop_loop_get_taps txmt_channel0 \n"), std::string::npos);
    EXPECT_EQ(rig.trace.find("phase_done =0"), std::string::npos);
    // Clean lines: every pair has both phases.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rig.d.engine.nload[k], 2);
    EXPECT_EQ(rig.d.engine.phase, 0);
}

TEST(CableTestOnThePhy, APairThatNeverFallsQuietIsForced) {
    CableBench b;
    b.pairs[2] = "noise = 200";
    TrelmRig rig(b);
    ASSERT_TRUE(rig.start());
    DiagRequest req = rig.run(1);
    EXPECT_EQ(req.fault_code[2], trelm::CD_FORCED);
    EXPECT_EQ(req.length_cm[2], 15328);
    for (int k : {0, 1, 3}) {
        EXPECT_EQ(req.fault_code[k], trelm::CD_NO_FAULT);
        EXPECT_NEAR(req.length_cm[k], 3000, 42);
    }
}

TEST(CableTestOnThePhy, ALittleNoiseIsRetriedWithTheRetryPulse) {
    CableBench b;
    b.pairs[1] = "fault = \"short\", at_cm = 700, noise = 5";
    TrelmRig rig(b);
    ASSERT_TRUE(rig.start());
    MiiLog log(*rig.pc);
    DiagRequest req = rig.run(1);
    EXPECT_NE(rig.trace.find("phase_done =0\n"), std::string::npos);
    EXPECT_GE(log.find({w(0x17, 0x8100), w(0x15, 80)}), 0) << "the retry value of this PHY";
    EXPECT_EQ(req.fault_code[1], trelm::CD_SHORT);
    EXPECT_NEAR(req.length_cm[1], 700, 42);
}

// How much noise each PHY's quiet check lets through: the meter wanders a quarter either side of
// the pair's level, and a pair must read at most the PHY's threshold (6 on the 0x0020/0x60A0, 10 on
// the others) twice in a row. A pair that passes has its fault found by the retried recording.
TEST(CableTestOnThePhy, TheNoiseEachPhyLetsThrough) {
    struct Case {
        const char* phy;
        int noise;
        uint16_t code;
    } cases[] = {
        {"0x0020/0x60A0", 8, trelm::CD_SHORT}, {"0x0020/0x60A0", 9, trelm::CD_FORCED},
        {"0x0020/0x60C0", 13, trelm::CD_SHORT}, {"0x0020/0x60C0", 14, trelm::CD_FORCED},
        {"0x0143/0xBC90", 13, trelm::CD_SHORT}, {"0x0143/0xBC90", 14, trelm::CD_FORCED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phy) + " noise " + std::to_string(c.noise));
        CableBench b;
        b.phy = c.phy;
        b.pairs[1] = "fault = \"short\", at_cm = 900, noise = " + std::to_string(c.noise);
        TrelmRig rig(b);
        ASSERT_TRUE(rig.start());
        DiagRequest r = rig.run(1);
        EXPECT_EQ(r.fault_code[1], c.code);
        EXPECT_NEAR(r.length_cm[1], c.code == trelm::CD_SHORT ? 900 : 15328, 42);
    }
}

TEST(CableTestOnThePhy, GigabitLinkReportsGlinkAndMapsCrossedPairs) {
    for (bool crossed : {false, true}) {
        CableBench b;
        b.far_end = "link";
        b.length_cm = 4000;
        b.crossover = crossed;
        TrelmRig rig(b);
        ASSERT_TRUE(rig.start());
        MiiLog log(*rig.pc);
        DiagRequest req = rig.run(1);
        EXPECT_NE(rig.trace.find("t2:glink=1 \n"), std::string::npos);
        EXPECT_EQ(req.status & trelm::st_crossover_invalid, 0);
        const trelm::Trelm& t = rig.d.engine;
        std::vector<int> map(t.map, t.map + 4);
        EXPECT_EQ(map, (crossed ? std::vector<int>{1, 0, 3, 2} : std::vector<int>{0, 1, 2, 3}));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(req.fault_code[k], trelm::CD_GLINK);
            // Single-phase records land one position early.
            EXPECT_NEAR(req.length_cm[k], 4000, 2 * 42) << "pair " << k;
        }
        // No pulse was sent and the PHY was not reset: the link stays.
        EXPECT_EQ(log.find({w(0x00, 0x8000)}), -1);
        EXPECT_EQ(log.ops().back(), w(0x18, 0x0000));
        // The dialog's own swap of A and B undoes the crossover's.
        rig.run(1, 4 | 1);
        EXPECT_EQ(rig.d.engine.map[0], crossed ? 0 : 1);
    }
}

// What the cable test reads on each thing a port can hold: the cable's own faults, an empty port,
// a plug, a partner and the cable to it, another adapter.
TEST(CableMedium, EachMediumIsWhatThePhyMeasures) {
    const std::string adapter = "[[adapter]]\nmodel = \"QivB\"\n";
    const std::string phy = "[[adapter.phy]]\nid = \"0x0020/0x60C0\"\n";
    using K = uint16_t;
    constexpr K none = trelm::CD_NO_FAULT, xt = trelm::CD_PIN_SHORT_OR_XT, open = trelm::CD_OPEN,
                forced = trelm::CD_FORCED, glink = trelm::CD_GLINK;
    struct Case {
        const char* what;
        std::string bench;
        K code[4];
        int cm[4];       // -1: the record's end (nothing found)
        uint16_t xt_mask;
    } cases[] = {
        {"an empty port: open at the jack", adapter + "medium = \"unplugged\"\n" + phy, {open, open, open, open},
         {0, 0, 0, 0}, 0},
        {"a loopback plug: A joined to B, C to D, at the jack", adapter + "medium = \"loopback\"\n" + phy,
         {xt, xt, xt, xt}, {0, 0, 0, 0}, 0x4812},
        {"a plug at the end of 30 m", adapter + "medium = \"cable\"\n" + phy + "[adapter.cable]\nfar_end = \"plug\"\n",
         {xt, xt, xt, xt}, {3000, 3000, 3000, 3000}, 0x4812},
        {"a plug beyond an open pair B: A's pulse comes back from B's open, 20 m behind the plug",
         adapter + "medium = \"cable\"\n" + phy +
             "[adapter.cable]\nfar_end = \"plug\"\nb = { fault = \"open\", at_cm = 1000 }\n",
         {open, open, xt, xt}, {5000, 1000, 3000, 3000}, 0x4800},
        {"a gigabit partner 55 m out: the link is up",
         adapter + "medium = \"partner\"\n" + phy + "[adapter.cable]\nlength_cm = 5500\n",
         {glink, glink, glink, glink}, {5500, 5500, 5500, 5500}, 0},
        {"a 100 Mb/s partner: its link pulses keep A and B busy",
         adapter + "medium = \"partner\"\n" + phy + "[adapter.partner]\nabilities = [\"100full\"]\n",
         {forced, forced, none, none}, {-1, -1, 3000, 3000}, 0},
        {"another adapter of the PC at the end of 30 m",
         adapter + "medium = \"adapter\"\npeer = 1\n" + phy + adapter +
             "device = 5\nio_base = 0xE400\nmedium = \"adapter\"\npeer = 0\n",
         {glink, glink, glink, glink}, {3000, 3000, 3000, 3000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrelmRig rig(c.bench);
        ASSERT_TRUE(rig.start());
        DiagRequest r = rig.run(1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(r.fault_code[k], c.code[k]) << "pair " << k;
            int want = c.cm[k] < 0 ? 15328 : c.cm[k];
            // The live record of a link has one phase only: up to two positions off.
            EXPECT_NEAR(r.length_cm[k], want, c.code[k] == glink ? 84 : 42) << "pair " << k;
        }
        EXPECT_EQ(r.xt_mask, c.xt_mask);
    }
}

// A link needs pairs A and B, a gigabit link all four: with one broken the ends fall back to
// 100 Mb/s, with A or B broken there is none. The cable test then finds the fault.
TEST(CableMedium, ABrokenPairKeepsTheGigabitLinkDown) {
    struct Case {
        const char* pair;  // the broken pair's fault
        unsigned speed;    // 0: no link
        int broken;
        uint16_t code;
    } cases[] = {
        {"", 1000, -1, 0},
        {"fault = \"open\", at_cm = 1500", 100, 2, trelm::CD_OPEN},
        {"fault = \"short\", at_cm = 800", 100, 3, trelm::CD_SHORT},
        {"fault = \"coupled\", to = \"d\", at_cm = 2500", 100, 2, trelm::CD_PIN_SHORT_OR_XT},
        {"fault = \"open\", at_cm = 1500", 0, 0, trelm::CD_OPEN},
        {"fault = \"short\", at_cm = 1500", 0, 1, trelm::CD_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.broken) + ": " + c.pair);
        CableBench b;
        b.far_end = "link";
        b.length_cm = 4000;
        if (c.broken >= 0) b.pairs[c.broken] = c.pair;
        TrelmRig rig(b);
        sim::QivPhy& phy = rig.phy();
        EXPECT_EQ(phy.link_up(), c.speed != 0);
        EXPECT_EQ(phy.speed(), c.speed);
        ASSERT_TRUE(rig.start());
        // The PHY's own view of the link: 0x11 says gigabit-style only at 1000 Mb/s, 0x19 the
        // speed and duplex it resolved.
        EXPECT_EQ(phy.mdio_read(0x11) & 0x0F00, c.speed == 1000 ? 0x0F00 : c.speed == 100 ? 0x0600 : 0);
        EXPECT_EQ(phy.mdio_read(0x19) >> 8 & 7, c.speed == 1000 ? 7 : c.speed == 100 ? 5 : 0);
        DiagRequest r = rig.run(1);
        if (c.broken < 0) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(r.fault_code[k], trelm::CD_GLINK);
            continue;
        }
        EXPECT_EQ(r.fault_code[c.broken], c.code);
        // The partner's link pulses reach this end on pairs A and B, unless a fault cuts them off.
        for (int k : {0, 1})
            if (k != c.broken) {
                EXPECT_EQ(r.fault_code[k], trelm::CD_FORCED) << k;
            }
    }
}

TEST(PairStatus, LinkSpeedSkewSwapAndPolarity) {
    {
        TrelmRig rig{CableBench{}};  // a quiet station: no link
        ASSERT_TRUE(rig.start());
        sim::Nanos before = rig.pc->now();
        EXPECT_EQ(trelm::link_speed_report(rig.d),
                  (std::vector<std::string>{"Link Speed :  ", " No highest common denominator"}));
        EXPECT_GT(rig.pc->now() - before, 50 * sim::ms) << "it waits 66666 MII reads";
        EXPECT_EQ(rig.run(2).status, trelm::st_no_link);
        EXPECT_EQ(trelm::skew_report(rig.d),
                  (std::vector<std::string>{"Check Skew :  ", "A = -1  B = -1  C = -1  D = -1 "}));
    }
    CableBench b;
    b.far_end = "link";
    b.crossover = true;
    b.pairs[0] = "skew = 1";
    b.pairs[1] = "skew = 1, inverted = true";
    b.pairs[2] = "skew = 1";
    b.pairs[3] = "skew = 1";
    TrelmRig rig(b);
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(trelm::link_speed_report(rig.d),
              (std::vector<std::string>{"Link Speed :  ", " 1000 BASE-T full duplex"}));
    EXPECT_EQ(rig.run(3).result[0], 0xF);
    EXPECT_EQ(trelm::skew_report(rig.d), (std::vector<std::string>{"Check Skew :  ", "A =  1  B =  1  C =  1  D =  1 "}));
    DiagRequest swap = rig.run(4);
    EXPECT_EQ(std::vector<int16_t>(swap.result, swap.result + 4), (std::vector<int16_t>{11, 10, 13, 12}));
    EXPECT_EQ(trelm::swap_lines(swap)[1], "A  swap to  B ");
    DiagRequest pol = rig.run(5);
    EXPECT_EQ(std::vector<int16_t>(pol.result, pol.result + 4), (std::vector<int16_t>{0, 1, 0, 0}));
    EXPECT_EQ(trelm::polarity_lines(pol)[2], " B = Pair polarity inverted.  ");
}

// Link Speed and the link status code on a partner of each kind: the report names gigabit links;
// a slower link shows in the status code.
TEST(PairStatus, TheLinkIsWhatTheEndsAgreedOn) {
    struct Case {
        const char* abilities;
        const char* report;
        uint16_t status;
        int16_t code;  // link status code: bits 11..8 of register 0x11
    } cases[] = {
        {"\"1000full\", \"100full\"", " 1000 BASE-T full duplex", 0, 0xF},
        {"\"1000half\"", " 1000 BASE-T half duplex", 0, 0xF},
        {"\"100full\", \"10full\"", " No highest common denominator", trelm::st_no_link, 0x6},
        {"\"10half\"", " No highest common denominator", trelm::st_no_link, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abilities);
        TrelmRig rig("[[adapter]]\nmodel = \"QivB\"\nmedium = \"partner\"\n[[adapter.phy]]\nid = \"0x0020/0x60A0\"\n"
                     "[adapter.partner]\nabilities = [" +
                     std::string(c.abilities) + "]\n");
        ASSERT_TRUE(rig.start());
        DiagRequest speed = rig.run(2);
        EXPECT_EQ(trelm::link_speed_lines(speed)[1], c.report);
        EXPECT_EQ(speed.status, c.status);
        EXPECT_EQ(rig.run(3).result[0], c.code);
    }
}

TEST(DialogStart, AdaptersPhysAndPortAccess) {
    // Two adapters: the labels and the tests use the lower device number.
    {
        std::string two = CableBench{}.text() +
                          "[[adapter]]\nmodel = \"QivA\"\ndevice = 2\nio_base = 0xE000\nirq = 5\nmem_base = 0xF5000000\n";
        TrelmRig rig(two);
        EXPECT_FALSE(rig.start()) << "device 2's 10/100 PHY is not one Trelm knows";
        EXPECT_EQ(rig.d.messages, (std::vector<std::string>{"Can't find Broadcom PHY!", "No Qiv NIC avaliable!"}));
        EXPECT_EQ(rig.d.found, 2);
        EXPECT_EQ(rig.d.adapters[0].io_base, 0xE000);
        EXPECT_EQ(rig.d.labels[0].text, "Qiv  190");
        EXPECT_EQ(rig.d.labels[1].text, "F5000000");
        EXPECT_EQ(rig.d.labels[3].text, "5");
    }
    // A 0x0900 function: I/O base in 0x10, memory base in 0x14.
    {
        TrelmRig rig("name = \"x\"\n[[pci]]\ndevice = 3\nvendor = 0x1039\ndevice_id = 0x0900\nio_size = 0x80\nio_base = 0xD000\n");
        EXPECT_FALSE(rig.start());
        ASSERT_EQ(rig.d.found, 1);
        EXPECT_FALSE(rig.d.adapters[0].order);
        EXPECT_EQ(rig.d.adapters[0].io_base, 0xD000);
        EXPECT_EQ(rig.d.adapters[0].mem_base, 0u);
    }
    {
        TrelmRig rig("name = \"empty\"\n");
        EXPECT_FALSE(rig.start());
        EXPECT_EQ(rig.d.messages, std::vector<std::string>{"No Qiv NIC avaliable!"});
    }
    {
        PcFixture f(CableBench{}.text());
        trelm::WinIoBinding winio(*f.pc, 5);
        trelm::Dialog d;
        EXPECT_TRUE(trelm::dialog_start(d)) << "the dialog stays open";
        EXPECT_EQ(winio.initialize_calls(), 5);
        EXPECT_EQ(d.messages, std::vector<std::string>{"Initialize WINIO failed!"});
        EXPECT_TRUE(trelm::cable_diag(d).empty());
    }
    {
        PcFixture f(CableBench{}.text());
        trelm::WinIoBinding winio(*f.pc, 4);
        trelm::Dialog d;
        d.engine.trace_sink = [](void*, const char*) {};
        EXPECT_TRUE(trelm::dialog_start(d));
        EXPECT_TRUE(d.ready);
        EXPECT_EQ(d.labels.back().text, "Broadcom PHY BCM5461");
        trelm::dialog_end(d);
        EXPECT_FALSE(winio.open());
    }
}

TEST(DialogStart, NoMemoryForTheWaveforms) {
    TrelmRig rig{CableBench{}};
    ASSERT_TRUE(rig.start());
    rig.d.engine.allocate = [](size_t) -> int32_t* { return nullptr; };
    DiagRequest req = rig.run(1);
    EXPECT_EQ(req.status, trelm::st_no_memory);
    EXPECT_EQ(req.fault_code[0], 0);
    EXPECT_EQ(req.length_cm[0], 0);
}

}  // namespace
}  // namespace qiv::test
