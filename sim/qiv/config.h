// What a bench says about the Qiv family: controllers with their PHYs, EEPROMs, media and faults,
// and the south bridge with its address bank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"

namespace qiv::sim {

struct QivAdapterConfig {
    uint32_t line = 0;             // where the bench declares it, for messages
    PciAddress where{0, 4, 0};
    uint16_t vendor = 0x1039;
    uint16_t device = 0x0191;
    uint8_t revision = 0;
    uint16_t io_base = 0xE800;
    uint8_t irq = 11;
    uint8_t slot = 0;              // routing table slot number; 0 = no routing entry
    uint16_t subsystem_vendor = 0x1039;
    uint16_t subsystem = 0x0191;
};

struct QivSouthBridgeConfig {
    uint32_t line = 0;
    PciAddress where{0, 2, 0};
    uint16_t device = 0x0968;
    uint16_t pm_base = 0x0800;
};

struct QivBench {
    std::vector<QivAdapterConfig> adapters;
    std::optional<QivSouthBridgeConfig> south_bridge;
};

}  // namespace qiv::sim
