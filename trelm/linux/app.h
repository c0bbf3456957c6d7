// `trelm` on Linux: the dialog's start, buttons and texts as a command on the simulated PC, with a
// summary a technician reads, JSON a script reads, the TDR, the choice of adapter, a picture of
// the echoes and an exit status that says what was found.
#pragma once

#include "machine/machine.h"

namespace qiv::trelm {

// trelm [REPORT...] [--json] [--tdr [--from M] [--to M] [--step M]] [--adapter N|BB:DD.F]
//       [--plot FILE.svg] [--dialog] [--trace]
int trelm_main(Machine& machine, int argc, char** argv);

}  // namespace qiv::trelm
