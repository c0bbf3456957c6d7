// The screens of one adapter: information and media type, the message windows, the test menu,
// the register tests and the internal and external loopback runs.
#include <cstdio>
#include <string>

#include "diag/diag.h"
#include "engine/regs/regs.h"

namespace qiv::diag {

using namespace textkit;
using engine::ADAPTER;

namespace {

// True for ESC, Left, Right and for any failed kit call, so that a menu loop stops asking rather
// than running a broken menu again.
bool leaves_menu(int r) { return r == key::esc || r == key::left || r == key::right || kit_failed(r); }

// `count` lines of `width` spaces, each ended by the separator: an empty box to write into.
std::string blank_lines(int count, int width) {
    std::string t;
    // The backslash ends a menu item, so each padded run of spaces becomes one empty row; for
    // example (2, 25) gives two rows of 25 blanks.
    for (int i = 0; i < count; ++i) t += std::string(size_t(width), ' ') + "\\";
    return t;
}

// mode_show draws the box and returns at once without waiting for a choice, so the caller can do
// its slow step and then close the box by the handle returned here.
int please_wait(Kit& k, int col, int row) {
    int box = menu_create(k, " Please Wait ...\\", 1);
    menu_run(k, box, col, row, 1, 1, nullptr, nullptr, nullptr, mode_show);
    return box;
}

// Undoes a saved get_bar_colours/get_item_colours value: the high nibble goes as the first
// argument and the low nibble as the second, so a saved 0x70 gives set_bar_colours(k, 7, 0).
void restore_colours(Kit& k, int bar, int item) {
    set_bar_colours(k, bar >> 4, bar & 15);
    set_item_colours(k, item >> 4, item & 15);
}

// Reads the PHY's status register now rather than trusting the record's speed, so the screens see
// the link as it is at this moment.
bool link_up(Diag& d, ADAPTER& a) {
    return (engine::mii_read(d.e, a, phy_address(a), regs::MII_STATUS) & regs::status_link) != 0;
}

// A key by plain DOS reads: keys without an ASCII code come as 0 and then their scan code, which
// is dropped here so that it is never taken for a character (Alt+] would otherwise read as ESC).
int dos_key(Diag& d) {
    int c = platform::dos_getch(d.pf);
    if (c == 0) {
        platform::dos_getch(d.pf);
        // -1 is neither ESC (27) nor Enter (13), so the information screen's key loop ignores it
        // and simply reads again.
        return -1;
    }
    return c;
}

// Unpadded decimal in the colours every counter uses (7, 9); it is written at a fixed cell, with
// no width of its own.
void put_number(Kit& k, int col, int row, uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(n));
    put_text(k, col, row, text, 7, 9);
}

// Saves the bar and item colours, draws a two-row blank box at column 8, row 12, puts msg inside
// it in colour fg, shows the bottom hint, then waits for one key before undoing all of it.
void message_window(Diag& d, const char* title, const char* msg, int fg, const char* bottom) {
    Kit& k = d.kit;
    int bar = get_bar_colours(k), item = get_item_colours(k);
    set_bar_colours(k, 7, 0);
    set_item_colours(k, 7, 0);
    std::string lines = blank_lines(2, 25);
    int box = menu_create(k, lines.c_str(), 1);
    menu_run(k, box, 8, 12, 1, 2, title, nullptr, nullptr, mode_show);
    put_text(k, 9, 13, msg, 7, fg);
    put_text(k, 0, 24, bottom, 7, 9);
    // Any key closes the window, and the key itself is thrown away.
    read_key(k);
    // Puts back the main screen's bottom-line hint that `bottom` replaced.
    put_text(k, 0, 24, "Press [ESC] Quit.       ", 7, 9);
    restore_colours(k, bar, item);
    menu_close(k, box);
}

// The count form of both loopbacks; false when it was left with ESC.
bool ask_packet_count(Diag& d, int row, uint32_t& count) {
    Kit& k = d.kit;
    static constexpr int16_t enter_only[] = {key::enter, 0};
    // The form edits this buffer in place; because it starts as "0", pressing Enter at once gives
    // a count of 0, which means no limit.
    char buffer[] = "0       ";
    int form = form_create(k);
    form_add_field(k, 32, row, "number of Packets:", buffer, 0);
    int r;
    // Enter is the form's one extra exit key, so only Enter, ESC or a kit failure ends the loop;
    // any other return shows the form again at its first field.
    do r = form_run(k, form, 1, nullptr, "0 means limitless", 1, enter_only);
    while (r != key::esc && r != key::enter && !kit_failed(r));
    form_close(k, form);
    // A kit failure is handled the same way as ESC and gives false.
    if (r != key::enter) return false;
    // For example "100" gives 100, while "-1" wraps to 4294967295 and so is, in practice, endless.
    count = packet_count(buffer);
    return true;
}

// Repeats the loopback step until ESC or the count, with the live counters, then writes the
// summary to "loop.log". The log header has been written by the caller.
void loopback_run(Diag& d, ADAPTER& a, const char* mode_text, uint32_t limit) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    // Raised only while the run lasts and lowered again once the summary has been written.
    e.loop_log = 1;
    // loop numbers the step now running, starting from 1; the three error counters are handed to
    // loopback_step on each step and shown after it.
    uint32_t loop = 1, data_errors = 0, lost = 0, tx_errors = 0;
    // step is handed to loopback_step on every call and is never changed here.
    uint16_t step = 0;
    uint32_t packets = 0;
    for (;;) {
        engine::loopback_step(e, a, step, data_errors, lost, tx_errors);
        // The counters sit on row 13 under the header columns the caller drew: loop at column 18,
        // lost at 34, data errors at 50, Tx errors at 63.
        put_number(k, 18, 13, loop);
        put_number(k, 34, 13, lost);
        put_number(k, 50, 13, data_errors);
        put_number(k, 63, 13, tx_errors);
        put_text(k, 13, 15, "mode:", 3, 15);
        put_text(k, 20, 15, mode_text, 3, 15);
        put_text(k, 13, 16, "packet size range: 64 bytes ~1450 bytes", 3, 15);
        put_text(k, 13, 17, "the first 64 bytes of the pattern: ", 3, 15);
        // far_bytes gives a pointer to the pattern's first 64 bytes; when it gives null, the dump
        // is skipped for this step.
        if (const uint8_t* p = platform::far_bytes(d.pf, e.pattern, 64)) {
            for (int i = 0; i < 64; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%x", unsigned(p[i]));
                // Sixteen bytes to a row, four cells each, on rows 18 to 21; for example byte 17
                // lands at column 13 + 4·1 = 17, row 19.
                put_text(k, 13 + 4 * (i % 16), 18 + i / 16, hex, 3, 15);
            }
        }
        // Any other key is taken out of the buffer too: left there it would hide a later ESC.
        uint16_t word = 0;
        if (platform::bios_key_waiting(d.pf, &word)) {
            platform::bios_read_key(d.pf);
            // ESC counts the step just run; ESC pressed during the third step logs 3 packets.
            if (key_code(word) == key::esc) {
                packets = loop;
                break;
            }
        }
        ++loop;
        // With a limit of 5, the fifth step raises loop to 6, which is over the limit, so 5 is
        // logged; a limit of 0 never ends the run this way.
        if (limit != 0 && loop > limit) {
            packets = loop - 1;
            break;
        }
    }
    // The summary is appended after the header the caller wrote, so each run leaves one header and
    // one summary in the log.
    engine::log_append(e, "loop.log", "\n Summary: \n");
    engine::log_append(e, "loop.log", " number of  packets     = %u \n", unsigned(packets));
    engine::log_append(e, "loop.log", " number of  packet loss = %u \n", unsigned(lost));
    engine::log_append(e, "loop.log", " number of  data error  = %u \n", unsigned(data_errors));
    engine::log_append(e, "loop.log", " number of  Tx error    = %u \n", unsigned(tx_errors));
    engine::log_append(e, "loop.log", "-------------------------------------------------  \n\n");
    e.loop_log = 0;
}

}  // namespace

