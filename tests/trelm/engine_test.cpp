// The engine's arithmetic and analysis on records laid out by hand: sample decoding, averaging,
// centimetres and metres, the telephone-cable verdicts, and the echo and crosstalk analysis.
#include <gtest/gtest.h>

#include <vector>

#include "trelm/dialog.h"
#include "trelm/engine.h"

namespace qiv::trelm {
namespace {

// For the 17-bit PHY, indices 0 to 63 join w1's low 15 bits with w2 above them, so w2 = 2 sets bit
// 16 and gives -65536; from 64 on only w1's low 14 bits count, so 0x2000 is -8192 whatever w2
// holds.
TEST(SampleDecoding, EveryWidthAndSign) {
    const PhyParams* p19 = find_phy(0x002060A0);  // 19 bits, then 16
    const PhyParams* p17 = find_phy(0x002060C0);  // 17 bits, then 14
    const PhyParams* p13 = find_phy(0x0143BC90);  // 17, 16, 15, 14, 13
    ASSERT_TRUE(p19 && p17 && p13);
    // On the third PHY the width drops by one every 32 samples: 0x3FFF at 96 is -1 under 14 bits,
    // 0x1FFF at 127 is still 8191, and 0x1000 at 128 is -4096 under 13.
    struct Case {
        const PhyParams* p;
        unsigned index;
        uint16_t w1, w2;
        int32_t value;
    } cases[] = {
        {p17, 0, 0x0000, 0x0002, -65536}, {p17, 10, 0x7FFF, 0x0001, 65535},  {p17, 63, 0x0001, 0x0000, 1},
        {p17, 64, 0x2000, 0xFFFF, -8192},  {p17, 191, 0x1FFF, 0x0000, 8191}, {p19, 5, 0x0000, 0x0008, -262144},
        {p19, 5, 0x7FFF, 0x0007, 262143},  {p19, 64, 0x0000, 0x0001, -32768}, {p19, 100, 0x7FFF, 0x0000, 32767},
        {p13, 31, 0x0000, 0x0002, -65536}, {p13, 32, 0x0000, 0x0001, -32768}, {p13, 64, 0x4000, 0x0003, -16384},
        {p13, 96, 0x3FFF, 0x0000, -1},     {p13, 127, 0x1FFF, 0x0000, 8191}, {p13, 128, 0x1000, 0x0000, -4096},
        {p13, 191, 0x0FFF, 0xFFFF, 4095},
    };
    for (const Case& c : cases) {
        uint16_t st = 0;
        EXPECT_EQ(decode_sample(c.p, c.w1, c.w2, c.index, st), c.value)
            << c.p->name << " sample " << c.index << " w1 " << c.w1 << " w2 " << c.w2;
        EXPECT_EQ(st, 0);
    }
    uint16_t st = 0;
    // Without PHY parameters the decoder returns 0 and reports st_unsupported through the status
    // argument.
    EXPECT_EQ(decode_sample(nullptr, 0x1234, 0x0001, 0, st), 0);
    EXPECT_EQ(st, st_unsupported);
}

TEST(Averaging, ThreeCapturesAndTheTailLevel) {
    std::vector<int32_t> x(384, 0);
    x[0] = 10;
    x[2] = -10;
    x[4] = 2;
    // Each even position is scaled by 256, divided by the count and shifted back: 10 gives 2560 /
    // 3 = 853, then 3, and 2 gives 512 / 3 = 170, then 0. The shift floors negatives, so -853
    // becomes -4, not -3.
    average_capture(x.data(), 3);
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[2], -4);  // -2560 / 3 = -853, shifted right by 8
    EXPECT_EQ(x[4], 0);
    EXPECT_EQ(x[1], 0) << "only every second position belongs to the capture";

    // The last 20 samples average 5 (one is 100): that level goes from all 192.
    std::vector<int32_t> y(384, 7);
    // The tail is the last 20 of the 192 capture samples, at even positions 344 to 382.
    for (int i = 172; i < 192; ++i) y[2 * i] = 0;
    y[2 * 180] = 100;
    // 5 is taken from every even position, 7 - 5 = 2 at the head and 100 - 5 = 95 in the tail.
    remove_baseline(y.data());
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[2 * 180], 95);
    EXPECT_EQ(y[1], 7);
}

// Positions up to 11 give 0 cm and 12 gives 21 cm; 384, the position a pair keeps when nothing is
// found, gives 15328 cm.
TEST(Results, CentimetresOfPositions) {
    struct {
        uint16_t position;
        int16_t cm;
    } cases[] = {{384, 15328}, {0, 0}, {11, 0}, {12, 21}, {100, 3642}, {376, 14999}};
    for (auto c : cases) EXPECT_EQ(position_cm(c.position), c.cm) << "position " << c.position;
}

// Lengths print in metres with six decimals; 15328 cm shows as 153.279997, the float rounding of
// 153.28.
TEST(Results, ListBoxLines) {
    DiagRequest r;
    r.fault_code[0] = CD_NO_FAULT;
    r.fault_code[1] = CD_GLINK;
    r.fault_code[2] = CD_FORCED;
    r.fault_code[3] = 3;  // no such code
    r.length_cm[0] = 0;
    r.length_cm[1] = 1234;
    r.length_cm[2] = 15328;
    r.length_cm[3] = 21;
    std::vector<std::string> want = {
        "Cable Status :",  " A = CD_NO_FAULT  ",          " B = CD_GLINK  ",  " C = CD_FORCED  ",
        " D = Unknown  ",  "Cable Length (unit:(Meter)) ", " A = 0.000000 ",   " B = 12.340000  ",
        " C = 153.279997  ", " D = 0.210000  ",
    };
    EXPECT_EQ(cable_diag_lines(r), want);
    // A nonzero result[0] replaces the whole listing with one telephone-cable line named after its
    // value.
    r.result[0] = 2;
    EXPECT_EQ(cable_diag_lines(r), std::vector<std::string>{"The Cable is RJ11_2 "});
}

