/*
 * Models an MII PHY behind an adapter port: its registers over MDIO, reset, and link bring-up
 * against the offer the port's medium reports from the far end. The constructor derives each
 * register's writable and self-clearing masks from class rows plus the identity's changes. Writes
 * go through write_register and then offer_may_have_changed tells the port; control changes,
 * resets and remote changes call restart_link, which drops the link and schedules evaluate on the
 * PC clock. evaluate runs resolve on the PHY's own offer, the far offer and the cable plant, and
 * set_link reports the result to traces and the listener. PHYs with a window also pass registers
 * through a CableMeter.
 */
#include "sim/qiv/phy.h"

#include "sim/pc.h"
#include "standards/mii.h"
#include "sim/qiv/cable.h"
#include "sim/qiv/port.h"

namespace qiv::sim {

namespace {

constexpr uint16_t ctl_reset = MII_CTL_RESET;
constexpr uint16_t ctl_loopback = MII_CTL_LOOPBACK;
constexpr uint16_t ctl_speed_100 = MII_CTL_SPEED_100;
constexpr uint16_t ctl_autoneg = MII_CTL_AUTONEG;
constexpr uint16_t ctl_isolate = MII_CTL_ISOLATE;
constexpr uint16_t ctl_restart = MII_CTL_RESTART_AUTONEG;
constexpr uint16_t ctl_full = MII_CTL_FULL_DUPLEX;
constexpr uint16_t ctl_speed_1000 = MII_CTL_SPEED_1000;
// Control bits whose change starts the link over.
constexpr uint16_t ctl_link_bits =
    ctl_loopback | ctl_speed_100 | ctl_autoneg | MII_CTL_POWER_DOWN | ctl_full | ctl_speed_1000;

// Status: 100 full/half, 10 full/half, preamble suppression, auto-negotiation ability, extended
// registers; bit 8 (extended status) on gigabit PHYs.
constexpr uint16_t status_base = 0x7849;
constexpr uint16_t status_extended = 0x0100;

// The model's own register bit classes, bit 15 first (sim/README.md: the model's tables).
const char* const rows_10_100[21] = {
    "3222 2032 0000 0000", "1111 1111 1111 1111", "1111 1111 1111 1111", "1111 1111 1111 1111",
    "1120 0212 2220 0000", "1111 1111 1111 1111", "1111 1111 1111 1111", "0000 0000 0000 0000",
    "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000",
    "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000",
    "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000",
    "0000 0000 0000 0000",
};
const char* const rows_gigabit[21] = {
    "3222 2232 2211 1111", "1111 1111 1111 1111", "1111 1111 1111 1111", "1111 1111 1111 1111",
    "2222 2222 2222 2222", "1111 1111 1111 1111", "1111 1111 1111 1111", "2122 1222 2222 2222",
    "1111 1111 1111 1111", "2222 2222 1111 1111", "1111 1111 5555 5555", "0000 0000 0000 0000",
    "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000", "1111 1111 1111 1111",
    "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000", "0000 0000 0000 0000",
    "0000 0000 0000 0000",
};

// Builds a mask from bit numbers at compile time, e.g. bits({14, 12}) = 0x5000.
constexpr uint16_t bits(std::initializer_list<int> list) {
    uint16_t m = 0;
    for (int b : list) m = uint16_t(m | (1u << b));
    return m;
}

// Maps advertisement bits to ability bits the same way LinkPartner::partner_offer maps them back;
// the gigabit control bits count only on gigabit PHYs.
uint8_t abilities_of(uint16_t adv, uint16_t gctl, bool gigabit) {
    uint8_t a = 0;
    if (adv & 0x0020) a |= ability_10_half;
    if (adv & 0x0040) a |= ability_10_full;
    if (adv & 0x0080) a |= ability_100_half;
    if (adv & 0x0100) a |= ability_100_full;
    if (gigabit) {
        if (gctl & 0x0100) a |= ability_1000_half;
        if (gctl & 0x0200) a |= ability_1000_full;
    }
    return a;
}

// evaluate copies partner and expansion into registers 5 and 6 only when negotiation completed,
// and gstatus into register 10 always.
struct Resolution {
    bool link = false;
    unsigned speed = 0;
    bool full = false;
    bool an_done = false;
    uint16_t partner = 0, expansion = 0, gstatus = 0;
};

// Best common mode, highest first.
bool pick(uint8_t common, Resolution& r) {
    static const struct {
        uint8_t bit;
        unsigned speed;
        bool full;
    } order[] = {{ability_1000_full, 1000, true}, {ability_1000_half, 1000, false}, {ability_100_full, 100, true},
                 {ability_100_half, 100, false},  {ability_10_full, 10, true},      {ability_10_half, 10, false}};
    // The first match in the table wins: common abilities 100 full and 10 full give 100 Mb/s full.
    // On no match r is left without a link and false is returned.
    for (auto& o : order)
        if (common & o.bit) {
            r.link = true;
            r.speed = o.speed;
            r.full = o.full;
            return true;
        }
    return false;
}

// Any speed other than 100 counts as 10, so callers rule out 1000 first.
uint8_t speed_abilities(unsigned speed) {
    return speed == 100 ? (ability_100_half | ability_100_full) : (ability_10_half | ability_10_full);
}

// `cable`: the pairs between the ends. Negotiation and 10/100 links need pairs A and B; a gigabit
// link needs all four, and where one is broken both ends fall back to what 10/100 they share.
Resolution resolve(const LinkOffer& me, const LinkOffer& far, const QivCableConfig& cable) {
    const bool plug = far.reflected;
    const bool four_pairs = cable.intact(0) && cable.intact(1) && cable.intact(2) && cable.intact(3);
    Resolution r;
    // No link of any kind unless both ends are present and pairs 0 and 1 are intact.
    if (!me.present || !far.present || !cable.intact(0) || !cable.intact(1)) return r;
    if (me.autoneg && far.autoneg) {
        r.an_done = true;
        r.partner = uint16_t(far.base_page | 0x4000 | (far.next_pages ? 0x8000 : 0));
        r.expansion = uint16_t(0x0003 | (me.next_pages ? 0x0004 : 0) | (far.next_pages ? 0x0008 : 0));
        uint8_t common = me.abilities & far.abilities;
        if (me.next_pages && far.next_pages && !four_pairs) {
            // The gigabit link trains and fails on the broken pair: the ends settle for 10/100.
            common &= ability_all_10_100;
        } else if (me.next_pages && far.next_pages) {
            if (plug) {
                // Both ends of a plug draw the same master/slave seed: the gigabit resolution fails
                // and the link falls back to what the base pages allow.
                r.gstatus = 0x8000;
                common &= ability_all_10_100;
            } else {
                // gstatus records which gigabit abilities the far end advertised.
                if (far.abilities & ability_1000_full) r.gstatus |= 0x0800;
                if (far.abilities & ability_1000_half) r.gstatus |= 0x0400;
            }
        } else {
            common &= ability_all_10_100;
        }
        pick(common, r);
        if (r.link && r.speed == 1000) r.gstatus |= 0x3000;  // local and remote receivers OK
        return r;
    }
    // Example: the far end forced to 100 and this end advertising 100 half gives a 100 Mb/s
    // half-duplex link with only the 100 bit in the partner word. A forced 1000 end is never
    // detected this way.
    if (me.autoneg) {
        // Parallel detection of a forced 10 or 100 Mb/s end: half duplex at its speed.
        if (far.speed == 1000 || !(me.abilities & speed_abilities(far.speed))) return r;
        r.an_done = true;
        r.link = true;
        r.speed = far.speed;
        r.full = false;
        r.partner = far.speed == 100 ? 0x0080 : 0x0020;
        r.expansion = me.next_pages ? 0x0004 : 0;
        return r;
    }
    // This end forced, the far end negotiating: the far end must advertise this end's speed, and
    // never 1000.
    if (far.autoneg) {
        if (me.speed == 1000 || !(far.abilities & speed_abilities(me.speed))) return r;
    } else if (plug) {
        if (me.speed == 1000 && !me.test_loop_1000) return r;
    } else if (me.speed != far.speed) {
        return r;
    }
    // A forced gigabit link needs all four pairs intact.
    if (me.speed == 1000 && !four_pairs) return r;
    r.link = true;
    r.speed = me.speed;
    r.full = me.full;
    if (r.speed == 1000) r.gstatus = 0x3000;
    return r;
}

}  // namespace

// The non-space characters are bits from high to low, the first being bit n-1. Example: row "1020"
// has n=4, so class '2' sits at bit 1 and gives 0x2, class '1' gives 0x8.
uint32_t class_mask(const char* row, char cls) {
    unsigned n = 0;
    for (const char* c = row; *c; ++c)
        if (*c != ' ') ++n;
    uint32_t m = 0;
    unsigned bit = n;
    for (const char* c = row; *c; ++c) {
        if (*c == ' ') continue;
        --bit;
        if (*c == cls) m |= 1u << bit;
    }
    return m;
}

// Rows beyond register 20 give nullptr; the constructor only asks for registers 0, 1, 4, 7 and 9.
const char* phy_class_row(bool gigabit, unsigned reg) {
    if (reg > 20) return nullptr;
    return gigabit ? rows_gigabit[reg] : rows_10_100[reg];
}

const std::vector<PhyIdentity>& phy_identities() {
    static const std::vector<PhyIdentity> ids = {
        // id1, id2, gigabit, keeps_on_reset, window, speed_in_reg19, class changes
        {0x001C, 0xC912, true, false, false, false, {{4, bits({14, 12, 9, 4, 3, 2, 1, 0}), 1}}},
        {0x0141, 0x0CC1, true, true, false, false, {{4, bits({14}), 1}, {9, 0x00FF, 0}}},
        {0x0141, 0x0CC2, true, true, false, false, {{4, bits({14}), 1}, {9, 0x00FF, 0}}},
        // Used on both models: its register 4 bit 15 stays read-only, as the 10/100 tables want.
        {0x004D, 0xD012, true, true, false, false,
         {{0, bits({13, 12, 8, 6}), 0},
          {4, bits({13, 11, 10, 8, 7, 6, 5}), 0},
          {4, bits({15, 14, 12, 9, 4, 3, 2, 1, 0}), 1},
          {9, 0x1F00, 0},
          {9, 0x00FF, 2}}},
        {0x0020, 0x60C1, true, false, true, false, {}},
        {0x0000, 0x8201, false, false, false, true, {}},
        {0x0143, 0xBC70, false, false, false, false, {{1, bits({6}), 2}, {4, bits({15, 9}), 2}}},
        {0x0282, 0xF012, true, false, false, false, {{4, bits({14}), 0}}},
        {0x0007, 0x0421, true, false, false, false, {}},
        {0x0143, 0xBCA1, true, false, false, false, {}},
        {0x0020, 0x60A0, true, false, true, false, {}},
        {0x0020, 0x60B0, true, false, true, false, {}},
        {0x0020, 0x60C0, true, false, true, false, {}},
        {0x0143, 0xBC80, true, false, true, false, {}},
        {0x0143, 0xBC90, true, false, true, false, {}},
    };
    return ids;
}

// Linear search for an exact id1/id2 match; nullptr when no identity has that pair.
const PhyIdentity* find_phy_identity(uint16_t id1, uint16_t id2) {
    for (const PhyIdentity& i : phy_identities())
        if (i.id1 == id1 && i.id2 == id2) return &i;
    return nullptr;
}

// ---------------------------------------------------------------- the PHY

QivPhy::QivPhy(Pc& pc, const PhyIdentity& id, const QivPhyConfig& cfg, std::vector<QivStuckBit> stuck)
    : pc_(pc), id_(id), address_(cfg.address), silent_(cfg.silent), stuck_(std::move(stuck)) {
    // Each register's classes, with the identity's changes applied in order.
    for (unsigned reg : {0u, 1u, 4u, 7u, 9u}) {
        // c[k] is the mask of class-k bits. A change first removes its mask from every class, then
        // adds it to class cls when cls is at most 3, so a larger cls only removes bits. Changes
        // apply in table order, and a later one overrides an earlier one on the same bits.
        const char* row = phy_class_row(id_.gigabit, reg);
        uint16_t c[4] = {uint16_t(class_mask(row, '0')), uint16_t(class_mask(row, '1')),
                         uint16_t(class_mask(row, '2')), uint16_t(class_mask(row, '3'))};
        for (const PhyClassChange& ch : id_.changes) {
            if (ch.reg != reg) continue;
            for (auto& m : c) m = uint16_t(m & ~ch.mask);
            if (ch.cls <= 3) c[ch.cls] = uint16_t(c[ch.cls] | ch.mask);
        }
        // Register 0 leaves reset and restart out of the write mask because start_reset and
        // write_control set and clear them themselves; its class 3 bits are the self-clearing ones
        // write_control checks.
        if (reg == 1) {
            rw_[1] = c[2];  // a status bit that this PHY lets software write
        } else if (reg == 0) {
            rw_[0] = uint16_t((c[0] | c[2]) & ~(ctl_reset | ctl_restart));
            self_clear_ = c[3];
        } else if (id_.gigabit || reg == 4) {
            rw_[reg] = uint16_t(c[0] | c[2] | c[3]);
        }
    }
    // The reload resets registers 1, 4, 7 and 9, the upper registers and the window maps, but not
    // control, which gets its default next.
    load_defaults();
    ctl_ = uint16_t(id_.gigabit ? 0x1140 : 0x3100);
    if (id_.window) meter_ = std::make_unique<CableMeter>(id_.id1, id_.id2, pc_.rng());
    // Power-on: the PHY starts negotiating once something wires it to a port.
    link_event_ = pc_.clock().schedule_in(0, [this] {
        link_event_ = 0;
        restart_link(true);
    });
}

// Pending events capture this, so each one must be cancelled before the object goes.
QivPhy::~QivPhy() {
    for (Clock::EventId e : {reset_event_, restart_event_, link_event_})
        if (e) pc_.clock().cancel(e);
}

void QivPhy::load_defaults() {
    // ro_value_ keeps the default's bits outside the writable mask, so register 4 reads and the
    // offered base page always show them.
    ro_value_[4] = uint16_t(0x01E1 & ~rw_[4]);
    reg_[4] = 0x01E1;
    reg_[7] = id_.gigabit ? 0x2001 : 0;
    reg_[9] = id_.gigabit ? 0x0300 : 0;
    reg_[1] = 0x0040;
    for (unsigned r = 11; r < 32; ++r)
        if (r != 15) reg_[r] = 0;
    window15_.clear();
    window16_.clear();
}

// Example: rw 0x00F0, old 0x1234, v 0xABCD gives 0x1204 | 0x00C0 = 0x12C4.
uint16_t QivPhy::masked(unsigned reg, uint16_t old, uint16_t v) const {
    return uint16_t((old & ~rw_[reg]) | (v & rw_[reg]));
}

bool QivPhy::carries_frames() const {
    return port_ && !silent_ && !resetting_ && powered() && !(ctl_ & ctl_isolate);
}

// The link bit shows only while the link is up and not latched low; after a drop one read of
// register 1 reports it down even if the link has come back.
uint16_t QivPhy::status() const {
    uint16_t s = uint16_t(status_base | (id_.gigabit ? status_extended : 0));
    s = uint16_t((s & ~rw_[1]) | (reg_[1] & rw_[1]));
    if (link_ && !latched_low_) s |= 0x0004;
    if (an_complete_) s |= 0x0020;
    return s;
}

// The window PHYs' own link status (register 0x11): bits 11..8 are the gigabit-style link status
// (receivers, lock and link all good), bit 13 a straight (not crossed) pair map.
uint16_t QivPhy::link_status_word() const {
    // 0 without a link or in PHY loopback.
    if (!link_ || loopback()) return 0;
    uint16_t v = speed_ == 1000 ? 0x0F00 : speed_ == 100 ? 0x0600 : 0x0200;
    if (!plant().crossover) v |= 0x2000;
    return v;
}

// Their resolved speed and duplex (register 0x19 bits 10..8): 1 10 half, 2 10 full, 3 100 half,
// 5 100 full, 6 1000 half, 7 1000 full; 0 without a link.
uint16_t QivPhy::resolved_speed_word() const {
    if (!link_) return 0;
    // Example: 100 Mb/s full gives code 5, so 0x0500.
    unsigned code = speed_ == 1000 ? (full_ ? 7 : 6) : speed_ == 100 ? (full_ ? 5 : 3) : (full_ ? 2 : 1);
    return uint16_t(code << 8);
}

// The static open cable gives a reference that stays valid when there is no port or medium.
const QivCableConfig& QivPhy::plant() const {
    static const QivCableConfig empty = cable_at_the_jack(CableFarEnd::open);
    return port_ && port_->medium() ? port_->medium()->plant() : empty;
}

// Only the PHY that drives the port measures its cable.
CableMeter* QivPhy::cable_meter() const { return drives_port() ? meter_.get() : nullptr; }

CableScene QivPhy::cable_scene() const {
    CableScene s;
    s.cable = &plant();
    s.glink = glink();
    // A station at the far end sends its link pulses or idles on pairs A and B (on all four when
    // forced to 1000 Mb/s); a pair broken on the way does not bring them here.
    if (port_) {
        const LinkOffer& far = port_->far_offer();
        // A reflected offer is this port's own, not a station's signal, so it lights no pair.
        if (far.present && !far.reflected) {
            // Forced 1000 uses all four pairs, anything else A and B; each such pair that reaches
            // the far end sets its bit in signal.
            uint8_t pairs = (!far.autoneg && far.speed == 1000) ? 0x0F : 0x03;
            for (unsigned p = 0; p < 4; ++p)
                if ((pairs & (1u << p)) && s.cable->reaches_far_end(p)) s.signal = uint8_t(s.signal | 1u << p);
        }
    }
    return s;
}

// A silent PHY reads all ones. A meter value, when there is one, replaces the register model;
// window registers 0x15 and 0x16 are indexed by the value in 0x17, and unwritten slots read 0.
// Stuck bits apply last, over whatever source gave the value.
uint16_t QivPhy::mdio_read(uint8_t reg) {
    if (silent_) return 0xFFFF;
    reg &= 31;
    uint16_t v = 0;
    std::optional<uint16_t> measured;
    if (CableMeter* m = cable_meter()) measured = m->read(reg, reg_[0x17], cable_scene());
    if (measured) v = *measured;
    else switch (reg) {
        case 0: v = ctl_; break;
        case 1:
            v = status();
            latched_low_ = false;
            break;
        case 2: v = id_.id1; break;
        case 3: v = id_.id2; break;
        case 4: v = uint16_t((reg_[4] & rw_[4]) | ro_value_[4]); break;
        case 5: v = partner_; break;
        case 6: v = expansion_; break;
        case 7: case 9: v = id_.gigabit ? reg_[reg] : 0; break;
        case 8: v = 0; break;
        case 10: v = id_.gigabit ? gstatus_ : 0; break;
        case 15: v = id_.gigabit ? 0x3000 : 0; break;
        case 0x15:
            if (id_.window) {
                auto it = window15_.find(reg_[0x17]);
                v = it == window15_.end() ? 0 : it->second;
            } else {
                v = reg_[reg];
            }
            break;
        case 0x16:
            if (id_.window) {
                auto it = window16_.find(reg_[0x17]);
                v = it == window16_.end() ? 0 : it->second;
            } else {
                v = reg_[reg];
            }
            break;
        case 0x11: v = id_.window ? link_status_word() : reg_[reg]; break;
        case 0x19:
            v = id_.window ? resolved_speed_word() : reg_[reg];
            // Bit 0 then shows whether the link is up at 100 Mb/s.
            if (id_.speed_in_reg19) v = uint16_t((v & ~1u) | (link_ && speed_ == 100 ? 1 : 0));
            break;
        default: v = reg_[reg]; break;
    }
    for (const QivStuckBit& s : stuck_)
        if (s.reg == reg) v = uint16_t((v & ~(1u << s.bit)) | (uint32_t(s.value) << s.bit));
    return v;
}

// The port hears after every write, even to registers that do not feed the offer.
void QivPhy::mdio_write(uint8_t reg, uint16_t v) {
    if (silent_) return;
    write_register(uint8_t(reg & 31), v);
    offer_may_have_changed();
}

bool QivPhy::drives_port() const { return port_ && port_->phy() == this; }

void QivPhy::offer_may_have_changed() {
    if (drives_port()) port_->offer_changed();
}

// Read-only registers drop writes, gigabit registers drop them on 10/100 PHYs, and window writes
// are stored under register 0x17's value and passed on to the meter.
void QivPhy::write_register(uint8_t reg, uint16_t v) {
    switch (reg) {
        case 0:
            if (v & ctl_reset) start_reset(v);
            else write_control(v);
            return;
        case 1: reg_[1] = masked(1, reg_[1], v); return;
        case 2: case 3: case 5: case 6: case 8: case 10: case 15: return;
        case 4: reg_[4] = masked(4, reg_[4], v); return;
        case 7: case 9:
            if (id_.gigabit) reg_[reg] = masked(reg, reg_[reg], v);
            return;
        case 0x15:
        case 0x16:
            if (!id_.window) {
                reg_[reg] = v;
                return;
            }
            (reg == 0x15 ? window15_ : window16_)[reg_[0x17]] = v;
            if (CableMeter* m = cable_meter()) m->write(reg, reg_[0x17], v, cable_scene());
            return;
        default: reg_[reg] = v; return;
    }
}

void QivPhy::write_control(uint16_t v) {
    uint16_t old = ctl_;
    ctl_ = masked(0, ctl_, v);
    bool restart = false;
    // The restart bit is kept only when it is self-clearing in this identity; it stays set for
    // phy_restart_clear_time, and a second write cancels the first clear. It restarts the link
    // only while auto-negotiation is on, and a change to any link bit also restarts it.
    if ((v & ctl_restart) && (self_clear_ & ctl_restart)) {
        ctl_ |= ctl_restart;
        restart = (ctl_ & ctl_autoneg) != 0;
        if (restart_event_) pc_.clock().cancel(restart_event_);
        restart_event_ = pc_.clock().schedule_in(phy_restart_clear_time, [this] {
            restart_event_ = 0;
            ctl_ &= uint16_t(~ctl_restart);
        });
    }
    if (restart || ((old ^ ctl_) & ctl_link_bits)) restart_link(true);
}

// Pending reset and restart events are dropped first, so an earlier reset_done or clear cannot end
// this reset early.
void QivPhy::start_reset(uint16_t v) {
    for (Clock::EventId* e : {&reset_event_, &restart_event_}) {
        if (*e) pc_.clock().cancel(*e);
        *e = 0;
    }
    // This keeps registers 1 to 10 and takes only the writable control bits written with the
    // reset; other identities reload every default.
    if (id_.keeps_on_reset) {
        // This family takes the control bits written together with the reset.
        ctl_ = uint16_t(v & rw_[0]);
        for (unsigned r = 11; r < 32; ++r)
            if (r != 15) reg_[r] = 0;
        window15_.clear();
        window16_.clear();
    } else {
        load_defaults();
        ctl_ = uint16_t(id_.gigabit ? 0x1140 : 0x3100);
    }
    ctl_ |= ctl_reset;
    // While resetting the offer is absent and restart_link schedules nothing; reset_done clears
    // this after phy_reset_time.
    resetting_ = true;
    if (meter_) meter_->reset();
    restart_link(true);
    reset_event_ = pc_.clock().schedule_in(phy_reset_time, [this] { reset_done(); });
}

// offer_may_have_changed runs before restart_link so the port hears the present offer again before
// bring-up is scheduled and the far end told.
void QivPhy::reset_done() {
    reset_event_ = 0;
    resetting_ = false;
    ctl_ &= uint16_t(~ctl_reset);
    if (pc_.tracing()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "phy %u: reset complete", address_);
        pc_.trace_event(buf);
    }
    offer_may_have_changed();
    restart_link(true);
}

