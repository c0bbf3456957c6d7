// The cable test and its analysis, the link and pair status commands, and the command interface.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>

#include "chip/qiv_phy.h"
#include "trelm/engine.h"

namespace qiv::trelm {

// Thresholds by capture period (position / 2); a threshold is the entry times the PHY's gain.
const int16_t crosstalk_table[192] = {
    2552, 2503, 2455, 2408, 2362, 2317, 2272, 2229, 2186, 2144, 2103, 2063, 2023, 1985, 1947, 1909,
    1873, 1837, 1802, 1767, 1733, 1700, 1667, 1636, 1604, 1573, 1543, 1514, 1485, 1456, 1428, 1401,
    1374, 1348, 1322, 1297, 1272, 1248, 1224, 1200, 1177, 1155, 1133, 1111, 1090, 1069, 1048, 1028,
    1008, 989,  970,  952,  933,  915,  898,  881,  864,  847,  831,  815,  800,  784,  769,  754,
    740,  726,  712,  698,  685,  672,  659,  646,  634,  622,  610,  598,  587,  576,  564,  554,
    543,  533,  522,  512,  503,  493,  484,  474,  465,  456,  448,  439,  431,  422,  414,  406,
    399,  391,  383,  376,  369,  362,  355,  348,  341,  335,  328,  322,  316,  310,  304,  298,
    292,  287,  281,  276,  271,  265,  260,  255,  251,  246,  241,  236,  232,  227,  223,  219,
    215,  211,  206,  203,  199,  195,  191,  187,  184,  180,  177,  173,  170,  167,  164,  161,
    157,  154,  152,  149,  146,  143,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,
    141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,
    141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,  141,
};

// Echo thresholds by capture period (position / 2). echo_analysis multiplies each entry by the
// PHY's echo gain, and a sample counts as an echo only when it lies outside plus or minus that
// product.
const int16_t echo_table[192] = {
    32126, 31511, 30907, 30315, 29734, 29165, 28606, 19864, 19483, 19110, 18744, 18385, 18033, 17687, 17348, 17016,
    16690, 16370, 16057, 15749, 15447, 15152, 14861, 14577, 14297, 14023, 13755, 13491, 13233, 12979, 12731, 12487,
    12248, 12013, 11783, 11557, 11336, 11119, 10906, 10697, 10492, 10291, 10094, 9900,  9711,  9525,  9342,  9163,
    8988,  8816,  8647,  8481,  8319,  8159,  8003,  7850,  7699,  7552,  7407,  7265,  7126,  6990,  6856,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,  3162,
    3162,  3162,  3162,  3162,  3162,  3162,  3162,  3102,  3043,  2984,  2927,  2871,  2816,  2762,  2709,  2657,
    2606,  2557,  2508,  2460,  2412,  2366,  2321,  2276,  2233,  2190,  2148,  2107,  2067,  2027,  1988,  1950,
    1913,  1876,  1840,  1805,  1770,  1736,  1703,  1671,  1639,  1607,  1576,  1546,  1517,  1487,  1459,  1431,
    1404,  1377,  1350,  1325,  1299,  1274,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,
    1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,
    1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,  1259,
};

// Termination thresholds by capture period. termination_analysis multiplies an entry by term_k and
// the gain ratio before comparing. Single-phase captures ignore this table and use
// single_phase_threshold at every position.
const int16_t termination_table[192] = {
    397, 393, 389, 386, 382, 379, 375, 372, 369, 365, 362, 359, 355, 352, 349, 346,
    342, 339, 336, 333, 330, 327, 324, 321, 318, 315, 312, 309, 307, 304, 301, 298,
    295, 293, 290, 287, 285, 282, 280, 277, 274, 272, 269, 267, 265, 262, 260, 257,
    255, 253, 250, 248, 246, 244, 241, 239, 237, 235, 233, 230, 228, 226, 224, 222,
    220, 218, 216, 214, 212, 210, 208, 206, 204, 203, 201, 199, 197, 195, 193, 192,
    190, 188, 186, 185, 183, 181, 180, 178, 176, 175, 173, 172, 170, 168, 167, 165,
    164, 162, 161, 159, 158, 156, 155, 154, 152, 151, 149, 148, 147, 145, 144, 143,
    141, 140, 139, 138, 136, 135, 134, 133, 131, 130, 129, 128, 127, 125, 124, 123,
    122, 121, 120, 119, 118, 117, 115, 114, 113, 112, 111, 110, 109, 108, 107, 106,
    105, 104, 103, 102, 102, 101, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,
};

namespace {

// These taps sum to 4098, close to 4096, so the right shift by 12 in smooth leaves the level of a
// flat signal almost unchanged.
constexpr int16_t smoothing_taps[11] = {41, 102, 274, 512, 719, 802, 719, 512, 274, 102, 41};
constexpr int smoothing_reach = 5;  // taps on each side of the centre
static_assert(std::size(smoothing_taps) == 2 * smoothing_reach + 1, "the taps lie evenly about the centre");
// Multiplier applied to every termination threshold, from either the table or the single-phase
// value.
constexpr int term_k = 4;
// Termination threshold used at every position when the capture has a single phase (numph == 1).
constexpr int single_phase_threshold = 60;

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }
// Zero counts as positive, so a zero sample never registers as a sign change against a positive
// run.
int sign_of(int32_t v) { return v < 0 ? -1 : 1; }

// Returns null instead of throwing when allocation fails, which getCableDiag reports as
// st_no_memory. The block is released with delete[], so any replacement allocator must return
// memory that delete[] can free.
int32_t* default_allocate(size_t count) { return new (std::nothrow) int32_t[count]; }

}  // namespace

