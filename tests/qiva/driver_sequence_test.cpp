// QIVA.DOS's register sequences as they are meant to be, written out step by step and compared
// with what the driver does on the emulated CPU: initialisation per controller revision and
// address source, bind with each medium against a link partner for each PHY the driver knows,
// OpenAdapter, the resynchronisation of ResetMAC and the link check. The sequences are built
// here from the rules the driver follows, not from what it was seen to do: every value is a
// number of this file, or is computed here from what the driver read before it.
//
// Ring addresses are names, not numbers: the driver lays its rings out where it likes, but each
// must be 16-byte aligned inside the driver's own memory, and every later write of it must carry
// the same address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/medium.h"
#include "tests/qiva/driver_trace.h"
#include "tests/qiva/qiva_fixture.h"
#include "tests/support/crc.h"

namespace qiv::test {
namespace {

using namespace reg;

constexpr uint16_t io = 0xE800;

// Media codes.
constexpr uint32_t AUTO = 0x01, UTP = 0x08, UTPFULL = 0x10, FAST = 0x20, FASTFULL = 0x40;

enum class Source { eeprom, apc, none };

struct Phy {
    uint8_t address;
    uint16_t id1, id2;      // as the PHY answers, revision digit included
    uint32_t media = 0x79;  // what its status register offers: AUTO, UTP, UTPFULL, FAST, FASTFULL
    uint16_t model() const { return uint16_t(id2 & 0xFFF0); }
    bool is(uint16_t a, uint16_t b) const { return id1 == a && model() == b; }
};

struct Board {
    const char* name = "";
    const char* model = "QivB";
    uint8_t irq = 11;
    int revision = 0;
    bool rgmii = false;
    Source source = Source::eeprom;
    uint16_t subsystem_vendor = 0x1039;
    uint16_t subsystem = 0;  // 0: the device identifier, as the bench does
    std::vector<Phy> phys = {{1, 0x001C, 0xC912}};
    const char* partner = "";    // the partner's abilities; all when empty
    const char* mediatype = "";  // the MEDIATYPE keyword; AUTO when empty
    uint32_t media = AUTO;       // its code
    const char* medium = "partner";
    const char* more = "";       // further bench text
    // The station address the driver reads: the bench's, or all zeros from an EEPROM that never
    // finishes an instruction.
    bool address_zero = false;
    // PHY registers that hold these values before the driver loads (its vendor registers power up
    // with other contents than 0), so that a read-modify-write shows which bits it keeps.
    std::vector<std::pair<uint8_t, uint16_t>> preset;
    bool reset_0282_fails = false;  // register 0x15 never reads back what the 0x0282 reset wrote
    // What the link comes up as (by hand, from the partner and the PHY): the information block.
    uint16_t speed = 0;
    uint8_t duplex = 0;  // 3 half, 4 full
    bool link = true;

