// What the Linux command makes of a finished cable test, from requests laid out by hand: the plain
// finding of each pair, the pairs a coupling names, the verdict, and the patterns it recognises.
#include <gtest/gtest.h>

#include "trelm/linux/report.h"

namespace qiv::trelm {
namespace {

struct Finished {
    Trelm t;
    DiagRequest r;
    // Codes and centimetres per reported pair; found[k] false: the analysis found nothing (384).
    Finished(std::initializer_list<uint16_t> codes, std::initializer_list<int16_t> cm, uint16_t xt_mask = 0,
             uint16_t status = 0) {
        int k = 0;
        for (uint16_t c : codes) r.fault_code[k++] = c;
        k = 0;
        for (int16_t v : cm) {
            // A negative entry becomes 15328 cm, and the position is left at positions so the
            // report sees no end. Any other entry gets position 100.
            r.length_cm[k] = v < 0 ? 15328 : v;
            t.position[k] = v < 0 ? uint16_t(positions) : uint16_t(100);
            ++k;
        }
        r.xt_mask = xt_mask;
        r.status = status;
    }
};

// Sets both bits of the symmetric 4 by 4 coupling matrix, row a column b and row b column a:
// coupling(0, 2) is bit 2 plus bit 8, 0x0104.
uint16_t coupling(int a, int b) { return uint16_t(1u << (4 * a + b) | 1u << (4 * b + a)); }

TEST(CableReport, EachPairInPlainWords) {
    // Distances are rounded to tenths of a metre. A pair with no end seen gets no distance, and
    // any open or short makes the verdict fault.
    Finished f({CD_NO_FAULT, CD_OPEN, CD_SHORT, CD_NO_FAULT}, {2983, 1215, 4086, -1});
    CableReport c = cable_report(f.t, f.r);
    EXPECT_EQ(c.pairs[0].summary, "OK, 29.8 m long");
    EXPECT_EQ(c.pairs[1].summary, "open at 12.2 m") << "to the nearest tenth";
    EXPECT_EQ(c.pairs[2].summary, "short at 40.9 m");
    EXPECT_EQ(c.pairs[3].summary, "OK, no end seen within 153.3 m");
    EXPECT_FALSE(c.pairs[3].has_distance);
    EXPECT_EQ(c.verdict, CableVerdict::fault);

    // A gigabit link blocks the echo test, and a length on such a pair is given as the partner's
    // distance. The unknown code 0x20 prints as 32. With no pair tested, the verdict is untested.
    Finished g({CD_GLINK, CD_GLINK, CD_FORCED, 0x20}, {3951, -1, -1, 0});
    c = cable_report(g.t, g.r);
    EXPECT_EQ(c.pairs[0].summary, "no echo test while a gigabit link is up; the link partner is about 39.5 m away");
    EXPECT_EQ(c.pairs[1].summary, "no echo test while a gigabit link is up");
    EXPECT_EQ(c.pairs[2].summary, "not measured: the pair never fell quiet (a signal or noise on it)");
    EXPECT_EQ(c.pairs[3].summary, "unknown result (code 32)");
    EXPECT_EQ(c.verdict, CableVerdict::untested);
    // A pair whose echo was recorded but not its length: too noisy for the termination recording.
    g.t.heard_valid[2][2] = true;
    EXPECT_EQ(cable_report(g.t, g.r).pairs[2].summary, "no open or short, but too noisy to measure its length");
}

TEST(CableReport, CouplingsNameTheReportedPairs) {
    // Pair A touches C and D.
    Finished f({CD_PIN_SHORT_OR_XT, CD_NO_FAULT, CD_PIN_SHORT_OR_XT, CD_PIN_SHORT_OR_XT}, {2650, 3000, 2650, 2650},
               uint16_t(coupling(0, 2) | coupling(0, 3)));
    // Each pair names the reported pairs it touches. When there are several, only the nearer
    // distance is given.
    CableReport c = cable_report(f.t, f.r);
    EXPECT_EQ(c.pairs[2].summary, "touches pair A at 26.5 m");
    EXPECT_EQ(c.pairs[3].coupled_to, std::vector<int>{0});
    EXPECT_EQ(c.pairs[0].summary, "touches pairs C and D, the nearer at 26.5 m") << "one distance a pair";
    // The matrix is in the measurement's numbering: with A and B exchanged in the results, the
    // measured pair A (a coupling to C) is reported as B.
    Finished x({CD_NO_FAULT, CD_PIN_SHORT_OR_XT, CD_PIN_SHORT_OR_XT, CD_NO_FAULT}, {3000, 900, 900, 3000}, coupling(0, 2));
    x.t.map[0] = 1, x.t.map[1] = 0;
    c = cable_report(x.t, x.r);
    EXPECT_EQ(c.pairs[1].coupled_to, std::vector<int>{2});
    EXPECT_EQ(c.pairs[2].coupled_to, std::vector<int>{1});
    EXPECT_TRUE(c.pairs[0].coupled_to.empty());
}

// A pending or no-memory status makes the verdict untested even with clean codes. Couplings A-B
// and C-D at nearly one distance read as a loopback plug: at 21 cm it is in the jack, further out
// its distance is the nearer one. At 10 m against 50 m they are two faults.
TEST(CableReport, VerdictAndPatterns) {
    struct Case {
        const char* what;
        Finished f;
        CableVerdict verdict;
        const char* note;
    } cases[] = {
        {"a good cable", {{0, 0, 0, 0}, {3000, 3000, 3000, 3000}}, CableVerdict::good, ""},
        {"the analysis gave up: pairs may not have been looked at",
         {{0, 0, 0, 0}, {3000, 3000, -1, -1}, 0, st_pending}, CableVerdict::untested, ""},
        {"no memory: nothing was measured", {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, st_no_memory}, CableVerdict::untested, ""},
        {"nothing plugged in", {{CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {0, 21, 0, 0}}, CableVerdict::fault,
         "nothing plugged in: every pair is open at the jack"},
        {"a plug in the jack",
         {{1, 1, 1, 1}, {21, 21, 21, 21}, uint16_t(coupling(0, 1) | coupling(2, 3))}, CableVerdict::fault,
         "a loopback plug in the jack: pair A joined to B, and C to D"},
        {"a plug 30 m out",
         {{1, 1, 1, 1}, {2983, 2983, 2983, 3024}, uint16_t(coupling(0, 1) | coupling(2, 3))}, CableVerdict::fault,
         "a loopback plug about 29.8 m out: pair A joined to B, and C to D"},
        {"A touches B and C touches D far apart: two faults, no plug",
         {{1, 1, 1, 1}, {1000, 1000, 5000, 5000}, uint16_t(coupling(0, 1) | coupling(2, 3))}, CableVerdict::fault, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CableReport r = cable_report(c.f.t, c.f.r);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.note, c.note);
    }
    // result[0] from the telephone-cable check is carried into the note. Short opens with C at 120
    // cm still count as a fault.
    Finished phone({CD_OPEN, CD_OPEN, CD_OPEN, CD_OPEN}, {21, 21, 120, 21});
    phone.r.result[0] = 1;
    CableReport r = cable_report(phone.t, phone.r);
    EXPECT_EQ(r.verdict, CableVerdict::fault);
    EXPECT_EQ(r.note, "a telephone cable (the dialog's RJ11_1): short opens on the pairs it lacks");
}

TEST(CableReport, JsonIsQuotedAndNested) {
    Json j;
    j.open_object();
    j.value("text", std::string("a \"quoted\"\\ line\n"));
    j.open_array("list");
    j.value(nullptr, 1L);
    j.null(nullptr);
    j.close_array();
    j.open_object("row", true);
    // The third argument gives the decimals, so 1.25 is written as 1.25.
    j.value("m", 1.25, 2);
    j.value("ok", true);
    j.close_object();
    j.open_array("empty");
    j.close_array();
    j.close_object();
    EXPECT_EQ(j.text(),
              "{\n  \"text\": \"a \\\"quoted\\\"\\\\ line\\u000a\",\n  \"list\": [\n    1,\n    null\n  ],\n"
              "  \"row\": {\"m\": 1.25, \"ok\": true},\n  \"empty\": []\n}\n");
}

}  // namespace
}  // namespace qiv::trelm
