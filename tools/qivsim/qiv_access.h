// Reaching a bench's Qiv devices the way software does: configuration mechanism #1 and port I/O
// on a simulated PC, for the commands that look inside a bench.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/pc.h"

namespace qiv::qivsim {

struct QivFound {
    sim::PciAddress where;
    uint16_t device = 0;
    uint16_t io_base = 0;  // 0: no I/O window
};

uint32_t cfg_read(sim::Pc& pc, sim::PciAddress a, uint8_t reg);
void cfg_write(sim::Pc& pc, sim::PciAddress a, uint8_t reg, uint32_t value);

// The controllers of the PC in scan order (bus, device, function).
std::vector<QivFound> find_controllers(sim::Pc& pc);
// The south bridge, if the PC has one.
std::optional<sim::PciAddress> find_south_bridge(sim::Pc& pc);

// Splits "[BENCH] [ADAPTER]" arguments: ADAPTER is a number (0 for the first controller found) or a
// PCI place "bb:dd.f". Prints a message and returns false on a bad command line.
bool bench_and_adapter(const char* command, const std::vector<std::string>& args, bool want_adapter,
                       std::string& bench, std::string& adapter);
// The controller an ADAPTER argument names; prints a message and returns nullopt when there is none.
std::optional<QivFound> pick_controller(const char* command, sim::Pc& pc, const std::string& adapter);

}  // namespace qiv::qivsim
