// The two-station test: one PC sends numbered frames, the other echoes every good frame back to
// its sender, and the sender counts what did not come back or came back changed.
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/diag.h"

namespace qiv::diag {

using namespace textkit;
using engine::ADAPTER;

namespace {

// Runs a two-station loopback test between this PC and another one. two_station picks a media mode
// and then a role, and the role menu comes back after each test. The sender broadcasts search
// frames until a good, unchanged frame returns, asks for a loop count and a frame size, then sends
// numbered frames and shows send failures, missing replies and changed replies. The responder sets
// the engine's copy_flag and calls respond until ESC; respond echoes each good frame with new
// addresses. Every send goes out of e.pattern through the current ring block, which set_tx_block
// fills before tx_start.
constexpr uint8_t phy_status = 1;
constexpr uint16_t status_link = 0x0004;
constexpr uint16_t search_length = 64;
// n runs 1..1455, and a length of n + 59 then covers 60..1514.
constexpr uint32_t cycle = 1455;  // frame lengths 60..1514
constexpr uint16_t min_frame = 60, max_frame = 1514;
constexpr uint16_t copy_size = 1552;

// Reads the PHY status register at this adapter's PHY address and tests only the link bit.
bool link_up(Diag& d, ADAPTER& a) { return (engine::mii_read(d.e, a, phy_address(a), phy_status) & status_link) != 0; }

// True when ESC was pressed; any other key waiting is taken out too, so it cannot hide a later ESC.
bool esc_pressed(Diag& d) {
    uint16_t word = 0;
    if (!platform::bios_key_waiting(d.pf, &word)) return false;
    platform::bios_read_key(d.pf);
    return key_code(word) == key::esc;
}

// Guards the ring index and the block pointer; set_tx_block and the sends rely on both being
// valid.
bool has_tx_block(const ADAPTER& a) { return a.tx_index < engine::ring_size && !a.tx_block[a.tx_index].null(); }

// Writes the frame length and the packed address of e.pattern into the current transmit block, so
// the frame must already be in e.pattern, or be put there, before tx_start.
void set_tx_block(Diag& d, ADAPTER& a, uint16_t length) {
    FarPtr block = a.tx_block[a.tx_index];
    platform::poke32(d.pf, block + engine::txcb::length, length);
    platform::poke32(d.pf, block + engine::txcb::source, d.e.pattern.packed());
}

// tx_start, then up to 1000 polls of tx_done a millisecond apart; the last result.
uint32_t send_now(Diag& d, ADAPTER& a) {
    engine::tx_start(d.e, a);
    uint32_t status = 0;
    for (int i = 0; i < 1000; ++i) {
        platform::delay_ms(d.pf, 1);
        status = engine::tx_done(d.e, a);
        // Only the exact value 1 ends the wait early; otherwise the last poll's value is returned
        // and the caller tests its bits.
        if (status == 1) break;
    }
    return status;
}

void put_decimal(Kit& k, int col, int row, uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(n));
    put_text(k, col, row, text, 7, 9);
}

// The count and size forms share one buffer; false when the form was left with ESC.
bool ask_number(Diag& d, int col, const char* label, const char* footer, char* buffer, uint32_t& value) {
    Kit& k = d.kit;
    // A zero-terminated list of the keys that may leave the form besides the built-in ones.
    static constexpr int16_t enter_only[] = {key::enter, 0};
    int form = form_create(k);
    form_add_field(k, col, 12, label, buffer, 0);
    int r;
    do r = form_run(k, form, 1, nullptr, footer, 1, enter_only);
    while (r != key::esc && r != key::enter && !kit_failed(r));
    form_close(k, form);
    if (r != key::enter) return false;
    value = packet_count(buffer);  // signed 16-bit, widened with its sign
    return true;
}

// Both roles start alike: the adapter restarted in the chosen mode, half a second for the link,
// and without one the wait box gives way to the cable message and the adapter is stopped.
bool start_role(Diag& d, ADAPTER& a, uint32_t mode, int wait_box) {
    d.e.cur.io_base = a.io_base;
    engine::restart_with_media(d.e, a, mode);
    platform::delay_ms(d.pf, 500);
    if (link_up(d, a)) return true;
    menu_close(d.kit, wait_box);
    error_box(d, "Cable is disconnected !!");
    engine::hw_stop(d.e, a);
    return false;
}

void sender(Diag& d, ADAPTER& a, uint32_t mode) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    int box = menu_create(k, "Please Wait : Searching for Rsp ", 1);
    menu_run(k, box, 16, 12, 1, 1, nullptr, nullptr, nullptr, mode_show);
    if (!start_role(d, a, mode, box)) return;
    const char* speed = speed_text(a);