// The offer is absent without a port, or when silent, resetting, powered down or in loopback.
LinkOffer QivPhy::offer() const {
    LinkOffer o;
    o.present = port_ && !silent_ && !resetting_ && powered() && !loopback();
    o.autoneg = (ctl_ & ctl_autoneg) != 0;
    o.abilities = abilities_of(reg_[4], reg_[9], id_.gigabit);
    o.base_page = uint16_t((reg_[4] & rw_[4]) | ro_value_[4]);
    o.next_pages = id_.gigabit;
    // Forced 1000 needs a gigabit PHY with the 1000 bit set and the 100 bit clear; with both set
    // the speed is 100.
    if (id_.gigabit && (ctl_ & ctl_speed_1000) && !(ctl_ & ctl_speed_100)) o.speed = 1000;
    else o.speed = (ctl_ & ctl_speed_100) ? 100 : 10;
    o.full = (ctl_ & ctl_full) != 0;
    o.test_loop_1000 = o.speed == 1000 && (reg_[0x13] & 0x0400);
    return o;
}

// Clears the link and every negotiation result, then schedules evaluate after phy_autoneg_time
// when negotiating outside loopback, else after phy_forced_link_time.
void QivPhy::restart_link(bool tell_remote) {
    if (link_event_) pc_.clock().cancel(link_event_);
    link_event_ = 0;
    set_link(false, 0, false);
    an_complete_ = false;
    partner_ = expansion_ = gstatus_ = 0;
    if (!resetting_ && powered() && !silent_ && (port_ || loopback())) {
        Nanos d = (!loopback() && (ctl_ & ctl_autoneg)) ? phy_autoneg_time : phy_forced_link_time;
        link_event_ = pc_.clock().schedule_in(d, [this] { evaluate(); });
    }
    // Only the PHY driving the port tells the medium; remote_changed passes false so a restart
    // heard from the far end is not sent back to it.
    if (tell_remote && drives_port()) port_->restarted();
}

