// The Qiv family on a bench: reading its sections, the places it takes, and building its devices.
#pragma once

#include <utility>
#include <vector>

#include "sim/bench.h"
#include "sim/qiv/config.h"

namespace qiv::sim {

class Pc;
class QivController;
class QivSouthBridge;

// Reads the [[adapter]] tables and the [south_bridge] table of a bench into `qiv` (the adapters'
// slots go into the bench's routing table).
void read_qiv_bench(BenchReader& root, Bench& bench, QivBench& qiv);
// The PCI places and I/O ports the family's devices take, each with its bench line.
void qiv_bench_claims(const QivBench& qiv, std::vector<std::pair<PciAddress, uint32_t>>& places,
                      std::vector<BenchIoClaim>& io);
// Adds the controllers and the south bridge of `qiv` to the PC.
void install_qiv_devices(Pc& pc, const QivBench& qiv);

// The family as the bench reader is given it.
DeviceFamily qiv_family();
// What the family read from a bench, or nullptr when the bench was read without it.
const QivBench* qiv_bench(const Bench& bench);

// The devices of a PC built from a bench (host side: tests and tools). Adapters in bench order;
// nullptr when there is no such device.
QivController* qiv_controller(Pc& pc, size_t index);
QivSouthBridge* qiv_south_bridge(Pc& pc);

}  // namespace qiv::sim
