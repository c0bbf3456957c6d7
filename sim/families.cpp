/*
 * Gives the device families a simulation knows: the qiv family alone.
 */
#include "sim/bench.h"
#include "sim/qiv/install.h"

namespace qiv::sim {

DeviceFamilies standard_families() { return {qiv_family()}; }

}  // namespace qiv::sim
