// `trelm` on Linux: the dialog's start, buttons and texts as a command on the simulated PC.
#pragma once

#include "machine/machine.h"

namespace qiv::trelm {

// trelm [cable] [link-speed] [skew] [swap] [polarity] [--plot FILE.svg] [--trace]
int trelm_main(Machine& machine, int argc, char** argv);

}  // namespace qiv::trelm
