/*
 * Runs a production loopback check on the first adapter and shows it on a graphics screen.
 * pelto_main lets the engine start up and parse the two numbers and options, then test_screen
 * shows the card's details and runs the internal loopback, the 10 and 100 Mb/s external loopbacks
 * and, when the PHY reports it, a gigabit one, stopping at the first stage that fails. Each stage
 * adds data, loss and transmit errors into a Counters and fails once their sum reaches the limit;
 * it draws PASS or FAIL, appends to the log (gigabit excepted) and tells the run record. The
 * chosen exit code is kept in the engine's error_code, which pelto_main returns after stopping the
 * hardware.
 */
#include "pelto/pelto.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/regs/regs.h"

namespace qiv::pelto {

using engine::ADAPTER;

namespace {

constexpr const char* usage_line = "Usage : pelto <loopcount> <limit>  \n\n";
// Used when the loop count reads as 0.
constexpr uint32_t default_loops = 10000;
constexpr uint8_t key_esc = 27;

// MII register numbers from IEEE 802.3: register 1 is the basic status, whose bit 2 shows the
// link; registers 2 and 3 hold the PHY identifier, which decides whether the gigabit test runs.
constexpr uint8_t phy_status = 1;
constexpr uint16_t status_link = 0x0004;
constexpr uint8_t phy_id1 = 2, phy_id2 = 3;

constexpr const char* rule = "-------------------------------------------------  \n";
constexpr const char* header_internal = "============ Internal Loopback Test       ================";
constexpr const char* header_external = "===10M Full External Loopback =  100M Full  External Loopback===";
constexpr const char* header_gigabit = "========== 1000M Full External Loopback Test ==============";
constexpr const char* media_label = "Media Type .........: ";

constexpr const char* font_small = "t'modern'h24w18b";
constexpr const char* font_large = "t'modern'h30w24b";

// Text column that every information, header and counter line starts at.
constexpr int info_col = 14;

// The banner's inner width between the frame and the shading on each side.
constexpr int banner_inner = 56;
constexpr const char banner_title[] = "  Qiv PCI Giga Ethernet Mass Production Tool Ver 2.32   ";
static_assert(sizeof banner_title - 1 == banner_inner);

// The notice is centred in the 56 inner columns: it is 48 characters, so it starts at (56 - 48) /
// 2 = 4. The top and bottom runs are 58 long, the inner width plus the two shading columns, so the
// frame lines up.
std::string banner() {
    std::string centre(banner_inner, ' ');
    const char notice[] = "Copyright (C) Qiv. For QivA / QivB adapters only";
    std::memcpy(centre.data() + (banner_inner - (sizeof notice - 1)) / 2, notice, sizeof notice - 1);
    std::string pad(12, ' ');
    std::string b;
    b += pad + "\xC9" + std::string(58, '\xCD') + "\xBB\n";
    b += pad + "\xBA\xB0" + banner_title + "\xB0\xBA\n";
    b += pad + "\xBA\xB0" + centre + "\xB0\xBA\n";
    b += pad + "\xC8" + std::string(58, '\xCD') + "\xBC";
    return b;
}

// Every MII access of this tool goes to the PHY at this address.
uint8_t first_phy(const ADAPTER& a) { return uint8_t(a.phy[0].address); }

bool link_up(Pelto& p, ADAPTER& a) {
    return (engine::mii_read(p.e, a, first_phy(a), phy_status) & status_link) != 0;
}

// Any speed other than 10 or 100, so also 0 and 1000, reads as disconnected; callers set speed to
// 0 when the link is down. The texts have one length, so a shorter one covers a longer one drawn
// before.
const char* media_text(const ADAPTER& a) {
    if (a.speed == 10) return a.duplex == engine::duplex_full ? "10Mb Full Duplex        " : "10Mb Half Duplex        ";
    if (a.speed == 100) return a.duplex == engine::duplex_full ? "100Mb Full Duplex       " : "100Mb Half Duplex       ";
    return "Cable is disconnected   ";
}

void text_at(Pelto& p, int row, int col, const std::string& text) {
    gfx::set_text_position(p.g, row, col);
    gfx::out_text(p.g, text.c_str());
}

// Font text drawn twice, the second time one pixel to the right.
void font_text_twice(Pelto& p, int x, int y, const char* text) {
    // Drawing it again one pixel over thickens the strokes.
    for (int dx = 0; dx < 2; ++dx) {
        gfx::move_to(p.g, x + dx, y);
        gfx::draw_font_text(p.g, text);
    }
}

void verdict(Pelto& p, bool failed, int x, int y) {
    gfx::set_colour(p.g, failed ? gfx::colour_fail : gfx::colour_pass);
    font_text_twice(p, x, y, failed ? "FAIL" : "PASS");
}

// total() is what every stage compares with the limit; sent grows by one per step.
struct Counters {
    uint32_t data = 0, lost = 0, tx = 0;
    uint32_t sent = 0;  // frames, for the run record
    uint32_t total() const { return data + lost + tx; }
};

// Test `test` (0 internal, 1 and 2 the 10 and 100 Mb/s ones, 3 gigabit) of the adapter, for the
// run record.
void tell(Pelto& p, int test, const Counters& c, bool link, bool failed) {
    engine::tell_test(p.e, 0,
                      {engine::record_test_names[test], c.sent, c.lost, c.data, c.tx, int32_t(p.limit), link, !failed});
}

// Four rows from row down: loop number, lost, data and transmit errors; each value is left-aligned
// in eight columns and followed by spaces, so it covers the digits drawn before.
void counter_lines(Pelto& p, int row, int col, uint32_t loop, const Counters& c) {
    char line[40];
    std::snprintf(line, sizeof line, "LOOP  : %-8lu  ", (unsigned long)loop);
    text_at(p, row, col, line);
    std::snprintf(line, sizeof line, "LOSS  : %-8lu  ", (unsigned long)c.lost);
    text_at(p, row + 1, col, line);
    std::snprintf(line, sizeof line, "ERROR : %-8lu  ", (unsigned long)c.data);
    text_at(p, row + 2, col, line);
    std::snprintf(line, sizeof line, "TXERR : %-8lu  ", (unsigned long)c.tx);
    text_at(p, row + 3, col, line);
}

// Written only when a stage stops on ESC or on the limit, never when the loop count runs out.
void summary(Pelto& p, uint32_t loop, const Counters& c) {
    engine::log_append(p.e, log_file,
                       "\n Summary: \n number of  loops     = %lu \n number of  packet loss = %lu \n"
                       " number of  data error  = %lu \n number of  Tx error    = %lu \n",
                       (unsigned long)loop, (unsigned long)c.lost, (unsigned long)c.data, (unsigned long)c.tx);
}

void log_verdict(Pelto& p, bool failed) {
    engine::log_append(p.e, log_file, "%s%s\n", failed ? "\n FAIL \n" : "\n PASS \n", rule);
}

// ESC waiting in the keyboard: read it. Any other key is read and dropped.
bool esc_pressed(Pelto& p) {
    // The key is read out whatever it is, so it leaves the BIOS buffer and the next poll sees a
    // new one; its low byte is the ASCII code.
    uint16_t key;
    if (!platform::bios_key_waiting(p.pf, &key)) return false;
    platform::bios_read_key(p.pf);
    return (key & 0xFF) == key_esc;
}

void card_information(Pelto& p, ADAPTER& a) {
    text_at(p, 1, 1, banner());
    text_at(p, 5, info_col, "============ LAN Adapter Card Information ================");

    char hex[16];
    // A three-digit identifier gets a leading 0: a device of 0xabc shows as 0abc.
    std::snprintf(hex, sizeof hex, "%x", unsigned(a.device));
    std::string chip = std::string("Chip ID ............: ") + (std::strlen(hex) == 3 ? "0" : "") + hex + " " +
                       std::string(19, ' ');
    text_at(p, 8, info_col, chip);

    std::string node = "Node ID : ";
    for (uint8_t byte : a.cur_addr) {
        std::snprintf(hex, sizeof hex, "%02x ", unsigned(byte));
        node += hex;
    }
    gfx::set_colour(p.g, gfx::colour_address);
    font_text_twice(p, 99, 87, node.c_str());

    text_at(p, 9, info_col, "Bus Mode ...........: PCI 32-bit              ");
    // A down link makes the media line read disconnected.
    if (!link_up(p, a)) a.speed = 0;
    text_at(p, 10, info_col, std::string(media_label) + media_text(a));
    a.speed = 0;

    std::snprintf(hex, sizeof hex, "%x", unsigned(a.io_base));
    text_at(p, 11, info_col, std::string("I/O Base Address ...: ") + hex + std::string(20, ' '));
    std::snprintf(hex, sizeof hex, "%x", unsigned(a.irq));
    // Printed as 000 followed by the hex digits: interrupt 11 shows as 000b.
    text_at(p, 12, info_col, std::string("Interrupt Number ...: 000") + hex + std::string(20, ' '));
}

// Returns true when the test failed.
bool internal_test(Pelto& p, ADAPTER& a) {
    engine::restart_with_media(p.e, a, engine::media_forced_1000_loop);
    engine::log_append(p.e, log_file, "%sInternal : \n", rule);
    platform::delay_ms(p.pf, 500);
    Counters c;
    uint32_t loop = 1;
    uint16_t step = 1;
    for (;;) {
        // Adds this step's errors into the three counters; nothing else changes them.
        engine::loopback_step(p.e, a, step, c.data, c.lost, c.tx);
        ++c.sent;
        text_at(p, 13, info_col, header_internal);
        counter_lines(p, 15, info_col, loop, c);
        if (esc_pressed(p) || c.total() >= p.limit) {
            summary(p, loop, c);
            break;
        }
        // loop starts at 1, so a loop count of N makes at most N steps.
        if (++loop > p.loops) break;
    }
    engine::hw_stop(p.e, a);
    bool failed = c.total() >= p.limit;
    verdict(p, failed, 450, 240);
    log_verdict(p, failed);
    tell(p, 0, c, true, failed);
    return failed;
}

// Returns the number of failed tests.
int external_tests(Pelto& p, ADAPTER& a) {
    // Index i picks the media, the log heading, the counter column info_col + 30 * i and the
    // verdict position 220 + 230 * i, so the two results stand side by side.
    static constexpr uint32_t modes[2] = {engine::media_10_full, engine::media_100_full};
    static constexpr const char* headings[2] = {"10M Full : \n", "100M Full : \n"};
    text_at(p, 19, info_col, header_external);
    int failures = 0;
    for (int i = 0; i < 2; ++i) {
        engine::restart_with_media(p.e, a, modes[i]);
        engine::log_append(p.e, log_file, "%s%s", rule, headings[i]);
        platform::delay_ms(p.pf, 500);
        bool link = link_up(p, a);
        // The test still runs with the link down; the link state only reaches the media line and
        // the run record.
        if (!link) a.speed = 0;
        text_at(p, 10, info_col, std::string(media_label) + media_text(a));

        Counters c;
        uint32_t loop = 1;
        uint16_t step = 1;
        while (loop <= p.loops) {
            engine::loopback_step(p.e, a, step, c.data, c.lost, c.tx);
            ++c.sent;
            counter_lines(p, 21, info_col + 30 * i, loop, c);
            // These two stop one error later than the others: the total must pass the limit.
            if (esc_pressed(p) || c.total() > p.limit) {
                summary(p, loop, c);
                break;
            }
            ++loop;
        }
        // With a limit of 3 the loop runs on to the fourth error, but a run that ends its loops at
        // exactly 3 errors still fails, as the verdict uses >=.
        bool failed = c.total() >= p.limit;
        verdict(p, failed, 220 + 230 * i, 340);
        log_verdict(p, failed);
        tell(p, 1 + i, c, link, failed);
        if (failed) ++failures;
    }
    // Stopped once, after both speeds.
    engine::hw_stop(p.e, a);
    return failures;
}

// Returns true when the test failed. Nothing of it goes to the log.
bool gigabit_test(Pelto& p, ADAPTER& a) {
    engine::restart_with_media(p.e, a, engine::media_1000_full);
    platform::delay_ms(p.pf, 500);
    // Written without reading the link, and the run record is told the link was up.
    text_at(p, 10, info_col, std::string(media_label) + "1000Mb Full Duplex       ");
    Counters c;
    uint32_t loop = 1;
    uint16_t step = 1;
    for (;;) {
        engine::loopback_step(p.e, a, step, c.data, c.lost, c.tx);
        ++c.sent;
        text_at(p, 25, info_col, header_gigabit);
        counter_lines(p, 27, info_col, loop, c);
        if (esc_pressed(p) || c.total() >= p.limit) break;
        if (++loop > p.loops) break;
    }
    engine::hw_stop(p.e, a);
    bool failed = c.total() >= p.limit;
    verdict(p, failed, 450, 435);
    tell(p, 3, c, true, failed);
    return failed;
}

}  // namespace

// e and g are built from pf, so pf must be declared before them in Pelto, as members are built in
// declaration order.
Pelto::Pelto(Machine& m) : pf(m), e(pf), g(pf) {}

uint32_t read_loop_count(const char* text) {
    uint32_t n = uint32_t(engine::read_long(text));
    return n == 0 ? default_loops : n;
}

// The text is read as a signed 16-bit number and widened with its sign, so -1 becomes 4294967295,
// a limit no stage reaches.
uint32_t read_limit(const char* text) { return uint32_t(int32_t(engine::read_int16(text))); }

// Options after the two numbers are matched exactly and may come in any order; any other word is
// ignored.
int parse_command_line(Pelto& p, int argc, char** argv) {
    if (argc < 3) {
        platform::dos_printf(p.pf, "%s", usage_line);
        return exit_usage;
    }
    p.loops = read_loop_count(argv[1]);
    p.limit = read_limit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "/i") == 0) p.internal_only = true;
        if (std::strcmp(argv[i], "/r") == 0) p.no_wait = true;
    }
    return 0;
}

