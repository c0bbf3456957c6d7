// The Qiv family on a bench: reading its sections, the places it takes, and building its devices.
#pragma once

#include <utility>
#include <vector>

#include "sim/bench.h"

namespace qiv::sim {

class Pc;
class QivController;
class QivSouthBridge;

// Reads the [[adapter]] tables and the [south_bridge] table of a bench.
void read_qiv_bench(BenchReader& root, Bench& bench);
// The PCI places and I/O ports the family's devices take, each with its bench line.
void qiv_bench_claims(const QivBench& qiv, std::vector<std::pair<PciAddress, uint32_t>>& places,
                      std::vector<BenchIoClaim>& io);
// Adds the controllers and the south bridge of the bench to the PC.
void install_qiv_devices(Pc& pc);

// The devices of a PC built from a bench (host side: tests and tools). Adapters in bench order;
// nullptr when there is no such device.
QivController* qiv_controller(Pc& pc, size_t index);
QivSouthBridge* qiv_south_bridge(Pc& pc);

}  // namespace qiv::sim