// ---------------------------------------------------------------- helpers

uint8_t phy_address(const ADAPTER& a) { return engine::phy_addr(a); }

// The adapter is selected on every call, but since the flag is never cleared here, hw_init runs at
// most once per adapter in a run.
void take_adapter(Diag& d, int index) {
    engine::select_adapter(d.e, index);
    if (!d.initialised[index]) {
        engine::hw_init(d.e, d.e.adapters[index]);
        d.initialised[index] = true;
    }
}

// Any speed other than 10, 100 or 1000, including the 0 the screens set when there is no link,
// reads as disconnected; the texts are padded with spaces to cover older text on the same row.
const char* speed_text(const ADAPTER& a) {
    bool full = a.duplex == engine::duplex_full;
    switch (a.speed) {
        case 10: return full ? "10Mb Full Duplex        " : "10Mb Half Duplex        ";
        case 100: return full ? "100Mb Full Duplex       " : "100Mb Half Duplex       ";
        case 1000: return full ? "1000Mb Full Duplex       " : "1000Mb Half Duplex       ";
        default: return "Cable is disconnected   ";
    }
}

uint32_t packet_count(const char* text) {
    // As a 16-bit decimal conversion reads it: blanks, a sign, digits up to the first non-digit,
    // the value kept modulo 2^16.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint16_t v = 0;
    // The digits wrap modulo 65536, so "70000" becomes 4464.
    for (; *p >= '0' && *p <= '9'; ++p) v = uint16_t(v * 10u + unsigned(*p - '0'));
    if (negative) v = uint16_t(0u - v);
    // Sign extension: "40000" is 40000 as uint16, -25536 as int16, and 4294941760 as the result.
    return uint32_t(int32_t(int16_t(v)));
}

