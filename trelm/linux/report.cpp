/*
 * Turns a finished cable test into words and numbers. cable_report reads each reported pair's code
 * and length from the request, and reads its end position and own-echo flag from the engine's
 * state through the pair map. From these it sets a verdict and, for a known pattern, a note.
 * summary_lines and write_cable_json render that report, while tdr_rows samples each pair's own
 * echo record at chosen distances for tdr_lines and write_tdr_json. Json keeps one first-item flag
 * and one compact flag per open level, so each open call needs its matching close.
 */
#include "trelm/linux/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "trelm/dialog.h"

namespace qiv::trelm {

namespace {

// Reported pair k is named pair_letters[k].
constexpr char pair_letters[] = "ABCD";

// Inverse of position_distance_m: metres become a record position, rounded to the nearest and
// clamped into 0..positions-1. A distance before the connector gives 0, and one past the record's
// end gives the last position.
int nearest_position(double m) {
    long p = std::lround((m * 1000.0 + QIV_PHY_CABLE_ORIGIN_MM) * 2.0 / QIV_PHY_CABLE_SAMPLE_MM);
    return int(p < 0 ? 0 : p >= positions ? positions - 1 : p);
}

// Lists pairs in order, with commas and a final "and": {1, 2, 3} gives "pairs B, C and D", {0}
// gives "pair A", and an empty list gives just "pair ".
std::string pair_list(const std::vector<int>& pairs) {
    std::string s = pairs.size() > 1 ? "pairs " : "pair ";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) s += i + 1 == pairs.size() ? " and " : ", ";
        s += pair_letters[pairs[i]];
    }
    return s;
}

// One line per pair, chosen by its code. end_found and echo_recorded pick between two wordings
// where the code alone leaves open whether the length or the cause is known.
std::string pair_summary(const PairFinding& p) {
    std::string at = metres_text(p.length_cm) + " m";
    switch (p.code) {
        case CD_NO_FAULT:
            return p.end_found ? "OK, " + at + " long" : "OK, no end seen within " + metres_text(p.length_cm) + " m";
        case CD_OPEN: return "open at " + at;
        case CD_SHORT: return "short at " + at;
        case CD_PIN_SHORT_OR_XT:
            // The engine keeps one distance a pair: that of its nearest coupling.
            if (p.coupled_to.size() > 1) return "touches " + pair_list(p.coupled_to) + ", the nearer at " + at;
            // A coupling with no partner in the mask is still reported, without naming the other
            // pair.
            return p.coupled_to.empty() ? "touches another pair at " + at
                                        : "touches " + pair_list(p.coupled_to) + " at " + at;
        case CD_FORCED:
            return p.echo_recorded ? "no open or short, but too noisy to measure its length"
                                   : "not measured: the pair never fell quiet (a signal or noise on it)";
        case CD_GLINK:
            return p.end_found ? "no echo test while a gigabit link is up; the link partner is about " + at + " away"
                               : "no echo test while a gigabit link is up";
        // A code outside the handled set shows its number, so the line still tells which code came
        // back.
        default: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "unknown result (code %u)", unsigned(p.code));
            return buf;
        }
    }
}

// Status bits that leave the readings in doubt: a PHY that took no write, an unknown PHY, no
// memory for the records, captures that came back empty, an analysis that stopped early.
constexpr uint16_t doubtful = st_mii_write | st_unsupported | st_no_memory | st_zero_capture | st_pending;

}  // namespace

// Short word for the JSON "meaning" field; a code outside the handled set gives "unknown".
const char* pair_meaning(uint16_t code) {
    switch (code) {
        case CD_NO_FAULT: return "no fault";
        case CD_PIN_SHORT_OR_XT: return "coupled";
        case CD_OPEN: return "open";
        case CD_SHORT: return "short";
        case CD_FORCED: return "not measured";
        case CD_GLINK: return "gigabit link up";
        default: return "unknown";
    }
}

// The return after the switch covers a value outside the three enumerators.
const char* verdict_name(CableVerdict v) {
    switch (v) {
        case CableVerdict::good: return "good";
        case CableVerdict::fault: return "fault";
        case CableVerdict::untested: return "untested";
    }
    return "untested";
}

