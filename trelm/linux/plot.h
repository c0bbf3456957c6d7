// A picture of the last cable test: each pair's echo while it sent, the thresholds the analysis
// held it against, the termination record, and where the finding lies.
#pragma once

#include <string>

#include "trelm/engine.h"

namespace qiv::trelm {

// SVG text of the plot; `r` is the finished cable test request.
std::string cable_plot_svg(const Trelm& t, const DiagRequest& r);

}  // namespace qiv::trelm
