// morvo's command line, main screen, adapter panels and test list.
#include "morvo/morvo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/regs/regs.h"

namespace qiv::morvo {

using namespace textkit;
using engine::ADAPTER;

namespace {

// Printed when either of the two required numbers is missing; the run then ends with exit_usage.
constexpr const char* usage_text = "Usage : morvo <loopcount> <limit> \n\n";
constexpr const char* log_name = "morvo.log";
constexpr const char* log_rule = "-------------------------------------------------  \n";

using regs::MII_CONTROL;
using regs::MII_ID1;
using regs::MII_ID2;
using regs::MII_STATUS;

// One entry of the test list: the label starts the test's panel row, the mode goes to
// restart_with_media, and the heading opens the test's section of the log.
struct Test {
    const char* label;
    uint32_t mode;
    const char* heading;
};
// Order matters: tests_to_run gives a count of leading entries, so 1 runs only the internal test,
// 3 adds 10 and 100 Mb/s, and 4 adds 1000 Mb/s; test_list treats indexes 1 to 3 as needing a link
// and index 3 as the one after which the gigabit test set-up may be left.
constexpr Test test_table[] = {
    {"Internal : Wait                       ", engine::media_forced_1000_loop, "Internal : \n"},
    {"10 Full  : Wait                       ", engine::media_10_full, "10M Full : \n"},
    {"100 Full : Wait                       ", engine::media_100_full, "100M Full : \n"},
    {"1000 Full: Wait                       ", engine::media_1000_full, "1000M Full : \n"},
};

// Columns of the counts in a test row, from the panel's first column. The lost-packet count sits
// under "Loss" of the heading, with room for seven digits before the data-error count.
constexpr int col_loop = 12, col_lost = 20, col_data = 27, col_tx = 34;

// Two frame cells, two shading cells and these 56 make the 60 cells of each banner line.
constexpr int banner_inner = 56;  // between the frame and the shading on each side

std::string banner_line(const char* text) {
    std::string inner(text);
    size_t left = (banner_inner - inner.size()) / 2;
    std::string line = "\xBA\xB0";
    line += std::string(left, ' ') + inner + std::string(banner_inner - left - inner.size(), ' ');
    line += "\xB0\xBA";
    return line;
}

// Four 60-cell lines, each ended by the separator.
std::string banner_text() {
    std::string t;
    // One corner, 58 fill cells and one corner give the same 60 cells as banner_line's lines; the
    // hand-written line below must keep that width too.
    t += "\xC9" + std::string(58, '\xCD') + "\xBB\\";
    t += "\xBA\xB0  Qiv PCI Giga Ethernet Diagnostic Utility   Ver 2.32   \xB0\xBA\\";
    t += banner_line("Copyright (C) Qiv. All rights reserved.") + "\\";
    t += "\xC8" + std::string(58, '\xCD') + "\xBC\\";
    return t;
}

// `count` lines of `width` spaces, each ended by the separator.
std::string blank_lines(int count, int width) {
    std::string t;
    for (int i = 0; i < count; ++i) t += std::string(size_t(width), ' ') + "\\";
    return t;
}

// Text inside an adapter's panel. Video memory runs on from one row into the next, so text that
// would pass the panel's frame is cut there rather than spilling into the neighbouring panel.
void panel_text(Morvo& m, const Panel& p, int col, int row, const char* text, int bg, int fg) {
    // Cells from col to the frame, inclusive: in the right panel of two (right 78) a number at 40
    // + col_tx = 74 has room 5; a column past the frame gives zero or less and nothing is drawn.
    int room = p.right - col + 1;
    int n = std::min(int(std::strlen(text)), room);
    if (n > 0) put_chars(m.kit, col, row, text, n, bg, fg);
}

void panel_number(Morvo& m, const Panel& p, int col, int row, uint32_t n, int bg, int fg) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(n));
    panel_text(m, p, col, row, text, bg, fg);
}

uint8_t first_phy(const ADAPTER& a) { return uint8_t(a.phy[0].address); }

// ESC taken from the keyboard; any other key is taken too, so that it cannot hide a later ESC.
bool esc_pressed(Morvo& m) {
    uint16_t word = 0;
    if (!platform::bios_key_waiting(m.pf, &word)) return false;
    platform::bios_read_key(m.pf);
    return key_code(word) == key::esc;
}

}  // namespace