// Filters sample n with the taps centred on it. Taps that fall before 0 or at or past positions
// are dropped, so results near the ends come out smaller. The sum is kept in 64 bits and rounded
// by adding 2048 before the shift. Example: a flat run of 1000 gives 4098000, plus 2048, shifted
// right by 12, which is 1000.
int32_t smooth(const int32_t* x, int n) {
    int64_t sum = 0;
    for (int k = -smoothing_reach; k <= smoothing_reach; ++k)
        if (n + k >= 0 && n + k < positions) sum += int64_t(smoothing_taps[k + smoothing_reach]) * x[n + k];
    return int32_t((sum + 2048) >> 12);
}

// ---------------------------------------------------------------- echo and crosstalk

void polarity_recheck(Trelm& t, unsigned k) {
    // Votes on the sign around an open or short verdict for pair k, and may reverse it. Only
    // positions 127 to 159 are examined.
    int p = t.position[k];
    if (p < 127 || p > 159) return;
    // Pair k's recording is row k of wave, and every row holds positions samples.
    const int32_t* x = t.wave + k * positions;
    // The vote limit is 400 scaled by the echo gain, and the gain is 1 when no PHY parameters are
    // known.
    int32_t limit = 400 * (t.phy ? t.phy->echo_gain : 1);
    // pos starts at one vote. left and right mark the span that grows outward from p.
    int pos = 1, neg = 0, left = p, right = p;
    // Eight steps widen the span toward whichever neighbour has the larger magnitude. Each newly
    // taken sample votes pos when above the limit and neg when below its negative.
    for (int n = 0; n < 8; ++n) {
        int32_t s;
        if (magnitude(x[right + 1]) > magnitude(x[left - 1])) s = x[++right];
        else s = x[--left];
        if (s > limit) ++pos;
        else if (s < -limit) ++neg;
    }
    // Samples 8 to 14 after p vote the other way, so a positive sample there counts for neg.
    for (int q = p + 8; q <= p + 14; ++q) {
        if (x[q] > limit) ++neg;
        else if (x[q] < -limit) ++pos;
    }
    // A verdict flips only with at least 10 votes and a lead of more than 6. Example: pos 12
    // against neg 5 turns a short into an open, but pos 12 against neg 6 leaves it unchanged.
    if (t.fault[k] == CD_SHORT && pos >= 10 && pos > neg + 6) t.fault[k] = CD_OPEN;
    else if (t.fault[k] == CD_OPEN && neg >= 10 && neg > pos + 6) t.fault[k] = CD_SHORT;
}

