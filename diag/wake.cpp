// The wake-on-LAN screens: this PC sends a magic packet or a wake-up frame to another one, or arms
// its own controller for a wake-up event and switches itself off so that the wake can be tried.
#include <cstring>
#include <string>

#include "diag/diag.h"
#include "engine/regs/regs.h"
#include "engine/wake.h"

namespace qiv::diag {

using namespace textkit;
using engine::ADAPTER;

namespace {

constexpr uint16_t wake_send_length = 120;
constexpr int16_t f10_only[] = {key::f10, 0};
constexpr const char* f10_footer = "Press F10 when ready";

int please_wait(Kit& k, int col, int row) {
    int box = menu_create(k, " Please Wait ...\\", 1);
    menu_run(k, box, col, row, 1, 1, nullptr, nullptr, nullptr, mode_show);
    return box;
}

bool link_up(Diag& d, ADAPTER& a) {
    return (engine::mii_read(d.e, a, phy_address(a), regs::MII_STATUS) & regs::status_link) != 0;
}

int adapter_index(Diag& d, const ADAPTER& a) { return int(&a - d.e.adapters); }

// Runs a form until it is left with ESC or F10 (or the kit fails); true for F10.
bool run_form(Kit& k, int form) {
    int r;
    do r = form_run(k, form, 1, nullptr, f10_footer, 1, f10_only);
    while (r != key::esc && r != key::f10 && !kit_failed(r));
    form_close(k, form);
    return r == key::f10;
}

// Byte `i` of a line of hexadecimal digits, two digits a byte; anything else reads as 0.
uint8_t hex_byte(const char* line, unsigned i) {
    char pair[3] = {line[2 * i], line[2 * i + 1], 0};
    return uint8_t(engine::parse_hex(pair));
}

// Four lines of 64 digits into pattern bytes 0..127.
void write_pattern(uint8_t* p, const char (*lines)[wake_line_size]) {
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned i = 0; i < 32; ++i) p[32 * k + i] = hex_byte(lines[k], i);
}

// After the restart: with a link, true; without one the wait box
// gives way to the cable message.
bool link_or_message(Diag& d, ADAPTER& a, int box) {
    if (link_up(d, a)) return true;
    menu_close(d.kit, box);
    error_box(d, "Cable is disconnected !!");
    return false;
}

// Sends the first 120 bytes of the pattern buffer and polls its descriptor for up to a second.
// The poll stops at the first descriptor the controller has given back: a send that ended with
// an error is a failure, not a reason to look on at the next descriptor (which was never queued
// and so reads as done without error).
void send_and_report(Diag& d, ADAPTER& a, int box) {
    engine::Engine& e = d.e;
    bool sent = false;
    if (a.tx_index < engine::ring_size && !a.tx_block[a.tx_index].null()) {
        FarPtr block = a.tx_block[a.tx_index];
        platform::poke32(d.pf, block + engine::txcb::length, wake_send_length);
        platform::poke32(d.pf, block + engine::txcb::source, e.pattern.packed());
        platform::delay_ms(d.pf, 500);
        platform::delay_ms(d.pf, 500);
        engine::tx_start(e, a);
        menu_close(d.kit, box);
        for (int i = 0; i < 1000; ++i) {
            platform::delay_ms(d.pf, 1);
            FarPtr desc = a.tx_desc[a.tx_index];
            if (desc.null()) continue;
            uint32_t flags = platform::peek32(d.pf, desc + regs::desc::flags);
            if (flags & regs::OWN) continue;
            a.tx_index = uint16_t((a.tx_index + 1) % engine::ring_size);
            sent = (flags & regs::tx_status_mask) == 0;
            break;
        }
    } else {
        menu_close(d.kit, box);
    }
    if (sent)
        message_box(d, "    Send Complete !  ");
    else
        error_box(d, "    Send Fail !!     ");
}

}  // namespace

// ---------------------------------------------------------------- send magic packet