// The engine and kit are built on pf, which is only ready for them while pf is declared before e
// and kit in Morvo.
Morvo::Morvo(Machine& machine) : pf(machine), e(pf), kit(pf) {}

int parse_command_line(Morvo& m, int argc, char** argv) {
    if (argc < 3 || !argv[1] || !argv[2]) {
        platform::dos_printf(m.pf, "%s", usage_text);
        return exit_usage;
    }
    m.opt.loop_count = uint32_t(engine::read_long(argv[1]));
    m.opt.limit = engine::read_int16(argv[2]);
    // Arguments after the two numbers are switches; anything not starting with '/' and any unknown
    // switch is skipped without a message.
    for (int i = 3; i < argc; ++i) {
        const char* a = argv[i];
        if (!a || a[0] != '/') continue;
        if (std::strcmp(a, "/r") == 0) {
            m.opt.no_wait = true;
        } else if (std::strcmp(a, "/h") == 0) {
            m.opt.h = true;
        } else if (std::strcmp(a, "/snd") == 0) {
            // The role is set only while still zero, so "/rsp /snd" makes a responder.
            if (!m.opt.role) m.opt.role = role_sender;
        } else if (std::strcmp(a, "/rsp") == 0) {
            if (!m.opt.role) m.opt.role = role_responder;
        }
    }
    return 0;
}

// A PHY with the gigabit test feature runs all four whatever the role; otherwise a responder runs
// none and so shows only the heading and passes, a sender runs the internal test alone or three
// with "/h", and no role runs three.
int tests_to_run(const Options& o, uint16_t id1, uint16_t id2) {
    if (engine::phy_has(id1, id2, QIV_PHYD_GIGABIT_TEST)) return 4;
    if (o.role == role_responder) return 0;
    if (o.role == role_sender) return o.h ? 3 : 1;
    return 3;
}

// Two panels per panel row, 40 columns apart, 10 rows per panel row: index 3 of 4 gives base 40, r
// 10, right 78; index 2 gives base 0, r 10, right 38.
Panel panel_of(int index, int count) {
    Panel p;
    p.base = 40 * (index % 2);
    p.r = 10 * (index / 2);
    p.right = count == 1 ? 78 : p.base + 38;
    return p;
}

// ---------------------------------------------------------------- information panel

void information_panel(Morvo& m, int index) {
    engine::Engine& e = m.e;
    ADAPTER& a = e.adapters[index];
    Panel p = panel_of(index, e.count);
    put_text(m.kit, 0, 24, "Please wait ....        ", 7, 9);
    // The adapter is selected before anything of it is shown or read below.
    engine::select_adapter(e, index);
    a.speed = 0;
    a.duplex = 0;

    std::string node = "Node ID:  ";
    for (uint8_t byte : a.cur_addr) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", unsigned(byte));
        node += hex;
    }
    node += std::string(10, ' ');
    panel_text(m, p, p.base + 1, p.r + 7, node.c_str(), 7, 9);

    char line[64];
    // "%24s" with an empty string adds 24 spaces that blank the rest of the row; the IRQ text is
    // written after it so the blanking does not erase it.
    std::snprintf(line, sizeof line, "I/O Base: %x%24s", unsigned(a.io_base), "");
    panel_text(m, p, p.base + 1, p.r + 8, line, 7, 9);
    std::snprintf(line, sizeof line, "IRQ    : 000%x%5s", unsigned(a.irq), "");
    panel_text(m, p, p.base + 21, p.r + 8, line, 7, 9);

    // The PHY details appear only with a single adapter, whose panel spans the full width, so they
    // are written with put_text at column 41 without panel_text's cut.
    if (e.count != 1) return;
    uint8_t phy = first_phy(a);
    static constexpr const char* labels[] = {"PHY Addr:", "ID0     :", "ID1     :", "Control :", "Status  :"};
    uint16_t values[] = {phy, engine::mii_read(e, a, phy, MII_ID1), engine::mii_read(e, a, phy, MII_ID2),
                         engine::mii_read(e, a, phy, MII_CONTROL), engine::mii_read(e, a, phy, MII_STATUS)};
    put_text(m.kit, 41, 7, "PHY Information                      ", 7, 9);
    for (int i = 0; i < 5; ++i) {
        // The label is padded to 37 cells to blank the row; the value is then written at column
        // 51, over that padding.
        std::snprintf(line, sizeof line, "%-37s", labels[i]);
        put_text(m.kit, 41, 8 + i, line, 7, 9);
        std::snprintf(line, sizeof line, "%x", unsigned(values[i]));
        put_text(m.kit, 51, 8 + i, line, 7, 9);
    }
}