// Analyses the rows recorded while pair i transmits. Pair i's own row is checked for an echo, and
// when flags holds 4, rows i+1 to 3 are checked for crosstalk. Pairs below i are left alone, and
// pairs already forced are skipped.
uint16_t echo_analysis(Trelm& t, unsigned i) {
    int32_t g = t.phy ? t.phy->echo_gain : 1;
    uint16_t st = 0;
    for (unsigned k = i; k < 4; ++k) {
        if (t.fault[k] & CD_FORCED) continue;
        // A row with no loads forces its pair and reports st_no_recording. This always applies to
        // the transmitting pair, but to the other pairs only when crosstalk checks are on.
        if (t.nload[k] == 0 && (k == i || (t.flags & 4))) {
            t.fault[k] = CD_FORCED;
            st |= st_no_recording;
            continue;
        }
        const int32_t* x = t.wave + k * positions;
        if (k == i) {
            // A crosstalk mark set during an earlier transmitter's pass is kept, and no echo
            // search runs.
            if (t.fault[k] == CD_PIN_SHORT_OR_XT) continue;
            // The first sample from index 8 onward that lies outside the echo threshold starts the
            // search. The largest-magnitude sample from there to the end then decides the result:
            // positive beyond its own threshold gives open, negative gives short.
            for (int j = 8; j < positions; ++j) {
                int32_t e = echo_table[j / 2] * g;
                if (!(x[j] > e || x[j] < -e)) continue;
                int b = j;
                for (int m = j + 1; m < positions; ++m)
                    if (magnitude(x[m]) > magnitude(x[b])) b = m;
                int32_t eb = echo_table[b / 2] * g;
                if (x[b] > eb) t.fault[k] = CD_OPEN;
                else if (x[b] < -eb) t.fault[k] = CD_SHORT;
                else return st | st_pending;
                t.position[i] = uint16_t(b);
                break;
            }
        } else if (t.flags & 4) {
            // Sums the eight samples from j-3 to j+4, with the range clamped to indexes 0 to 383.
            auto window = [&](int j) {
                int32_t w = 0;
                for (int m = j - 3 < 0 ? 0 : j - 3; m <= (j + 4 > 383 ? 383 : j + 4); ++m) w += x[m];
                return w;
            };
            for (int j = 0; j < positions; ++j) {
                int32_t y = crosstalk_table[j / 2] * g;
                // A crosstalk start needs the sample beyond the threshold and the window sum at
                // least three times the threshold. Example: at gain 1 and j 0, that means |x| >
                // 2552 and |window| >= 7656.
                if (!(magnitude(x[j]) > y && magnitude(window(j)) >= 3 * y)) continue;
                int b = j;
                // The peak is the largest-magnitude sample after j whose window passes the
                // threshold test. The single-sample threshold is not applied again here.
                for (int m = j + 1; m < positions; ++m)
                    if (magnitude(window(m)) >= 3 * crosstalk_table[m / 2] * g && magnitude(x[m]) > magnitude(x[b]))
                        b = m;
                // Both the listening pair and the transmitter are marked. A pair already marked as
                // crosstalk keeps the earlier of the two positions.
                for (unsigned pair : {k, i})
                    if (t.fault[pair] != CD_PIN_SHORT_OR_XT || b < t.position[pair]) {
                        t.fault[pair] = CD_PIN_SHORT_OR_XT;
                        t.position[pair] = uint16_t(b);
                    }
                t.coupled[i][k] = t.coupled[k][i] = true;
                break;
            }
        }
        // Runs for every examined pair, including crosstalk rows. It changes only open or short
        // verdicts.
        polarity_recheck(t, k);
    }
    return st;
}

// ---------------------------------------------------------------- termination