void send_magic_packet(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    char text[sizeof d.wake_destination];
    std::memcpy(text, d.wake_destination, sizeof text);
    int form = form_create(k);
    form_add_field(k, 32, 9, "Destination Addr:", text, 0);
    bool go = run_form(k, form);
    std::memcpy(d.wake_destination, text, sizeof text);
    if (!go) return;

    int box = please_wait(k, 16, 12);
    uint8_t dest[6];
    for (unsigned i = 0; i < 6; ++i) dest[i] = hex_byte(d.wake_destination, i);
    if (uint8_t* p = platform::far_bytes(d.pf, e.pattern, wake_send_length)) {
        std::memcpy(p, dest, 6);
        std::memcpy(p + 6, a.perm_addr, 6);
        std::memset(p + 14, 0xFF, 6);
        for (unsigned n = 0; n < 16; ++n) std::memcpy(p + 20 + 6 * n, dest, 6);
    }
    platform::delay_ms(d.pf, 500);
    e.cur.io_base = a.io_base;
    engine::restart_with_media(e, a, d.media[adapter_index(d, a)]);
    platform::delay_ms(d.pf, 500);
    platform::delay_ms(d.pf, 500);
    if (!link_or_message(d, a, box)) return;
    send_and_report(d, a, box);
}

// ---------------------------------------------------------------- send wake-up frame

void send_wake_frame(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    char lines[4][wake_line_size];
    std::memcpy(lines, d.wake_frame, sizeof lines);
    int form = form_create(k);
    form_add_field(k, 2, 9, "Frame    :", lines[0], 0);
    for (int i = 1; i < 4; ++i) form_add_field(k, 2, 9 + 2 * i, "          ", lines[i], 0);
    bool go = run_form(k, form);
    std::memcpy(d.wake_frame, lines, sizeof lines);
    if (!go) return;

    int box = please_wait(k, 16, 12);
    if (uint8_t* p = platform::far_bytes(d.pf, e.pattern, regs::wuf_pattern_bytes)) write_pattern(p, d.wake_frame);
    a.speed = 0;
    e.cur.io_base = a.io_base;
    engine::restart_with_media(e, a, d.media[adapter_index(d, a)]);
    platform::delay_ms(d.pf, 500);
    if (!link_or_message(d, a, box)) return;
    send_and_report(d, a, box);
}

// ---------------------------------------------------------------- set wake-up events

int message_box_soft_off(Diag& d, const char* msg) {
    Kit& k = d.kit;
    int bar = get_bar_colours(k), item = get_item_colours(k);
    set_bar_colours(k, 7, 0);
    set_item_colours(k, 7, 0);
    std::string lines = std::string(25, ' ') + "\\" + std::string(25, ' ') + "\\";
    int box = menu_create(k, lines.c_str(), 1);
    menu_run(k, box, 8, 12, 1, 2, nullptr, nullptr, nullptr, mode_show);
    put_text(k, 9, 13, msg, 7, 1);
    put_text(k, 0, 24, "Press any key or wait for 5 seconds to force the system become S5 mode.", 7, 9);
    // A key only cuts the wait short; it stays in the buffer.
    for (int i = 0; i < 5000 && !platform::bios_key_waiting(d.pf); ++i) platform::delay_ms(d.pf, 1);
    int r = engine::soft_off(d.e);
    // Still on: the window gives way to the reason, and the events stay armed. The key that cut
    // the wait short is taken out first, so that it does not close the reason unseen.
    while (platform::bios_key_waiting(d.pf)) platform::bios_read_key(d.pf);
    set_bar_colours(k, bar >> 4, bar & 15);
    set_item_colours(k, item >> 4, item & 15);
    menu_close(k, box);
    put_text(k, 0, 24, std::string(72, ' ').c_str(), 7, 9);
    error_box(d, r == engine::err_no_power_block ? "  No S5 control found !!" : "  S5 not entered !!    ");
    return r;
}