// ---------------------------------------------------------------- test list

bool test_list(Morvo& m, int index) {
    engine::Engine& e = m.e;
    ADAPTER& a = e.adapters[index];
    Panel p = panel_of(index, e.count);
    // Adapter 0 was made ready by the start-up; the others carry their first frame here.
    if (index > 0) engine::hw_init(e, a);

    uint8_t phy = first_phy(a);
    uint16_t id1 = engine::mii_read(e, a, phy, MII_ID1);
    uint16_t id2 = engine::mii_read(e, a, phy, MII_ID2);
    // The same first PHY decides both the count and, after test 3, whether its gigabit test set-up
    // is left.
    int tests = tests_to_run(m.opt, id1, id2);
    uint32_t limit = limit_value(m.opt.limit);

    panel_text(m, p, p.base + 1, p.r + 9, "Tests      Pkts   Loss  RxErr  TxErr  ", 7, 0);
    bool failed = false;
    bool cable_failed = false;
    for (int i = 0; i < tests; ++i) {
        const Test& t = test_table[i];
        int row = p.r + 10 + i;
        uint32_t lost = 0, data_errors = 0, tx_errors = 0, sent = 0;
        bool no_link = false;  // this test found the port without a link
        panel_text(m, p, p.base + 1, row, t.label, 7, 9);

        engine::restart_with_media(e, a, t.mode);
        engine::log_append(e, log_name, "%s", log_rule);
        engine::log_append(e, log_name, "%s", t.heading);

        platform::delay_ms(m.pf, 500);
        // These two writes blank cells 12 to 19 of the row, the "Wait" of the label and the room
        // of the loop count, cells 12 to 16 in another colour.
        panel_text(m, p, p.base + 16, row, "    ", 7, 9);
        panel_text(m, p, p.base + 12, row, "     ", 7, 1);

        uint16_t step = 1;
        for (uint32_t loop = 1; loop <= m.opt.loop_count; ++loop) {
            // Tests 1 to 3 go over the cable, so the link bit is read before every step and a link
            // that drops mid-test stops it there; the internal test is never checked.
            if (i >= 1 && i <= 3 && !(engine::mii_read(e, a, phy, MII_STATUS) & regs::status_link)) {
                cable_failed = no_link = true;
                panel_text(m, p, p.base + col_loop, row, "Fail !! Cable is disconnected !!", 15, 4);
                engine::log_append(e, log_name, "Fail !! Cable is disconnected !!\n");
                engine::log_append(e, log_name, "%s", log_rule);
                engine::hw_stop(e, a);
                break;
            }
            engine::loopback_step(e, a, step, data_errors, lost, tx_errors);
            // sent equals loop when the loop ends by the limit or ESC, and is one less when it
            // ends by a lost link.
            ++sent;
            panel_number(m, p, p.base + col_loop, row, loop, 7, 9);
            if (lost) panel_number(m, p, p.base + col_lost, row, lost, 15, 4);
            if (data_errors) panel_number(m, p, p.base + col_data, row, data_errors, 15, 4);
            if (tx_errors) panel_number(m, p, p.base + col_tx, row, tx_errors, 15, 4);
            // The loop ends only when the total passes the limit, yet the test fails when it
            // reaches it: with a limit of 5, a total of 5 keeps stepping but fails, and 6 ends the
            // loop.
            if (lost + data_errors + tx_errors > limit) break;
            // ESC ends only this test's loop; it is still judged below and the next test still
            // runs.
            if (esc_pressed(m)) {
                engine::log_append(e, log_name, "\n Summary: \n");
                engine::log_append(e, log_name, " number of  packets     = %u \n", unsigned(loop));
                engine::log_append(e, log_name, " number of  packet loss = %u \n", unsigned(lost));
                engine::log_append(e, log_name, " number of  data error  = %u \n", unsigned(data_errors));
                engine::log_append(e, log_name, " number of  Tx error    = %u \n", unsigned(tx_errors));
                break;
            }
        }

        // Take the PHY out of the 1000 Mb/s test set-up again.
        if (i == 3 && engine::phy_has(id1, id2, QIV_PHYD_GIGABIT_TEST)) engine::phy_gigabit_test_leave(e, a);

        // limit_value turns a limit of -1 into 0xFFFFFFFF, which no total reaches. tell_test's
        // record says whether the link held and whether the test passed.
        bool over_limit = lost + data_errors + tx_errors >= limit;
        engine::tell_test(e, index,
                          {engine::record_test_names[i], sent, lost, data_errors, tx_errors, m.opt.limit, !no_link,
                           !over_limit && !no_link});
        // Over the limit ends the whole list, and the break skips the hw_stop at the loop's end,
        // so it is called once more after the loop.
        if (over_limit) {
            panel_text(m, p, p.base + col_loop, row, "Fail ", 15, 4);
            failed = true;
            engine::log_append(e, log_name, "\n FAIL \n");
            engine::log_append(e, log_name, "%s\n", log_rule);
            break;
        }
        if (no_link) {
            // The board fails for its cable (below): its section says so as a failed test's does,
            // after the reason, and the screen keeps the reason.
            engine::log_append(e, log_name, "\n FAIL \n");
            engine::log_append(e, log_name, "%s\n", log_rule);
        } else if (!cable_failed) {
            panel_text(m, p, p.base + col_loop, row, "Pass ", 7, 1);
            engine::log_append(e, log_name, "\n PASS\n");
            engine::log_append(e, log_name, "%s\n", log_rule);
        }
        engine::hw_stop(e, a);
    }
    if (failed) engine::hw_stop(e, a);
    // A port that never had a link has not passed its external tests, however its counts read:
    // the board is recorded as failed like any other.
    return failed || cable_failed;
}

