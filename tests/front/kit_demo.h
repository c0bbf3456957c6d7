// A small program built on the kit, for tests of the front ends and for trying them by hand.
#pragma once

#include "machine/machine.h"

namespace qiv::front::test {

// A shaded screen with a status line, a "Demo" pull-down (Open, Save, Exit) with a shadow, and a
// form for Save. Prints "chose N\n" with the last item chosen and ends with it as its status.
int kit_demo_main(Machine& machine, int argc, char** argv);

}  // namespace qiv::front::test
