/*
 * Draws the last cable test as an SVG picture with four stacked panels, one per reported pair A–D.
 * Each panel shows the pair's own echo, the record in which a coupling to another pair was found,
 * and the smoothed termination record, each with its threshold, all divided by the PHY's echo
 * gain. The data come from the arrays the cable test left in Trelm (heard, coupled, term_seen,
 * position, map), while the panel titles come from cable_report. Panel maps a record position to x
 * and an amplitude to y through the shared axis function, and polyline, text and fmt turn these
 * into SVG elements.
 */
#include "trelm/linux/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "chip/qiv_phy.h"
#include "trelm/linux/report.h"

namespace qiv::trelm {

namespace {

// Sizes in pixels: the picture is 96 + 800 + 24 = 920 wide and 104 + 4 × (180 + 46) + 10 = 1018
// high.
constexpr int panel_w = 800, panel_h = 180, left = 96, top = 104, gap = 46, right = 24;
// 800 / 384, about 2.08 pixels per position.
constexpr double x_scale = double(panel_w) / positions;
// The amplitude axis, shared by the four panels: linear up to `linear_part` and logarithmic
// beyond, so that a whole open echo and the small reflection of a terminated end both show.
constexpr double linear_part = 100.0;
constexpr double axis_top = 100000.0;

const char* const colour_echo = "#2456c8";
const char* const colour_crosstalk = "#d9780f";
const char* const colour_term = "#1f9a3a";
const char* const colour_echo_limit = "#d0312d";

// Four doubles are always passed, so a format may use only double conversions; the 200-byte buffer
// truncates longer text.
std::string fmt(const char* f, double a, double b = 0, double c = 0, double d = 0) {
    char buf[200];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

// Quotes are left unescaped, so the result may go only into element content, as text() places it.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// Maps 0 to 0 and 100000 to 1, keeping the sign. For example 100 gives log10(2)/log10(1001) ≈
// 0.10, and 1000 gives log10(11)/log10(1001) ≈ 0.35.
double axis(double v) {
    double a = std::log10(1.0 + std::fabs(v) / linear_part) / std::log10(1.0 + axis_top / linear_part);
    return v < 0 ? -a : a;
}

struct Panel {
    double y0;  // the zero line
    // One axis unit is 86 pixels (half the panel less 4), so +1000 is drawn about 30 pixels above
    // the zero line.
    double y(double v) const { return y0 - axis(v) * (panel_h / 2.0 - 4); }
    double x(double position) const { return left + position * x_scale; }
};

// A record (or a threshold) along the positions, from position 8 on (before it only the outgoing
// pulse is seen).
template <typename F>
std::string polyline(const Panel& p, F value, const char* colour, bool dashed) {
    std::string s = std::string("<polyline fill=\"none\" stroke=\"") + colour + "\" stroke-width=\"" +
                    (dashed ? "1\" stroke-dasharray=\"5 3" : "1.3") + "\" points=\"";
    // 376 points, one per position from 8 to 383. Each 192-entry threshold table is read at n/2,
    // because every sample covers two positions.
    for (int n = 8; n < positions; ++n) s += fmt("%.1f,%.1f ", p.x(n), p.y(value(n)));
    return s + "\"/>\n";
}

std::string text(double x, double y, const std::string& what, const char* extra = "") {
    return fmt("<text x=\"%.1f\" y=\"%.1f\" ", x, y) + extra + ">" + escape(what) + "</text>\n";
}

}  // namespace

std::string cable_plot_svg(const Trelm& t, const DiagRequest& r, const std::string& title) {
    static const char names[] = "ABCD";
    // With no known PHY the scales fall back to an echo gain of 1 and termination gains of 1 and
    // 4.
    const double g = t.phy ? t.phy->echo_gain : 1;
    const double ga = t.phy ? t.phy->term_gain_a : 1, gb = t.phy ? t.phy->term_gain_b : 4;
    const bool single = t.numph == 1;
    CableReport report = cable_report(t, r);
    int height = top + 4 * (panel_h + gap) + 10;
    std::string s = fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                        "font-family=\"sans-serif\" font-size=\"12\">\n",
                        left + panel_w + right, height);
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += text(10, 22, title, "font-size=\"16\" font-weight=\"bold\"");
    s += text(10, 42, std::string("Amplitude: the record divided by the PHY's echo gain (echo threshold units), ") +
                          "linear to 100, logarithmic beyond. One step of the record is " + fmt("%.2f", resolution_m) +
                          " m." + (single ? " Live record: one phase only." : ""));
    // Legend.
    struct Key {
        const char* colour;
        bool dashed;
        const char* what;
    } keys[] = {{colour_echo, false, "own echo"},
                {colour_echo_limit, true, "echo threshold (open above, short below)"},
                {colour_crosstalk, false, "what the pair heard of another's pulse"},
                {colour_crosstalk, true, "crosstalk threshold"},
                {colour_term, false, "termination record, smoothed"},
                {colour_term, true, "termination threshold"}};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
        // The legend has three keys per row, 300 pixels apart, in two rows.
        double lx = 10 + double(i % 3) * 300, ly = 62 + double(i / 3) * 18;
        s += fmt("<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"", lx, ly, lx + 22, ly) + keys[i].colour +
             (keys[i].dashed ? "\" stroke-dasharray=\"5 3\"" : "\" stroke-width=\"1.5\"") + "/>\n";
        s += text(lx + 28, ly + 4, keys[i].what, "font-size=\"11\"");
    }

