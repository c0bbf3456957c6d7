// diag, the interactive diagnostic a technician sits in front of: start-up and adapter choice, the
// adapter information screen, the test menu with the register tests and the loopback screens, and
// the PHY register grid.
//
// Everything one run keeps lives in a Diag record (with the engine's and the kit's records inside
// it), passed first to every screen.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "machine/machine.h"
#include "textkit/kit.h"

namespace qiv::diag {

inline constexpr int exit_no_controller = 2;
inline constexpr int exit_usage = 99;
// A line of the wake-up frame text: 64 hexadecimal digits and the terminator.
inline constexpr int wake_line_size = 65;

struct Diag {
    explicit Diag(Machine& m);
    Diag(const Diag&) = delete;
    Diag& operator=(const Diag&) = delete;

    platform::Platform pf;
    engine::Engine e;  // adapters, pattern buffer, bus-master flag, error code
    textkit::Kit kit;

    bool external = false;  // "/e": the test menu offers the external loopback
    int current = 0;        // the adapter whose test menu was entered last
    // Per adapter, the set_media mode every screen applies before it uses the link.
    uint32_t media[engine::max_adapters] = {engine::media_auto, engine::media_auto, engine::media_auto,
                                            engine::media_auto};
    // The rings of an adapter are only known to the controller after hw_init; the start-up does
    // adapter 0, the others are done when a screen first takes them.
    bool initialised[engine::max_adapters] = {};
    std::string adapter_list;  // the choice menus' items
    // What the wake-up send screens were last given, shown again the next time.
    char wake_destination[13] = "            ";
    char wake_frame[4][wake_line_size] = {};
};

// The program: command line, start-up, menus; returns the exit code.
int diag_main(Machine& machine, int argc, char** argv);

// ---- start-up and main screen
int parse_command_line(Diag& d, int argc, char** argv);  // 0, or the exit code (usage printed)
std::string build_adapter_list(uint16_t count);
void main_screen(Diag& d);

// ---- adapter screens
void information_screen(Diag& d, int index);
int16_t test_menu(Diag& d, int index);  // the key that left it (ESC, Left or Right)
void register_test(Diag& d, engine::ADAPTER& a, uint16_t id1, uint16_t id2);
void internal_loopback(Diag& d, engine::ADAPTER& a);
void external_loopback(Diag& d, engine::ADAPTER& a, uint16_t id1, uint16_t id2);
void phy_viewer(Diag& d, engine::ADAPTER& a);
// The two-station test; 0 when it ended in its mode menu (back to the test menu), else the key
// that left its role menu, which leaves the test menu too.
int16_t two_station(Diag& d, engine::ADAPTER& a);
// One pass of the responder's loop: when a good frame has come in, it is sent back to its sender
// (from this adapter's address, the rest as it came) if its length is one a frame may have, and the
// copy buffer is cleared. `echoed` counts the good frames (the screen's spinner follows it). False
// when the transmit ring has no block to send with, which ends the responder.
bool respond(Diag& d, engine::ADAPTER& a, uint32_t& echoed);

// ---- wake-on-LAN
void send_magic_packet(Diag& d, engine::ADAPTER& a);
void send_wake_frame(Diag& d, engine::ADAPTER& a);
void set_wake_events(Diag& d, engine::ADAPTER& a);

// ---- message windows
void error_box(Diag& d, const char* msg);
void message_box(Diag& d, const char* msg);
// The message window, a five-second wait that a key cuts short, and the switch to S5. Returns only
// when the machine stays on (soft_off's result), after saying so in an error window.
int message_box_soft_off(Diag& d, const char* msg);

// ---- helpers the screens share
// Selects the adapter and initialises it when no screen has used it yet.
void take_adapter(Diag& d, int index);
// The link state as the screens word it, from the record's resolved speed and duplex.
const char* speed_text(const engine::ADAPTER& a);
// The loopback count form's buffer as a count: read as a signed 16-bit number, then taken as
// unsigned 32 bits (so "40000" is a very large count); 0 means no limit.
uint32_t packet_count(const char* text);
uint8_t phy_address(const engine::ADAPTER& a);
// A kit operation failed (out of memory, a window off the screen): the screens give up what they
// were doing rather than asking again for ever.
constexpr bool kit_failed(int r) { return r >= textkit::kit_error::off_screen && r <= textkit::kit_error::bad_argument; }

}  // namespace qiv::diag