uint16_t termination_analysis(Trelm& t) {
    // Finds each pair's termination reflection in one shared recording. It scans backward from the
    // end for the first smoothed sample above threshold, then walks further back to the strongest
    // sample, within a span and a limit on sign changes.
    uint16_t st = 0;
    bool single = t.numph == 1;
    // Single-phase captures read every other sample through x[n + 1] and step by 2.
    int step = single ? 2 : 1;
    // Without PHY parameters the gains default to 1 and 4.
    int ga = t.phy ? t.phy->term_gain_a : 1, gb = t.phy ? t.phy->term_gain_b : 4;
    for (unsigned k = 0; k < 4; ++k) {
        // Pairs whose fault has any of the low four bits set keep their earlier result.
        if (t.fault[k] & 0x000F) continue;
        const int32_t* x = t.wave + k * positions;
        auto v = [&](int n) { return single ? x[n + 1] : x[n]; };
        // With fewer than two loads a multiphase pair is forced, but its recording is still
        // analysed below.
        if (!single && t.nload[k] < 2) {
            t.fault[k] = CD_FORCED;
            st |= st_no_recording;
        }
        int n = positions - step;
        for (; n >= 8; n -= step) {
            int64_t threshold = single ? single_phase_threshold : termination_table[n / 2];
            int64_t f = smooth(x, n);
            // Example: with gains 1 and 4 and a table entry of 100, the threshold is 400 × 4 × 1 =
            // 1600, so the scan stops once |f| × 4 exceeds 1600, that is, when |f| > 400.
            if ((f < 0 ? -f : f) * gb > threshold * term_k * ga) break;
        }
        // When no sample passes, the position set by cable_test stays in place.
        if (n < 8) continue;
        // Sets the lower bound of the backward walk. Multiphase examples: n 100 gives 76 and n 40
        // gives 30. The bound is never below 10.
        int lower = n < 48 ? n - (single ? 6 : 10) : n - (single ? 10 : 24);
        if (lower < 10) lower = 10;
        int crossings_allowed = n < 48 ? (single ? 1 : 2) : (single ? 2 : 3);
        int best = n, sign = sign_of(v(n)), crossings = 0;
        for (int m = n - step; m >= lower; m -= step) {
            int32_t vm = v(m);
            // A sign change counts only above a small floor: with the default gains, |v| must be
            // at least 5.
            if (int64_t(magnitude(vm)) * gb >= 20 * ga && sign_of(vm) != sign) {
                sign = sign_of(vm);
                ++crossings;
            }
            if (crossings > crossings_allowed) break;
            // A new strongest sample resets the count and the reference sign, except within 8
            // samples of the lower bound.
            if (magnitude(v(best)) < magnitude(vm)) {
                best = m;
                if (m > lower + 8) {
                    crossings = 0;
                    sign = sign_of(vm);
                }
            }
        }
        t.position[k] = uint16_t(best);
    }
    return st;
}

// ---------------------------------------------------------------- results

int16_t position_cm(uint16_t position) {
    // Halves the position, multiplies by the sample spacing in millimetres, subtracts the origin
    // offset and divides by 10. Integer division truncates the result, and negative values become
    // 0.
    int32_t cm = ((int32_t(position) * QIV_PHY_CABLE_SAMPLE_MM) / 2 - QIV_PHY_CABLE_ORIGIN_MM) / 10;
    return int16_t(cm < 0 ? 0 : cm);
}

// Returns 1 when pairs 0, 1 and 3 are open within 50 cm and pair 2 runs past 50 cm. Returns 2 when
// pairs 0 and 3 are open within 50 cm, pairs 1 and 2 are both past 50 cm and their lengths differ
// by under 200 cm. Otherwise returns 0.
int16_t rj11_verdict(const uint16_t c[4], const int16_t l[4]) {
    if (c[0] == CD_OPEN && c[1] == CD_OPEN && c[3] == CD_OPEN && l[0] <= 50 && l[1] <= 50 && l[3] <= 50 && l[2] > 50)
        return 1;
    int diff = l[1] - l[2];
    if (diff < 0) diff = -diff;
    if (c[0] == CD_OPEN && c[3] == CD_OPEN && l[0] <= 50 && l[3] <= 50 && l[1] > 50 && l[2] > 50 && diff < 200)
        return 2;
    return 0;
}

// ---------------------------------------------------------------- the cable test