// A position is half a sample spacing, because positions interleave two phases, counted back from
// the cable origin. Position 0 therefore lies at minus the origin.
double position_distance_m(int position) {
    return (double(position) * QIV_PHY_CABLE_SAMPLE_MM / 2.0 - QIV_PHY_CABLE_ORIGIN_MM) / 1000.0;
}

// Rounds to tenths first, then prints the sign and digits by hand so values in (-1, 0) keep their
// minus. -35 cm gives lround(-3.5) = -4, printed "-0.4". -4 cm rounds to 0 and prints "0.0". 1214
// cm gives "12.1".
std::string metres_text(int cm) {
    long tenths = std::lround(cm / 10.0);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%s%ld.%ld", tenths < 0 ? "-" : "", std::labs(tenths) / 10, std::labs(tenths) % 10);
    return buf;
}

// Pair k of the report is measured pair t.map[k] & 3. Code and length come from the request in
// reported order, while the end position and echo flag are read under m. Any open, short or
// coupling, or a nonzero telephone result, makes the verdict fault, which wins over untested. A
// gigabit link, an unknown code or a doubtful status bit makes it untested.
CableReport cable_report(const Trelm& t, const DiagRequest& r) {
    CableReport c;
    c.telephone = r.result[0];
    c.status = r.status;
    bool fault = c.telephone != 0, untested = (r.status & doubtful) != 0;
    for (int k = 0; k < 4; ++k) {
        PairFinding& p = c.pairs[k];
        int m = t.map[k] & 3;  // the pair as measured
        p.code = r.fault_code[k];
        p.length_cm = r.length_cm[k];
        p.end_found = t.position[m] < positions;
        p.echo_recorded = t.heard_valid[m][m];
        // The coupling matrix is kept in the measurement's numbering.
        for (int j = 0; j < 4; ++j) {
            // Bit 4*m+u of xt_mask marks measured pair m touching measured pair u. A pair never
            // counts as touching itself, and the partner is stored as its reported index j. With
            // an identity map, bit 1 set for m = 0 puts B into A's list.
            int u = t.map[j] & 3;
            if (u != m && (r.xt_mask & (1u << (4 * m + u)))) p.coupled_to.push_back(j);
        }
        switch (p.code) {
            case CD_OPEN:
            case CD_SHORT:
            case CD_PIN_SHORT_OR_XT:
                p.has_distance = true;
                fault = true;
                break;
            // With no fault, a distance is shown only when an end was actually found.
            case CD_NO_FAULT: p.has_distance = p.end_found; break;
            case CD_GLINK:
                p.has_distance = p.end_found;
                untested = true;
                break;
            // Forced and unknown codes leave has_distance false.
            default: untested = true; break;
        }
        p.summary = pair_summary(p);
    }
    c.verdict = fault ? CableVerdict::fault : untested ? CableVerdict::untested : CableVerdict::good;

    // Patterns a technician knows at a glance.
    auto all = [&](auto pred) {
        for (const PairFinding& p : c.pairs)
            if (!pred(p)) return false;
        return true;
    };
    // joined(a, b) holds only when a is a coupling whose list is exactly b and nothing else.
    auto joined = [&](int a, int b) {
        const PairFinding& p = c.pairs[a];
        return p.code == CD_PIN_SHORT_OR_XT && p.coupled_to == std::vector<int>{b};
    };
    // The patterns are tried in order and only the first match sets a note, so a telephone cable
    // wins even if its pairs also fit another pattern.
    if (c.telephone != 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "a telephone cable (the dialog's RJ11_%d): short opens on the pairs it lacks",
                      int(c.telephone));
        c.note = buf;
    } else if (all([](const PairFinding& p) { return p.code == CD_OPEN && p.length_cm < 100; })) {
        c.note = "nothing plugged in: every pair is open at the jack";
    } else if (joined(0, 1) && joined(1, 0) && joined(2, 3) && joined(3, 2) &&
               std::abs(c.pairs[0].length_cm - c.pairs[2].length_cm) <= 50) {
        // A loopback also needs A's and C's lengths within 50 cm of each other; under 1 m it is
        // called a plug in the jack.
        c.note = c.pairs[0].length_cm < 100 ? "a loopback plug in the jack: pair A joined to B, and C to D"
                                            : "a loopback plug about " + metres_text(c.pairs[0].length_cm) +
                                                  " m out: pair A joined to B, and C to D";
    }
    return c;
}