    // Broadcast search frames until something answers.
    for (;;) {
        // A search frame has a broadcast destination and this adapter's address as its source; the
        // rest of its 64 bytes is whatever the pattern buffer holds.
        if (uint8_t* p = platform::far_bytes(d.pf, e.pattern, 12)) {
            std::memset(p, 0xFF, 6);
            std::memcpy(p + 6, a.perm_addr, 6);
        }
        if (!link_up(d, a)) {
            menu_close(k, box);
            error_box(d, "Cable is disconnected !!");
            return;
        }
        if (has_tx_block(a)) {
            set_tx_block(d, a, search_length);
            platform::delay_ms(d.pf, 500);
            engine::tx_start(e, a);
            platform::delay_ms(d.pf, 500);
            uint32_t status = 0;
            // Waits up to about a second for the send, and the receive side is polled only when it
            // finished.
            for (int i = 0; i < 1000 && status != 1; ++i) {
                platform::delay_ms(d.pf, 1);
                status = engine::tx_done(e, a);
            }
            bool found = false;
            if (status == 1) {
                for (int i = 0; i < 1000; ++i) {
                    platform::delay_ms(d.pf, 1);
                    uint32_t r = engine::rx_poll(e, a);
                    // Only a good frame that does not differ counts as an answer; a changed echo
                    // keeps the search going.
                    if ((r & engine::flag_rx_good) && !(r & engine::flag_rx_differs)) {
                        found = true;
                        break;
                    }
                }
            }
            if (found) break;
        }
        // ESC is checked once per round, so a round of at least a second can pass before it takes
        // effect.
        if (esc_pressed(d)) {
            menu_close(k, box);
            return;
        }
    }
    menu_close(k, box);

    // Both forms edit this one buffer, so the size form opens with whatever was typed for the
    // count.
    char buffer[] = "0   ";
    uint32_t count = 0, size = 0;
    if (!ask_number(d, 32, "Rsp found ! Input Loop Count:", "0 means FOREVER", buffer, count)) return;
    if (!ask_number(d, 18, "Packet Size (60 ~ 1514 bytes):",
                    "0 means that  packet size increased by every transmission.", buffer, size))
        return;
    // For example, an entry of -1 widens to 0xFFFFFFFF and is clamped to 1514, and 30 is raised to
    // 60.
    if (size > max_frame) size = max_frame;  // a negative entry too
    else if (size != 0 && size < min_frame) size = min_frame;

    // A heading line and three blank 65-column lines, separated by backslashes; the counters and
    // details are written into them below.
    std::string lines = "      Loop      Tx error     Packet lost        Data error       \\";
    for (int i = 0; i < 3; ++i) lines += std::string(65, ' ') + "\\";
    int window = menu_create(k, lines.c_str(), 1);
    menu_run(k, window, 12, 11, 1, 10, "2 Station Loopback", nullptr, nullptr, mode_show);
    platform::delay_ms(d.pf, 500);