// The PHY identifiers are read before the graphics start. A missing font file, video mode or small
// font returns at once with its own exit code, before any test runs.
int test_screen(Pelto& p) {
    ADAPTER& a = p.e.adapters[0];
    engine::tell_adapter(p.e, 0);
    p.id1 = engine::mii_read(p.e, a, first_phy(a), phy_id1);
    p.id2 = engine::mii_read(p.e, a, first_phy(a), phy_id2);

    if (gfx::register_fonts(p.g, font_file) <= 0) {
        gfx::out_text(p.g, " Error 4 : can't find modern.fon !");
        return exit_no_font_file;
    }
    if (gfx::set_video_mode(p.g, gfx::Mode::highest_resolution) != 0) {
        gfx::out_text(p.g, " Error 5 : can't set video mode !");
        return exit_no_video_mode;
    }
    if (gfx::select_font(p.g, font_small) < 0) {
        gfx::out_text(p.g, "Error 6 : Can't set font: ");
        return exit_no_font;
    }
    engine::select_adapter(p.e, 0);
    card_information(p, a);
    // Should the larger size be missing, the verdicts are drawn in the smaller one.
    gfx::select_font(p.g, font_large);

    int result;
    if (internal_test(p, a)) {
        result = exit_internal_failed;
    } else if (p.internal_only) {
        result = exit_external_failed;
    } else if (external_tests(p, a) > 0) {
        result = exit_external_failed;
    } else if (engine::phy_has(p.id1, p.id2, QIV_PHYD_GIGABIT_TEST)) {
        result = gigabit_test(p, a) ? exit_external_failed : exit_pass;
        // After the gigabit test, the listed PHY registers are written one by one, each followed
        // by a pause.
        for (const regs::MiiWrite& w : regs::gigabit_test_leave) {
            engine::mii_write(p.e, a, first_phy(a), w.reg, w.value);
            platform::delay_ms(p.pf, regs::mii_test_write_ms);
        }
    } else {
        result = exit_pass;
    }
    // pelto_main returns this value as the exit code.
    p.e.error_code = uint16_t(result);
    engine::tell_verdict(p.e, 0, result == exit_pass || (result == exit_external_failed && p.internal_only));

    // Holds the screen for a key unless /r was given.
    if (!p.no_wait) platform::bios_read_key(p.pf);
    gfx::release_fonts(p.g);
    gfx::set_video_mode(p.g, gfx::Mode::restore);
    return 0;
}

int pelto_main(Machine& machine, int argc, char** argv) {
    Pelto p(machine);
    platform::run_fact(p.pf, {.kind = RunFact::Kind::program, .text = "pelto"});
    int r = engine::start_up(
        p.e, argc, argv, [&](int c, char** v) { return parse_command_line(p, c, v); }, exit_no_controller);
    if (r) return r;
    r = test_screen(p);
    // Graphics failures are returned as they are, skipping the hardware stop; every other result
    // of test_screen is 0, and the run ends with the code kept in error_code.
    if (r == exit_no_font_file || r == exit_no_video_mode || r == exit_no_font) return r;
    engine::hw_stop(p.e, p.e.adapters[0]);
    platform::dos_printf(p.pf, "Return %d\n", int(p.e.error_code));
    return p.e.error_code;
}

}  // namespace qiv::pelto