namespace {

// Each unforced pair transmits in turn while all pairs record. Rows i to 3 are copied into heard,
// and echo_analysis runs for that transmitter.
uint16_t loop_check_xt_open_short_for_NG(Trelm& t) {
    trace(t, "loop_check_xt_open_short_for_NG\n");
    uint16_t st = 0;
    const PhyParams* p = t.phy;
    // Without PHY parameters the transmit and retry values default to 256 and 80.
    uint16_t transmit = p ? p->transmit_value : 256, retry = p ? p->retry_value : 80;
    for (unsigned i = 0; i < 4; ++i) {
        if (t.fault[i] & CD_FORCED) continue;
        st |= channel_setup(t, int(i), 0xF8AB, transmit);
        fresh_recording(t);
        st |= loop_loop_get_taps(t, i, 0, 0, 0, 1, false);
        if (!t.phase_done) {
            trace(t, "phase_done =0\n");
            // Before the retry, rows with fewer than two loads are cleared, while rows with two or
            // more keep their samples.
            for (unsigned k = i; k < 4; ++k)
                if (t.nload[k] < 2) {
                    t.nload[k] = 0;
                    std::memset(t.wave + k * positions, 0, sizeof(int32_t) * positions);
                }
            st |= channel_setup(t, int(i), 0xF8AB, retry);
            st |= loop_loop_get_taps(t, i, 15, 2, 0, 1, false);
        }
        for (unsigned k = i; k < 4; ++k) {
            std::memcpy(t.heard[i][k], t.wave + k * positions, sizeof t.heard[i][k]);
            // A copy counts as valid when its row has at least one load.
            t.heard_valid[i][k] = t.nload[k] > 0;
        }
        st |= echo_analysis(t, i);
    }
    return st;
}

uint16_t loop_check_term(Trelm& t) {
    trace(t, "loop_check_term\n");
    uint16_t st = 0;
    // With the link up the channels are left as they are. Otherwise setup covers every channel
    // (-1).
    if (!t.glink) st |= channel_setup(t, -1, 0xF8DD, 256);
    fresh_recording(t);
    st |= loop_loop_get_taps(t, 0, 0, 0, 1, t.glink ? 3 : 1, t.glink);
    // term_seen keeps the raw recording before termination_analysis overwrites positions and
    // faults.
    std::memcpy(t.term_seen, t.wave, sizeof t.term_seen);
    t.term_valid = true;
    st |= termination_analysis(t);
    return st;
}

uint16_t cable_test(Trelm& t, DiagRequest& r) {
    uint32_t id = 0;
    t.status = read_phy_id(t, id);
    t.flags = r.flags;
    // positions marks "nothing found", and every connector starts mapped to its own pair.
    for (unsigned p = 0; p < 4; ++p) {
        t.position[p] = positions;
        t.fault[p] = CD_NO_FAULT;
        t.map[p] = int(p);
        for (bool& v : t.heard_valid[p]) v = false;
        for (unsigned q = 0; q < 4; ++q) t.coupled[p][q] = false;
    }
    t.term_valid = false;
    t.phase = 0;

    uint16_t a = 0, b = 0, v = 0;
    // Each register is read twice, and only the second value of each is used.
    mii_read(t, 1, QIV_PHY_MEAS_INT_STATUS, a);
    mii_read(t, 1, QIV_PHY_MEAS_LINK, b);
    mii_read(t, 1, QIV_PHY_MEAS_LINK, b);
    mii_read(t, 1, QIV_PHY_MEAS_INT_STATUS, a);
    // Either of bits 1 and 2 in the interrupt status makes the link status zero.
    uint16_t link_status = (a & 0x0006) ? 0 : uint16_t(b & 0x0FFE);
    trace(t, "check_glink link_status=%x\n", link_status);
    t.glink = link_status == 0x0F00;
    if (t.glink) {
        trace(t, "t2:glink=1 \n");
        // Marking every pair CD_GLINK makes the echo and crosstalk loop unnecessary.
        for (uint16_t& c : t.fault) c = CD_GLINK;
        t.status |= mii_write(t, 1, QIV_PHY_MEAS_AUX_CONTROL, 0x0007);
        // v keeps the control value read back here, and it is written back with the low bits
        // cleared when measurement ends.
        mii_read(t, 1, QIV_PHY_MEAS_AUX_CONTROL, v);
        t.status |= mii_write(t, 1, QIV_PHY_MEAS_AUX_CONTROL, uint16_t((v & ~7u) | 0x0800));
    } else {
        trace(t, "t2:glink=0\n");
        // The three steps run in this order, and their status bits accumulate.
        t.status |= measurement_mode_entry(t);
        t.status |= line_quiet_check(t);
        t.status |= loop_check_xt_open_short_for_NG(t);
        trace(t, "error_flag =%x \n", t.status);
    }
    t.status |= loop_check_term(t);

    // Pair map.
    bool swap_ab = r.flags & 1, swap_cd = r.flags & 2;
    // With the link up, the PHY's reported swaps toggle the ones requested in flags bits 0 and 1.
    // These swaps still apply even when the valid bit is clear.
    if (t.glink) {
        uint16_t c = 0;
        t.status |= mii_write(t, 1, QIV_PHY_MEAS_SELECT, 0x0005);
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW, c);
        if (!(c & 0x0020)) t.status |= st_crossover_invalid;
        swap_ab ^= (c & 1) != 0;
        swap_cd ^= (c & 2) != 0;
    }
    if (swap_ab) t.map[0] = 1, t.map[1] = 0;
    if (swap_cd) t.map[2] = 3, t.map[3] = 2;

