// A picture of the last cable test: each pair's echo while it sent against the echo thresholds,
// the record a coupling was found in against the crosstalk thresholds, the smoothed termination
// record against its threshold, and where the finding lies, on one amplitude axis for the four
// pairs; a pair that could not be measured says so in its panel.
#pragma once

#include <string>

#include "trelm/engine.h"

namespace qiv::trelm {

// SVG text of the plot; `r` is the finished cable test request, `title` heads the picture.
std::string cable_plot_svg(const Trelm& t, const DiagRequest& r, const std::string& title);

}  // namespace qiv::trelm