// A and D must be open near the jack (30 cm passes, 51 fails) with no short. B and C at 30/120 cm
// give 1, at 300/350 cm give 2 whatever their codes, and C at 520 cm gives 0.
TEST(Results, TelephoneCableVerdicts) {
    struct {
        uint16_t code[4];
        int16_t cm[4];
        int16_t verdict;
    } cases[] = {
        {{CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {30, 30, 120, 30}, 1},
        {{CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {30, 300, 350, 30}, 2},
        {{CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {30, 300, 520, 30}, 0},
        {{CD_OPEN, CD_NO_FAULT, CD_NO_FAULT, CD_OPEN}, {30, 300, 350, 30}, 2},
        {{CD_OPEN, CD_OPEN, CD_OPEN, CD_SHORT}, {30, 30, 120, 30}, 0},
        {{CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {51, 30, 120, 30}, 0},
    };
    for (auto& c : cases) EXPECT_EQ(rj11_verdict(c.code, c.cm), c.verdict) << c.cm[0] << " " << c.cm[1] << " " << c.cm[2];
}

// A Trelm with a waveform buffer to lay echoes into by hand, as if every pair had recorded both
// phases.
struct Analysis {
    // flags 4 turns on the search of other pairs, and position[k] = positions means no echo found
    // yet.
    Analysis() {
        t.phy = find_phy(0x002060C0);
        t.wave = wave.data();
        t.flags = 4;
        for (int k = 0; k < 4; ++k) {
            t.nload[k] = 2;
            t.position[k] = positions;
        }
        t.numph = 2;
    }
    int32_t* x(int pair) { return wave.data() + pair * positions; }
    Trelm t;
    std::vector<int32_t> wave = std::vector<int32_t>(4 * positions, 0);
};

TEST(EchoAnalysis, ALargerNegativeEchoAfterAPositiveOneIsAShort) {
    Analysis a;
    a.x(1)[60] = 13000;   // above its threshold, 12731
    a.x(1)[61] = 3000;
    a.x(1)[90] = -14000;  // larger, and below minus its own threshold (3162)
    // The later, larger negative echo decides: pair B is a short at 90, not an open at 60.
    EXPECT_EQ(echo_analysis(a.t, 1), 0);
    EXPECT_EQ(a.t.fault[1], CD_SHORT);
    EXPECT_EQ(a.t.position[1], 90);
}

TEST(EchoAnalysis, CrosstalkFromAOnCAt150) {
    Analysis a;
    // Pair C picks up A's pulse at 150: a few positions wide, well above the crosstalk threshold.
    for (int j = 147; j <= 153; ++j) a.x(2)[j] = j == 150 ? 900 : 500;
    // Analysing A also scans the other pairs: C's pulse marks both A and C at 150 and sets the
    // coupling both ways.
    EXPECT_EQ(echo_analysis(a.t, 0), 0);
    EXPECT_EQ(a.t.fault[0], CD_PIN_SHORT_OR_XT);
    EXPECT_EQ(a.t.fault[2], CD_PIN_SHORT_OR_XT);
    EXPECT_EQ(a.t.position[0], 150);
    EXPECT_EQ(a.t.position[2], 150);
    EXPECT_TRUE(a.t.coupled[0][2] && a.t.coupled[2][0]);
    EXPECT_EQ(a.t.fault[1], CD_NO_FAULT);

    // C's own turn: a strong open echo is not looked at.
    std::fill(a.wave.begin(), a.wave.end(), 0);
    a.x(2)[40] = 30000;
    // A pair already marked by crosstalk keeps that finding on its own turn.
    echo_analysis(a.t, 2);
    EXPECT_EQ(a.t.fault[2], CD_PIN_SHORT_OR_XT);
    EXPECT_EQ(a.t.position[2], 150);

    // Without the crosstalk flag other pairs are not looked at.
    Analysis b;
    // Without flag 4 only A's own waveform is read, and it is empty.
    b.t.flags = 0;
    for (int j = 147; j <= 153; ++j) b.x(2)[j] = 900;
    echo_analysis(b.t, 0);
    EXPECT_EQ(b.t.fault[2], CD_NO_FAULT);
    EXPECT_EQ(b.t.fault[0], CD_NO_FAULT);
}

TEST(EchoAnalysis, PairsWithoutARecordingAreForced) {
    Analysis a;
    a.t.nload[0] = 0;
    a.t.nload[3] = 0;
    // Every pair with nload 0 is forced, even while pair A is analysed, and the call returns
    // st_no_recording.
    EXPECT_EQ(echo_analysis(a.t, 0), st_no_recording);
    EXPECT_EQ(a.t.fault[0], CD_FORCED);
    EXPECT_EQ(a.t.fault[3], CD_FORCED);
    EXPECT_EQ(a.t.fault[1], CD_NO_FAULT);
}

TEST(Commands, OutOfRangeOnlySetsTheStatus) {
    Trelm t;
    // Commands 7 and -1 are outside the accepted range, so results and codes stay as they were.
    for (int16_t command : {int16_t(7), int16_t(-1)}) {
        DiagRequest r;
        r.command = command;
        r.result[0] = 55;
        r.fault_code[1] = 3;
        run_command(t, r);
        EXPECT_EQ(r.status, st_unsupported);
        EXPECT_EQ(r.result[0], 55);
        EXPECT_EQ(r.fault_code[1], 3);
    }
    DiagRequest r;
    r.command = 0;
    run_command(t, r);
    EXPECT_EQ(r.result[0], 0x1621);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace qiv::trelm