    for (int k = 0; k < 4; ++k) {
        // The panel for reported pair k draws the data of measured pair m.
        const int m = t.map[k] & 3;  // the pair as measured behind reported pair k
        const uint16_t code = r.fault_code[k];
        Panel p{top + k * (panel_h + gap) + panel_h / 2.0};
        double y_top = p.y0 - panel_h / 2.0, y_bottom = p.y0 + panel_h / 2.0;
        s += fmt("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#fafafa\" stroke=\"#999\"/>\n", left,
                 y_top, panel_w, panel_h);
        // Amplitude axis.
        for (double v : {0.0, 1000.0, -1000.0, 10000.0, -10000.0, 100.0, -100.0}) {
            double y = p.y(v);
            s += fmt("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"", left, y, left + panel_w, y) +
                 (v == 0 ? "#999" : "#e2e2e2") + "\"/>\n";
            if (std::fabs(v) != 100.0)  // too close to 0 for a label of its own
                s += text(left - 6, y + 4, v == 0 ? "0" : fmt("%+.0f", v), "text-anchor=\"end\" font-size=\"10\" fill=\"#555\"");
        }
        // Distance axis.
        for (int metre = 0; metre <= 150; metre += 10) {
            // Converts metres to a position: millimetres plus the cable origin, divided by the
            // sample length, times 2 for the interleaved captures.
            double x = p.x((metre * 1000.0 + QIV_PHY_CABLE_ORIGIN_MM) * 2.0 / QIV_PHY_CABLE_SAMPLE_MM);
            s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e2e2e2\"/>\n", x, y_top, x, y_bottom);
            s += text(x, y_bottom + 13, std::to_string(metre) + (metre == 150 ? " m" : ""),
                      "text-anchor=\"middle\" font-size=\"10\" fill=\"#555\"");
        }
        s += text(12, p.y0 + 8, std::string(1, names[k]), "font-size=\"24\" font-weight=\"bold\"");
        s += text(left + 4, y_top - 6, std::string("pair ") + names[k] + ": " + report.pairs[k].summary,
                  "font-weight=\"bold\"");

        // The echo thresholds are drawn only for a pair whose own echo was recorded.
        const bool own = t.heard_valid[m][m];
        if (own) {
            s += polyline(p, [&](int n) { return echo_table[n / 2]; }, colour_echo_limit, true);
            s += polyline(p, [&](int n) { return -echo_table[n / 2]; }, colour_echo_limit, true);
        }
        // The record a coupling was found in: the other pair's while the lower one sent.
        for (int u = 0; u < 4; ++u) {
            if (u == m || !t.coupled[m][u]) continue;
            // heard is kept only for a listener at or after the sender, so a coupling between m
            // and u is found under the lower index sending.
            int sender = std::min(m, u), listener = std::max(m, u);
            if (!t.heard_valid[sender][listener]) continue;
            const int32_t* x = t.heard[sender][listener];
            s += polyline(p, [&](int n) { return crosstalk_table[n / 2]; }, colour_crosstalk, true);
            s += polyline(p, [&](int n) { return -crosstalk_table[n / 2]; }, colour_crosstalk, true);
            s += polyline(p, [&](int n) { return x[n] / g; }, colour_crosstalk, false);
            int other = 0;
            // Finds the reported letter of the other pair in the coupling; it stays 0 if no entry
            // of map matches.
            for (int j = 0; j < 4; ++j)
                if ((t.map[j] & 3) == (listener == m ? sender : listener)) other = j;
            s += text(left + panel_w - 6, y_top + 16,
                      std::string("pair ") + names[listener == m ? k : other] + " hearing pair " +
                          names[listener == m ? other : k] + "'s pulse",
                      (std::string("text-anchor=\"end\" fill=\"") + colour_crosstalk + "\"").c_str());
        }
        // The termination record, for the pairs whose length it gave.
        if (t.term_valid && !(code & 0x000F)) {
            const int32_t* x = t.term_seen[m];
            auto limit = [&](int n) {
                // A single-phase record uses a flat base of 60 instead of the table. Both are
                // scaled by 4·ga/(gb·g), which is 1 with the fallback gains.
                double base = single ? 60.0 : double(termination_table[n / 2]);
                return base * 4.0 * ga / (gb * g);
            };
            s += polyline(p, limit, colour_term, true);
            s += polyline(p, [&](int n) { return -limit(n); }, colour_term, true);
            s += polyline(p, [&](int n) { return smooth(x, n) / g; }, colour_term, false);
        }
        // The own echo is drawn last, so it lies on top of the other lines.
        if (own) s += polyline(p, [&](int n) { return t.heard[m][m][n] / g; }, colour_echo, false);
        // A position of 384 or more marks nothing; otherwise a black line shows the position the
        // test reported for the pair.
        if (t.position[m] < positions) {
            double x = p.x(t.position[m]);
            s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\" stroke-width=\"2\"/>\n", x,
                     y_top, x, y_bottom);
        }
        // A pair without a record of its own says why.
        const char* why = nullptr;
        // The cases are tried in order, so CD_FORCED explains itself before the general "no
        // record" text.
        if (code == CD_FORCED && own) why = "too noisy for the length: no termination record";
        else if (code == CD_FORCED) why = "no record: the pair never fell quiet, or nothing could be recorded on it";
        else if (code == CD_GLINK) why = "no echo test while a gigabit link is up: the live record only";
        else if (!own && !(t.term_valid && !(code & 0x000F))) why = "no record of this pair";
        if (why)
            s += text(left + panel_w / 2.0, p.y0 - panel_h / 4.0, why,
                      "text-anchor=\"middle\" font-size=\"15\" fill=\"#444\" font-style=\"italic\"");
    }
    return s + "</svg>\n";
}

}  // namespace qiv::trelm