namespace {

// One wake-up frame as typed: its 128 pattern bytes and 16 mask bytes.
struct TypedFrame {
    uint8_t pattern[regs::wuf_pattern_bytes];
    uint8_t mask[regs::wuf_mask_bytes];
};

// Up to eight frames typed as pattern and mask lines, each one confirmed with F10; returns how
// many. Each pattern also goes through the pattern buffer, as it did when it was typed.
int type_wake_frames(Diag& d, TypedFrame (&frames)[regs::wuf_frames]) {
    Kit& k = d.kit;
    char pattern[4][wake_line_size];
    char mask[4][33];
    for (auto& l : pattern) {
        std::memset(l, ' ', 64);
        l[64] = 0;
    }
    for (auto& l : mask) {
        std::memset(l, ' ', 32);
        l[32] = 0;
    }
    int count = 0;
    for (int f = 0; f < 8; ++f) {
        char label[] = "Frame  0 :";
        label[7] = char('0' + f);
        int form = form_create(k);
        form_add_field(k, 2, 6, label, pattern[0], 0);
        for (int i = 1; i < 4; ++i) form_add_field(k, 2, 6 + 2 * i, "          ", pattern[i], 0);
        form_add_field(k, 2, 14, "Byte Mask: ", mask[0], 0);
        for (int i = 1; i < 4; ++i) form_add_field(k, 2, 14 + 2 * i, "          ", mask[i], 0);
        if (!run_form(k, form)) break;
        uint8_t* p = platform::far_bytes(d.pf, d.e.pattern, regs::wuf_pattern_bytes);
        if (!p) break;
        write_pattern(p, pattern);
        TypedFrame& t = frames[count++];
        std::memcpy(t.pattern, p, sizeof t.pattern);
        for (unsigned line = 0; line < 4; ++line)
            for (unsigned j = 0; j < 4; ++j) t.mask[4 * line + j] = uint8_t(engine::parse_bits(mask[line] + 8 * j, 8));
    }
    return count;
}

// The frames go into the controller after its restart: the restart's reset pulse clears every
// wake-up frame, so frames loaded before it would be lost and the arm would wake on nothing.
void load_wake_frames(Diag& d, ADAPTER& a, const TypedFrame* frames, int count) {
    engine::wuf_clear(d.e, a);
    a.wuf_number = 0;
    for (int i = 0; i < count; ++i) {
        ++a.wuf_number;
        engine::wuf_set(d.e, a, frames[i].pattern, frames[i].mask);
    }
}

}  // namespace

void set_wake_events(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    uint32_t media = d.media[adapter_index(d, a)];
    int menu = menu_create(k, " Wake-Up Frame .... \\ Magic Packet       \\ Link change            \\", 1);
    for (;;) {
        int r = menu_run(k, menu, 28, 8, 1, 3, "Select Event", nullptr, nullptr, mode_wrap);
        engine::reg_write(e, regs::MIICTL, 0x00000010);
        if (r == key::esc || r == key::left || r == key::right || kit_failed(r)) break;
        e.cur.io_base = a.io_base;
        switch (r) {
            case 1: {
                TypedFrame frames[regs::wuf_frames];
                int count = type_wake_frames(d, frames);
                engine::restart_with_media(e, a, media);
                platform::delay_ms(d.pf, 500);
                load_wake_frames(d, a, frames, count);
                engine::arm_wake_frame(e, a);
                if (a.wuf_number > 0) message_box_soft_off(d, "    Set Complete !  ");
                break;
            }
            case 2:
                engine::restart_with_media(e, a, media);
                platform::delay_ms(d.pf, 500);
                engine::arm_magic(e, a);
                message_box_soft_off(d, "    Set Complete !  ");
                break;
            case 3:
                engine::arm_link_change(e, a);
                message_box_soft_off(d, "    Set Complete !  ");
                break;
            default: break;
        }
    }
    menu_close(k, menu);
}

}  // namespace qiv::diag