// ---------------------------------------------------------------- the fail list

namespace {

// What the panel and standard error say while the lock cannot be had for another reason than
// another station holding it.
struct LockTrouble {
    const char* panel;  // 38 cells
    const char* told;
};
// Only reasons other than held come here; not_creatable has its own wording and any other reason
// is told as a lock file that cannot be written.
LockTrouble lock_trouble(engine::LockRefusal why) {
    if (why == engine::LockRefusal::not_creatable)
        return {"Can't create lock file qivlock1 !!    ",
                "morvo: the lock file \"qivlock1\" cannot be created in this folder; trying again\n"};
    return {"Lock file qivlock1 is not writable !! ",
            "morvo: the lock file \"qivlock1\" cannot be opened for writing (a read-only file, or not a file); "
            "trying again\n"};
}

std::string failid_text(const ADAPTER& a) {
    std::string t;
    // Each byte becomes two capital hex digits and a space; pop_back drops the last space, so six
    // bytes read as 17 characters.
    for (uint8_t b : a.perm_addr) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", unsigned(b));
        t += hex;
    }
    t.pop_back();
    return t;
}

}  // namespace

void record_failed(Morvo& m, int index) {
    engine::Engine& e = m.e;
    ADAPTER& a = e.adapters[index];
    Panel p = panel_of(index, e.count);
    // Starting from held makes the first other reason always reach standard error; after that only
    // a change does, so not_creatable, not_creatable, held, not_creatable writes two lines.
    engine::LockRefusal told = engine::LockRefusal::held;
    int written = engine::record_failed_adapter(e, a, [&](engine::LockRefusal why) {
        if (why == engine::LockRefusal::held) {
            panel_text(m, p, p.base + 1, p.r + 6, "Wait for LOG file unlocked !!         ", 7, 1);
        } else {
            LockTrouble t = lock_trouble(why);
            panel_text(m, p, p.base + 1, p.r + 6, t.panel, 15, 4);
            if (why != told) platform::dos_write_stderr(m.pf, t.told);
        }
        told = why;
        // A look at the keyboard lets a front end show the line while the station waits.
        platform::bios_key_waiting(m.pf);
    });
    // exit_not_recorded from an earlier adapter is kept, so a later recorded failure does not
    // lower it to 7.
    if (e.error_code != exit_not_recorded) e.error_code = exit_failed;
    engine::tell_verdict(e, index, false, written == 0 ? "written" : "not written");
    if (written == 0) return;
    // The board failed and nothing says so but this: the run must not end as if it were recorded.
    panel_text(m, p, p.base + 1, p.r + 6, "Can't write failid !!                 ", 15, 4);
    platform::dos_write_stderr(m.pf, "morvo: the fail list \"failid\" cannot be written: card " + std::to_string(index + 1) +
                                         " (" + failid_text(a) + ") failed and is not in it\n");
    e.error_code = exit_not_recorded;
}

// ---------------------------------------------------------------- main screen

