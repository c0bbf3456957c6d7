// Trelm's echo analysis on records laid out by hand, against results worked out here: the three
// threshold tables at every position on both sides of the line, the smoothing filter's taps, the
// crosstalk window, the peak choice, the polarity recheck, the termination scan and its refinement,
// the single-phase record of a gigabit link, the averaging, the distances and the telephone-cable
// verdicts. The tables are written out again below as they are meant to be, apart from the
// engine's, so that a wrong entry or factor there shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "trelm/engine.h"

namespace qiv::trelm {
namespace {

using ::testing::IsEmpty;

// ---------------------------------------------------------------- the tables, as they are meant to be

// The last listed entries repeat to the end (entry 191).
std::array<int32_t, 192> table(std::initializer_list<int32_t> listed) {
    std::array<int32_t, 192> t{};
    size_t i = 0;
    for (int32_t v : listed) t[i++] = v;
    for (; i < 192; ++i) t[i] = t[i - 1];
    return t;
}

const std::array<int32_t, 192> crosstalk = table({
    2552, 2503, 2455, 2408, 2362, 2317, 2272, 2229, 2186, 2144, 2103, 2063, 2023, 1985, 1947, 1909,  //
    1873, 1837, 1802, 1767, 1733, 1700, 1667, 1636, 1604, 1573, 1543, 1514, 1485, 1456, 1428, 1401,  //
    1374, 1348, 1322, 1297, 1272, 1248, 1224, 1200, 1177, 1155, 1133, 1111, 1090, 1069, 1048, 1028,  //
    1008, 989,  970,  952,  933,  915,  898,  881,  864,  847,  831,  815,  800,  784,  769,  754,   //
    740,  726,  712,  698,  685,  672,  659,  646,  634,  622,  610,  598,  587,  576,  564,  554,   //
    543,  533,  522,  512,  503,  493,  484,  474,  465,  456,  448,  439,  431,  422,  414,  406,   //
    399,  391,  383,  376,  369,  362,  355,  348,  341,  335,  328,  322,  316,  310,  304,  298,   //
    292,  287,  281,  276,  271,  265,  260,  255,  251,  246,  241,  236,  232,  227,  223,  219,   //
    215,  211,  206,  203,  199,  195,  191,  187,  184,  180,  177,  173,  170,  167,  164,  161,   //
    157,  154,  152,  149,  146,  143,  141,
});

const std::array<int32_t, 192> echo = table({
    32126, 31511, 30907, 30315, 29734, 29165, 28606, 19864, 19483, 19110, 18744, 18385, 18033, 17687, 17348, 17016,
    16690, 16370, 16057, 15749, 15447, 15152, 14861, 14577, 14297, 14023, 13755, 13491, 13233, 12979, 12731, 12487,
    12248, 12013, 11783, 11557, 11336, 11119, 10906, 10697, 10492, 10291, 10094, 9900,  9711,  9525,  9342,  9163,
    8988,  8816,  8647,  8481,  8319,  8159,  8003,  7850,  7699,  7552,  7407,  7265,  7126,  6990,  6856,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3102,  3043,  2984,  2927,  2871,  2816,  2762,  2709,  2657,
    2606,  2557,  2508,  2460,  2412,  2366,  2321,  2276,  2233,  2190,  2148,  2107,  2067,  2027,  1988,  1950,
    1913,  1876,  1840,  1805,  1770,  1736,  1703,  1671,  1639,  1607,  1576,  1546,  1517,  1487,  1459,  1431,
    1404,  1377,  1350,  1325,  1299,  1274,  1259,
});

const std::array<int32_t, 192> termination = table({
    397, 393, 389, 386, 382, 379, 375, 372, 369, 365, 362, 359, 355, 352, 349, 346,  //
    342, 339, 336, 333, 330, 327, 324, 321, 318, 315, 312, 309, 307, 304, 301, 298,  //
    295, 293, 290, 287, 285, 282, 280, 277, 274, 272, 269, 267, 265, 262, 260, 257,  //
    255, 253, 250, 248, 246, 244, 241, 239, 237, 235, 233, 230, 228, 226, 224, 222,  //
    220, 218, 216, 214, 212, 210, 208, 206, 204, 203, 201, 199, 197, 195, 193, 192,  //
    190, 188, 186, 185, 183, 181, 180, 178, 176, 175, 173, 172, 170, 168, 167, 165,  //
    164, 162, 161, 159, 158, 156, 155, 154, 152, 151, 149, 148, 147, 145, 144, 143,  //
    141, 140, 139, 138, 136, 135, 134, 133, 131, 130, 129, 128, 127, 125, 124, 123,  //
    122, 121, 120, 119, 118, 117, 115, 114, 113, 112, 111, 110, 109, 108, 107, 106,  //
    105, 104, 103, 102, 102, 101, 100,
});

const int32_t taps[11] = {41, 102, 274, 512, 719, 802, 719, 512, 274, 102, 41};

// The PHYs whose gains differ: echo gain 1, termination gains 1 and 4; and echo gain 3,
// termination gains 4 and 5. A PHY Trelm does not know is analysed with the first three.
constexpr uint32_t plain_phy = 0x002060C0, strong_phy = 0x002060A0, unknown_phy = 0x00200000;
struct Gains {
    uint32_t phy;
    int32_t echo, a, b;
};
constexpr Gains gains[] = {{plain_phy, 1, 1, 4}, {strong_phy, 3, 4, 5}, {unknown_phy, 1, 1, 4}};

// What the smoothing filter gives at n for a record that holds one sample s at n.
int32_t smoothed_spike(int32_t s) { return (802 * s + 2048) >> 12; }

// ---------------------------------------------------------------- a record laid out by hand

// A Trelm whose four pairs recorded both phases, with a waveform buffer to lay samples into.
struct Record {
    explicit Record(uint32_t phy = plain_phy, uint16_t flags = 4) {
        t.phy = find_phy(phy);
        t.wave = wave.data();
        t.flags = flags;
        t.numph = 2;
        for (int k = 0; k < 4; ++k) {
            t.nload[k] = 2;
            t.position[k] = positions;
        }
    }
    int32_t* x(int pair) { return wave.data() + pair * positions; }
    Trelm t;
    std::vector<int32_t> wave = std::vector<int32_t>(4 * positions, 0);
};

std::string at(const char* what, int position, int32_t value) {
    return std::string(what) + " at " + std::to_string(position) + " value " + std::to_string(value);
}

// ---------------------------------------------------------------- the supported PHYs

TEST(SupportedPhys, TheirParametersAsListed) {
    struct Case {
        uint32_t id;
        std::vector<std::pair<unsigned, unsigned>> widths;  // (sample index, bits)
        int echo_gain;
        uint16_t quiet_threshold, quiet_value, transmit, retry;
        int term_a, term_b;
    };
    const std::vector<std::pair<unsigned, unsigned>> w19 = {{0, 19}, {63, 19}, {64, 16}, {191, 16}},
                                                     w17 = {{0, 17}, {63, 17}, {64, 14}, {191, 14}},
                                                     w13 = {{0, 17}, {31, 17}, {32, 16}, {63, 16}, {64, 15}, {95, 15},
                                                            {96, 14}, {127, 14}, {128, 13}, {191, 13}};
    const Case cases[] = {
        {0x002060A0, w19, 3, 6, 1024, 384, 128, 4, 5}, {0x002060B0, w17, 1, 10, 256, 256, 80, 1, 4},
        {0x002060C0, w17, 1, 10, 256, 256, 80, 1, 4},  {0x002060C1, w17, 1, 10, 256, 256, 80, 1, 4},
        {0x0143BC80, w13, 1, 10, 256, 256, 80, 1, 4},  {0x0143BC90, w13, 1, 10, 256, 256, 80, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        const PhyParams* p = find_phy(c.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->id, c.id);
        for (auto [i, bits] : c.widths) EXPECT_EQ(sample_width(*p, i), bits) << "sample " << i;
        EXPECT_EQ(p->echo_gain, c.echo_gain);
        EXPECT_EQ(p->quiet_threshold, c.quiet_threshold);
        EXPECT_EQ(p->quiet_value, c.quiet_value);
        EXPECT_EQ(p->transmit_value, c.transmit);
        EXPECT_EQ(p->retry_value, c.retry);
        EXPECT_EQ(p->term_gain_a, c.term_a);
        EXPECT_EQ(p->term_gain_b, c.term_b);
    }
    for (uint32_t other : {0x002060A1u, 0x002060D0u, 0x0143BCA0u, 0x0143BC70u, 0u}) EXPECT_EQ(find_phy(other), nullptr);
}

// ---------------------------------------------------------------- echo thresholds

TEST(EchoThresholds, EveryPositionOnBothSidesOfItsThreshold) {
    std::vector<std::string> wrong;
    for (const Gains& g : gains)
        for (int j = 8; j < positions; ++j) {
            int32_t e = echo[j / 2] * g.echo;
            struct {
                int32_t value;
                uint16_t code;
            } cases[] = {{e + 1, CD_OPEN}, {-(e + 1), CD_SHORT}, {e, CD_NO_FAULT}, {-e, CD_NO_FAULT}};
            for (auto c : cases) {
                Record r(g.phy);
                r.x(1)[j] = c.value;
                uint16_t st = echo_analysis(r.t, 1);
                uint16_t want_position = c.code ? uint16_t(j) : uint16_t(positions);
                if (st || r.t.fault[1] != c.code || r.t.position[1] != want_position)
                    wrong.push_back(at("echo", j, c.value) + " gain " + std::to_string(g.echo) + ": code " +
                                    std::to_string(r.t.fault[1]) + " position " + std::to_string(r.t.position[1]));
                if (wrong.size() > 20) break;
            }
        }
    EXPECT_THAT(wrong, IsEmpty());
}

TEST(EchoThresholds, TheScanStartsAtPositionEight) {
    Record r;
    r.x(0)[7] = 100000;
    EXPECT_EQ(echo_analysis(r.t, 0), 0);
    EXPECT_EQ(r.t.fault[0], CD_NO_FAULT);
    r.x(0)[8] = echo[4] + 1;
    echo_analysis(r.t, 0);
    EXPECT_EQ(r.t.fault[0], CD_OPEN);
    EXPECT_EQ(r.t.position[0], 8) << "the earlier, larger sample is not looked at";
}

TEST(EchoPeak, TheLargestFromTheFirstCrossingOnTheFirstWhenEqual) {
    struct Case {
        std::vector<std::pair<int, int32_t>> samples;
        uint16_t code, position;
    } cases[] = {
        // Two equal peaks after the crossing: the first.
        {{{60, 13000}, {80, 15000}, {120, -15000}}, CD_OPEN, 80},
        // A larger sample before the first crossing is not looked at: 17000 at 30 stays under its
        // threshold (17016), 15500 at 40 passes its own (15447).
        {{{30, 17000}, {40, 15500}}, CD_OPEN, 40},
    };
    for (const Case& c : cases) {
        Record r;
        for (auto [j, v] : c.samples) r.x(0)[j] = v;
        SCOPED_TRACE(c.position);
        EXPECT_EQ(echo_analysis(r.t, 0), 0);
        EXPECT_EQ(r.t.fault[0], c.code);
        EXPECT_EQ(r.t.position[0], c.position);
    }
}

TEST(EchoPeak, NoiseJustUnderEveryThresholdHidesNothing) {
    // Pair B sends; every pair's record is noise of alternating sign one under its thresholds
    // everywhere, with an open on B at 200 and a coupling on D at 300.
    Record r;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < positions; ++j) {
            int32_t limit = k == 1 ? echo[j / 2] : crosstalk[j / 2];
            r.x(k)[j] = (j % 2 ? -1 : 1) * (limit - 1);
        }
    r.x(1)[200] = echo[100] + 1;
    for (int d = 0; d < 4; ++d) r.x(3)[300 + d] = 2 * crosstalk[150];
    EXPECT_EQ(echo_analysis(r.t, 1), 0);
    EXPECT_EQ(r.t.fault[1], CD_PIN_SHORT_OR_XT) << "the coupling found later replaces the open";
    EXPECT_EQ(r.t.position[1], 300);
    EXPECT_EQ(r.t.fault[2], CD_NO_FAULT);
    EXPECT_EQ(r.t.fault[3], CD_PIN_SHORT_OR_XT);
    EXPECT_EQ(r.t.position[3], 300);
    // Without the coupling, the open at 200.
    for (int d = 0; d < 4; ++d) r.x(3)[300 + d] = ((300 + d) % 2 ? -1 : 1) * (crosstalk[150] - 1);
    r.t.fault[1] = r.t.fault[3] = CD_NO_FAULT;
    r.t.position[1] = r.t.position[3] = positions;
    r.t.coupled[1][3] = r.t.coupled[3][1] = false;
    EXPECT_EQ(echo_analysis(r.t, 1), 0);
    EXPECT_EQ(r.t.fault[1], CD_OPEN);
    EXPECT_EQ(r.t.position[1], 200);
    EXPECT_EQ(r.t.fault[3], CD_NO_FAULT);
}

// ---------------------------------------------------------------- crosstalk

TEST(CrosstalkThresholds, EveryPositionOnBothSidesOfItsThreshold) {
    // Pair A sends; pair C holds a sample at j and three smaller ones beside it (before j where
    // there is room), so that the window holds well over three thresholds.
    std::vector<std::string> wrong;
    for (const Gains& g : gains)
        for (int j = 0; j < positions && wrong.size() <= 20; ++j) {
            int32_t y = crosstalk[j / 2] * g.echo;
            int32_t beside = (2 * y) / 3 + 1;
            for (int32_t sign : {1, -1})
                for (int32_t value : {y + 1, y}) {
                    Record r(g.phy);
                    int32_t* x = r.x(2);
                    x[j] = sign * value;
                    for (int d = 1; d <= 3; ++d) x[j >= 3 ? j - d : j + d] = sign * beside;
                    EXPECT_EQ(echo_analysis(r.t, 0), 0);
                    bool found = value > y;
                    bool ok = found ? r.t.fault[0] == CD_PIN_SHORT_OR_XT && r.t.fault[2] == CD_PIN_SHORT_OR_XT &&
                                          r.t.position[0] == j && r.t.position[2] == j && r.t.coupled[0][2]
                                    : r.t.fault[0] == CD_NO_FAULT && r.t.fault[2] == CD_NO_FAULT && !r.t.coupled[0][2];
                    if (!ok)
                        wrong.push_back(at("crosstalk", j, sign * value) + " gain " + std::to_string(g.echo) +
                                        ": codes " + std::to_string(r.t.fault[0]) + "/" + std::to_string(r.t.fault[2]) +
                                        " positions " + std::to_string(r.t.position[0]) + "/" +
                                        std::to_string(r.t.position[2]));
                }
        }
    EXPECT_THAT(wrong, IsEmpty());
}

TEST(CrosstalkWindow, ThreeThresholdsOverPositionsJMinus3ToJPlus4) {
    // A sample just over the threshold at j; the rest of three thresholds in seven small samples
    // beside it, the seventh at the window's edge or just past it.
    struct Case {
        int seventh;        // relative to j
        int32_t short_by;   // the window's sum is three thresholds less this
        bool found;
    } cases[] = {{4, 0, true}, {5, 0, false}, {-3, 0, true}, {-4, 0, false}, {4, 1, false}};
    for (int j : {20, 150, 300})
        for (const Case& c : cases) {
            SCOPED_TRACE("j " + std::to_string(j) + ", seventh at " + std::to_string(c.seventh) + ", short by " +
                         std::to_string(c.short_by));
            int32_t y = crosstalk[j / 2];
            Record r;
            int32_t* x = r.x(2);
            x[j] = y + 1;
            int32_t rest = 3 * y - (y + 1) - c.short_by, each = rest / 7;
            std::vector<int> six = c.seventh > 0 ? std::vector<int>{-3, -2, -1, 1, 2, 3} : std::vector<int>{-2, -1, 1, 2, 3, 4};
            for (int d : six) x[j + d] = each;
            x[j + c.seventh] = rest - 6 * each;
            EXPECT_EQ(echo_analysis(r.t, 0), 0);
            EXPECT_EQ(r.t.fault[2], c.found ? CD_PIN_SHORT_OR_XT : CD_NO_FAULT);
            if (c.found) {
                EXPECT_EQ(r.t.position[2], j);
            }
        }
}

TEST(CrosstalkPeak, TheLargestWhoseWindowPassesAndTheNearestCouplingWins) {
    Record r;
    int32_t* c = r.x(2);
    // Passes at 100 (threshold 970); a larger sample at 120 whose window passes too (threshold
    // 800); a still larger one at 200 whose window does not (its neighbour takes most of it back).
    for (int d = 0; d < 4; ++d) c[100 + d] = 1000, c[120 + d] = 800;
    c[120] = 1100;
    c[200] = 2000;
    c[201] = -1500;
    EXPECT_EQ(echo_analysis(r.t, 0), 0);
    EXPECT_EQ(r.t.fault[2], CD_PIN_SHORT_OR_XT);
    EXPECT_EQ(r.t.position[2], 120);
    EXPECT_EQ(r.t.position[0], 120);
    // B sends next and sees the coupling to D nearer: A and C keep theirs, B and D get theirs.
    std::fill(r.wave.begin(), r.wave.end(), 0);
    for (int d = 0; d < 4; ++d) r.x(3)[60 + d] = 1500;
    echo_analysis(r.t, 1);
    EXPECT_EQ(r.t.position[1], 60);
    EXPECT_EQ(r.t.position[3], 60);
    EXPECT_EQ(r.t.position[2], 120);
    // A coupling found again further out does not move a nearer one; a nearer one does.
    std::fill(r.wave.begin(), r.wave.end(), 0);
    for (int d = 0; d < 4; ++d) r.x(3)[80 + d] = 1500;
    echo_analysis(r.t, 2);
    EXPECT_EQ(r.t.position[3], 60);
    EXPECT_EQ(r.t.position[2], 80);
    EXPECT_TRUE(r.t.coupled[1][3] && r.t.coupled[2][3] && r.t.coupled[0][2]);
    EXPECT_FALSE(r.t.coupled[0][1]);
}

TEST(CrosstalkPeak, ALargerSampleCountsOnlyWithThreeThresholdsInItsWindow) {
    // Passes at 100; at 150 (threshold 598) a larger sample whose window holds 2000, between three
    // thresholds (1794) and four.
    Record r;
    int32_t* c = r.x(2);
    for (int d = 0; d < 4; ++d) c[100 + d] = 1000;
    c[150] = 1100;
    c[151] = 900;
    echo_analysis(r.t, 0);
    EXPECT_EQ(r.t.position[2], 150);
    c[151] = 600;  // 1700 in the window: the peak stays at the first passing position
    r.t.fault[0] = r.t.fault[2] = CD_NO_FAULT;
    r.t.position[0] = r.t.position[2] = positions;
    echo_analysis(r.t, 0);
    EXPECT_EQ(r.t.position[2], 100);
}

TEST(CrosstalkWindow, EndsAtTheLastPositionOfItsPair) {
    // A coupling at 380 or 381 on pair C, the window from three before it to 383; pair D's first
    // sample, just past it, would cancel the window's sum.
    for (int j : {380, 381}) {
        SCOPED_TRACE(j);
        Record r;
        int32_t y = crosstalk[190], beside = (2 * y) / 3 + 1;
        int32_t* x = r.x(2);
        x[j] = y + 1;
        for (int d = 1; d <= 3; ++d) x[j - d] = beside;
        r.x(3)[0] = -(y + 1 + 3 * beside);
        echo_analysis(r.t, 0);
        EXPECT_EQ(r.t.fault[2], CD_PIN_SHORT_OR_XT);
        EXPECT_EQ(r.t.position[2], j);
    }
}

// ---------------------------------------------------------------- polarity recheck

// An echo at p, with samples of 500 or -500 on its left (the eight expansions all go left, the
// right side being 0 up to p + 7) and in p + 8 .. p + 14. The count of positive samples starts at
// 1 (for a short and an open alike), the negative count at 0.
struct Polarity {
    int p = 140;
    int32_t echo = -20000;       // a short; positive: an open
    std::vector<int32_t> left;   // p - 1, p - 2, ...
    std::vector<int32_t> after;  // p + 8, p + 9, ...
    std::vector<std::pair<int, int32_t>> more;
    uint16_t becomes = CD_SHORT;
};

TEST(PolarityRecheck, CountsOnBothSidesOfEachLine) {
    const int32_t P = 500, N = -500;
    const std::vector<int32_t> eight(8, P), eight_n(8, N);
    const Polarity cases[] = {
        // Positive count 1 + 8 + k: ten or more turns the short into an open.
        {.left = eight, .after = {N}, .becomes = CD_OPEN},
        {.left = eight, .after = {}, .becomes = CD_SHORT},
        // Only eight expansions, and only p + 8 .. p + 14 afterwards.
        {.left = {P, P, P, P, P, P, P, P, P}, .after = {}, .becomes = CD_SHORT},
        {.left = eight, .after = {0, 0, 0, 0, 0, 0, 0, N}, .more = {{147, N}}, .becomes = CD_SHORT},
        {.left = eight, .after = {0, 0, 0, 0, 0, 0, N}, .becomes = CD_OPEN},
        // More than the other count plus six.
        {.left = {P, P, P, P, N, N, N, N}, .after = {N, N, N, N, N, N, 0}, .becomes = CD_OPEN},  // 11 to 4
        {.left = {P, P, P, P, N, N, N, N}, .after = {N, N, N, N, N, N, P}, .becomes = CD_SHORT},  // 11 to 5
        // A sample counts only beyond 400.
        {.left = eight, .after = {-401}, .becomes = CD_OPEN},
        {.left = eight, .after = {-400}, .becomes = CD_SHORT},
        // Only for a finding from 127 to 159.
        {.p = 127, .left = eight, .after = {N}, .becomes = CD_OPEN},
        {.p = 159, .left = eight, .after = {N}, .becomes = CD_OPEN},
        {.p = 126, .left = eight, .after = {N}, .becomes = CD_SHORT},
        {.p = 160, .left = eight, .after = {N}, .becomes = CD_SHORT},
        // An open turns into a short on ten negatives more than seven: 8 + 2 to 1.
        {.echo = 20000, .left = eight_n, .after = {P, P}, .becomes = CD_SHORT},
        {.echo = 20000, .left = eight_n, .after = {P}, .becomes = CD_OPEN},
        {.echo = 20000, .left = {N, N, N, N, N, N, P, P}, .after = {P, P, P, P}, .becomes = CD_SHORT},     // 10 to 3
        {.echo = 20000, .left = {N, N, N, N, N, N, P, P}, .after = {P, P, P, P, N}, .becomes = CD_OPEN},  // 10 to 4
    };
    for (const Polarity& c : cases) {
        SCOPED_TRACE("p " + std::to_string(c.p) + ", case " + std::to_string(&c - cases));
        Record r;
        int32_t* x = r.x(0);
        x[c.p] = c.echo;
        for (size_t i = 0; i < c.left.size(); ++i) x[c.p - 1 - int(i)] = c.left[i];
        for (size_t i = 0; i < c.after.size(); ++i) x[c.p + 8 + int(i)] = c.after[i];
        for (auto [j, v] : c.more) x[j] = v;
        EXPECT_EQ(echo_analysis(r.t, 0), 0);
        EXPECT_EQ(r.t.position[0], c.p);
        EXPECT_EQ(r.t.fault[0], c.becomes);
    }
}

TEST(PolarityRecheck, TheLimitGrowsWithTheEchoGain) {
    for (const Gains& g : gains) {
        SCOPED_TRACE(testing::Message() << std::hex << g.phy);
        const int32_t limit = 400 * g.echo;
        Record r(g.phy);
        int32_t* x = r.x(0);
        x[140] = -g.echo * 20000;
        for (int i = 1; i <= 8; ++i) x[140 - i] = limit + 1;
        x[148] = -limit;  // not beyond the limit: the short stays
        echo_analysis(r.t, 0);
        EXPECT_EQ(r.t.fault[0], CD_SHORT);
        x[148] = -(limit + 1);
        r.t.fault[0] = CD_NO_FAULT;
        echo_analysis(r.t, 0);
        EXPECT_EQ(r.t.fault[0], CD_OPEN);
    }
}

// ---------------------------------------------------------------- smoothing

TEST(Smoothing, EachTapTheRoundingAndTheEnds) {
    std::vector<int32_t> x(positions, 0);
    for (int t = -5; t <= 5; ++t) {
        std::fill(x.begin(), x.end(), 0);
        x[200 + t] = 4096;
        EXPECT_EQ(smooth(x.data(), 200), taps[t + 5]) << "tap " << t;
    }
    std::fill(x.begin(), x.end(), 0);
    x[200] = 3;  // (2406 + 2048) >> 12
    EXPECT_EQ(smooth(x.data(), 200), 1);
    x[200] = -3;  // (-2406 + 2048) >> 12, an arithmetic shift
    EXPECT_EQ(smooth(x.data(), 200), -1);
    x[200] = 2;
    EXPECT_EQ(smooth(x.data(), 200), 0);
    // 7 x 802 - 87 x 41 = 2047: with 2048 added, one short of a whole 4096.
    x[200] = 7;
    x[205] = -87;
    EXPECT_EQ(smooth(x.data(), 200), 0);
    x[205] = -86;
    EXPECT_EQ(smooth(x.data(), 200), 1);
    // Six positions away is outside the filter.
    std::fill(x.begin(), x.end(), 0);
    x[194] = x[206] = 4096;
    EXPECT_EQ(smooth(x.data(), 200), 0);
    // Only the positions that exist.
    std::fill(x.begin(), x.end(), 4096);
    EXPECT_EQ(smooth(x.data(), 0), 802 + 719 + 512 + 274 + 102 + 41);
    EXPECT_EQ(smooth(x.data(), 383), 802 + 719 + 512 + 274 + 102 + 41);
    EXPECT_EQ(smooth(x.data(), 2), 512 + 719 + 802 + 719 + 512 + 274 + 102 + 41);
    EXPECT_EQ(smooth(x.data(), 100), 4098);
}

// ---------------------------------------------------------------- termination

// The smallest lone sample at n (of the sign given) that the termination scan takes as the cable
// end: the smoothed value times gain B must pass the threshold times 4 times gain A.
int32_t passing_spike(int32_t threshold, const Gains& g, int32_t sign = 1) {
    int32_t s = 1;
    while (!(std::abs(int64_t(smoothed_spike(sign * s))) * g.b > int64_t(threshold) * 4 * g.a)) ++s;
    return s;
}

// A little more: the neighbours' smaller taps still stay under their thresholds.
int32_t clear_spike(int n) { return passing_spike(termination[n / 2], gains[0]) * 21 / 20; }

TEST(TerminationThresholds, EveryPositionOnBothSidesOfItsThreshold) {
    std::vector<std::string> wrong;
    for (const Gains& g : gains)
        for (int n = 8; n < positions && wrong.size() <= 20; ++n) {
            for (int32_t sign : {1, -1}) {
                int32_t s = passing_spike(termination[n / 2], g, sign);
                for (int32_t value : {s, s - 1}) {
                    Record r(g.phy);
                    r.x(1)[n] = sign * value;
                    EXPECT_EQ(termination_analysis(r.t), 0);
                    uint16_t want = value == s ? uint16_t(n) : uint16_t(positions);
                    if (r.t.position[1] != want || r.t.fault[1] != CD_NO_FAULT)
                        wrong.push_back(at("termination", n, sign * value) + " gains " + std::to_string(g.a) + "/" +
                                        std::to_string(g.b) + ": position " + std::to_string(r.t.position[1]));
                }
            }
        }
    EXPECT_THAT(wrong, IsEmpty());
}

TEST(TerminationThresholds, TheScanEndsAtPositionEight) {
    Record r;
    // Over its threshold at 7; position 8 sees it through the next tap only, under its own.
    r.x(2)[7] = passing_spike(termination[3], gains[0]);
    termination_analysis(r.t);
    EXPECT_EQ(r.t.position[2], positions);
}

TEST(TerminationScan, PairsWithAFindingAreLeftAndPairsWithoutBothPhasesAreForced) {
    Record r;
    for (int k = 0; k < 4; ++k) r.x(k)[200] = 5000;
    r.t.fault[0] = CD_OPEN;
    r.t.position[0] = 90;
    r.t.fault[1] = CD_FORCED;
    r.t.nload[2] = 1;
    EXPECT_EQ(termination_analysis(r.t), st_no_recording);
    EXPECT_EQ(r.t.position[0], 90);
    EXPECT_EQ(r.t.position[1], positions);
    EXPECT_EQ(r.t.fault[2], CD_FORCED) << "one phase only";
    EXPECT_EQ(r.t.position[2], 200) << "and its record is still analysed";
    EXPECT_EQ(r.t.fault[3], CD_NO_FAULT);
    EXPECT_EQ(r.t.position[3], 200);
}

// A reflection at n just over its threshold, and samples below it that the refinement walks over.
struct Refine {
    int n = 200;
    std::vector<std::pair<int, int32_t>> samples;  // position, value
    int position;
};

TEST(TerminationRefinement, TheLowerLimitTheCrossingsAndTheirReset) {
    const Refine cases[] = {
        // Down to n - 24 for n >= 48; a larger sample at the limit is taken, one below it is not.
        {.n = 200, .samples = {{176, 2000}}, .position = 176},
        {.n = 200, .samples = {{175, 2000}}, .position = 200},
        // n - 10 below 48, and never below 10.
        {.n = 40, .samples = {{30, 2000}}, .position = 30},
        {.n = 40, .samples = {{29, 2000}}, .position = 40},
        {.n = 48, .samples = {{37, 2000}}, .position = 37},
        {.n = 47, .samples = {{36, 2000}}, .position = 47},
        {.n = 15, .samples = {{10, 2000}}, .position = 10},
        {.n = 15, .samples = {{9, 2000}}, .position = 15},
        // Sign changes of 5 and more (5 x 4 >= 20) count, the larger sample's own too: three are
        // allowed, the fourth stops the walk.
        {.n = 200, .samples = {{198, -5}, {196, 5}, {194, -5}, {180, -2000}}, .position = 180},
        {.n = 200, .samples = {{198, -5}, {196, 5}, {194, -5}, {192, 5}, {180, 2000}}, .position = 200},
        {.n = 200, .samples = {{198, -5}, {196, 5}, {194, -5}, {180, 2000}}, .position = 200},
        {.n = 200, .samples = {{198, -4}, {196, 4}, {194, -4}, {192, 4}, {180, 2000}}, .position = 180},
        // At 48 already three.
        {.n = 48, .samples = {{46, -5}, {44, 5}, {42, -5}, {36, -2000}}, .position = 36},
        // Below 48 two are allowed.
        {.n = 40, .samples = {{38, -5}, {36, 5}, {32, 2000}}, .position = 32},
        {.n = 40, .samples = {{38, -5}, {36, 5}, {34, -5}, {32, -2000}}, .position = 40},
        // A larger sample more than 8 above the limit (176) starts the count again.
        {.n = 200, .samples = {{198, -5}, {196, 5}, {185, 1000}, {183, -5}, {181, 5}, {179, 2000}}, .position = 179},
        {.n = 200, .samples = {{198, -5}, {196, 5}, {184, 1000}, {182, -5}, {180, 5}, {178, 2000}}, .position = 184},
    };
    for (const Refine& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", case " + std::to_string(&c - cases));
        Record r;
        int32_t* x = r.x(3);
        x[c.n] = clear_spike(c.n);
        for (auto [j, v] : c.samples) x[j] = v;
        termination_analysis(r.t);
        EXPECT_EQ(r.t.position[3], c.position);
    }
}

// ---------------------------------------------------------------- a gigabit link

// While a gigabit link is up every pair is CD_GLINK and the record holds one phase: the scan steps
// by two from 382, each step's value is the one beside it, the threshold is 60.
TEST(GigabitLinkRecord, OnePhaseStepsByTwoAgainstSixty) {
    auto single = [](uint32_t phy = plain_phy) {
        Record r(phy);
        r.t.numph = 1;
        for (int k = 0; k < 4; ++k) {
            r.t.fault[k] = CD_GLINK;
            r.t.nload[k] = 1;
        }
        return r;
    };
    for (const Gains& g : gains) {
        int32_t s = passing_spike(60, g);
        for (int n : {8, 100, 382}) {
            SCOPED_TRACE(n);
            Record r = single(g.phy);
            r.x(0)[n] = s;
            r.x(1)[n] = s - 1;
            EXPECT_EQ(termination_analysis(r.t), 0) << "one phase is all there is";
            EXPECT_EQ(r.t.position[0], n);
            EXPECT_EQ(r.t.fault[0], CD_GLINK);
            EXPECT_EQ(r.t.position[1], positions);
        }
    }
    // An odd position is never looked at; its neighbours see only the next tap.
    Record r = single();
    r.x(0)[101] = passing_spike(60, gains[0]);
    termination_analysis(r.t);
    EXPECT_EQ(r.t.position[0], positions);
    // The refinement walks down to n - 10 by steps of two and compares the values beside each
    // step: one larger beside 192 is taken, one beside 188 is out of reach.
    for (auto [at, position] : {std::pair{193, 192}, std::pair{189, 200}}) {
        Record q = single();
        q.x(0)[200] = passing_spike(60, gains[0]);
        q.x(0)[at] = 3000;
        termination_analysis(q.t);
        EXPECT_EQ(q.t.position[0], position) << "a larger sample at " << at;
    }
    // Sign changes in one phase: two allowed from 48 on, one below. The reflection's own value
    // (beside it) is 0, so the first change is taken as the largest so far.
    struct Walk {
        int n;
        std::vector<std::pair<int, int32_t>> samples;
        int position;
    } walks[] = {
        {200, {{199, -5}, {197, 5}, {195, 2000}}, 194},
        {200, {{199, -5}, {197, 5}, {195, -5}, {193, -2000}}, 198},
        {40, {{39, -5}, {37, -2000}}, 36},
        {40, {{39, -5}, {37, 5}, {35, 2000}}, 38},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE("n " + std::to_string(w.n) + ", " + std::to_string(w.samples.size()) + " samples");
        Record q = single();
        q.x(0)[w.n] = 330;
        for (auto [j, v] : w.samples) q.x(0)[j] = v;
        termination_analysis(q.t);
        EXPECT_EQ(q.t.position[0], w.position);
    }
    // A pair with a code of its own (here a forced one) is not analysed.
    Record f = single();
    f.t.fault[2] = CD_FORCED;
    f.x(2)[200] = 5000;
    termination_analysis(f.t);
    EXPECT_EQ(f.t.position[2], positions);
}

// ---------------------------------------------------------------- averaging

TEST(Averaging, OnlyTheCapturesOwn192SamplesAndTheirFullRange) {
    std::vector<int32_t> x(2 * positions, 0);
    x[0] = 1000;       // one capture of 1000 is 1000
    x[382] = 30;       // sample 191 of the capture
    x[384] = 30;       // the next pair's: not the capture's
    average_capture(x.data(), 1);
    EXPECT_EQ(x[0], 1000);
    average_capture(x.data(), 3);
    EXPECT_EQ(x[382], 10);
    EXPECT_EQ(x[384], 30);
}

TEST(Averaging, TheTailLevelIsTheMeanOfSamples172To191) {
    struct Case {
        int sample;
        int32_t value, level;
    } cases[] = {
        {172, 400, 20}, {191, 400, 20}, {171, 400, 0}, {180, -400, -20}, {180, -10, -1}, {180, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        std::vector<int32_t> x(positions, 0);
        x[2 * c.sample] = c.value;
        remove_baseline(x.data());
        EXPECT_EQ(x[0], -c.level);
        EXPECT_EQ(x[2 * c.sample], c.value - c.level);
        EXPECT_EQ(x[1], 0);
    }
}

// ---------------------------------------------------------------- results

TEST(Results, CentimetresOfOddAndEvenPositions) {
    // ((p x 823) / 2 - 4727) / 10, both divisions truncating; 0 when negative. At 18 and 25 the
    // last division leaves nothing over, so that one millimetre more or less shows.
    struct {
        uint16_t position;
        int16_t cm;
    } cases[] = {{11, 0}, {12, 21}, {13, 62}, {18, 268}, {25, 556}, {101, 3683}, {383, 15287}, {384, 15328}};
    for (auto c : cases) EXPECT_EQ(position_cm(c.position), c.cm) << "position " << c.position;
}

TEST(Results, TelephoneCableVerdictsAtTheirLines) {
    const uint16_t O = CD_OPEN;
    struct {
        uint16_t code[4];
        int16_t cm[4];
        int16_t verdict;
    } cases[] = {
        // 1: A, B and D open within 50 cm, C beyond 50.
        {{O, O, O, O}, {50, 50, 51, 50}, 1},
        {{O, O, O, O}, {50, 50, 50, 50}, 0},
        {{O, O, O, O}, {50, 51, 51, 50}, 2},
        {{O, O, O, O}, {50, 50, 51, 51}, 0},
        {{O, O, CD_NO_FAULT, O}, {30, 30, 120, 30}, 1},
        // 2: A and D open within 50 cm, B and C beyond 50 and less than 200 apart.
        {{O, CD_SHORT, CD_SHORT, O}, {50, 51, 250, 50}, 2},
        {{O, CD_SHORT, CD_SHORT, O}, {50, 51, 251, 50}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {50, 251, 51, 50}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {50, 250, 51, 50}, 2},
        {{O, O, O, O}, {50, 300, 50, 50}, 0},
        {{O, O, O, CD_SHORT}, {30, 300, 350, 30}, 0},
        {{CD_SHORT, O, O, O}, {30, 300, 350, 30}, 0},
        {{CD_SHORT, O, O, O}, {30, 30, 120, 30}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {51, 100, 150, 30}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {30, 100, 150, 51}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {30, 50, 150, 30}, 0},
        {{O, CD_SHORT, CD_SHORT, O}, {30, 150, 50, 30}, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(rj11_verdict(c.code, c.cm), c.verdict) << c.cm[0] << " " << c.cm[1] << " " << c.cm[2] << " " << c.cm[3];
}

}  // namespace
}  // namespace qiv::trelm