// Far-end changes are ignored in PHY loopback and during reset.
void QivPhy::remote_changed() {
    if (loopback() || resetting_) return;
    restart_link(false);
}

void QivPhy::evaluate() {
    link_event_ = 0;
    LinkOffer me = offer();
    // In PHY loopback the link comes up at the PHY's own forced speed and duplex, whatever the
    // medium offers.
    if (loopback()) {
        set_link(true, me.speed, me.full);
        return;
    }
    if (!port_) return;
    Resolution r = resolve(me, port_->far_offer(), plant());
    // Negotiation counts as complete only when this end negotiates, so a forced end shows no
    // partner or expansion word even if the far end negotiated.
    an_complete_ = me.autoneg && r.an_done;
    partner_ = an_complete_ ? r.partner : 0;
    expansion_ = an_complete_ ? r.expansion : 0;
    gstatus_ = r.gstatus;
    set_link(r.link, r.speed, r.full);
}

void QivPhy::set_link(bool up, unsigned speed, bool full) {
    // Nothing changes and no one is told unless the link state changes, or its speed or duplex
    // while up; a speed change while up tells the listener up again.
    if (up == link_ && (!up || (speed == speed_ && full == full_))) return;
    // The latch keeps a drop visible in status until register 1 is read.
    if (link_ && !up) latched_low_ = true;
    link_ = up;
    speed_ = up ? speed : 0;
    full_ = up && full;
    if (pc_.tracing()) {
        char buf[96];
        if (up)
            std::snprintf(buf, sizeof buf, "phy %u: link up %u Mb/s %s duplex%s", address_, speed, full ? "full" : "half",
                          loopback() ? " (PHY loopback)" : "");
        else
            std::snprintf(buf, sizeof buf, "phy %u: link down", address_);
        pc_.trace_event(buf);
    }
    if (listener_ && drives_port()) listener_->link_changed(up);
}

}  // namespace qiv::sim
