#include "trelm/linux/plot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "chip/qiv_phy.h"
#include "trelm/dialog.h"

namespace qiv::trelm {

namespace {

constexpr int panel_w = 800, panel_h = 170, left = 70, top = 40, gap = 30;
constexpr double x_scale = double(panel_w) / positions;

std::string fmt(const char* f, double a, double b = 0, double c = 0, double d = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

std::string polyline(const int32_t* v, bool smoothed, double y0, double scale, const char* style) {
    std::string s = "<polyline fill=\"none\" " + std::string(style) + " points=\"";
    for (int n = 0; n < positions; ++n) {
        double y = smoothed ? smooth(v, n) : v[n];
        y = std::clamp(y0 - y * scale, y0 - panel_h / 2.0, y0 + panel_h / 2.0);
        s += fmt("%.1f,%.1f ", left + n * x_scale, y);
    }
    return s + "\"/>\n";
}

}  // namespace

std::string cable_plot_svg(const Trelm& t, const DiagRequest& r) {
    static const char* const names = "ABCD";
    int g = t.phy ? t.phy->echo_gain : 1;
    int height = top + 4 * (panel_h + gap) + 20;
    std::string s = fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                        "font-family=\"sans-serif\" font-size=\"12\">\n",
                        left + panel_w + 30, height);
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"10\" y=\"22\" font-size=\"15\">Cable Diag: echo of each pair while it sends (blue), "
         "echo thresholds (red), termination record smoothed (green)</text>\n";
    for (int k = 0; k < 4; ++k) {
        int m = t.map[k];  // the measured pair behind reported pair k
        double y0 = top + k * (panel_h + gap) + panel_h / 2.0;
        int32_t peak = 1;
        if (t.echo_valid[m])
            for (int n = 8; n < positions; ++n) peak = std::max(peak, std::abs(t.echo_seen[m][n]));
        if (!t.echo_valid[m] && t.term_valid)
            for (int n = 8; n < positions; ++n) peak = std::max(peak, std::abs(t.term_seen[m][n]));
        for (int n = 8; n < positions; n += 2) peak = std::max(peak, int32_t(echo_table[n / 2]) * g / 4);
        double scale = (panel_h / 2.0 - 6) / (peak * 1.1);
        s += fmt("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f8f8f8\" stroke=\"#999\"/>\n", left,
                 y0 - panel_h / 2.0, panel_w, panel_h);
        s += fmt("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#bbb\"/>\n", left, y0, left + panel_w, y0);
        for (int metre = 0; metre <= 150; metre += 25) {
            double x = left + (metre * 1000.0 + QIV_PHY_CABLE_ORIGIN_MM) * 2.0 / QIV_PHY_CABLE_SAMPLE_MM * x_scale;
            s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#666\" text-anchor=\"middle\">", x, y0 + panel_h / 2.0 + 13) +
                 std::to_string(metre) + " m</text>\n";
        }
        // Echo thresholds, both signs.
        std::string up = "<polyline fill=\"none\" stroke=\"#d33\" stroke-dasharray=\"4 3\" points=\"";
        std::string down = up;
        for (int n = 8; n < positions; ++n) {
            double e = double(echo_table[n / 2]) * g * scale;
            up += fmt("%.1f,%.1f ", left + n * x_scale, std::max(y0 - e, y0 - panel_h / 2.0));
            down += fmt("%.1f,%.1f ", left + n * x_scale, std::min(y0 + e, y0 + panel_h / 2.0));
        }
        s += up + "\"/>\n" + down + "\"/>\n";
        if (t.term_valid) s += polyline(t.term_seen[m], true, y0, scale, "stroke=\"#2a2\"");
        if (t.echo_valid[m]) s += polyline(t.echo_seen[m], false, y0, scale, "stroke=\"#24c\"");
        double x = left + t.position[m] * x_scale;
        if (t.position[m] < positions)
            s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\" stroke-width=\"2\"/>\n", x,
                     y0 - panel_h / 2.0, x, y0 + panel_h / 2.0);
        char label[96];
        std::snprintf(label, sizeof label, "%c = %s  %.2f m", names[k], fault_text(r.fault_code[k]),
                      r.length_cm[k] / 100.0);
        s += fmt("<text x=\"8\" y=\"%.1f\" font-weight=\"bold\">", y0 - panel_h / 2.0 - 5) + std::string(1, names[k]) +
             "</text>\n";
        s += fmt("<text x=\"%.0f\" y=\"%.1f\">", left + 4, y0 - panel_h / 2.0 - 5) + label + "</text>\n";
    }
    return s + "</svg>\n";
}

}  // namespace qiv::trelm