    // Leave measurement.
    if (t.glink) t.status |= mii_write(t, 1, QIV_PHY_MEAS_AUX_CONTROL, uint16_t(v & ~7u));
    else t.status |= mii_write(t, 1, MII_REG_CONTROL, 0x8000);

    // Connector k reports the internal pair map[k].
    for (unsigned k = 0; k < 4; ++k) {
        int m = t.map[k];
        r.fault_code[k] = t.fault[m];
        r.length_cm[k] = position_cm(t.position[m]);
    }
    r.xt_mask = 0;
    for (unsigned p = 0; p < 4; ++p)
        for (unsigned q = 0; q < 4; ++q)
            if (t.coupled[p][q]) r.xt_mask = uint16_t(r.xt_mask | 1u << (4 * p + q) | 1u << (4 * q + p));
    r.result[0] = rj11_verdict(r.fault_code, r.length_cm);
    return t.status;
}

}  // namespace

uint16_t getCableDiag(Trelm& t, DiagRequest& r) {
    trace(t, "getCableDiag\n");
    // The buffer lives only for the test and wave is null afterwards, so no other command may use
    // it.
    t.wave = (t.allocate ? t.allocate : default_allocate)(4 * positions);
    if (!t.wave) return st_no_memory;
    uint16_t st = cable_test(t, r);
    r.status = st;
    delete[] t.wave;
    t.wave = nullptr;
    return st;
}

// ---------------------------------------------------------------- link and pair status

uint16_t getRevisionNumber(Trelm& t, DiagRequest& r) {
    trace(t, "getRevisionNumber\n");
    // Always reports the same fixed value and status 0.
    r.result[0] = 0x1621;
    return 0;
}

