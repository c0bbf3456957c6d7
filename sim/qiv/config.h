// What a bench says about the Qiv family: controllers with their PHYs, EEPROMs, media and faults,
// and the south bridge with its address bank.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/qiv/cable_config.h"

namespace qiv::sim {

// Which base address registers are I/O windows onto the registers.
enum class QivIoBars : uint8_t { bar14, bar10, both };
// Where the station address lives: the EEPROM, or the south bridge bank (IsAPCload set).
enum class QivAddressSource : uint8_t { eeprom, apc };
// What is plugged into the adapter's port.
enum class QivMedium : uint8_t { unplugged, loopback, partner, adapter, cable, wire };

// Link abilities, one bit each.
enum QivAbility : uint8_t {
    ability_10_half = 0x01,
    ability_10_full = 0x02,
    ability_100_half = 0x04,
    ability_100_full = 0x08,
    ability_1000_half = 0x10,
    ability_1000_full = 0x20,
};
inline constexpr uint8_t ability_all_10_100 = 0x0F;
inline constexpr uint8_t ability_all = 0x3F;

struct QivPhyConfig {
    uint32_t line = 0;
    uint16_t id1 = 0x001C, id2 = 0xC912;
    uint8_t address = 1;
    bool silent = false;  // fault: answers no management frame and never links
};

struct QivPartnerConfig {
    bool autoneg = true;
    uint8_t abilities = ability_all;  // with autoneg false exactly one
    bool echo = false;                // sends every frame it receives straight back
};

// A register bit that reads a fixed value whatever is written.
struct QivStuckBit {
    enum class Space : uint8_t { mac, pci, phy } space = Space::mac;
    uint8_t reg = 0;      // controller offset, configuration dword offset, or PHY register
    uint8_t bit = 0;      // within the 32-bit register (the 16-bit one for a PHY)
    bool value = false;
    uint8_t phy = 0;      // PHY address (PHY space)
    uint32_t line = 0;
};

struct QivFaults {
    uint32_t lose_every = 0;     // every Nth frame sent is lost on the way
    uint32_t corrupt_every = 0;  // every Nth frame sent arrives with one byte changed
    bool tx_never_completes = false;
    bool eeprom_write_fails = false;  // writes complete but do not change the word
    bool eeprom_busy = false;         // the EEPROM engine never finishes an instruction
    bool reg2c_all_ones = false;      // REG2C takes what is written
    std::vector<QivStuckBit> stuck;
};

struct QivAdapterConfig {
    uint32_t line = 0;             // where the bench declares it, for messages
    PciAddress where{0, 4, 0};
    uint16_t vendor = 0x1039;
    uint16_t device = 0x0191;
    uint8_t revision = 0;
    uint16_t io_base = 0xE800;     // the base of the I/O window software uses (0x14 when it is one)
    uint16_t io_base_10 = 0;       // base of BAR 0x10 when both are I/O windows
    QivIoBars io_bars = QivIoBars::bar14;
    uint32_t mem_base = 0xF4000000;  // BAR 0x10 when it is a memory window
    uint8_t irq = 11;
    uint8_t slot = 0;              // routing table slot number; 0 = no routing entry
    uint16_t subsystem_vendor = 0x1039;
    uint16_t subsystem = 0x0191;
    bool bus_master = true;        // the BIOS left bus mastering enabled
    // Duration of one MII management frame. The default management clock is fast enough that a
    // frame is over before the next I/O cycle, so 1000 link polls take about a second; a slower
    // one shows the busy bit to a program that polls at once.
    uint32_t mii_frame_ns = 400;

    QivAddressSource address_source = QivAddressSource::eeprom;
    std::array<uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    bool rgmii = false;
    bool eeprom = true;                 // an EEPROM is fitted
    std::vector<uint16_t> eeprom_words; // initial words from 0 on, over the built contents

    std::vector<QivPhyConfig> phys;     // the first one is wired to the port
    QivMedium medium = QivMedium::loopback;
    QivPartnerConfig partner;
    int peer = -1;                      // medium "adapter": index of the other adapter in the bench
    QivCableConfig cable;               // medium "cable", and the cable to a "partner"
    std::string wire;                   // medium "wire": the wire's name
    QivFaults faults;
};

struct QivSouthBridgeConfig {
    uint32_t line = 0;
    PciAddress where{0, 2, 0};
    uint16_t device = 0x0968;
    uint16_t pm_base = 0x0800;
    bool apc_closed = false;  // power-on value of configuration 0x48 bit 1
    // How long a machine switched off on a wire waits for a wake-up event before the run ends
    // (virtual seconds; real ones when the machine is paced to real time).
    uint32_t s5_wait_s = 600;
};

struct QivBench {
    std::vector<QivAdapterConfig> adapters;
    std::optional<QivSouthBridgeConfig> south_bridge;
};

}  // namespace qiv::sim