    bool qivb() const { return std::string(model) == "QivB"; }
    uint16_t device() const { return qivb() ? 0x0191 : 0x0190; }
    uint16_t subsystem_id() const { return subsystem ? subsystem : device(); }
    uint32_t enable_mask() const { return 0x000100CFu | (revision >= 1 ? 0x80000000u : 0); }
};

const uint8_t station[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

std::string bench_text(const Board& b) {
    char buf[512];
    std::string t = "name = \"seq\"\n";
    if (b.source == Source::apc) t += "[south_bridge]\n";
    std::snprintf(buf, sizeof buf,
                  "[[adapter]]\nmodel = \"%s\"\nio_base = 0x%04X\nirq = %u\nrevision = %d\nsubsystem_vendor = 0x%04X\n"
                  "subsystem = 0x%04X\nstation_address = \"00:11:22:33:44:55\"\nrgmii = %s\nmedium = \"%s\"\n",
                  b.model, io, b.irq, b.revision, b.subsystem_vendor, b.subsystem_id(), b.rgmii ? "true" : "false",
                  b.medium);
    t += buf;
    if (b.source == Source::apc) t += "address_source = \"apc\"\n";
    if (b.source == Source::none) t += "eeprom = false\n";
    if (*b.partner) t += std::string("[adapter.partner]\nabilities = [") + b.partner + "]\n";
    for (const Phy& p : b.phys) {
        std::snprintf(buf, sizeof buf, "[[adapter.phy]]\nid = \"0x%04X/0x%04X\"\naddress = %u\n", p.id1, p.id2, p.address);
        t += buf;
    }
    return t + b.more;
}

std::string hex4(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

uint8_t hash_index(const uint8_t* address) { return uint8_t(bitwise_crc(address, 6) & 63); }

// ---------------------------------------------------------------- building blocks

// An initialisation write, read back.
void init(Script& s, uint16_t r, uint32_t v) { s.out(r, v).in(r); }

// CHIPCTL bit 15 set, a wait, then the value read with bits 31..15 cleared.
Script pulse(unsigned units) {
    Script s(io);
    const uint16_t port = io + CHIPCTL;
    s.in(CHIPCTL);
    s.out(CHIPCTL, [port](const Seen& x) { return x.last_in(port) | 0x8000u; }, "(read | 0x8000)");
    s.wait(units);
    s.out(CHIPCTL, [port](const Seen& x) { return x.last_in(port) & 0x7FFFu; }, "(read & 0x7FFF)");
    return s;
}

// One EEPROM word: the read instruction, rounds of (read EECTL, wait 1) until bit 7 reads 0,
// and the word from one more read.
Script eeprom_word(uint8_t address) {
    Script s(io);
    s.out(EECTL, uint32_t(address) << 10 | 0x280);
    s.in_wait_poll(EECTL, 0x80, false, 100);
    s.in(EECTL);
    return s;
}

Script program_station_address(const uint8_t* b) {
    Script s(io);
    s.out(0x62, uint32_t(b[0] | b[1] << 8), 16);
    s.out(STADDR, uint32_t(b[2]) | uint32_t(b[3]) << 8 | uint32_t(b[4]) << 16 | uint32_t(b[5]) << 24);
    uint8_t n = hash_index(b);
    uint16_t half = n < 32 ? HASH0 : HASH1;
    s.out(half, 1u << (n & 31)).in(half);
    return s;
}

// The PHY table the scan leaves: addresses 1, 0, 2, 3 ... in that order, the first two found.
std::vector<Phy> phy_table(const Board& b) {
    std::vector<Phy> table;
    for (unsigned k = 0; k < 32 && table.size() < 2; ++k) {
        uint8_t a = uint8_t(k == 0 ? 1 : k == 1 ? 0 : k);
        for (const Phy& p : b.phys)
            if (p.address == a) table.push_back(p);
    }
    return table;
}

// ---------------------------------------------------------------- load

Script final_initialisation(const Board& b) {
    Script s(io);
    s.out(INTMASK, 0).in(INTSTS);
    s.append(pulse(1));
    switch (b.source) {
        case Source::apc:
            s.in(STACTL).in(0x62, 16).in(STADDR);
            break;
        case Source::eeprom:
            s.in(REG38);  // bit 1: an EEPROM is present
            for (uint8_t w : {3, 4, 5, 2}) s.append(eeprom_word(w));
            break;
        case Source::none:
            s.in(REG38);
            return s;  // no source of the station address: the driver does not load
    }
    // Transmit and receive engines given their rings, not enabled.
    s.clear(TXCTL, 0x00010000).in(TXCTL);
    s.out_symbol(TXDESC, "transmit ring").in(TXDESC);
    init(s, REG08, 0);
    s.out_symbol(RXDESC, "receive ring").in(RXDESC);
    init(s, REG18, 0);
    if (b.revision == 1) s.port_out(0xCF8, 0x800020FC, 32).port_out(0xCFC, 0x20000000, 32);
    s.clear(TXCTL, 0x00000C00).in(TXCTL);
    s.set(TXCTL, 0x00001C00).in(TXCTL);
    init(s, CHIPCTL, 0);
    init(s, RXCTL, b.revision == 2 ? 0x081E1C00 : 0x001E1C00);
    init(s, TXMACCTL, 0x00000060);
    init(s, RXMACCTL, b.revision == 2 ? 0x00002ED0 : 0x00000E50);
    init(s, STACTL, 0x00000001);
    for (uint16_t r : {PMCTL, REG34, REG38, EECTL}) init(s, r, 0);
    init(s, REG48, b.revision == 1 ? 0x80000000 : 0);
    for (uint16_t r : {REG4C, REG54, RGDELAY, REG5C}) init(s, r, 0);
    s.out(HASH0, 0).in(HASH0).out(HASH1, 0).in(HASH0);
    for (uint16_t r : {WUFCTL, WUFDATA, REG78}) init(s, r, 0);
    s.out(0x7A, 1).in(0x7A);
    init(s, REG7C, b.revision == 2 ? 0x000000CF : 0);
    const uint8_t zero[6] = {};
    s.append(program_station_address(b.address_zero ? zero : station));
    // The PHY scan: status twice at each address; 0x0000 and 0xFFFF mean nobody answers. The
    // identifiers of the first two that answer are read into the table.
    std::vector<uint8_t> order;
    for (unsigned k = 0; k < 32; ++k) order.push_back(uint8_t(k == 0 ? 1 : k == 1 ? 0 : k));
    for (size_t k = 0; k < order.size(); ++k) {
        uint8_t a = order[k];
        s.mii_read(a, 1).mii_read(a, 1);
        Script ids(io);
        ids.mii_read(a, 2).mii_read(a, 3);
        std::vector<uint8_t> earlier(order.begin(), order.begin() + long(k));
        s.when(
            [a, earlier](const Seen& x) {
                auto answers = [&x](uint8_t at) { return x.last_mii(at, 1) != 0x0000 && x.last_mii(at, 1) != 0xFFFF; };
                return answers(a) && std::count_if(earlier.begin(), earlier.end(), answers) < 2;
            },
            "a PHY answers at " + std::to_string(a) + " and the table has room", ids);
    }
    return s;
}

// ---------------------------------------------------------------- the PHYs' own steps

Script steps_0141(const Board& b, uint8_t p) {
    Script s(io);
    if (b.rgmii) s.mii_write(p, 0x1B, 0x808B).mii_write(p, 0x14, 0x0CE1);
    else s.mii_write(p, 0x1B, 0x808F).mii_write(p, 0x14, 0x0C60);
    return s;
}

Script steps_004d(uint8_t p) {
    Script s(io);
    s.mii_write(p, 0x14, 0x002E).mii_write(p, 0x1D, 0x0000).wait(1).mii_write(p, 0x1E, 0x034E);
    return s;
}

// Register `r` read twice, then written with `set` ORed in and `clear` taken out.
Script read_twice_write(uint8_t p, uint8_t r, uint16_t set, uint16_t clear) {
    Script s(io);
    s.mii_read(p, r).mii_read(p, r);
    s.mii_write(p, r, [p, r, set, clear](const Seen& x) { return uint32_t((x.last_mii(p, r) | set) & ~clear); },
                "(read | " + hex4(set) + " & ~" + hex4(clear) + ")");
    return s;
}

Script steps_0282(const Board& b, uint8_t p) {
    Script s(io);
    // The reset through register 0x15, at most 100 tries: it takes at the first on this part (it
    // reads back 0x1001 and its control register is out of reset), unless the board says not.
    if (b.reset_0282_fails)
        for (int i = 0; i < 100; ++i) s.mii_write(p, 0x15, 0x1001).wait(1).mii_read(p, 0x15);
    else
        s.mii_write(p, 0x15, 0x1001).wait(1).mii_read(p, 0x15).mii_read(p, 0).mii_read(p, 0);
    s.mii_write(p, 0x12, 0x0007);
    const uint16_t pairs[][2] = {{0x8805, 0xB03E}, {0x8808, 0xE110}, {0x8806, 0xB03E}, {0x8807, 0xFF00}, {0x880E, 0xB4D3},
                                 {0x880F, 0xB4D3}, {0x8810, 0xB4D3}, {0x8817, 0x1C00}, {0x300D, 0x0001}};
    for (const auto& pair : pairs) s.mii_write(p, 0x10, pair[0]).mii_write(p, 0x11, pair[1]);
    s.mii_write(p, 0x12, 0x0002).mii_write(p, 0x1C, 0x7417);
    s.append(read_twice_write(p, 0x16, 0x3000, 0));
    if (b.rgmii) s.append(read_twice_write(p, 0x17, 0x0040, 0));
    if (b.subsystem_vendor == 0x1039 && b.device() == 0x0190 && b.revision == 1)
        s.append(read_twice_write(p, 0x16, 0, 0x0007));
    return s;
}

Script steps_0007(uint8_t p) {
    Script s(io);
    s.mii_write(p, 0x1F, 0x52B5).mii_write(p, 0x10, 0xAF8A).mii_modify(p, 0x12, 0x0000, 0x0000);
    s.mii_modify(p, 0x11, 0x0008, 0x000C).mii_write(p, 0x10, 0x8F8A).mii_write(p, 0x10, 0xAF86);
    s.mii_modify(p, 0x12, 0x0008, 0x000C).mii_modify(p, 0x11, 0x0000, 0x0000).mii_write(p, 0x10, 0x8F86);
    s.mii_write(p, 0x10, 0xAF82).mii_modify(p, 0x12, 0x0000, 0x0000).mii_modify(p, 0x11, 0x0100, 0x0180);
    s.mii_write(p, 0x10, 0x8F82).mii_write(p, 0x1F, 0x0000).mii_write(p, 0x1F, 0x0001);
    s.mii_modify(p, 0x11, 0x0010, 0x0010).mii_modify(p, 0x11, 0x0007, 0x0007).mii_modify(p, 0x11, 0x0000, 0x0010);
    s.mii_write(p, 0x1F, 0x0000);
    return s;
}

// ---------------------------------------------------------------- media

struct Mode {
    uint16_t speed;
    bool full;
};
using ModeOf = std::function<Mode(const Seen&)>;

// STACTL speed and duplex, the RGMII delay and clock, the MAC's duplex handling.
Script set_mac_mode(const Board& b, const Phy& phy, ModeOf mode) {
    Script s(io);
    const uint16_t stactl = io + STACTL;
    s.in(STACTL);
    if (b.rgmii) {
        if (b.revision == 0) s.out(RGDELAY, 0x441).out(RGDELAY, 0x440);
        else s.out(RGDELAY, 0x4A1).out(RGDELAY, 0x4A0);
        uint8_t p = phy.address;
        if (phy.is(0x0020, 0x60C0)) s.mii_write(p, 0x18, 0xF1C7).wait(1000).mii_write(p, 0x1C, 0x8C00);
        if (phy.is(0x0143, 0xBCA0)) s.mii_write(p, 0x18, 0x81E7).wait(1000).mii_write(p, 0x1C, 0x8804);
        if (phy.is(0x004D, 0xD010) && b.revision <= 1) s.out(RGDELAY, 0x4C9);
        if (phy.is(0x0007, 0x0420)) s.out(RGDELAY, 0x491);
    }
    bool gmii_board = !b.rgmii && b.revision == 0 &&
                      ((b.subsystem_vendor == 0x1019 && b.subsystem_id() == 0x1B82) || b.subsystem_id() == 0x0191);
    bool rgmii = b.rgmii;
    s.out(
        STACTL,
        [stactl, mode, rgmii, gmii_board](const Seen& x) {
            Mode m = mode(x);
            uint32_t v = x.last_in(stactl) & ~0x03001C00u;
            v |= m.speed == 10 ? 0x00000400u : m.speed == 100 ? 0x00000800u : 0x03000C00u;
            if (m.full) v |= 0x00001000;
            v |= 0x04000000;
            if (rgmii) v |= 0x03008000;
            else if (gmii_board && m.speed == 1000) v = (v & ~0x03000000u) | 0x02000000u;
            return v;
        },
        "(speed and duplex)");
    Script half(io);
    half.out(REG54, 0x0F).set(RXMACCTL, 0x08);
    s.when([mode](const Seen& x) { return !mode(x).full; }, "half duplex", half);
    const uint16_t txmacctl = io + TXMACCTL;
    s.in(TXMACCTL);
    s.out(
        TXMACCTL,
        [txmacctl, mode](const Seen& x) {
            Mode m = mode(x);
            uint32_t w = 0x2300 | (m.speed == 1000 ? 0xC000u : 0) | (m.full ? 0 : 0x1C04u);
            return x.last_in(txmacctl) | w;
        },
        "(read | 0x2300 ...)");
    s.clear(RXMACCTL, 0x01);
    return s;
}

// Speed and duplex as the PHY's registers, read just before, resolve them.
ModeOf resolved(const Board& b, const Phy& phy) {
    uint8_t p = phy.address;
    bool own = phy.is(0x0000, 0x8200), gigabit = b.qivb();
    return [p, own, gigabit](const Seen& x) -> Mode {
        if (own) return {uint16_t(x.last_mii(p, 0x19) & 1 ? 100 : 10), (x.last_mii(p, 0) & 0x0100) != 0};
        uint16_t adv = x.last_mii(p, 4), partner = x.last_mii(p, 5), exp = x.last_mii(p, 6);
        if (gigabit && (partner & 0x8000) && (exp & 0x0002)) {
            uint16_t v = uint16_t((x.last_mii(p, 10) >> 2) & x.last_mii(p, 9));
            if (v & 0x0200) return {1000, true};
            if (v & 0x0100) return {1000, false};
        }
        uint16_t common = partner & adv;
        return {uint16_t(common & 0x0180 ? 100 : 10), (common & 0x0140) != 0};
    };
}

Script resolve(const Board& b, const Phy& phy) {
    Script s(io);
    uint8_t p = phy.address;
    s.mii_write(p, 4, 0x0DE1);
    if (phy.is(0x0000, 0x8200)) return s.mii_read(p, 0).mii_read(p, 0x19);
    s.mii_read(p, 4).mii_read(p, 5).mii_read(p, 6);
    if (b.qivb()) {
        s.mii_write(p, 9, 0x0200);
        Script a(io), c(io);
        a.mii_read(p, 10);
        c.mii_read(p, 9);
        Script both(io);
        both.either_order(a, c);
        s.when([p](const Seen& x) { return (x.last_mii(p, 5) & 0x8000) && (x.last_mii(p, 6) & 0x0002); },
               "the partner sent its gigabit page", both);
    } else {
        s.mii_write(p, 9, 0x0000);
    }
    return s;
}

Script autonegotiate(const Board& b, const Phy& phy) {
    Script s(io);
    uint8_t p = phy.address;
    s.mii_read(p, 0);
    auto control = [p](uint16_t or_bits) {
        return [p, or_bits](const Seen& x) { return uint32_t(x.last_mii(p, 0) | 0x1200 | or_bits); };
    };
    if (phy.is(0x0141, 0x0CC0)) {
        s.append(steps_0141(b, p));
        s.mii_write(p, 0, control(0x8000), "(control | 0x1200 | 0x8000)");
    } else if (phy.is(0x001C, 0xC910) || phy.is(0x0000, 0x8200)) {
        s.mii_write(p, 0, 0x9000);
    } else if (phy.is(0x004D, 0xD010)) {
        s.append(steps_004d(p)).mii_write(p, 0, 0x9000);
    } else {
        if (phy.is(0x0282, 0xF010)) s.append(steps_0282(b, p));
        if (phy.is(0x0007, 0x0420)) s.append(steps_0007(p));
        s.mii_write(p, 0, control(0), "(control | 0x1200)");
    }
    s.mii_poll(p, 0, 0x8000, false).mii_poll(p, 1, 0x0020, true);
    s.mii_poll(p, 1, 0x0004, true);
    s.append(resolve(b, phy));
    s.append(set_mac_mode(b, phy, resolved(b, phy)));
    return s;
}

struct Forced {
    uint32_t media;
    uint16_t control;
    Mode mode;
};
const Forced forced_modes[] = {
    {UTP, 0x0000, {10, false}},
    {UTPFULL, 0x0100, {10, true}},
    {FAST, 0x2000, {100, false}},
    {FASTFULL, 0x2100, {100, true}},
};

Script force(const Board& b, uint32_t media) {
    Script s(io);
    std::vector<Phy> table = phy_table(b);
    auto chosen = std::find_if(table.begin(), table.end(), [media](const Phy& p) { return p.media & media; });
    if (chosen == table.end()) return s;  // refused: nothing is written
    const Phy& phy = *chosen;
    uint8_t p = phy.address;
    for (const Phy& other : table) {
        if (other.address == p) s.mii_modify(p, 0, 0x0000, 0x0400);
        else s.mii_write(other.address, 0, 0x1400);
    }
    const Forced& f = *std::find_if(std::begin(forced_modes), std::end(forced_modes),
                                    [media](const Forced& m) { return m.media == media; });
    uint16_t control = f.control;
    bool await_reset = false;
    if (phy.is(0x0141, 0x0CC0)) {
        s.append(steps_0141(b, p));
        control |= 0x8000;
        await_reset = true;
    } else if (phy.is(0x001C, 0xC910)) {
        control |= 0x8000;
    } else if (phy.is(0x004D, 0xD010)) {
        s.append(steps_004d(p));
        control |= 0x8000;
        await_reset = true;
    } else if (phy.is(0x0282, 0xF010)) {
        s.append(steps_0282(b, p));
    } else if (phy.is(0x0007, 0x0420)) {
        s.append(steps_0007(p));
        control = 0x0000;
        s.mii_write(p, 0x1F, 0x0001).mii_modify(p, 0x1B, 0, 0x8000).mii_modify(p, 0x1B, 0, 0x8000);
        s.mii_write(p, 0x1F, 0x0000);
    }
    uint16_t adv = 0x01E1;
    if (!(control & 0x2000)) adv &= ~0x0180;
    if (!(control & 0x0100)) adv &= ~0x0140;
    s.mii_write(p, 4, adv).mii_write(p, 0, control);
    if (await_reset) s.mii_poll(p, 0, 0x8000, false);
    Mode m = f.mode;
    s.append(set_mac_mode(b, phy, [m](const Seen&) { return m; }));
    s.mii_poll(p, 1, 0x0004, true);
    return s;
}

Script configure_media(const Board& b) {
    Script s(io);
    if (b.media != AUTO) return force(b, b.media);
    std::vector<Phy> table = phy_table(b);
    // Each PHY that can negotiate, in table order, until one has a link.
    for (size_t i = 0; i < table.size(); ++i) {
        if (!(table[i].media & AUTO)) continue;
        Script one = autonegotiate(b, table[i]);
        if (i == 0) {
            s.append(one);
            continue;
        }
        uint8_t before = table[i - 1].address;
        s.when([before](const Seen& x) { return !(x.last_mii(before, 1) & 0x0004); }, "no link on the PHY before",
               one);
    }
    return s;
}

// ---------------------------------------------------------------- bind and open

Script bind(const Board& b) {
    Script s(io);
    const uint16_t intsts = io + INTSTS;
    uint32_t mask = b.enable_mask();
    s.out(INTMASK, 0).in(INTSTS);
    Script ack(io);
    ack.out(INTSTS, [intsts](const Seen& x) { return x.last_in(intsts); }, "(the status read)");
    s.when([intsts, mask](const Seen& x) { return (x.last_in(intsts) & mask) != 0; }, "an interrupt is pending", ack);
    s.clear(TXCTL, 0x01).in_poll(TXCTL, 0x01, false, 1000);
    s.clear(RXCTL, 0x01).in_poll(RXCTL, 0x01, false, 1000);
    s.append(pulse(1));
    s.append(configure_media(b));
    // The adapter's line unmasked at its interrupt controller.
    const uint16_t pic_mask = b.irq < 8 ? 0x21 : 0xA1;
    const uint32_t line = 1u << (b.irq & 7);
    s.port_in(pic_mask, 8);
    s.port_out(pic_mask, [pic_mask, line](const Seen& x) { return x.last_in(pic_mask) & ~line; },
               "(read without the line's bit)", 8);
    s.out(INTMASK, mask);
    return s;
}

Script start_tx_rx() {
    Script s(io);
    s.clear(TXCTL, 0x00010000).out_symbol(TXDESC, "transmit ring").out(REG08, 0).set(TXCTL, 0x01);
    s.out_symbol(RXDESC, "receive ring").out(REG18, 0).set(RXCTL, 0x11);
    return s;
}

// OpenAdapter: the station address, then the engines, unless they still run from an earlier
// open (the controller would go back to the rings' first descriptors, away from the driver's
// place in them), and the interrupt mask.
Script open_adapter(const Board& b) {
    Script s(io);
    const uint16_t txctl = io + TXCTL, rxctl = io + RXCTL;
    s.append(program_station_address(station));
    s.in(TXCTL);
    Script rx(io);
    rx.in(RXCTL);
    s.when([txctl](const Seen& x) { return (x.last_in(txctl) & 1) != 0; }, "transmit runs", rx);
    s.when([txctl, rxctl](const Seen& x) { return !(x.last_in(txctl) & 1) || !(x.last_in(rxctl) & 1); },
           "an engine is off", start_tx_rx());
    s.out(INTMASK, b.enable_mask());
    return s;
}

// ---------------------------------------------------------------- the runs

// A PC with QIVA.DOS booted on a board, its steps recorded from the start.
struct DriverRun {
    Board b;
    QivaPc q;
    DriverTrace trace{io};
    Seen seen;
    std::unique_ptr<sim::ndis::ProtocolHarness> p;
    explicit DriverRun(const Board& board) : b(board), q(bench_text(board), qiva_section(mediatype_line(board))) {
        for (auto [reg, value] : b.preset)
            sim::qiv_controller(*q.f.pc, 0)->phy_at(b.phys[0].address)->mdio_write(reg, value);
        trace.attach(*q.f.pc);
        q.boot();
    }
    static std::string mediatype_line(const Board& b) {
        return *b.mediatype ? std::string("MEDIATYPE = ") + b.mediatype + "\r\n" : std::string();
    }
    ~DriverRun() {
        if (p) {
            EXPECT_THAT(p->mistakes(), testing::IsEmpty());
        }
    }
    bool loaded() const { return q.drivers().size() == 1; }
    // Checks the load sequence, then binds: false when the driver did not load or bind failed.
    bool load_and_bind() {
        if (!loaded()) return false;
        expect_sequence(trace.steps(), final_initialisation(b), seen, "load");
        p = q.harness();
        return p->bind("QIVA_NIF") == 0;
    }
    std::vector<uint8_t> info() { return q.info_block(q.drivers()[0]); }
    // The rings as a ring reset leaves them (four descriptors each): every transmit descriptor
    // cleared, every receive descriptor given to the controller with a buffer of its own (8-byte
    // aligned, 1528 bytes, in the driver's memory), RING_END on the last of each.
    void expect_rings_as_reset() {
        sim::Pc& pc = *q.f.pc;
        auto block = info();
        uint32_t base = uint32_t(q.drivers()[0].header.seg) * 16;
        uint32_t end = base + uint32_t(block[0x28] | block[0x29] << 8);
        uint32_t tx = seen.symbols["transmit ring"], rx = seen.symbols["receive ring"];
        std::vector<uint32_t> buffers;
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE("descriptor " + std::to_string(i));
            uint32_t last = i == 3 ? 0x80000000u : 0;
            for (uint32_t dw = 0; dw < 3; ++dw) EXPECT_EQ(pc.peek32(tx + 16 * i + 4 * dw), 0u) << "transmit dword " << dw;
            EXPECT_EQ(pc.peek32(tx + 16 * i + 12), last);
            EXPECT_EQ(pc.peek32(rx + 16 * i), 0u);
            EXPECT_EQ(pc.peek32(rx + 16 * i + 4), 0xC0000000u);
            EXPECT_EQ(pc.peek32(rx + 16 * i + 12), 1528u | last);
            uint32_t buffer = pc.peek32(rx + 16 * i + 8);
            EXPECT_EQ(buffer % 8, 0u);
            EXPECT_GE(buffer, base);
            EXPECT_LE(buffer + 1528, end);
            for (uint32_t other : buffers) EXPECT_GE(buffer > other ? buffer - other : other - buffer, 1528u);
            buffers.push_back(buffer);
        }
    }
    // The ring symbols lie in the driver's memory, 16-byte aligned, with room for their descriptors.
    void expect_rings_in_driver_memory() {
        auto block = info();
        uint32_t base = uint32_t(q.drivers()[0].header.seg) * 16;
        uint32_t end = base + uint32_t(block[0x28] | block[0x29] << 8);
        for (const char* name : {"transmit ring", "receive ring"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(seen.symbols.count(name));
            uint32_t ring = seen.symbols[name];
            EXPECT_EQ(ring % 16, 0u);
            EXPECT_GE(ring, base);
            EXPECT_LE(ring + 4 * 16, end) << "four descriptors fit below the end of the resident part";
        }
    }
};

// The steps of an interrupt handler run: from its claim to the mask written back.
bool only_interrupt_runs(const std::vector<DriverStep>& steps, size_t from) {
    bool inside = false;
    for (size_t i = from; i < steps.size(); ++i) {
        const DriverStep& s = steps[i];
        bool mask_write = s.kind == DriverStep::Kind::out && s.port == io + INTMASK;
        if (!inside && !(mask_write && s.value == 0)) return false;
        if (mask_write) inside = s.value == 0;
    }
    return !inside;
}

// Boots, checks the load sequence, binds, checks the bind sequence and what the driver reports.
std::unique_ptr<DriverRun> check_load_and_bind(const Board& b) {
    SCOPED_TRACE(b.name);
    auto run = std::make_unique<DriverRun>(b);
    DriverRun& r = *run;
    EXPECT_TRUE(r.loaded()) << r.q.f.out;
    if (!r.loaded()) return run;
    size_t loaded = r.trace.mark();
    // The protocol manager's registration and the DOS calls touch no port: only the driver's own
    // accesses are in the list.
    expect_sequence(r.trace.steps(0, loaded), final_initialisation(b), r.seen, std::string("load, ") + b.name);
    r.p = r.q.harness();
    r.expect_rings_as_reset();
    EXPECT_EQ(r.p->bind("QIVA_NIF"), 0);
    auto steps = r.trace.steps(loaded);
    size_t end = match_sequence(steps, 0, bind(b), r.seen, std::string("bind, ") + b.name);
    if (end != SIZE_MAX) {
        EXPECT_TRUE(only_interrupt_runs(steps, end)) << "after bind:\n" << listing(steps, io, end, end + 12);
    }
    r.expect_rings_in_driver_memory();
    auto block = r.info();
    EXPECT_EQ(block[0x7E], b.link ? 1 : 0) << "link state";
    if (b.link) {
        EXPECT_EQ(block[0x4A] | block[0x4B] << 8, b.speed);
        EXPECT_EQ(block[0x48], b.duplex);
    }
    return run;
}

// ---------------------------------------------------------------- load

TEST(QivaSequence, LoadPerRevisionAndAddressSource) {
    const Board boards[] = {
        {.name = "revision 0", .revision = 0, .speed = 1000, .duplex = 4},
        {.name = "revision 1", .revision = 1, .speed = 1000, .duplex = 4},
        {.name = "revision 2", .revision = 2, .speed = 1000, .duplex = 4},
        {.name = "revision 1, address from the south bridge", .revision = 1, .source = Source::apc, .speed = 1000,
         .duplex = 4},
        // Bits the driver clears that read 1 whatever is written: its writes must clear them.
        {.name = "bits stuck at one",
         .more = "[adapter.faults]\nstuck = [{ space = \"mac\", register = \"TXCTL\", bit = 16, value = 1 },"
                 " { space = \"mac\", register = \"TXCTL\", bit = 11, value = 1 },"
                 " { space = \"mac\", register = \"TXCTL\", bit = 10, value = 1 },"
                 " { space = \"mac\", register = \"RXMACCTL\", bit = 0, value = 1 }]\n",
         .speed = 1000,
         .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

// Every bit of the PHY's status register held at 0, but those of `ones`.
std::string status_reads(uint16_t ones) {
    std::string t = "[adapter.faults]\nstuck = [";
    for (int b = 0; b < 16; ++b)
        t += std::string(b ? ", " : "") + "{ space = \"phy\", register = \"1\", bit = " + std::to_string(b) +
             ", value = " + ((ones >> b) & 1 ? "1" : "0") + " }";
    return t + "]\n";
}

TEST(QivaSequence, WithoutAStationAddressOrAPhyTheDriverDoesNotLoad) {
    const std::string zero = status_reads(0x0000), one = status_reads(0x0001);
    struct Case {
        Board b;
        bool loads;
    } cases[] = {
        {{.name = "no EEPROM", .source = Source::none}, false},
        {{.name = "no PHY answers", .more = "silent = true\n"}, false},
        // Status 0x0000 is nobody there, as 0xFFFF is; anything else is a PHY.
        {{.name = "status 0x0000", .more = zero.c_str()}, false},
        {{.name = "status 0x0001", .more = one.c_str()}, true},
        // An EEPROM that never finishes: 100 rounds for each word, and what EECTL holds then.
        {{.name = "the EEPROM never finishes", .more = "[adapter.faults]\neeprom_busy = true\n", .address_zero = true},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b.name);
        DriverRun r(c.b);
        EXPECT_EQ(r.loaded(), c.loads);
        expect_sequence(r.trace.steps(), final_initialisation(c.b), r.seen, c.b.name);
    }
}

// ---------------------------------------------------------------- bind, negotiating

TEST(QivaSequence, BindNegotiatesOnEachPhy) {
    // Every PHY with steps of its own, and one without; QivB against a partner offering everything.
    const Board boards[] = {
        {.name = "0x0141", .phys = {{1, 0x0141, 0x0CC1}}, .speed = 1000, .duplex = 4},
        {.name = "0x0141 on RGMII", .rgmii = true, .phys = {{1, 0x0141, 0x0CC2}}, .speed = 1000, .duplex = 4},
        {.name = "0x001C", .phys = {{1, 0x001C, 0xC912}}, .speed = 1000, .duplex = 4},
        {.name = "0x004D", .phys = {{1, 0x004D, 0xD012}}, .speed = 1000, .duplex = 4},
        {.name = "0x0282", .phys = {{1, 0x0282, 0xF012}}, .preset = {{0x11, 0x5A5A}, {0x12, 0xA5A5}, {0x1B, 0xFFFF}, {0x16, 0x0007}, {0x17, 0x0001}}, .speed = 1000, .duplex = 4},
        {.name = "0x0007", .phys = {{1, 0x0007, 0x0421}}, .preset = {{0x11, 0x5A5A}, {0x12, 0xA5A5}, {0x1B, 0xFFFF}, {0x16, 0x0007}, {0x17, 0x0001}}, .speed = 1000, .duplex = 4},
        // Every bit of its vendor registers read as one, so that each step's mask shows all it clears.
        {.name = "0x0007, vendor registers all ones", .phys = {{1, 0x0007, 0x0421}}, .preset = {{0x11, 0xFFFF}, {0x12, 0xFFFF}, {0x1B, 0xFFFF}}, .speed = 1000, .duplex = 4},
        {.name = "0x0282 whose reset never reads back",
         .phys = {{1, 0x0282, 0xF012}},
         .more = "[adapter.faults]\nstuck = [{ space = \"phy\", register = \"21\", bit = 0, value = 0 }]\n",
         .reset_0282_fails = true,
         .speed = 1000,
         .duplex = 4},
        {.name = "0x0000, resolving on its own", .model = "QivA", .phys = {{1, 0x0000, 0x8201}}, .speed = 100,
         .duplex = 4},
        {.name = "0x0143/0xBC70, no steps of its own", .model = "QivA", .phys = {{1, 0x0143, 0xBC70}}, .speed = 100,
         .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, BindResolvesWhatBothEndsOffer) {
    const Board boards[] = {
        {.name = "QivA, gigabit PHY: no gigabit offered", .model = "QivA", .speed = 100, .duplex = 4},
        // Only 1000 full duplex is advertised: a partner with 1000 half alone is met at 100.
        {.name = "partner 1000 half", .partner = "\"1000half\", \"100full\"", .speed = 100, .duplex = 4},
        {.name = "partner 100 full and 10 full", .partner = "\"100full\", \"10full\"", .speed = 100, .duplex = 4},
        {.name = "partner 100 half", .partner = "\"100half\"", .speed = 100, .duplex = 3},
        {.name = "partner 10 half", .partner = "\"10half\"", .speed = 10, .duplex = 3},
        // The 1000 Mb/s field of STACTL as the board wants it on revision 0.
        {.name = "revision 0, subsystem 0x0001", .subsystem = 0x0001, .speed = 1000, .duplex = 4},
        {.name = "revision 0, board 0x1019/0x1B82", .subsystem_vendor = 0x1019, .subsystem = 0x1B82, .speed = 1000,
         .duplex = 4},
        {.name = "revision 1, subsystem 0x0191", .revision = 1, .speed = 1000, .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, BindOnRgmiiSetsThePhyClock) {
    // Each waits 1000 units (2 s) between the two words.
    const Board boards[] = {
        {.name = "0x0020", .rgmii = true, .phys = {{1, 0x0020, 0x60C1}}, .speed = 1000, .duplex = 4},
        {.name = "0x0143/0xBCA0", .revision = 1, .rgmii = true, .phys = {{1, 0x0143, 0xBCA1}}, .speed = 1000,
         .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, BindOnRgmiiSetsTheDelay) {
    const Board boards[] = {
        {.name = "0x001C, revision 0", .rgmii = true, .speed = 1000, .duplex = 4},
        {.name = "0x001C, revision 2", .revision = 2, .rgmii = true, .speed = 1000, .duplex = 4},
        {.name = "0x004D, revision 1", .revision = 1, .rgmii = true, .phys = {{1, 0x004D, 0xD012}}, .speed = 1000,
         .duplex = 4},
        {.name = "0x004D, revision 2", .revision = 2, .rgmii = true, .phys = {{1, 0x004D, 0xD012}}, .speed = 1000,
         .duplex = 4},
        {.name = "0x0007", .rgmii = true, .phys = {{1, 0x0007, 0x0421}}, .speed = 1000, .duplex = 4},
        {.name = "0x0000, nothing of its own", .model = "QivA", .rgmii = true, .phys = {{1, 0x0000, 0x8201}},
         .speed = 100, .duplex = 4},
        {.name = "0x0282 on RGMII", .rgmii = true, .phys = {{1, 0x0282, 0xF012}}, .preset = {{0x11, 0x5A5A}, {0x12, 0xA5A5}, {0x1B, 0xFFFF}, {0x16, 0x0007}, {0x17, 0x0001}}, .speed = 1000, .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

// ---------------------------------------------------------------- bind, forced media

TEST(QivaSequence, BindForcesEachMediaType) {
    const Board boards[] = {
        {.name = "UTP", .mediatype = "UTP", .media = UTP, .speed = 10, .duplex = 3},
        {.name = "UTPFULL", .mediatype = "UTPFULL", .media = UTPFULL, .speed = 10, .duplex = 4},
        {.name = "FAST", .mediatype = "FAST", .media = FAST, .speed = 100, .duplex = 3},
        {.name = "FASTFULL", .mediatype = "fastfull", .media = FASTFULL, .speed = 100, .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, BindForcesAMediaTypeOnEachPhy) {
    const Board boards[] = {
        {.name = "0x0141", .phys = {{1, 0x0141, 0x0CC1}}, .mediatype = "FASTFULL", .media = FASTFULL, .speed = 100,
         .duplex = 4},
        {.name = "0x004D", .phys = {{1, 0x004D, 0xD012}}, .mediatype = "UTPFULL", .media = UTPFULL, .speed = 10,
         .duplex = 4},
        {.name = "0x0282, QivA revision 1", .model = "QivA", .revision = 1, .phys = {{1, 0x0282, 0xF012}},
         .mediatype = "FAST", .media = FAST, .preset = {{0x11, 0x5A5A}, {0x12, 0xA5A5}, {0x1B, 0xFFFF}, {0x16, 0x0007}, {0x17, 0x0001}}, .speed = 100, .duplex = 3},
        {.name = "0x0007", .phys = {{1, 0x0007, 0x0421}}, .mediatype = "FASTFULL", .media = FASTFULL, .preset = {{0x11, 0x5A5A}, {0x12, 0xA5A5}, {0x1B, 0xFFFF}, {0x16, 0x0007}, {0x17, 0x0001}},
         .speed = 100, .duplex = 4},
        {.name = "0x0000", .model = "QivA", .phys = {{1, 0x0000, 0x8201}}, .mediatype = "UTP", .media = UTP,
         .speed = 10, .duplex = 3},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, ThePhyTableKeepsTheFirstTwoAndIsolatesTheOther) {
    // PHYs at 1, 0 and 2: the table holds 1 and 0, so a forced medium isolates only 0.
    const Board boards[] = {
        {.name = "two PHYs, negotiating", .phys = {{1, 0x001C, 0xC912}, {0, 0x0141, 0x0CC1}}, .speed = 1000,
         .duplex = 4},
        {.name = "three PHYs, forced",
         .phys = {{1, 0x001C, 0xC912}, {0, 0x0141, 0x0CC1}, {2, 0x004D, 0xD012}},
         .mediatype = "FASTFULL",
         .media = FASTFULL,
         .speed = 100,
         .duplex = 4},
    };
    for (const Board& b : boards) check_load_and_bind(b);
}

TEST(QivaSequence, AMediaTypeNoPhyOffersWritesNothingAndLeavesTheLinkDown) {
    // The PHY's status register lacks 100 Mb/s half duplex (bit 13).
    Board b{.name = "FAST without 100 half",
            .phys = {{1, 0x001C, 0xC912, AUTO | UTP | UTPFULL | FASTFULL}},
            .mediatype = "FAST",
            .media = FAST,
            .more = "[adapter.faults]\nstuck = [{ space = \"phy\", register = \"1\", bit = 13, value = 0 }]\n",
            .link = false};
    check_load_and_bind(b);
}

TEST(QivaSequence, BindPutsTheHandlersOnTheAdaptersLineAndTheClock) {
    // Lines 0 to 7 on the master controller (vectors 8 to 15), 8 to 15 on the slave (0x70 to 0x77).
    for (uint8_t line : {3, 7, 8, 15}) {
        Board b{.name = "an interrupt line", .irq = line, .speed = 1000, .duplex = 4};
        SCOPED_TRACE(int(line));
        auto r = check_load_and_bind(b);
        sim::Pc& pc = *r->q.f.pc;
        uint16_t segment = r->q.drivers()[0].header.seg;
        uint32_t vector = line < 8 ? 8u + line : 0x70u + (line - 8u);
        EXPECT_EQ(pc.peek16(4 * vector + 2), segment) << "the adapter's vector";
        EXPECT_EQ(pc.peek16(4 * 8 + 2), segment) << "the clock's vector";
        for (uint32_t other : {0x0Bu, 0x73u, 0x0Fu, 0x70u, 0x77u, 0x0Au})
            if (other != vector) {
                EXPECT_NE(pc.peek16(4 * other + 2), segment) << "vector " << other;
            }
    }
}

// The bounds of the waits that run out when the hardware does not answer.
TEST(QivaSequence, AForcedMediumWithoutALinkWaits1024Rounds) {
    check_load_and_bind(
        {.name = "unplugged", .mediatype = "FASTFULL", .media = FASTFULL, .medium = "unplugged", .link = false});
}

TEST(QivaSequence, AnEngineThatDoesNotStopIsWaitedFor1000Rounds) {
    check_load_and_bind({.name = "transmit enable stuck at one",
                         .more = "[adapter.faults]\nstuck = [{ space = \"mac\", register = \"TXCTL\", bit = 0, value = 1 }]\n",
                         .speed = 1000,
                         .duplex = 4});
}

// An MII that never finishes: each access waits 512 rounds, then reads its result. The load alone
// makes some sixty accesses, 512 waits of 2 ms each, about 20 s of host time: a long test, run with
// QIV_LONG_TESTS=1 (the mutation check sets it).
TEST(QivaLong, AnMiiThatNeverFinishesIsWaitedFor512RoundsOnEachAccess) {
    if (!std::getenv("QIV_LONG_TESTS")) GTEST_SKIP() << "a long test: QIV_LONG_TESTS=1 runs it";
    Board b{.name = "the MII never finishes",
            .more = "[adapter.faults]\nstuck = [{ space = \"mac\", register = \"MIICTL\", bit = 4, value = 1 }]\n"};
    DriverRun r(b);
    EXPECT_TRUE(r.loaded());
    expect_sequence(r.trace.steps(), final_initialisation(b), r.seen, b.name);
}

// ---------------------------------------------------------------- OpenAdapter

TEST(QivaSequence, OpenAdapterStartsTheEnginesOnceAndReopenKeepsThem) {
    Board b{.name = "open"};
    DriverRun r(b);
    ASSERT_TRUE(r.load_and_bind()) << r.q.f.out;
    size_t at = r.trace.mark();
    ASSERT_EQ(r.p->open(), 0);
    auto steps = r.trace.steps(at);
    size_t end = match_sequence(steps, 0, open_adapter(b), r.seen, "OpenAdapter");
    ASSERT_NE(end, SIZE_MAX);
    EXPECT_TRUE(only_interrupt_runs(steps, end)) << listing(steps, io, end);
    // Closed and opened again: the engines ran on, the rings are not given again.
    ASSERT_EQ(r.p->close(), 0);
    at = r.trace.mark();
    ASSERT_EQ(r.p->open(), 0);
    Script reopen(io);
    reopen.append(program_station_address(station)).in(TXCTL).in(RXCTL).out(INTMASK, b.enable_mask());
    steps = r.trace.steps(at);
    end = match_sequence(steps, 0, reopen, r.seen, "OpenAdapter again");
    if (end != SIZE_MAX) {
        EXPECT_TRUE(only_interrupt_runs(steps, end)) << listing(steps, io, end);
    }
}

// ---------------------------------------------------------------- ResetMAC

// The reset pulses the controller (10 units) and nothing else changes for the PHY; the driver
// brings the controller back to where it was: the rings where they were at load, the station
// address, the hash filter, the engines and the interrupt mask as before.
TEST(QivaSequence, ResetMacPulsesAndGivesTheControllerBackItsSettings) {
    Board b{.name = "reset"};
    DriverRun r(b);
    ASSERT_TRUE(r.load_and_bind()) << r.q.f.out;
    ASSERT_EQ(r.p->open(), 0);
    ASSERT_EQ(r.p->add_multicast({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}), 0);
    sim::Pc& pc = *r.q.f.pc;
    auto now = [&pc](uint16_t rg) { return pc.in32(uint16_t(io + rg)); };
    const uint32_t hash0 = now(HASH0), hash1 = now(HASH1), txctl = now(TXCTL), rxctl = now(RXCTL);
    ASSERT_EQ(txctl & 1, 1u);
    ASSERT_EQ(rxctl & 1, 1u);

    size_t at = r.trace.mark();
    ASSERT_EQ(r.p->reset_mac(), 0);
    auto steps = r.trace.steps(at);
    using K = DriverStep::Kind;
    // Up to the pulse: reads, and the engines stopped.
    size_t i = 0;
    for (; i < steps.size() && !(steps[i].kind == K::out && steps[i].port == io + CHIPCTL); ++i) {
        const DriverStep& s = steps[i];
        bool stop = s.kind == K::out && (s.port == io + TXCTL || s.port == io + RXCTL) && !(s.value & 1);
        EXPECT_TRUE(s.kind == K::in || s.kind == K::wait || stop) << "before the pulse: " << describe(s, io);
    }
    ASSERT_GE(i, 1u);
    Script pulse_of_reset(io);
    pulse_of_reset.append(pulse(10));
    size_t after = match_sequence(steps, i - 1, pulse_of_reset, r.seen, "the pulse of ResetMAC");
    ASSERT_NE(after, SIZE_MAX);
    // After it, each of these once, in any order.
    struct Want {
        uint16_t reg;
        uint8_t width;
        std::function<bool(uint32_t)> ok;
        std::string what;
    };
    const uint32_t tx_ring = r.seen.symbols["transmit ring"], rx_ring = r.seen.symbols["receive ring"];
    const uint32_t mask = b.enable_mask();
    std::vector<Want> wants = {
        {TXDESC, 32, [tx_ring](uint32_t v) { return v == tx_ring; }, "TXDESC <transmit ring>"},
        {REG08, 32, [](uint32_t v) { return v == 0; }, "REG08 0"},
        {RXDESC, 32, [rx_ring](uint32_t v) { return v == rx_ring; }, "RXDESC <receive ring>"},
        {REG18, 32, [](uint32_t v) { return v == 0; }, "REG18 0"},
        {0x62, 16, [](uint32_t v) { return v == 0x1100; }, "RXMACCTL+2 0x1100"},
        {STADDR, 32, [](uint32_t v) { return v == 0x55443322; }, "STADDR 0x55443322"},
        {HASH0, 32, [hash0](uint32_t v) { return v == hash0; }, "HASH0 as before"},
        {HASH1, 32, [hash1](uint32_t v) { return v == hash1; }, "HASH1 as before"},
        // Nothing waits to be sent: the transmit engine gets no poll demand.
        {TXCTL, 32, [txctl](uint32_t v) { return v == (txctl & ~0x10u); }, "TXCTL as before"},
        {RXCTL, 32, [rxctl](uint32_t v) { return v == (rxctl | 0x10u); }, "RXCTL as before, with a poll demand"},
        {INTMASK, 32, [mask](uint32_t v) { return v == mask; }, "INTMASK the enable mask"},
    };
    size_t k = after;
    for (; k < steps.size() && !wants.empty(); ++k) {
        const DriverStep& s = steps[k];
        if (s.kind == K::in) continue;
        auto w = std::find_if(wants.begin(), wants.end(), [&](const Want& w) {
            return s.kind == K::out && s.port == io + w.reg && s.width == w.width && w.ok(s.value);
        });
        if (w == wants.end()) {
            ADD_FAILURE() << "after the pulse, not expected: " << describe(s, io) << "\n" << listing(steps, io);
            continue;
        }
        wants.erase(w);
    }
    for (const Want& w : wants) ADD_FAILURE() << "after the pulse, missing: " << w.what << "\n" << listing(steps, io);
    EXPECT_TRUE(only_interrupt_runs(steps, k)) << listing(steps, io, k);
    // The handler's run that follows the reset leaves the same settings.
    pc.advance_to(pc.now() + 200 * sim::ms);
    EXPECT_EQ(now(HASH0), hash0);
    EXPECT_EQ(now(HASH1), hash1);
    EXPECT_EQ(now(TXDESC), tx_ring);
    EXPECT_EQ(now(RXDESC), rx_ring);
    EXPECT_EQ(now(INTMASK), mask);
}

// ---------------------------------------------------------------- the link check

// 75 ticks of the BIOS clock: the countdown of a 4000 ms timer (74) and the tick that runs it.
constexpr sim::Nanos link_check_period = 75 * sim::Nanos(65536) * sim::sec / 1193182;

Script watch_tick(uint8_t p) {
    Script s(io);
    return s.mii_read(p, 1).mii_read(p, 1);
}

TEST(QivaSequence, TheLinkCheckResetsALostLinkAndNegotiatesWhenItComesBack) {
    Board b{.name = "link check", .subsystem = 0x0001};
    DriverRun r(b);
    ASSERT_TRUE(r.load_and_bind()) << r.q.f.out;
    ASSERT_EQ(r.info()[0x7E], 1);
    sim::Pc& pc = *r.q.f.pc;
    sim::QivPort& port = sim::qiv_controller(pc, 0)->port();
    size_t at = r.trace.mark();
    const Phy& phy = b.phys[0];
    const uint8_t p = phy.address;

    // Unplugged: the next check finds the link gone and resets the negotiating PHY.
    port.attach(std::make_shared<sim::Unplugged>());
    pc.advance_to(pc.now() + link_check_period + 200 * sim::ms);
    EXPECT_EQ(r.info()[0x7E], 0) << "link state";
    // The one after looks for a PHY with a link, and finds none.
    pc.advance_to(pc.now() + link_check_period);
    EXPECT_EQ(r.info()[0x7E], 0);
    // Plugged in again, now to a partner of 100 Mb/s: the check after that finds the link and sets
    // the medium again, the speed field of STACTL from 1000 to 100.
    sim::QivPartnerConfig hundred;
    hundred.abilities = sim::ability_100_full;
    port.attach(std::make_shared<sim::LinkPartner>(hundred));
    pc.advance_to(pc.now() + link_check_period);
    auto block = r.info();
    EXPECT_EQ(block[0x7E], 1);

    auto steps = r.trace.steps(at, SIZE_MAX, true);
    EXPECT_EQ(pc.in32(io + STACTL) & 0x03001C00u, 0x00001800u) << "100 Mb/s full duplex";
    Script lost(io), none(io), found(io);
    lost.append(watch_tick(p)).mii_write(p, 0, 0x8000).mii_poll(p, 0, 0x8000, false);
    none.append(watch_tick(p));
    found.append(watch_tick(p)).append(autonegotiate(b, phy));
    std::vector<sim::Nanos> starts;
    size_t k = 0;
    for (const auto& [script, what] : {std::pair{&lost, "the link lost"}, std::pair{&none, "no link"},
                                       std::pair{&found, "the link back"}}) {
        if (k == SIZE_MAX) break;
        if (k < steps.size()) starts.push_back(steps[k].time);
        k = match_sequence(steps, k, *script, r.seen, what);
    }
    if (k != SIZE_MAX) {
        EXPECT_EQ(k, steps.size()) << listing(steps, io, k, k + 12);
    }
    // The checks come 75 clock ticks apart.
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 1; i < starts.size(); ++i) {
        double apart = double(starts[i] - starts[i - 1]);
        EXPECT_NEAR(apart, double(link_check_period), double(5 * sim::ms)) << "between checks " << i << " and " << i + 1;
    }
}

TEST(QivaSequence, SixtyOneChecksWithoutAFrameTakeTheLinkDownAndTheNextSetsTheMediumAgain) {
    Board b{.name = "no frames", .subsystem = 0x0001};
    DriverRun r(b);
    ASSERT_TRUE(r.load_and_bind()) << r.q.f.out;
    sim::Pc& pc = *r.q.f.pc;
    size_t at = r.trace.mark();
    pc.advance_to(pc.now() + 62 * link_check_period + 1 * sim::sec);
    auto steps = r.trace.steps(at, SIZE_MAX, true);
    Script expected(io);
    for (int i = 0; i < 61; ++i) expected.append(watch_tick(b.phys[0].address));
    expected.append(watch_tick(b.phys[0].address)).append(autonegotiate(b, b.phys[0]));
    expect_sequence(steps, expected, r.seen, "62 link checks");
    EXPECT_EQ(r.info()[0x7E], 1);
}

}  // namespace
}  // namespace qiv::test
