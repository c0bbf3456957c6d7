// diag's command line, start-up, banner, main bar and adapter choice menus.
#include "diag/diag.h"

#include <cstring>
#include <memory>

namespace qiv::diag {

using namespace textkit;

namespace {

constexpr const char* usage_text =
    "Usage : diag [/option] \n\n"
    "Option  none : Internal loopback test only.            \n"
    "        /e   : with External loopback test.            \n"
    "        /?,/h: Help                                    \n";

constexpr int banner_inner = 56;  // between the frame and the shading on each side

// One framed banner line: the text centred in the 56 cells between "|#" and "#|".
std::string banner_line(const char* text) {
    std::string inner(text);
    size_t left = (banner_inner - inner.size()) / 2;
    std::string line = "\xBA\xB0";
    line += std::string(left, ' ') + inner + std::string(banner_inner - left - inner.size(), ' ');
    line += "\xB0\xBA";
    return line;
}

// Five 60-cell lines, each ended by the separator.
std::string banner_text() {
    std::string t;
    t += "\xC9" + std::string(58, '\xCD') + "\xBB\\";
    t += banner_line("Integrated Giga Ethernet Controller Utility Ver 2.32") + "\\";
    t += banner_line("Copyright (C) Qiv. All rights reserved.") + "\\";
    t += banner_line("For Qiv QivA / QivB Ethernet adapters only") + "\\";
    t += "\xC8" + std::string(58, '\xCD') + "\xBC\\";
    return t;
}

constexpr const char* main_bar_text = "          Adapter Information          \\         Diagnostic Tests             \\";


// The pull-down under one main-bar item; returns the key that closed it.
int16_t adapter_choice(Diag& d, bool tests) {
    Kit& k = d.kit;
    int menu = menu_create(k, d.adapter_list.c_str(), 1);
    for (;;) {
        int r = menu_run(k, menu, tests ? 35 : 4, 7, 1, d.e.count, "Choose one Adapter", nullptr, nullptr, mode_wrap);
        if (r == key::esc || r == key::left || r == key::right || kit_failed(r)) {
            menu_close(k, menu);
            return kit_failed(r) ? key::esc : int16_t(r);
        }
        if (r < 1 || r > d.e.count) continue;
        if (tests) {
            d.current = r - 1;
            test_menu(d, r - 1);
        } else {
            information_screen(d, r - 1);
        }
    }
}

}  // namespace

Diag::Diag(Machine& m) : pf(m), e(pf), kit(pf) {
    for (auto& line : wake_frame) {
        std::memset(line, ' ', wake_line_size - 1);
        line[wake_line_size - 1] = 0;
    }
}

int parse_command_line(Diag& d, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "/e") == 0) {
            d.external = true;
        } else if (std::strcmp(argv[i], "/?") == 0 || std::strcmp(argv[i], "/h") == 0) {
            platform::dos_printf(d.pf, "%s", usage_text);
            return exit_usage;
        }
    }
    return 0;
}

std::string build_adapter_list(uint16_t count) {
    // The first entry always reads "Giga" and the others "10/100": the list numbers the ports
    // of the board the utility was made for, not what the scan found.
    std::string list = "Integrated Giga Ethernet Controller 1 \\";
    for (unsigned n = 1; n < count; ++n)
        list += "Integrated 10/100 Ethernet Controller " + std::to_string(n + 1) + " \\";
    return list;
}

void main_screen(Diag& d) {
    Kit& k = d.kit;
    menu_init(k, 6);
    form_init(k, 1);

    set_fill_char(k, 0xB1);
    fill_rect(k, 0, 0, 79, 24);
    set_screen_colours(k, 1, 7);

    // The banner is drawn without a window so that it stays for the whole run.
    int bar_colours = get_bar_colours(k), item_colours = get_item_colours(k);
    set_frame_colours(k, 0, 7);
    set_bar_colours(k, 7, 0);
    set_item_colours(k, 7, 0);
    option_off(k, opt::save_under);
    set_fill_char(k, ' ');
    set_screen_colours(k, 7, 9);
    fill_rect(k, 0, 0, 79, 4);
    set_screen_colours(k, 1, 7);
    std::string banner_items = banner_text();
    int banner = menu_create(k, banner_items.c_str(), 1);
    menu_run(k, banner, 9, 0, 1, 5, nullptr, nullptr, nullptr, mode_show);
    set_bar_colours(k, bar_colours >> 4, bar_colours & 15);
    set_item_colours(k, item_colours >> 4, item_colours & 15);
    set_fill_char(k, ' ');
    option_on(k, opt::save_under);

    set_frame_colours(k, 3, 9);
    set_hotkey_colours(k, 0, 14);
    set_title_colours(k, 1, 7);
    set_bar_colours(k, 7, 0);
    int bar = menu_create(k, main_bar_text, 0);

    int mode = mode_wrap;
    int16_t last = 0;  // the key that closed the last pull-down
    for (;;) {
        set_item_gaps(k, 0, 0);
        put_text(k, 0, 24, "Press [ESC] Quit.         ", 7, 9);
        int r = menu_run(k, bar, 0, 5, 5, 1, "", nullptr, nullptr, mode);
        option_on(k, opt::shadow);
        set_item_gaps(k, 1, 0);
        if (r == key::esc || kit_failed(r)) break;
        if (r == 1 || r == 2) last = adapter_choice(d, r == 2);
        // Left and Right in a pull-down open the neighbouring one at once.
        if (last == key::right) {
            menu_next(k, bar);
            mode = mode_show;
        } else if (last == key::left) {
            menu_prev(k, bar);
            mode = mode_show;
        } else if (last == key::esc) {
            mode = mode_wrap;
        }
    }
    menu_close(k, bar);
    menu_close(k, banner);
    reset_screen(k);
}

int diag_main(Machine& machine, int argc, char** argv) {
    auto d = std::make_unique<Diag>(machine);
    Diag& dg = *d;
    dg.e.show_line = [&dg](uint8_t col, uint8_t row, const char* text) {
        // A failed test stands out in red.
        bool failed = std::strstr(text, "Fail") != nullptr;
        put_text(dg.kit, col, row, text, 7, failed ? 4 : 9);
    };
    int r = engine::start_up(
        dg.e, argc, argv, [&dg](int ac, char** av) { return parse_command_line(dg, ac, av); }, exit_no_controller);
    if (r != 0) return r;
    dg.initialised[0] = true;
    dg.adapter_list = build_adapter_list(dg.e.count);

    main_screen(dg);

    engine::hw_stop(dg.e, dg.e.adapters[dg.current]);
    platform::dos_printf(dg.pf, "Return %d\n", int(dg.e.error_code));
    return dg.e.error_code;
}

}  // namespace qiv::diag