void main_screen(Morvo& m) {
    Kit& k = m.kit;
    engine::Engine& e = m.e;
    menu_init(k, 6);
    form_init(k, 1);
    if (!k.mono) {
        set_frame_colours(k, 3, 9);
        set_hotkey_colours(k, 0, 14);
    }
    set_screen_colours(k, 1, 7);

    // The banner is drawn without a window so that it stays for the whole run.
    int bar_colours = get_bar_colours(k), item_colours = get_item_colours(k);
    int frame_colours = get_frame_colours(k);
    set_frame_colours(k, 0, 7);
    set_bar_colours(k, 7, 0);
    set_item_colours(k, 7, 0);
    option_off(k, opt::save_under);
    set_fill_char(k, ' ');
    set_screen_colours(k, 7, 9);
    fill_rect(k, 0, 0, 79, 3);
    set_screen_colours(k, 1, 7);
    std::string banner_items = banner_text();
    int banner = menu_create(k, banner_items.c_str(), 1);
    menu_run(k, banner, 9, 0, 1, 4, nullptr, nullptr, nullptr, mode_show);
    set_bar_colours(k, bar_colours >> 4, bar_colours & 15);
    set_item_colours(k, item_colours >> 4, item_colours & 15);
    set_frame_colours(k, frame_colours >> 4, frame_colours & 15);
    set_fill_char(k, ' ');
    // Save-under is off only while the banner is made, then back on for the adapter panels.
    option_on(k, opt::save_under);

    set_title_colours(k, 1, 7);
    set_bar_colours(k, 7, 0);
    set_item_gaps(k, 0, 0);

    static constexpr const char* titles[] = {" Card 1 ", " Card 2 ", " Card 3 ", " Card 4 "};
    // The cap keeps each index within windows and titles, which hold four entries.
    int count = std::min<int>(e.count, int(engine::max_adapters));
    // One panel is 78 cells wide with 4 lines, otherwise 38 wide with 8; panels are 18 rows tall
    // while they fit in one panel row, 8 when there are two.
    std::string items = count == 1 ? blank_lines(4, 78) : blank_lines(8, 38);
    int rows = count <= 2 ? 18 : 8;
    for (int a = 0; a < count; ++a) {
        Panel p = panel_of(a, count);
        m.windows[a] = menu_create(k, items.c_str(), 0);
        menu_run(k, m.windows[a], p.base, 4 + p.r, 1, rows, titles[a], nullptr, nullptr, mode_show);
    }
    put_text(k, 0, 24, "Press [ESC] to Quit.         ", 7, 9);
    set_item_gaps(k, 1, 0);

    // Adapters are tested in turn; current tracks the last one so that morvo_main stops it.
    for (int a = 0; a < count; ++a) {
        information_panel(m, a);
        engine::tell_adapter(e, a);
        m.current = a;
        if (test_list(m, a))
            record_failed(m, a);
        else
            engine::tell_verdict(e, a, true);
    }

    // Without "/r" the screen stays until ESC, polled every millisecond.
    if (!m.opt.no_wait) {
        put_text(k, 0, 24, "Test Complete!! Press [ESC] to Quit. ", 7, 1);
        for (;;) {
            if (esc_pressed(m)) break;
            platform::delay_ms(m.pf, 1);
        }
    }

    // Windows close in the reverse order of opening, the banner last.
    for (int a = count - 1; a >= 0; --a) menu_close(k, m.windows[a]);
    menu_close(k, banner);
    reset_screen(k);
}

int morvo_main(Machine& machine, int argc, char** argv) {
    auto owned = std::make_unique<Morvo>(machine);
    Morvo& m = *owned;
    platform::run_fact(m.pf, {.kind = RunFact::Kind::program, .text = "morvo"});
    // start_up is given the parser as a callback and exit_no_controller; any non-zero result ends
    // the run with that code before the screen is drawn.
    int r = engine::start_up(
        m.e, argc, argv, [&m](int ac, char** av) { return parse_command_line(m, ac, av); }, exit_no_controller);
    if (r != 0) return r;

    main_screen(m);

    engine::hw_stop(m.e, m.e.adapters[m.current]);
    platform::dos_printf(m.pf, "Return %d\n", int(m.e.error_code));
    // exit_failed after a failed adapter, exit_not_recorded when a failure could not be put in the
    // fail list.
    return m.e.error_code;
}

}  // namespace qiv::morvo
