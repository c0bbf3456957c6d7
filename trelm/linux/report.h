// What the Linux `trelm` makes of a finished cable test beside the dialog's lines: a plain finding
// per pair with the distance rounded to what the echo record resolves, the verdict a script acts
// on, the echo amplitude by distance (TDR), and all of it as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip/qiv_phy.h"
#include "trelm/engine.h"

namespace qiv::trelm {

// One position of the echo record, in metres: distances are told to a tenth of a metre, which keeps
// neighbouring positions apart and claims nothing finer.
inline constexpr double resolution_m = QIV_PHY_CABLE_SAMPLE_MM / 2000.0;

enum class CableVerdict : uint8_t {
    good,      // every pair measured, no fault
    fault,     // an open, a short, a coupling, or a telephone cable
    untested,  // no fault found, but a pair could not be measured (or the test did not finish)
};

struct PairFinding {
    uint16_t code = 0;
    int16_t length_cm = 0;      // as the request gives it
    bool end_found = false;     // the analysis found a position (not the record's end)
    bool has_distance = false;  // the distance means something for this code
    bool echo_recorded = false;  // its own echo was recorded (a forced pair: the length recording failed)
    std::vector<int> coupled_to;  // reported pairs (0..3) it touches
    std::string summary;          // "OK, 29.8 m long", "open at 12.1 m", ...
};

struct CableReport {
    PairFinding pairs[4];
    int16_t telephone = 0;  // the dialog's RJ11 verdict
    uint16_t status = 0;
    CableVerdict verdict = CableVerdict::good;
    std::string note;  // what the whole reading looks like, when it is a pattern a person knows
};

// `t` after the test, `r` the request it filled.
CableReport cable_report(const Trelm& t, const DiagRequest& r);

const char* pair_meaning(uint16_t code);  // "no fault", "open", ...
const char* verdict_name(CableVerdict v);  // "good", "fault", "untested"
// "12.1": metres to a tenth.
std::string metres_text(int cm);
// Metres from the connector of a record position (before the results' clamping to 0).
double position_distance_m(int position);

// The text lines of the summary, the resolution said once at the top.
std::vector<std::string> summary_lines(const CableReport& c);

// Where the echo record is read for a TDR: every position from `from_m` to `to_m` (step 0), or
// the position nearest each step.
struct TdrRange {
    double from_m = 0, to_m = 0, step_m = 0;
};
struct TdrRow {
    double distance_m;
    int position;
    bool has[4];
    long amplitude[4];  // the pair's own echo, in units of the echo threshold table (divided by the PHY's gain)
    long threshold;     // the echo threshold there, in the same units
};
// The rows of a TDR of the last cable test, pairs in reported order.
std::vector<TdrRow> tdr_rows(const Trelm& t, const TdrRange& range);
std::vector<std::string> tdr_lines(const std::vector<TdrRow>& rows);

// A small JSON writer: values and nesting, commas and quoting done right.
class Json {
public:
    // A compact object is written on one line (a row of a table).
    Json& open_object(const char* key = nullptr, bool compact = false);
    Json& close_object();
    Json& open_array(const char* key = nullptr);
    Json& close_array();
    Json& value(const char* key, const std::string& s);
    Json& value(const char* key, const char* s);  // nullptr writes null
    Json& value(const char* key, long v);
    Json& value(const char* key, double v, int decimals);
    Json& value(const char* key, bool v);
    Json& null(const char* key);
    const std::string& text() const { return out_; }

private:
    void key(const char* k);
    void close(char bracket);
    std::string out_;
    std::vector<bool> first_{true};
    std::vector<bool> compact_{false};
};
void write_cable_json(Json& j, const CableReport& c);
void write_tdr_json(Json& j, const TdrRange& range, const std::vector<TdrRow>& rows);

}  // namespace qiv::trelm