    uint32_t n = 0, loop = 1, tx_errors = 0, lost = 0, data_errors = 0;
    for (;; ++loop) {
        // n goes 1, 2, …, 1455 and then back to 1, because (1455 % 1455) + 1 = 1.
        n = (n % cycle) + 1;
        if (!has_tx_block(a)) {
            ++tx_errors;
            continue;
        }
        // With size 0 the length grows each frame: n = 1 gives 60 and n = 1455 gives 1514.
        uint16_t length = uint16_t(size ? size : n + 59);
        set_tx_block(d, a, length);
        if (uint8_t* p = platform::far_bytes(d.pf, e.pattern, 18)) {
            std::memset(p, 0xFF, 6);
            std::memcpy(p + 6, a.perm_addr, 6);
            // Bytes 12–13 carry n + 32 high byte first (n = 1 gives 0x00 0x21), and bytes 14–17
            // carry the loop number low byte first.
            uint16_t tag = uint16_t(n + 32);
            p[12] = uint8_t(tag >> 8);
            p[13] = uint8_t(tag);
            for (int i = 0; i < 4; ++i) p[14 + i] = uint8_t(loop >> (8 * i));
        }
        uint32_t status = send_now(d, a);
        if (status == 1) {
            for (int i = 0; i < 1000; ++i) {
                platform::delay_ms(d.pf, 1);
                // The receive flags are ORed into the send result, so one word holds both and is
                // classified below.
                status |= engine::rx_poll(e, a);
                if (status & engine::flag_rx_good) break;
            }
            if ((status & engine::flag_rx_good) && (status & engine::flag_rx_differs)) ++data_errors;
        }
        // Each frame counts once at most as a tx error or as lost; a changed reply is counted only
        // as a data error above.
        if (!(status & engine::flag_tx_done)) ++tx_errors;
        else if (!(status & engine::flag_rx_good)) ++lost;

        put_text(k, 15, 15, "media mode :", 3, 15);
        put_text(k, 30, 15, speed, 3, 15);
        std::string size_line = "packet size :  " + std::to_string(length) + "   bytes  ";
        put_text(k, 15, 16, size_line.c_str(), 3, 15);
        if (size == 0) put_text(k, 50, 16, " (60~1514 bytes) ", 3, 15);
        put_text(k, 15, 17, "the first 64 bytes of the pattern: ", 3, 15);
        // Dumps 64 bytes in lowercase hex, 16 to a row on rows 18–21, 4 columns apart.
        if (const uint8_t* p = platform::far_bytes(d.pf, e.pattern, 64)) {
            for (int i = 0; i < 64; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%x", unsigned(p[i]));
                put_text(k, 15 + 4 * (i % 16), 18 + i / 16, hex, 3, 15);
            }
        }
        put_decimal(k, 20, 13, loop);
        put_decimal(k, 35, 13, tx_errors);
        put_decimal(k, 46, 13, lost);
        put_decimal(k, 65, 13, data_errors);
        if (esc_pressed(d)) break;
        // A count of 0 never matches here, so the loop runs until ESC.
        if (count != 0 && loop >= count) break;
    }
    engine::hw_stop(e, a);
    // Waits for a key so that the final counters stay visible before the window closes.
    read_key(k);
    menu_close(k, window);
}

// Frames the responder can send back: room for both addresses and no longer than a frame may be.
// A shorter or longer copy is counted but not answered.
bool echoable(uint16_t length) { return length >= min_frame && length <= max_frame; }

}  // namespace