std::vector<std::string> summary_lines(const CableReport& c) {
    char head[96];
    // resolution_m is stated once here, so each per-pair line stays at one decimal.
    std::snprintf(head, sizeof head, "Pairs (distances to 0.1 m; one step of the echo record is %.2f m):", resolution_m);
    std::vector<std::string> lines{head};
    for (int k = 0; k < 4; ++k) lines.push_back(std::string("  ") + pair_letters[k] + ": " + c.pairs[k].summary);
    if (!c.note.empty()) lines.push_back("Looks like " + c.note);
    switch (c.verdict) {
        case CableVerdict::good: lines.push_back("Verdict: good, every pair in order"); break;
        case CableVerdict::fault: lines.push_back("Verdict: fault found"); break;
        case CableVerdict::untested: lines.push_back("Verdict: not every pair could be tested"); break;
    }
    return lines;
}

// ---------------------------------------------------------------- TDR

std::vector<TdrRow> tdr_rows(const Trelm& t, const TdrRange& range) {
    std::vector<TdrRow> rows;
    // Without a known PHY the gain is 1, so amplitudes are the raw record values.
    int g = t.phy ? t.phy->echo_gain : 1;
    auto row = [&](double d, int p) {
        TdrRow r{};
        r.distance_m = d;
        r.position = p;
        // One threshold entry covers two neighbouring positions, which hold the two phases'
        // samples.
        r.threshold = echo_table[p / 2];
        for (int k = 0; k < 4; ++k) {
            int m = t.map[k] & 3;
            r.has[k] = t.heard_valid[m][m];
            // A pair without its own echo keeps amplitude 0 from the value-initialised row; has[k]
            // tells readers to skip it.
            if (r.has[k]) r.amplitude[k] = std::lround(double(t.heard[m][m][p]) / g);
        }
        rows.push_back(r);
    };
    // Stepped ranges sample the position nearest each step, so small steps can repeat a position.
    // The 1e-9 slack keeps a last step that float addition lands just past to_m. A step of 0 or
    // less lists every position inside the range instead.
    if (range.step_m > 0) {
        for (long i = 0;; ++i) {
            double d = range.from_m + double(i) * range.step_m;
            if (d > range.to_m + 1e-9) break;
            row(d, nearest_position(d));
        }
    } else {
        for (int p = 0; p < positions; ++p) {
            double d = position_distance_m(p);
            if (d >= range.from_m - 1e-9 && d <= range.to_m + 1e-9) row(d, p);
        }
    }
    return rows;
}

// Fixed widths keep the columns under the header: 10 for the distance, 8 per pair with - for no
// record, and 10 for the threshold. A row is at most 57 characters, well inside the 128-byte
// buffer.
std::vector<std::string> tdr_lines(const std::vector<TdrRow>& rows) {
    std::vector<std::string> lines{
        "TDR: each pair's echo while it sends, by distance (in units of the echo threshold; a pair whose",
        "echo passes the threshold reads open above it, short below its negative; - not recorded):",
        "distance_m        A        B        C        D  threshold"};
    for (const TdrRow& r : rows) {
        char buf[128];
        int n = std::snprintf(buf, sizeof buf, "%10.2f", r.distance_m);
        for (int k = 0; k < 4; ++k) {
            if (r.has[k]) n += std::snprintf(buf + n, sizeof buf - size_t(n), " %8ld", r.amplitude[k]);
            else n += std::snprintf(buf + n, sizeof buf - size_t(n), " %8s", "-");
        }
        std::snprintf(buf + n, sizeof buf - size_t(n), " %10ld", r.threshold);
        lines.push_back(buf);
    }
    return lines;
}

// ---------------------------------------------------------------- JSON

void Json::key(const char* k) {
    // A comma goes before every item but the first at this level; compact levels add a space after
    // it.
    if (!first_.back()) out_ += compact_.back() ? ", " : ",";
    // Non-compact nested items start a new line, indented two spaces per level below the top;
    // first_.size() is the depth plus one.
    if (first_.size() > 1 && !compact_.back()) out_ += "\n" + std::string(2 * (first_.size() - 1), ' ');
    first_.back() = false;
    // Array items and top-level values pass a null key and get no name.
    if (k) {
        out_ += "\"";
        out_ += k;
        out_ += "\": ";
    }
}

