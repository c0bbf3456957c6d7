// Trelm's dialog logic without the window: port access at start, the adapter scan, the PHY check,
// the label texts, and the list box lines each button produces. The Windows dialog and the Linux
// command both show what these give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trelm/engine.h"

namespace qiv::trelm {

struct AdapterRecord {
    bool present = false;
    bool order = false;  // memory base in 0x10 and I/O base in 0x14
    uint32_t config_address = 0;
    uint32_t mem_base = 0;
    uint16_t io_base = 0;
};

// Label identifiers of the dialog.
enum : int {
    label_nic = 1009,
    label_phy = 1012,
    label_mem_base = 1013,
    label_irq = 1014,
    label_io_base = 1015,
};

struct Label {
    int id;
    std::string text;
};

struct Dialog {
    Trelm engine;
    AdapterRecord adapters[3];
    int found = 0;
    bool port_access = false;
    bool ready = false;  // an adapter was found and its PHY accepted
    std::vector<Label> labels;         // in the order they were set
    std::vector<std::string> messages; // message boxes, in the order shown
};

// Dialog start: port access (5 tries), adapter scan, PHY check. False when the dialog would be
// destroyed (no adapter, or an unsupported PHY); the messages say why. With no port access it
// returns true and the dialog stays open without an adapter.
bool dialog_start(Dialog& d);
// The dialog's window is destroyed.
void dialog_end(Dialog& d);

// Whether the scan takes a device with this identifier (device << 16 | vendor).
bool accepted(uint32_t id);
// Scans bus 0, devices 0 to 14, and fills the adapter records; the number found.
int scan_adapters(Dialog& d, uint32_t& first_id, uint8_t& irq);

// The buttons: each fills a fresh list box. Without an adapter they give nothing.
std::vector<std::string> cable_diag(Dialog& d, DiagRequest* out = nullptr);
std::vector<std::string> link_speed_report(Dialog& d);
std::vector<std::string> skew_report(Dialog& d);
std::vector<std::string> swap_report(Dialog& d);
std::vector<std::string> polarity_report(Dialog& d);

// The list box lines of each report, from a finished request.
std::vector<std::string> cable_diag_lines(const DiagRequest& r);
std::vector<std::string> link_speed_lines(const DiagRequest& r);
std::vector<std::string> skew_lines(const DiagRequest& r);
std::vector<std::string> swap_lines(const DiagRequest& r);
std::vector<std::string> polarity_lines(const DiagRequest& r);

const char* fault_text(uint16_t code);

}  // namespace qiv::trelm