// Handles at most one received frame per call and returns true when nothing good arrived. It
// returns false only when no transmit block is free, which ends the responder loop.
bool respond(Diag& d, ADAPTER& a, uint32_t& echoed) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    uint32_t status = engine::rx_poll(e, a);
    if (!(status & engine::flag_rx_good)) return true;
    ++echoed;
    // The marker at column 36 changes every 500 echoed frames, as a sign that frames are flowing.
    switch (echoed % 2000) {
        case 0: put_text(k, 36, 13, "---", 7, 0); break;
        case 500: put_text(k, 36, 13, " / ", 7, 0); break;
        case 1000: put_text(k, 36, 13, " | ", 7, 0); break;
        case 1500: put_text(k, 36, 13, "  ", 7, 0); break;
        default: break;
    }
    if (!has_tx_block(a)) return false;
    // The length of the last received copy, as the engine left it.
    uint16_t length = e.copy_length;
    if (echoable(length)) {
        const uint8_t* in = platform::far_bytes(d.pf, a.copy_buffer, length);
        uint8_t* out = platform::far_bytes(d.pf, e.pattern, length);
        if (in && out) {
            // The reply goes to the frame's source address (bytes 6–11) and gives this adapter as
            // its source. Everything from byte 12 on is copied unchanged, so the sender's tag and
            // loop number come back.
            std::memcpy(out, in + 6, 6);
            std::memcpy(out + 6, a.perm_addr, 6);
            std::memcpy(out + 12, in + 12, size_t(length) - 12);
        }
        set_tx_block(d, a, length);
        engine::tx_start(e, a);
        // Clearing the copy buffer after tx_start does not touch the frame being sent, which goes
        // out of e.pattern.
        platform::far_zero(d.pf, a.copy_buffer, copy_size);
        // Waits up to about a second for the echo to be sent; the result is not used further.
        for (int i = 0; i < 1000 && !(status & engine::flag_tx_done); ++i) {
            platform::delay_ms(d.pf, 1);
            status |= engine::tx_done(e, a);
        }
    } else {
        platform::far_zero(d.pf, a.copy_buffer, copy_size);
    }
    return true;
}

namespace {

void responder(Diag& d, ADAPTER& a, uint32_t mode) {
    Kit& k = d.kit;
    engine::Engine& e = d.e;
    // copy_flag stays set only while the responder runs and is cleared on both exit paths.
    e.copy_flag = 1;
    int box = menu_create(k, " Please Wait ...\\", 1);
    menu_run(k, box, 18, 12, 1, 1, nullptr, nullptr, nullptr, mode_show);
    if (!start_role(d, a, mode, box)) {
        e.copy_flag = 0;
        return;
    }
    const char* speed = speed_text(a);
    menu_close(k, box);
    int ready = menu_create(k, " Rsp Ready .......          ", 1);
    menu_run(k, ready, 20, 12, 1, 1, speed, nullptr, nullptr, mode_show);

    uint32_t echoed = 0;
    for (;;) {
        if (!respond(d, a, echoed)) break;
        if (esc_pressed(d)) break;
    }
    engine::hw_stop(e, a);
    read_key(k);
    menu_close(k, ready);
    e.copy_flag = 0;
}

}  // namespace

// Returns 0 when the mode menu is left. After a mode is chosen, the role menu runs each chosen
// test and then shows again, until a key leaves it; that key is returned, or ESC when the kit
// failed.
int16_t two_station(Diag& d, ADAPTER& a) {
    Kit& k = d.kit;
    static constexpr uint32_t modes[] = {engine::media_auto, engine::media_10_half, engine::media_10_full,
                                         engine::media_100_half, engine::media_100_full};
    int menu = menu_create(k, "    Auto Config  \\   10 MB Half Duplex  \\   10 MB Full Duplex  \\"
                              "  100 MB Half Duplex  \\  100 MB Full Duplex  \\", 1);
    int r;
    for (;;) {
        r = menu_run(k, menu, 28, 8, 1, 5, "Select Mode", nullptr, nullptr, mode_wrap);
        if (r == key::esc || r == key::left || r == key::right || kit_failed(r)) {
            menu_close(k, menu);
            return 0;
        }
        // Any other result shows the mode menu again.
        if (r >= 1 && r <= 5) break;
    }
    menu_close(k, menu);
    // Menu items 1..5 map to modes[0..4] in the order they are listed.
    uint32_t mode = modes[r - 1];

    int roles = menu_create(k, " * Sender     \\ * Responsder \\", 1);
    for (;;) {
        int role = menu_run(k, roles, 42, 19, 1, 2, nullptr, nullptr, nullptr, mode_wrap);
        if (role == key::esc || role == key::left || role == key::right || kit_failed(role)) {
            menu_close(k, roles);
            return kit_failed(role) ? key::esc : int16_t(role);
        }
        if (role == 1) sender(d, a, mode);
        else if (role == 2) responder(d, a, mode);
    }
}

}  // namespace qiv::diag
