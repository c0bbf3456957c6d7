// onyk: programs the EEPROM (or the south bridge address bank) of every Qiv adapter from a data
// file and hands out consecutive station addresses from the range that file keeps.
//
//   onyk <eeprom_file> [/f] [/l] [/r] [/test]
//
// Exit codes: 0 normal end (also when an adapter was only reported), 1 no adapter, 2 an adapter
// does not hold what was written, or the data file cannot be advanced.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "engine/regs/regs.h"
#include "machine/machine.h"
#include "onyk/datafile.h"

namespace qiv::onyk {

int onyk_main(Machine& machine, int argc, char** argv);

inline constexpr int max_adapters = 4;
inline constexpr uint16_t family_qiva = regs::device_qiva;
inline constexpr uint16_t family_qivb = regs::device_qivb;

struct AdapterEntry {
    uint16_t io_base = 0;
    uint16_t location = 0;  // as the PCI BIOS gives it: bus << 8 | device << 3 | function
    uint8_t slot = 0;       // from the interrupt routing table; 0 when no entry matches
};

// One run of the tool.
struct Onyk {
    explicit Onyk(Machine& m) : p(m) {}

    platform::Platform p;

    // Discovery.
    AdapterEntry adapters[max_adapters];
    int16_t count = 0;
    uint16_t family_id = family_qiva;  // written into word 0 of every adapter programmed
    uint32_t QivPCINum = 0;            // south bridge configuration address; 0 when none
    uint16_t sb_vendor = 0, sb_device = 0;
    uint8_t routing[platform::irq_routing_size] = {};

    // The selected adapter.
    uint16_t io_base = 0;
    uint8_t IsAPCload = 0;

    // Options.
    bool fixed_mac = false, log = false, restart = false, test_menu = false;
    const char* data_path = nullptr;

    // What the last program call read, for the verify and advance calls that follow it.
    DataFile df;
    uint8_t mac[6] = {};
    uint16_t eeprom_dump[programmed_words] = {};
    uint8_t apc_permission = 1;
    // What became of the last program call, for the run record ("programmed", "file not found",
    // ...), and the line of the data file that is wrong, when one is.
    std::string outcome;
    int outcome_line = 0;

    // The data file is held locked from the address check until it has been rewritten, so that
    // stations sharing it never hand out one address twice. It is reached by its full name, links
    // resolved, and its replacement is made ready next to it, under the lock, before anything is
    // programmed.
    bool locked = false;
    uint16_t lock_handle = 0;
    std::string real_path;
    bool temp_open = false;
    uint16_t temp_handle = 0;
};

// Start-up: banner, routing table, south bridge, the two discovery passes, family identifier.
// Returns the adapter count.
int discover(Onyk& o);
// Makes adapter k current and reads its IsAPCload bit.
void select_adapter(Onyk& o, int k);

// The three operations on the current adapter.
// 0 when the image was written (or the APC write was declined), 1 after an error message, 2 when
// the data file could be read but not advanced (nothing was written; the run must end).
int program_adapter(Onyk& o, const char* path);
// 0 when the adapter holds what was written, 1 on any difference; prints what it read.
int verify_adapter(Onyk& o);
// Moves the image to the next address and rewrites the data file; 0, or a DOS error when the
// file could not be replaced (it then still holds its previous contents).
int advance_address(Onyk& o, const char* path);
// Gives the data file back to the other stations, dropping a replacement not used.
void release_data_file(Onyk& o);

// The controller's EEPROM, the tool's own way.
uint16_t eeprom_read(Onyk& o, uint16_t addr);
void eeprom_write(Onyk& o, uint16_t addr, uint16_t data);
void eeprom_write_disable(Onyk& o);

// The south bridge address bank.
void apc_open(Onyk& o);
uint8_t apc_read(Onyk& o, uint8_t index);
void apc_write(Onyk& o, uint8_t index, uint8_t value);

// The name the new data file is written under before it replaces the old one: in the same
// folder as the file itself (not a link to it), so that the rename cannot cross devices.
std::string temp_name(const std::string& real_path);

}  // namespace qiv::onyk