// ---------------------------------------------------------------- message windows

void error_box(Diag& d, const char* msg) { message_window(d, " ERROR !! ", msg, 4, "Press any key to return."); }

// The same window as error_box, but with no title and with the message in colour 1 instead of 4.
void message_box(Diag& d, const char* msg) { message_window(d, nullptr, msg, 1, "Press any key to return. "); }

// ---------------------------------------------------------------- adapter information

void information_screen(Diag& d, int index) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    ADAPTER& a = e.adapters[index];
    // Indexed by the media menu's choice minus 1, so the order must match the items of that menu.
    static constexpr uint32_t media_values[] = {engine::media_auto, engine::media_10_half, engine::media_10_full,
                                                engine::media_100_half, engine::media_100_full};

    // A media choice closes the screen and shows it again with the new setting applied.
    for (;;) {
        // Each pass selects the adapter again and restarts the link with its saved mode, so a new
        // media choice takes effect when the loop comes round.
        take_adapter(d, index);
        put_text(k, 0, 24, "Please wait ....        ", 7, 9);
        int bar = get_bar_colours(k), item = get_item_colours(k);
        set_bar_colours(k, 7, 0);
        set_item_colours(k, 7, 0);
        int box = please_wait(k, 20, 10);
        restore_colours(k, bar, item);
        // Cleared first so that, unless the restart fills it in again, speed_text reads
        // disconnected.
        a.speed = 0;
        engine::restart_with_media(e, a, d.media[index]);
        // Gives the PHY half a second after the restart before its status is read below.
        platform::delay_ms(d.pf, 500);
        menu_close(k, box);

        std::string lines = blank_lines(9, 46);
        int window = menu_create(k, lines.c_str(), 1);
        menu_run(k, window, 6, 10, 1, 9, " LAN adapter Information ", "Press ENTER to select MediaType", nullptr,
                 mode_show);

        uint8_t phy = phy_address(a);
        char line[80];
        // IDs from 0x100 to 0xFFF get a leading 0 so that they show four digits, for example 0x168
        // shows as 0168; smaller IDs are not padded.
        std::snprintf(line, sizeof line, "Chip ID ............: %s%x %19s", (a.device >= 0x100 && a.device <= 0xFFF) ? "0" : "",
                      unsigned(a.device), "");
        put_text(k, 7, 11, line, 7, 9);
        std::string node = "Node ID ............: ";
        for (uint8_t byte : a.cur_addr) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", unsigned(byte));
            node += hex;
        }
        node += "      ";
        put_text(k, 7, 12, node.c_str(), 7, 9);
        put_text(k, 7, 13, "Bus Mode ...........: PCI 32-bit              ", 7, 9);
        // The live link bit overrides the record: with no link, speed 0 prints disconnected
        // whatever the restart resolved.
        if (!link_up(d, a)) a.speed = 0;
        std::snprintf(line, sizeof line, "Media Type .........: %s", speed_text(a));
        put_text(k, 7, 14, line, 7, 9);
        std::snprintf(line, sizeof line, "I/O Base Address ...: %4.4x%20s", unsigned(a.io_base), "");
        put_text(k, 7, 15, line, 7, 9);
        std::snprintf(line, sizeof line, "Interrupt Number ...: %4.4x%20s", unsigned(a.irq), "");
        put_text(k, 7, 16, line, 7, 9);
        std::snprintf(line, sizeof line, "PHY Address ........: %x%23s", unsigned(phy), "");
        put_text(k, 7, 17, line, 7, 9);
        // The identifiers are read from the PHY each time the screen is drawn.
        uint16_t id1 = engine::mii_read(e, a, phy, regs::MII_ID1);
        uint16_t id2 = engine::mii_read(e, a, phy, regs::MII_ID2);
        std::snprintf(line, sizeof line, "MII ID .............: %4.4x %4.4x%15s", unsigned(id1), unsigned(id2), "");
        put_text(k, 7, 18, line, 7, 9);
        std::snprintf(line, sizeof line, "Master Bus .........: %s%17s", e.bus_master ? "enable" : "disable", "");
        put_text(k, 7, 19, line, 7, 9);
        put_text(k, 0, 24, "Press ESC to return.", 7, 9);

        bool again = false;
        // Keys other than ESC (27) and Enter (13) are ignored, including the -1 that dos_key gives
        // for extended keys.
        while (!again) {
            int c = dos_key(d);
            if (c == 27) {
                put_text(k, 0, 24, "Press [ESC] Quit.       ", 7, 9);
                menu_close(k, window);
                return;
            }
            if (c != 13) continue;
            // A new menu is made on each Enter and closed on every way out of it.
            int media = menu_create(k, "  Auto Config\\  10 Mbps Half\\  10 Mbps Full\\  100 Mbps Half\\  100 Mbps Full", 1);
            for (;;) {
                int r = menu_run(k, media, 48, 10, 1, 5, "Select Media Type", nullptr, nullptr, mode_wrap);
                // A choice stores the mode, closes both windows and ends the key loop, so the
                // outer loop restarts the link and draws the screen again.
                if (r >= 1 && r <= 5) {
                    d.media[index] = media_values[r - 1];
                    menu_close(k, media);
                    menu_close(k, window);
                    again = true;
                    break;
                }
                // ESC closes only the media menu; the information window stays up and waits for
                // keys again.
                if (r == key::esc || kit_failed(r)) {
                    menu_close(k, media);
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- test menu

int16_t test_menu(Diag& d, int index) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    ADAPTER& a = e.adapters[index];
    take_adapter(d, index);
    // The /e flag chooses the seven-item list that includes External Loopback; otherwise the list
    // has six items.
    const char* items = d.external ? " Registers I/O Test \\ Internal Loopback  \\ External Loopback  \\ Send Magic Packet  \\"
                                     " Send Wake-Up Frame \\ Set Wake-Up Events \\ 2 Station Test     \\"
                                   : " Registers I/O Test \\ Internal Loopback  \\ Send Magic Packet  \\"
                                     " Send Wake-Up Frame \\ Set Wake-Up Events \\ 2 Station Test     \\";
    int menu = menu_create(k, items, 1);
    uint8_t phy = phy_address(a);
    // The PHY identifiers are read once on entry and handed to the tests that depend on the part.
    uint16_t id1 = engine::mii_read(e, a, phy, regs::MII_ID1);
    uint16_t id2 = engine::mii_read(e, a, phy, regs::MII_ID2);

    for (;;) {
        int r = menu_run(k, menu, 50, 10, 1, d.external ? 7 : 6, "Select Test", nullptr, nullptr, mode_wrap);
        if (leaves_menu(r)) {
            menu_close(k, menu);
            return kit_failed(r) ? key::esc : int16_t(r);
        }
        // Any other result below 1 is ignored, and the menu runs again.
        if (r < 1) continue;
        // Both menus number their actions alike: without "/e" the items after the internal
        // loopback stand one action further on.
        int action = (!d.external && r >= 3) ? r + 1 : r;
        // For example, without /e item 3 (Send Magic Packet) maps to action 4, so the same case
        // serves both lists.
        switch (action) {
            case 1: register_test(d, a, id1, id2); break;
            case 2: internal_loopback(d, a); break;
            case 3: external_loopback(d, a, id1, id2); break;
            case 4: send_magic_packet(d, a); break;
            case 5: send_wake_frame(d, a); break;
            case 6: set_wake_events(d, a); break;
            case 7:
                // A non-zero key from the two-station test's role menu closes this menu too and is
                // returned to the caller.
                if (int16_t left = two_station(d, a)) {
                    menu_close(k, menu);
                    return left;
                }
                break;
            default: break;
        }
    }
}

// ---------------------------------------------------------------- register tests

void register_test(Diag& d, ADAPTER& a, uint16_t id1, uint16_t id2) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    put_text(k, 0, 24, "Please wait ....        ", 7, 9);
    std::string lines = blank_lines(3, 25);
    int window = menu_create(k, lines.c_str(), 1);
    // Drawn in show mode and left up while the tests below run.
    menu_run(k, window, 10, 10, 1, 3, "I/O Test", nullptr, nullptr, mode_show);

    engine::pci_reg_test(e);
    // Each class adjustment comes just before the test it precedes, made from the chip revision
    // for the MAC and from the PHY identifiers and device for the PHY.
    engine::adjust_mac_classes(e, e.cur.revision);
    engine::mac_reg_test(e);
    engine::adjust_phy_classes(e, id1, id2, a.device);
    engine::phy_reg_test(e, a);

    put_text(k, 0, 24, "Press [ESC] Quit.         ", 7, 9);
    // The results stay on screen until ESC; the key 1 opens the PHY register grid, which comes
    // back here when it closes.
    for (;;) {
        int16_t c = read_key(k);
        if (c == key::esc) break;
        if (c == '1') phy_viewer(d, a);
    }
    menu_close(k, window);
}

// ---------------------------------------------------------------- loopbacks

void internal_loopback(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    // Both arrays are indexed by the mode menu's choice minus 1.
    static constexpr unsigned speeds[] = {10, 100, 1000};
    static constexpr const char* mode_texts[] = {"10Mb Full Duplex", "100Mb Full Duplex", "1000Mb Full Duplex"};

    int menu = menu_create(k, "   10 MB Full Duplex  \\  100 MB Full Duplex  \\ 1000 MB Full Duplex  \\", 1);
    int r;
    do r = menu_run(k, menu, 28, 8, 1, 3, "Select Mode", nullptr, nullptr, mode_wrap);
    while (!(r >= 1 && r <= 3) && !leaves_menu(r));
    menu_close(k, menu);
    // The loop above ends either on a choice from 1 to 3 or on a leaving result, which this check
    // treats as anything below 1.
    if (r < 1) return;
    const char* mode_text = mode_texts[r - 1];

    uint32_t count = 0;
    // ESC in the count form abandons the test before the loopback is started.
    if (!ask_packet_count(d, 12, count)) return;

    int box = please_wait(k, 16, 12);
    engine::start_internal_loopback(e, a, speeds[r - 1]);
    // Half a second passes between starting the loopback and its first step.
    platform::delay_ms(d.pf, 500);
    menu_close(k, box);

    // A header row and three blank rows; loopback_run fills row 13 and writes its mode and pattern
    // lines further down.
    std::string lines =
        "      Loop         Packet lost        Data error       Tx error    \\" + blank_lines(3, 67);
    int results = menu_create(k, lines.c_str(), 1);
    menu_run(k, results, 10, 11, 1, 10, "Internal Loopback", nullptr, nullptr, mode_show);

    // The header is written here; loopback_run appends the summary after it.
    engine::log_append(e, "loop.log", "-------------------------------------------------  \n");
    engine::log_append(e, "loop.log", "Internal loopack :  %s\n", mode_text);
    loopback_run(d, a, mode_text, count);

    // The controller is stopped as soon as the run ends, while the results stay on screen until a
    // key is pressed.
    engine::hw_stop(e, a);
    read_key(k);
    menu_close(k, results);
}

void external_loopback(Diag& d, ADAPTER& a, uint16_t id1, uint16_t id2) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    static constexpr uint32_t modes[] = {engine::media_auto, engine::media_10_full, engine::media_100_full,
                                         engine::media_1000_full};

    // The 1000 full duplex item appears only for a part whose diagnostic entry has
    // QIV_PHYD_GIGABIT_TEST, so modes[3] can only be reached when the fourth item is shown.
    bool gigabit_phy = engine::phy_has(id1, id2, QIV_PHYD_GIGABIT_TEST);
    int rows = gigabit_phy ? 4 : 3;
    int menu = menu_create(k,
                           gigabit_phy ? "    Auto Config  \\   10 MB Full Duplex  \\  100 MB Full Duplex  \\"
                                         " 1000 MB Full Duplex  \\"
                                       : "    Auto Config  \\   10 MB Full Duplex  \\  100 MB Full Duplex  \\",
                           1);
    int r;
    do r = menu_run(k, menu, 28, 8, 1, rows, "Select Mode", nullptr, nullptr, mode_wrap);
    while (!(r >= 1 && r <= rows) && !leaves_menu(r));
    menu_close(k, menu);
    if (r < 1) return;
    // Remembered so that the gigabit test set-up is left after the run.
    bool gigabit = r == 4;

    int box = please_wait(k, 16, 12);
    engine::restart_with_media(e, a, modes[r - 1]);
    platform::delay_ms(d.pf, 500);
    // Without link half a second after the restart, the test ends with an error window and a
    // stopped controller, before any count is asked for.
    if (!link_up(d, a)) {
        menu_close(k, box);
        error_box(d, "Cable is disconnected !!");
        engine::hw_stop(e, a);
        return;
    }
    // The resolved speed text is used both on the screen and in the log header.
    const char* text = speed_text(a);
    menu_close(k, box);

    uint32_t count = 0;
    // ESC in the count form returns before any frame is sent.
    if (!ask_packet_count(d, 10, count)) return;

    std::string lines = " Packet Count    Packet lost      Data error     Tx error    \\" + blank_lines(2, 65);
    int results = menu_create(k, lines.c_str(), 1);
    menu_run(k, results, 10, 11, 1, 10, "External Loopback", nullptr, nullptr, mode_show);

    engine::log_append(e, "loop.log", "-------------------------------------------------  \n");
    engine::log_append(e, "loop.log", "External loopack :    %s  \n", text);
    loopback_run(d, a, text, count);

    // The gigabit test set-up is undone before the controller is stopped.
    if (gigabit) engine::phy_gigabit_test_leave(e, a);
    engine::hw_stop(e, a);
    // The final counters stay on screen until a key is pressed.
    read_key(k);
    menu_close(k, results);
}

}  // namespace qiv::diag
