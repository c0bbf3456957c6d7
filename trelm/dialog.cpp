/*
 * Runs the diagnostic dialog without a window. dialog_start gets port access, scans PCI bus 0
 * through the configuration ports, points the engine at the first accepted adapter and checks its
 * PHY. It records label and message texts in the Dialog. Each report builds a request for PHY
 * address 1, runs it through run_command and turns the result into list box lines. Reports give
 * nothing until dialog_start has set ready. dialog_end releases port access.
 */
#include "trelm/dialog.h"

#include <cstdio>
#include <cstring>

#include "chip/qiv.h"
#include "trelm/winio.h"

namespace qiv::trelm {

namespace {

constexpr uint16_t config_address_port = PCI_CONFIG_ADDRESS_PORT;
constexpr uint16_t config_data_port = PCI_CONFIG_DATA_PORT;

// The address must be written before the data port is read, because the read returns the register
// that address selects.
uint32_t config_read(uint32_t address) {
    uint32_t v = 0;
    SetPortVal(config_address_port, address, 4);
    GetPortVal(config_data_port, &v, 4);
    return v;
}

template <typename... A>
std::string format(const char* fmt, A... args) {
    // Output longer than 127 characters is truncated.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Labels are appended, so setting an id twice keeps both entries.
void set_label(Dialog& d, int id, std::string text) { d.labels.push_back(Label{id, std::move(text)}); }

// A request as the dialog issues it.
DiagRequest request(int16_t command) {
    // Every request targets PHY address 1 with status 0. Other fields keep DiagRequest's defaults.
    DiagRequest r;
    r.command = command;
    r.phy_address = 1;
    r.status = 0;
    return r;
}

// Metres from centimetres the way the dialog prints them: the count times the single-precision
// constant 0.01, whose rounding error shows in the printed digits.
double metres(int16_t cm) {
    uint32_t bits = 0x3C23D70A;
    float hundredth;
    std::memcpy(&hundredth, &bits, sizeof hundredth);
    return double(cm) * double(hundredth);
}

}  // namespace

bool accepted(uint32_t id) {
    switch (id) {
        case PCI_ID(QIV_VENDOR, QIV_DEVICE_A):
        case PCI_ID(QIV_VENDOR, QIV_DEVICE_B):
        case PCI_ID(QIV_VENDOR, QIV_DEVICE_0192):
        case PCI_ID(QIV_VENDOR, QIV_DEVICE_0193):
        case PCI_ID(QIV_VENDOR, QIV_DEVICE_0900): return true;
        default: return false;
    }
}

// Resets all three records, then probes function 0 of devices 0 to 14. Only the first three
// matches are kept, and later ones are skipped while the loop continues. first_id and irq come
// from the first match only.
int scan_adapters(Dialog& d, uint32_t& first_id, uint8_t& irq) {
    d.found = 0;
    for (AdapterRecord& a : d.adapters) a = AdapterRecord{};
    for (uint32_t dev = 0; dev <= 14; ++dev) {
        uint32_t address = PCI_CONFIG_ADDRESS(0u, PCI_DEVFN(dev, 0u), PCI_CFG_VENDOR);
        uint32_t id = config_read(address);
        if (!accepted(id)) continue;
        if (d.found >= 3) continue;
        AdapterRecord& a = d.adapters[d.found];
        a.present = true;
        // Every accepted device except the 0900 one takes its memory base from BAR0 and its I/O
        // base from BAR1.
        a.order = id != PCI_ID(QIV_VENDOR, QIV_DEVICE_0900);
        a.config_address = address;
        uint32_t bar0 = config_read(address + PCI_CFG_BAR0);
        uint32_t bar1 = config_read(address + PCI_CFG_BAR1);
        if (a.order) {
            a.mem_base = bar0;
            // Masks the I/O flag bits and truncates the base to 16 bits.
            a.io_base = uint16_t(bar1 & ~PCI_BAR_IO);
        } else {
            a.io_base = uint16_t(bar0 & ~PCI_BAR_IO);
            a.mem_base = bar1;
        }
        uint8_t line = uint8_t(config_read(address + PCI_CFG_IRQ_LINE));
        if (d.found == 0) {
            first_id = id;
            irq = line;
        }
        ++d.found;
    }
    return d.found;
}

bool dialog_start(Dialog& d) {
    // Tries up to five times and stops at the first success. No attempt is made when access is
    // already held.
    for (int n = 0; n < 5 && !d.port_access; ++n) d.port_access = InitializeWinIo();
    if (!d.port_access) {
        d.messages.push_back("Initialize WINIO failed!");
        return true;
    }
    uint32_t id = 0;
    uint8_t irq = 0;
    if (scan_adapters(d, id, irq) == 0) {
        d.messages.push_back("No Qiv NIC avaliable!");
        return false;
    }
    // read_phy_id below uses this I/O base, so it must be set first.
    d.engine.io_base = d.adapters[0].io_base;
    // id >> 16 keeps the device half of the identifier.
    set_label(d, label_nic, format("%s  %X", "Qiv", id >> 16));
    set_label(d, label_mem_base, format("%X", d.adapters[0].mem_base));
    set_label(d, label_io_base, format("%X", unsigned(d.adapters[0].io_base)));
    set_label(d, label_irq, format("%X", unsigned(irq)));

    uint32_t phy = 0;
    if (read_phy_id(d.engine, phy) != 0) {
        d.messages.push_back("Can't find Broadcom PHY!");
        d.messages.push_back("No Qiv NIC avaliable!");
        return false;
    }
    // Relies on read_phy_id having set engine.phy when it returns 0.
    set_label(d, label_phy, std::string("Broadcom PHY") + " " + d.engine.phy->name);
    d.ready = true;
    return true;
}

void dialog_end(Dialog& d) {
    ShutdownWinIo();
    // ready stays as it was, so reports can still run after this call.
    d.port_access = false;
}

const char* fault_text(uint16_t code) {
    // Matches exact codes only, so a combined or unlisted value prints "Unknown".
    switch (code) {
        case CD_NO_FAULT: return "CD_NO_FAULT";
        case CD_PIN_SHORT_OR_XT: return "CD_PIN_SHORT_OR_XT";
        case CD_OPEN: return "CD_OPEN";
        case CD_SHORT: return "CD_SHORT";
        case CD_FORCED: return "CD_FORCED";
        case CD_GLINK: return "CD_GLINK";
        default: return "Unknown";
    }
}

std::vector<std::string> cable_diag_lines(const DiagRequest& r) {
    // A nonzero verdict replaces the whole report with a single line.
    if (r.result[0] != 0) return {format("The Cable is RJ11_%d ", int(r.result[0]))};
    static const char* const codes[4] = {" A = %s  ", " B = %s  ", " C = %s  ", " D = %s  "};
    static const char* const lengths[4] = {" A = %4f ", " B = %4f  ", " C = %4f  ", " D = %4f  "};
    std::vector<std::string> lines{"Cable Status :"};
    for (int k = 0; k < 4; ++k) lines.push_back(format(codes[k], fault_text(r.fault_code[k])));
    lines.push_back("Cable Length (unit:(Meter)) ");
    for (int k = 0; k < 4; ++k) lines.push_back(format(lengths[k], metres(r.length_cm[k])));
    return lines;
}

std::vector<std::string> link_speed_lines(const DiagRequest& r) {
    static const char* const texts[8] = {
        "No highest common denominator", "10 BASE-T half duplex",   "10 BASE-T full duplexo",
        "100 BASE-TX half duplex",       "100 BASE-T4",             "100 BASE-TX full duplex",
        "1000 BASE-T half duplex",       "1000 BASE-T full duplex",
    };
    int code = r.result[0];
    // Codes outside 0 to 7 print the fallback text.
    return {"Link Speed :  ", format(" %s", code >= 0 && code < 8 ? texts[code] : "Unknow !!!!!")};
}

std::vector<std::string> skew_lines(const DiagRequest& r) {
    return {"Check Skew :  ", format("A = %2d  B = %2d  C = %2d  D = %2d ", int(r.result[0]), int(r.result[1]),
                                     int(r.result[2]), int(r.result[3]))};
}

std::vector<std::string> swap_lines(const DiagRequest& r) {
    static const char* const f[4] = {"A  swap to  %X ", "B  swap to  %X ", "C  swap to  %X ", "D  swap to  %X "};
    std::vector<std::string> lines{"Pair Swap :  "};
    // Printed in hex, so codes 10 to 13 appear as A to D, and -1 appears as FFFFFFFF.
    for (int k = 0; k < 4; ++k) lines.push_back(format(f[k], unsigned(int(r.result[k]))));
    return lines;
}

std::vector<std::string> polarity_lines(const DiagRequest& r) {
    static const char* const f[4] = {" A = %s  ", " B = %s  ", " C = %s  ", " D = %s  "};
    std::vector<std::string> lines{"Check Polarity :  "};
    for (int k = 0; k < 4; ++k) {
        const char* text = r.result[k] == 0    ? "Pair polarity correct."
                           : r.result[k] == 1  ? "Pair polarity inverted."
                           : r.result[k] == -1 ? "Internal error detected (Invalid) !!!."
                                               : "Unknown status";
        lines.push_back(format(f[k], text));
    }
    return lines;
}

std::vector<std::string> cable_diag(Dialog& d, DiagRequest* out) {
    if (!d.ready) return {};
    DiagRequest r = request(1);
    // Flags 4 turns on the crosstalk checks in echo_analysis.
    r.flags = 4;
    run_command(d.engine, r);
    // The caller receives the finished request even when its status reports a failure.
    if (out) *out = r;
    return cable_diag_lines(r);
}

std::vector<std::string> link_speed_report(Dialog& d) {
    if (!d.ready) return {};
    DiagRequest r = request(2);
    run_command(d.engine, r);
    return link_speed_lines(r);
}

std::vector<std::string> skew_report(Dialog& d) {
    if (!d.ready) return {};
    DiagRequest r = request(6);
    run_command(d.engine, r);
    return skew_lines(r);
}

std::vector<std::string> swap_report(Dialog& d) {
    if (!d.ready) return {};
    DiagRequest r = request(4);
    run_command(d.engine, r);
    return swap_lines(r);
}

std::vector<std::string> polarity_report(Dialog& d) {
    if (!d.ready) return {};
    DiagRequest r = request(5);
    run_command(d.engine, r);
    return polarity_lines(r);
}

}  // namespace qiv::trelm
