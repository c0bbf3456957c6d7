// Start-up, adapter discovery and selection, the command line, the three run modes and the
// restart.
#include "onyk/onyk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/regs/regs.h"

namespace qiv::onyk {

using namespace platform;

namespace {

// PCI class code 06/01/00, an ISA bridge; discover takes the first one the BIOS reports as the
// south bridge.
constexpr uint32_t class_isa_bridge = 0x060100;
constexpr uint16_t text_segment = 0xB800;
constexpr uint8_t restart_attribute = 0xC7;  // light grey on red, blinking
constexpr uint8_t restart_row = 24;
// Keyboard controller command port; command FE pulses the system reset line.
constexpr uint16_t kbc_command = 0x64;
constexpr uint8_t kbc_pulse_reset = 0xFE;

// Exit codes of onyk_main: no adapter found, or a run cut short by a failed adapter.
constexpr int exit_ok = 0;
constexpr int exit_no_adapter = 1;
constexpr int exit_failed = 2;

// Cell (row, col) of the 80-column text screen is at (80 * row + col) * 2, attribute in the next
// byte; row 24, column 37 gives offset 3914.
void put_cell(Onyk& o, uint8_t row, uint8_t col, char c, uint8_t attribute) {
    FarPtr at{uint16_t((80 * row + col) * 2), text_segment};
    poke8(o.p, at, uint8_t(c));
    poke8(o.p, at + 1, attribute);
}

void usage(Onyk& o) {
    dos_printf(o.p, "\nUsage   : onyk <eeprom_file> [/Options] \n");
    dos_printf(o.p, "Options : /f --> fixed MAC address\n");
    dos_printf(o.p, "          /l --> output log file\n");
    dos_printf(o.p, "          /r --> restart the system\n");
    dos_printf(o.p, "Ex      : onyk eeprom.dat /l /f\n");
}

// Searches the first eight 16-byte entries of the IRQ routing table for one whose bus byte and
// device/function byte both equal the location, and returns its slot byte at offset 14; no match
// gives 0.
uint8_t slot_of(const Onyk& o, uint16_t location) {
    for (int e = 0; e < 8; ++e) {
        const uint8_t* entry = o.routing + 16 * e;
        if (entry[0] == uint8_t(location >> 8) && entry[1] == uint8_t(location)) return entry[14];
    }
    return 0;
}

// Adds up to four instances, stopping at max_adapters; one the BIOS cannot find or whose BAR
// cannot be read is skipped. BAR0 is used if it has the I/O bit, else BAR1, with the bar_io bits
// cleared.
void add_adapters(Onyk& o, uint16_t device) {
    for (uint16_t index = 0; index < 4; ++index) {
        if (o.count >= max_adapters) return;
        uint16_t bdf = 0, bar = 0;
        if (pci_bios_find_device(o.p, regs::vendor_qiv, device, index, &bdf) != pci_ok) continue;
        if (pci_bios_read16(o.p, bdf, regs::cfg_bar0, &bar) != pci_ok) continue;
        if (!(bar & regs::bar_io) && pci_bios_read16(o.p, bdf, regs::cfg_bar1, &bar) != pci_ok) continue;
        AdapterEntry& a = o.adapters[o.count++];
        a.io_base = uint16_t(bar & ~regs::bar_io);
        a.location = bdf;
        a.slot = slot_of(o, bdf);
    }
}

// The machine is reset after a five-second countdown on the bottom line of the screen.
void restart_machine(Onyk& o) {
    static constexpr char notice[] = "System will restart after 5 seconds";
    // The notice fills columns 0..34 of row 24; the countdown goes in columns 37 and 38.
    for (size_t i = 0; i < sizeof notice - 1; ++i) put_cell(o, restart_row, uint8_t(i), notice[i], restart_attribute);
    int64_t t0 = dos_time(o.p);
    int64_t t = dos_time(o.p);
    // Below rather than unequal: a clock that skips a second must not make the countdown endless.
    while (double(t - t0) < 5.0) {
        char digits[16];
        // Whole seconds left as two hex digits: after two seconds int(3.0) gives "03"; with at
        // most 5 left they read as decimal.
        std::snprintf(digits, sizeof digits, "%02x", unsigned(int(5.0 - double(t - t0))) & 0xFF);
        put_cell(o, restart_row, 37, digits[0], restart_attribute);
        put_cell(o, restart_row, 38, digits[1], restart_attribute);
        t = dos_time(o.p);
    }
    port_out8(o.p, kbc_command, kbc_pulse_reset);
}

// Tells the run record what became of adapter k: the address it was given (once the data file
// was read), the data file, the outcome, and whether the adapter holds the address.
void tell(Onyk& o, int k, bool written, bool verified) {
    RunFact f;
    f.kind = RunFact::Kind::programmed;
    f.adapter = k;
    f.has_address = written;
    std::copy(std::begin(o.mac), std::end(o.mac), f.address);
    f.text = o.data_path;
    f.detail = o.outcome;
    f.line = o.outcome_line;
    f.passed = verified;
    run_fact(o.p, f);
}

// Programs, verifies and advances for adapter k (already selected). Returns exit_failed when the
// run must end at once.
int adapter_step(Onyk& o, int k) {
    RunFact about;
    about.kind = RunFact::Kind::adapter;
    about.adapter = k;
    about.pci_address = o.adapters[k].location;
    run_fact(o.p, about);
    dos_printf(o.p, "EEPROM data file ==> %s\n", o.data_path);
    int programmed = program_adapter(o, o.data_path);
    // 0 goes on; 1 ends this adapter with exit_ok so the next is tried; any other value stops the
    // run.
    if (programmed != 0) {
        release_data_file(o);
        tell(o, k, false, false);
        if (programmed == 1) return exit_ok;
        // Programming an address the file cannot move past would hand it out twice.
        dos_printf(o.p, "<<< Error: Fail to update EEPROM data file !! >>>\n");
        return exit_failed;
    }
    if (verify_adapter(o) != 0) {
        release_data_file(o);
        // A more specific outcome already set is kept; only the plain "programmed" is replaced.
        if (o.outcome == "programmed") o.outcome = "verification failed";
        tell(o, k, true, false);
        if (o.IsAPCload)
            dos_printf(o.p, "  <<< Error: Fail to write Mac Addr to APC !! >>>\n");
        else
            dos_printf(o.p, "<<< Error: Fail to program EEPROM !! >>>\n");
        return exit_failed;
    }
    // With /f the file is never advanced, so every adapter gets the same address.
    if (!o.fixed_mac && advance_address(o, o.data_path) != 0) {
        // The file still names the address just programmed: going on would hand it out again.
        release_data_file(o);
        o.outcome = "programmed, data file not updated";
        tell(o, k, true, true);
        dos_printf(o.p, "<<< Error: Fail to update EEPROM data file !! >>>\n");
        return exit_failed;
    }
    if (o.fixed_mac) o.outcome = "programmed, fixed address";
    tell(o, k, true, true);
    release_data_file(o);
    if (o.IsAPCload)
        dos_printf(o.p, "  <<< Write Mac Addr to APC successfully !! >>>\n");
    else
        dos_printf(o.p, "  <<< program EEPROM successfully !! >>>\n");
    // Restarts only after the last adapter in the list: with three adapters, when k is 2.
    if (o.restart && o.count - k == 1) restart_machine(o);
    return exit_ok;
}

void finish(Onyk& o) {
    // Sets reg38_programmed on whichever adapter was selected last, keeping the register's other
    // bits.
    uint16_t reg = uint16_t(o.io_base + regs::REG38);
    port_out32(o.p, reg, port_in32(o.p, reg) | regs::reg38_programmed);
}

}  // namespace

int discover(Onyk& o) {
    // Read before add_adapters, whose slot_of looks entries up in this table.
    pci_irq_routing_query(o.p, o.routing);

    uint16_t bdf = 0;
    if (pci_bios_find_class(o.p, class_isa_bridge, 0, &bdf) == pci_ok && bdf != 0) {
        // Configuration mechanism #1 address: enable bit 31, bus in bits 23..16, device/function
        // in 15..8; bdf 0x0038 gives 0x80003800. A bridge at location 0 counts as not found.
        o.QivPCINum = 0x80000000u | (uint32_t(bdf) << 8);
        pci_bios_read16(o.p, bdf, regs::cfg_id, &o.sb_vendor);
        pci_bios_read16(o.p, bdf, regs::cfg_id + 2, &o.sb_device);
    }
    dos_printf(o.p, "SouthBridgeVenderID:0x%04x, SouthBridgeDeviceID:0x%04x\n", o.sb_vendor, o.sb_device);
    dos_printf(o.p, "QivPCINum: 0x%08x\n", o.QivPCINum);

    // QivB devices are listed first; family_qivb is chosen when any is found, whatever QivA
    // devices follow.
    add_adapters(o, regs::device_qivb);
    bool qivb = o.count > 0;
    add_adapters(o, regs::device_qiva);
    o.family_id = qivb ? family_qivb : family_qiva;
    if (o.count > 0) o.io_base = o.adapters[0].io_base;
    return o.count;
}

void select_adapter(Onyk& o, int k) {
    // Cleared on each call so a previous adapter's flag does not carry over.
    o.IsAPCload = 0;
    o.io_base = o.adapters[k].io_base;
    uint16_t at = o.adapters[k].location;
    // The location splits into bus (high byte), device (bits 7..3) and function (bits 2..0):
    // 0x0110 is bus 1, device 2, function 0.
    uint32_t v = pci_cfg_read32(o.p, uint8_t(at >> 8), uint8_t((at >> 3) & 31), uint8_t(at & 7), regs::cfg_apc);
    if (v & regs::IsAPCload) o.IsAPCload = 1;
    dos_printf(o.p, "IsAPCload = %x\n", o.IsAPCload);
}

int onyk_main(Machine& machine, int argc, char** argv) {
    Onyk o(machine);
    run_fact(o.p, {.kind = RunFact::Kind::program, .text = "onyk"});
    dos_printf(o.p, "QivA/QivB LAN Adapter EEPROM Utility v1.03 \n\n");

    discover(o);
    dos_printf(o.p, "adapter count = %d \n", o.count);
    if (o.count == 0) {
        dos_printf(o.p, "<<< No Qiv Fast Ethernet Adapter !! >>>\n");
        return exit_no_adapter;
    }
    select_adapter(o, 0);

    // Without a data file, verify_adapter fills eeprom_dump for each adapter and its address is
    // shown unless IsAPCload is set.
    if (argc < 2) {
        for (int k = 0; k < o.count; ++k) {
            select_adapter(o, k);
            verify_adapter(o);
            if (!o.IsAPCload) {
                dos_printf(o.p, "MAC Address == ");
                for (int w = regs::ee_word_mac; w < regs::ee_word_mac + 3; ++w)
                    dos_printf(o.p, " %2.2x  %2.2x ", o.eeprom_dump[w] & 0xFF, o.eeprom_dump[w] >> 8);
                dos_printf(o.p, "\n\n");
            }
        }
        usage(o);
        return exit_ok;
    }

    // argv[1] is always the data file; later arguments not starting with '/' and unknown options
    // are ignored, and matching is case-sensitive.
    o.data_path = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '/') continue;
        if (std::strcmp(a, "/f") == 0) o.fixed_mac = true;
        else if (std::strcmp(a, "/l") == 0) o.log = true;
        else if (std::strcmp(a, "/r") == 0) o.restart = true;
        else if (std::strcmp(a, "/test") == 0) o.test_menu = true;
    }

    if (!o.test_menu) {
        // Adapters in discovery order; the first exit_failed returns at once, skipping finish.
        for (int k = 0; k < o.count; ++k) {
            select_adapter(o, k);
            if (adapter_step(o, k) == exit_failed) return exit_failed;
        }
        finish(o);
        return exit_ok;
    }

    for (;;) {
        dos_printf(o.p, "0 Exit\n");
        for (int k = 0; k < o.count; ++k) dos_printf(o.p, "%d slot %d\n", k + 1, o.adapters[k].slot);
        uint8_t key = dos_getch(o.p);
        // Keys '1'..'4' pick adapters 0..3; any other key, or one past count, leaves the menu and
        // goes to finish.
        int k = key >= '1' && key <= '4' ? key - '1' : -1;
        if (k < 0 || k >= o.count) break;
        select_adapter(o, k);
        if (adapter_step(o, k) == exit_failed) return exit_failed;
    }
    finish(o);
    return exit_ok;
}

}  // namespace qiv::onyk