namespace {

struct LinkReadings {
    uint16_t r1a = 0, r11 = 0;
};

// Reads status then link, waits 4000 ms, and reads them again in reverse order. Callers see only
// the second values.
LinkReadings read_link(Trelm& t, uint32_t phy) {
    LinkReadings l;
    mii_read(t, phy, QIV_PHY_MEAS_INT_STATUS, l.r1a);
    mii_read(t, phy, QIV_PHY_MEAS_LINK, l.r11);
    wait_ms(t, 4000);
    mii_read(t, phy, QIV_PHY_MEAS_LINK, l.r11);
    mii_read(t, phy, QIV_PHY_MEAS_INT_STATUS, l.r1a);
    return l;
}

uint16_t link_speed(Trelm& t, DiagRequest& r) {
    LinkReadings l = read_link(t, r.phy_address);
    // Uses the same link-up test as cable_test. The speed code is bits 8 to 10 of the auxiliary
    // status, which gives 0 to 7.
    if (!(l.r1a & 0x0006) && (l.r11 & 0x0FFE) == 0x0F00) {
        uint16_t v = 0;
        mii_read(t, r.phy_address, QIV_PHY_MEAS_AUX_STATUS, v);
        r.result[0] = int16_t((v >> 8) & 7);
        return 0;
    }
    r.result[0] = 0;
    return st_no_link;
}

uint16_t link_status_code(Trelm& t, DiagRequest& r) {
    LinkReadings l = read_link(t, r.phy_address);
    // Reports bits 8 to 11 of the masked link register, or 0 when the interrupt status shows
    // either flag. The status returned is always 0.
    r.result[0] = (l.r1a & 0x0006) ? 0 : int16_t(((l.r11 & 0x0FFE) >> 8) & 0xF);
    return 0;
}

uint16_t pair_preamble(Trelm& t, uint32_t phy) {
    uint16_t v = 0;
    uint16_t st = mii_write(t, phy, QIV_PHY_MEAS_AUX_CONTROL, 0x0007);
    mii_read(t, phy, QIV_PHY_MEAS_AUX_CONTROL, v);
    // Unlike cable_test, this keeps the low bits and sets 0x0800, and nothing here restores the
    // register.
    st |= mii_write(t, phy, QIV_PHY_MEAS_AUX_CONTROL, uint16_t(v | 0x0800));
    return st;
}

// Reads pair p's status word; false when it is not valid.
bool pair_reading(Trelm& t, uint32_t phy, unsigned p, uint16_t& w, uint16_t& st) {
    w = 0;
    // The pair number goes in bits 13 and up of the select value. st accumulates write status
    // across calls.
    st |= mii_write(t, phy, QIV_PHY_MEAS_SELECT, uint16_t(p << 13 | 0x0005));
    mii_read(t, phy, QIV_PHY_MEAS_WINDOW, w);
    return (w & 0x0020) != 0;
}

bool crossover_state(Trelm& t, uint32_t phy) {
    uint16_t v = 0;
    mii_read(t, phy, QIV_PHY_MEAS_LINK, v);
    return (v & 0x2000) != 0;
}

uint16_t pair_swap(Trelm& t, DiagRequest& r) {
    uint16_t st = pair_preamble(t, r.phy_address);
    bool x = crossover_state(t, r.phy_address);
    for (unsigned p = 0; p < 4; ++p) {
        uint16_t w;
        if (!pair_reading(t, r.phy_address, p, w, st)) {
            r.result[p] = -1;
            continue;
        }
        // Codes 10 to 13 come from bits 3 and 4 and bit 1, with the choice mirrored by the
        // crossover state. Example: sel 0 without crossover gives 11. An invalid reading gives -1.
        unsigned sel = (w >> 3) & 3;
        bool b = (w & 0x0002) != 0;
        int16_t v;
        switch (sel) {
            case 0: v = x ? 10 : 11; break;
            case 1: v = x ? 11 : 10; break;
            case 2: v = x ? (b ? 13 : 12) : (b ? 12 : 13); break;
            default: v = x ? (b ? 12 : 13) : (b ? 13 : 12); break;
        }
        r.result[p] = v;
    }
    return st;
}

uint16_t pair_polarity(Trelm& t, DiagRequest& r) {
    uint16_t st = pair_preamble(t, r.phy_address);
    bool x = crossover_state(t, r.phy_address);
    for (unsigned p = 0; p < 4; ++p) {
        uint16_t w;
        r.result[p] = pair_reading(t, r.phy_address, p, w, st) ? int16_t((w >> 2) & 1) : int16_t(-1);
    }
    // Without crossover, results 0 and 1 trade places, as do 2 and 3, including any -1 entries.
    // The write status in st is not returned.
    if (!x) {
        int16_t a = r.result[0], c = r.result[2];
        r.result[0] = r.result[1];
        r.result[1] = a;
        r.result[2] = r.result[3];
        r.result[3] = c;
    }
    return 0;
}

uint16_t pair_skew(Trelm& t, DiagRequest& r) {
    uint16_t st = pair_preamble(t, r.phy_address);
    for (unsigned p = 0; p < 4; ++p) {
        uint16_t w;
        // Skew is bits 6 to 9 of the pair word, 0 to 15, or -1 when the reading is invalid.
        r.result[p] = pair_reading(t, r.phy_address, p, w, st) ? int16_t((w >> 6) & 15) : int16_t(-1);
    }
    return st;
}

}  // namespace

// Every command writes its status into r.status. Unknown commands get st_unsupported.
void run_command(Trelm& t, DiagRequest& r) {
    switch (r.command) {
        case 0: r.status = getRevisionNumber(t, r); break;
        case 1: r.status = getCableDiag(t, r); break;
        case 2: r.status = link_speed(t, r); break;
        case 3: r.status = link_status_code(t, r); break;
        case 4: r.status = pair_swap(t, r); break;
        case 5: r.status = pair_polarity(t, r); break;
        case 6: r.status = pair_skew(t, r); break;
        default: r.status = st_unsupported; break;
    }
}

}  // namespace qiv::trelm
