// The PHY register grid: the 32 registers of the adapter's PHY, read live, any of them rewritten
// from a hexadecimal edit field.
#include <cstdio>
#include <string>

#include "diag/diag.h"

namespace qiv::diag {

using namespace textkit;
using engine::ADAPTER;

namespace {

constexpr int grid_columns = 9;  // a row label and eight registers
constexpr int grid_rows = 4;

// Four rows of a label ("08 : ") and eight register values ("xxxx "), read in register order.
std::string grid_text(Diag& d, ADAPTER& a, uint8_t phy) {
    std::string t;
    char item[16];
    for (int r = 0; r < grid_rows; ++r) {
        std::snprintf(item, sizeof item, "%02x : \\", unsigned(8 * r));
        t += item;
        for (int c = 0; c < 8; ++c) {
            std::snprintf(item, sizeof item, "%04x \\", unsigned(engine::mii_read(d.e, a, phy, uint8_t(8 * r + c))));
            t += item;
        }
    }
    return t;
}

void edit_register(Diag& d, ADAPTER& a, uint8_t phy, uint8_t reg) {
    Kit& k = d.kit;
    static constexpr int16_t enter_only[] = {key::enter, 0};
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", unsigned(engine::mii_read(d.e, a, phy, reg)));
    char label[16];
    std::snprintf(label, sizeof label, "Offset %x", unsigned(reg));
    int form = form_create(k);
    form_add_field(k, 32, 13, label, buffer, 0);
    option_on(k, opt::beep);
    int field = 1;
    for (;;) {
        int r = form_run(k, form, field, nullptr, nullptr, 1, enter_only);
        if (r == key::enter) {
            // Enter writes what the field holds, also when nothing was typed.
            engine::mii_write(d.e, a, phy, reg, uint16_t(engine::parse_hex(buffer)));
            break;
        }
        if (r == key::esc || kit_failed(r)) break;
        field = form_last_field(k);
    }
    option_off(k, opt::beep);
    form_close(k, form);
}

}  // namespace

void phy_viewer(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    uint8_t phy = phy_address(a);
    std::string text = grid_text(d, a, phy);
    int grid = menu_create(k, text.c_str(), 1);
    for (;;) {
        int r = menu_run(k, grid, 6, 10, grid_columns, grid_rows, " MII Value ", nullptr, nullptr, mode_wrap);
        if (r == key::esc || r == key::left || r == key::right || kit_failed(r)) {
            menu_close(k, grid);
            return;
        }
        if (r < 1 || r > grid_columns * grid_rows || (r - 1) % grid_columns == 0) continue;  // a row label
        edit_register(d, a, phy, uint8_t(r - (r - 1) / grid_columns - 2));
        text = grid_text(d, a, phy);
        menu_close(k, grid);
        grid = menu_create(k, text.c_str(), 1);
    }
}

}  // namespace qiv::diag