// A compact parent forces compact children; the new level starts with no item written.
Json& Json::open_object(const char* k, bool compact) {
    key(k);
    out_ += "{";
    first_.push_back(true);
    compact_.push_back(compact || compact_.back());
    return *this;
}

// Arrays have no compact flag of their own and take the parent's.
Json& Json::open_array(const char* k) {
    key(k);
    out_ += "[";
    first_.push_back(true);
    compact_.push_back(compact_.back());
    return *this;
}

// Closes an object or an array with `bracket`.
void Json::close(char bracket) {
    // The level's flags are read before popping. An empty container closes on its opening line as
    // "{}" or "[]", and a non-compact one puts its bracket on a new line at the parent's indent.
    bool empty = first_.back(), compact = compact_.back();
    first_.pop_back();
    compact_.pop_back();
    if (!empty && !compact) out_ += "\n" + std::string(2 * (first_.size() - 1), ' ');
    out_ += bracket;
    // Closing back to the top level ends the line.
    if (first_.size() == 1) out_ += "\n";
}

Json& Json::close_object() {
    close('}');
    return *this;
}

Json& Json::close_array() {
    close(']');
    return *this;
}

Json& Json::value(const char* k, const std::string& s) {
    key(k);
    out_ += "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out_ += '\\';
            out_ += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out_ += buf;
        } else {
            out_ += char(ch);
        }
    }
    out_ += "\"";
    return *this;
}

// A null pointer writes JSON null, which is how an empty note is sent.
Json& Json::value(const char* k, const char* s) { return s ? value(k, std::string(s)) : null(k); }

Json& Json::value(const char* k, long v) {
    key(k);
    out_ += std::to_string(v);
    return *this;
}

Json& Json::value(const char* k, double v, int decimals) {
    key(k);
    char buf[48];
    // Fixed notation with the given number of digits, never exponent form.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    out_ += buf;
    return *this;
}

Json& Json::value(const char* k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
    return *this;
}

Json& Json::null(const char* k) {
    key(k);
    out_ += "null";
    return *this;
}

// Writes fields into whatever object the caller has open. It opens and closes only the "pairs"
// array and one object per pair inside it.
void write_cable_json(Json& j, const CableReport& c) {
    j.value("verdict", verdict_name(c.verdict));
    j.value("status", long(c.status));
    j.value("resolution_m", resolution_m, 2);
    j.value("telephone_cable", long(c.telephone));
    j.value("note", c.note.empty() ? nullptr : c.note.c_str());
    j.open_array("pairs");
    for (int k = 0; k < 4; ++k) {
        const PairFinding& p = c.pairs[k];
        j.open_object();
        j.value("pair", std::string(1, pair_letters[k]));
        j.value("code", long(p.code));
        j.value("name", fault_text(p.code));
        j.value("meaning", pair_meaning(p.code));
        // Same rounding to tenths as metres_text, sent as a number. Codes without a meaningful
        // distance get null, while length_cm is always given raw.
        if (p.has_distance) j.value("distance_m", double(std::lround(p.length_cm / 10.0)) / 10.0, 1);
        else j.null("distance_m");
        j.value("length_cm", long(p.length_cm));
        j.value("end_found", p.end_found);
        j.open_array("coupled_to");
        for (int q : p.coupled_to) j.value(nullptr, std::string(1, pair_letters[q]));
        j.close_array();
        j.value("summary", p.summary);
        j.close_object();
    }
    j.close_array();
}

// Each point is a compact one-line object keyed by pair letter, with null for a pair with no own
// echo. step_m is null when every position in the range was listed.
void write_tdr_json(Json& j, const TdrRange& range, const std::vector<TdrRow>& rows) {
    j.value("from_m", range.from_m, 2);
    j.value("to_m", range.to_m, 2);
    if (range.step_m > 0) j.value("step_m", range.step_m, 3);
    else j.null("step_m");
    j.value("unit", "echo threshold table units (the record divided by the PHY's echo gain)");
    j.open_array("points");
    for (const TdrRow& r : rows) {
        j.open_object(nullptr, true);
        j.value("distance_m", r.distance_m, 2);
        for (int k = 0; k < 4; ++k) {
            char name[2] = {pair_letters[k], 0};
            if (r.has[k]) j.value(name, r.amplitude[k]);
            else j.null(name);
        }
        j.value("threshold", r.threshold);
        j.close_object();
    }
    j.close_array();
}

}  // namespace qiv::trelm
