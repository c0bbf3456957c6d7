#include "sim/qiv/cable.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "sim/bench.h"

namespace qiv::sim {

namespace {

// The pulse and the line, in sample units of a 17-bit PHY (gain 1).
constexpr double open_echo_at_zero = 56000.0;  // an open's echo, extrapolated back to position 0
constexpr double loss_db_per_position = 0.084;  // about 0.1 dB per metre of the round trip
constexpr double pulse_sigma = 1.2;             // positions
constexpr double residue_amplitude = 40000.0;   // what the hybrid leaves of the outgoing pulse
constexpr double residue_position = 1.0;
constexpr double terminated_reflection = 0.15;  // a station's or terminator's mismatch
constexpr double coupling_dip = -0.15;          // the pair's own echo where it touches another
constexpr double coupling_through = 0.7;        // what goes on past that point
constexpr double coupling_crosstalk = 0.35;     // what the other pair picks up there
constexpr double near_end_crosstalk = 0.02;     // of the outgoing pulse, on every other pair
constexpr double headroom = 0.8;                // of a sample slot's range: a full open echo's level
constexpr double ramp_positions = 16.0;         // the receiver lowers its gain ahead of a narrower slot
constexpr double sample_noise = 2.0;            // receiver noise, standard deviation
constexpr double noisy_pair_noise = 0.5;        // extra per unit of a pair's noise level
constexpr double live_noise = 20.0;             // the link partner's signal during a live capture

constexpr int sel_noise = 0x0002;
constexpr int sel_pair = 0x0005;
constexpr int sel_capture = 0x0300;

const char* const pair_names[4] = {"a", "b", "c", "d"};

}  // namespace

void read_cable_config(BenchReader& t, QivCableConfig& c) {
    c.line = t.line();
    c.length_cm = uint32_t(t.integer("length_cm", 3000, 1, 30000));
    c.far_end = CableFarEnd(t.choice("far_end", 1, {"open", "terminated", "link"}));
    c.crossover = t.boolean("crossover", false);
    std::array<uint32_t, 4> lines{};
    for (unsigned p = 0; p < 4; ++p) {
        auto pt = t.table(pair_names[p]);
        if (!pt) continue;
        CablePairConfig& pc = c.pairs[p];
        lines[p] = pt->line();
        pc.fault = CableFault(pt->choice("fault", 0, {"none", "open", "short", "coupled"}));
        pc.at_cm = uint32_t(pt->integer("at_cm", 0, 0, 30000));
        if (pc.fault != CableFault::none && !pt->has("at_cm")) pt->error("fault", "a fault needs at_cm, its distance");
        if (pc.fault == CableFault::none && pt->has("at_cm")) pt->error("at_cm", "only with a fault");
        if (pc.at_cm > c.length_cm) pt->error("at_cm", "lies beyond the cable's end (length_cm)");
        int to = pt->choice("to", -1, {"a", "b", "c", "d"});
        if (pc.fault == CableFault::coupled) {
            if (to < 0) pt->error("fault", "a coupled pair needs to = the other pair (\"a\" to \"d\")");
            else if (unsigned(to) == p) pt->error("to", "a pair cannot be coupled to itself");
            pc.coupled_to = to;
        } else if (to >= 0) {
            pt->error("to", "only with fault = \"coupled\"");
        }
        pc.noise = uint32_t(pt->integer("noise", 0, 0, 30000));
        pc.inverted = pt->boolean("inverted", false);
        pc.skew = uint8_t(pt->integer("skew", 0, 0, 15));
        pt->finish();
    }
    if (!t.ok()) return;
    // A coupling joins two pairs at one place; the other pair may say so too, but nothing else.
    for (unsigned p = 0; p < 4; ++p) {
        const CablePairConfig& a = c.pairs[p];
        if (a.fault != CableFault::coupled) continue;
        CablePairConfig& b = c.pairs[unsigned(a.coupled_to)];
        if (b.fault == CableFault::none) continue;
        if (b.fault != CableFault::coupled || b.coupled_to != int(p) || b.at_cm != a.at_cm)
            t.error(lines[unsigned(a.coupled_to)],
                    std::string("pair ") + pair_names[a.coupled_to] + " is coupled to pair " + pair_names[p] +
                        " and can have no other fault");
    }
}

CableSampleFormat cable_sample_format(uint16_t id1, uint16_t id2) {
    CableSampleFormat f;
    uint32_t id = uint32_t(id1) << 16 | id2;
    switch (id) {
        case 0x002060A0: f = {true, 3, {19, 19, 16, 16, 16, 16}}; break;
        case 0x002060B0:
        case 0x002060C0:
        case 0x002060C1: f = {true, 1, {17, 17, 14, 14, 14, 14}}; break;
        case 0x0143BC80:
        case 0x0143BC90: f = {true, 1, {17, 16, 15, 14, 13, 13}}; break;
        default: break;
    }
    return f;
}

void encode_cable_sample(int32_t value, unsigned width, uint16_t& w1, uint16_t& w2) {
    uint32_t u = uint32_t(value) & ((1u << width) - 1);
    if (width >= 16) {
        w1 = uint16_t(u & 0x7FFF);
        w2 = uint16_t(u >> 15);
    } else {
        w1 = uint16_t(u);
        w2 = 0;
    }
}

QivCable::QivCable(const QivCableConfig& cfg, uint16_t phy_id1, uint16_t phy_id2, std::mt19937_64& rng)
    : cfg_(cfg), fmt_(cable_sample_format(phy_id1, phy_id2)), rng_(rng) {
    // A coupling named on one pair holds for both.
    for (unsigned p = 0; p < 4; ++p) {
        const CablePairConfig& a = cfg_.pairs[p];
        if (a.fault != CableFault::coupled || a.coupled_to < 0) continue;
        CablePairConfig& b = cfg_.pairs[unsigned(a.coupled_to) & 3];
        if (b.fault == CableFault::none) {
            b.fault = CableFault::coupled;
            b.coupled_to = int(p);
            b.at_cm = a.at_cm;
        }
    }
}

void QivCable::attach(MediumPort& port) {
    LinkOffer o;
    if (cfg_.far_end == CableFarEnd::link) {
        o.present = o.autoneg = o.next_pages = true;
        o.abilities = ability_all;
        o.base_page = 0x01E1;
        o.speed = 1000;
        o.full = true;
    }
    port.offer_heard(o);
}

const char* QivCable::send(MediumPort&, const WireFrame&) {
    return cfg_.far_end == CableFarEnd::link ? " to the link partner" : " into the cable";
}

PairEcho QivCable::pair_echo(const MediumPort&, unsigned pair) const {
    const CablePairConfig& p = cfg_.pairs[pair & 3];
    PairEcho e;
    e.distance_cm = p.fault != CableFault::none ? p.at_cm : cfg_.length_cm;
    switch (p.fault) {
        case CableFault::open: e.kind = PairEcho::Kind::open; break;
        case CableFault::shorted: e.kind = PairEcho::Kind::shorted; break;
        case CableFault::coupled:
            e.kind = PairEcho::Kind::coupled;
            e.coupled_pair = uint8_t(p.coupled_to & 3);
            break;
        case CableFault::none:
            e.kind = cfg_.far_end == CableFarEnd::open ? PairEcho::Kind::open : PairEcho::Kind::terminated;
            break;
    }
    return e;
}

CableFinding QivCable::truth(unsigned pair) const {
    const CablePairConfig& p = cfg_.pairs[pair & 3];
    if (p.fault != CableFault::none) return {p.fault, p.at_cm};
    return {cfg_.far_end == CableFarEnd::open ? CableFault::open : CableFault::none, cfg_.length_cm};
}

void QivCable::reset() {
    mode_ = Mode::none;
    phase_ = 0;
    next_word_ = 384;
}

double QivCable::line_amplitude(double position) const {
    return fmt_.gain * open_echo_at_zero * std::pow(10.0, -loss_db_per_position * position / 20.0);
}

double QivCable::noise(double sigma) {
    // Box-Muller on the bench's generator, so that a run repeats bit for bit.
    double u1 = (double((rng_() >> 11) + 1)) * 0x1.0p-53;
    double u2 = double(rng_() >> 11) * 0x1.0p-53;
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

int QivCable::coupling_at(unsigned a, unsigned b) const {
    const CablePairConfig& p = cfg_.pairs[a];
    if (p.fault == CableFault::coupled && p.coupled_to == int(b)) return int(p.at_cm);
    return -1;
}

void QivCable::add_own(unsigned pair, bool residue, std::array<Reflection, 4>& out, unsigned& n) const {
    if (residue) out[n++] = {residue_position, fmt_.gain * residue_amplitude};
    const CablePairConfig& p = cfg_.pairs[pair];
    double through = 1.0;
    if (p.fault != CableFault::none) {
        double at = position_of(p.at_cm);
        double a = line_amplitude(at);
        switch (p.fault) {
            case CableFault::open: out[n++] = {at, a}; return;
            case CableFault::shorted: out[n++] = {at, -a}; return;
            case CableFault::coupled:
                out[n++] = {at, coupling_dip * a};
                through = coupling_through;
                break;
            case CableFault::none: break;
        }
    }
    double end = position_of(cfg_.length_cm);
    double rho = cfg_.far_end == CableFarEnd::open ? 1.0 : terminated_reflection;
    out[n++] = {end, through * rho * line_amplitude(end)};
}

std::array<int32_t, 192> QivCable::synthesise(unsigned listener, bool glink) {
    listener &= 3;
    std::array<Reflection, 4 * 4> refl{};
    unsigned n = 0;
    double sigma = sample_noise * fmt_.gain + noisy_pair_noise * fmt_.gain * cfg_.pairs[listener].noise;
    auto from = [&](unsigned sender) {
        std::array<Reflection, 4> r{};
        unsigned m = 0;
        if (sender == listener) {
            add_own(listener, true, r, m);
        } else {
            r[m++] = {residue_position + 0.5, near_end_crosstalk * fmt_.gain * residue_amplitude};
            int at = coupling_at(sender, listener);
            if (at >= 0) r[m++] = {position_of(at), coupling_crosstalk * line_amplitude(position_of(at))};
        }
        for (unsigned k = 0; k < m; ++k) refl[n++] = r[k];
    };
    switch (mode_) {
        case Mode::one_sends: from(sender_); break;
        case Mode::all_send:
            for (unsigned s = 0; s < 4; ++s) from(s);
            break;
        case Mode::listen: break;
        case Mode::none:
            if (glink) {
                // The echo canceller takes the outgoing signal away; what is left is the far end's
                // reflection of it and the partner's own signal.
                std::array<Reflection, 4> r{};
                unsigned m = 0;
                add_own(listener, false, r, m);
                for (unsigned k = 0; k < m; ++k) refl[n++] = r[k];
                sigma += live_noise;
            }
            break;
    }

    // The receiver's gain along the record (time-varying, as in any echo receiver): it makes up for
    // the line's loss so that a full open echo lands at the same level wherever it comes from, a
    // level that fits the sample slot. Ahead of a narrower slot the level eases down over a few
    // positions rather than stepping, so that no echo is bent out of place.
    auto level = [&](double pos) {
        auto profile = [&](const uint8_t* widths) {
            unsigned band = std::min(5u, unsigned(std::max(0.0, pos) / 64.0));
            double h = headroom * double(1u << (widths[band] - 1));
            if (band < 5 && widths[band + 1] < widths[band]) {
                double next = headroom * double(1u << (widths[band + 1] - 1));
                double start = 64.0 * (band + 1) - ramp_positions;
                if (pos > start) h *= std::pow(next / h, (pos - start) / ramp_positions);
            }
            return h;
        };
        // PHYs with wider samples keep the level of the 17-bit ones, times their gain.
        static const uint8_t reference[6] = {17, 17, 14, 14, 14, 14};
        return std::min(profile(fmt_.widths), fmt_.gain * profile(reference));
    };

    std::array<int32_t, 192> s{};
    double shift = 1.0 - double(phase_) / 32.0;
    for (unsigned i = 0; i < 192; ++i) {
        double pos = 2.0 * i + shift;
        double v = 0;
        for (unsigned k = 0; k < n; ++k) {
            double d = (pos - refl[k].position) / pulse_sigma;
            if (d > -8 && d < 8) v += refl[k].amplitude * std::exp(-0.5 * d * d);
        }
        double gain = level(pos) / line_amplitude(pos);
        v = v * gain + (sigma > 0 ? noise(sigma) : 0.0);
        unsigned w = fmt_.width(i);
        double hi = double((1u << (w - 1)) - 1), lo = -double(1u << (w - 1));
        s[i] = int32_t(std::lround(std::clamp(v, lo, hi)));
    }
    return s;
}

uint16_t QivCable::noise_reading(unsigned pair) {
    uint32_t level = cfg_.pairs[pair & 3].noise;
    if (level == 0) return 0;
    // The meter wanders around the pair's level.
    double v = level * (0.75 + 0.5 * double(rng_() >> 11) * 0x1.0p-53);
    return uint16_t(std::clamp<long>(std::lround(v), 1, 0x7FFF));
}

uint16_t QivCable::pair_status(unsigned pair) const {
    pair &= 3;
    // Bit 13 of register 0x11 is set for a straight link; the pair codes are relative to it.
    bool x = !cfg_.crossover;
    unsigned target = cfg_.crossover ? (pair ^ 1) : pair;  // the far pair this one receives
    unsigned sel = 0, b = 0;
    for (unsigned s = 0; s < 4; ++s)
        for (unsigned bb = 0; bb < 2; ++bb) {
            unsigned r;
            switch (s) {
                case 0: r = x ? 0 : 1; break;
                case 1: r = x ? 1 : 0; break;
                case 2: r = x ? (bb ? 3 : 2) : (bb ? 2 : 3); break;
                default: r = x ? (bb ? 2 : 3) : (bb ? 3 : 2); break;
            }
            if (r == target) {
                sel = s;
                b = bb;
                s = 4;
                break;
            }
        }
    // Polarity words come in the PHY's own pair order, which a crossover exchanges.
    unsigned pol_pair = x ? pair : (pair ^ 1);
    uint16_t w = uint16_t(0x0020 | sel << 3 | b << 1 | (cfg_.pairs[pol_pair].inverted ? 0x0004 : 0) |
                          (cfg_.pairs[pair].skew & 15u) << 6);
    if (pair == 0) {
        // Pair A's word also says which pairs the link exchanged.
        w = uint16_t((w & ~0x0003u) | (cfg_.crossover ? 0x0003 : 0));
    }
    return w;
}

std::optional<uint16_t> QivCable::read(uint8_t reg, uint16_t selector, bool glink) {
    if (!fmt_.known) return std::nullopt;
    unsigned ch = (selector >> 13) & 3;
    unsigned what = selector & 0x9FFF;
    switch (reg) {
        case 0x11:
            if (glink) return uint16_t(0x0F00 | (cfg_.crossover ? 0 : 0x2000));
            return std::nullopt;
        case 0x19:
            if (glink) return uint16_t(0x0700);  // 1000BASE-T full duplex
            return std::nullopt;
        case 0x1A:
            if (glink) return uint16_t(0);
            return std::nullopt;
        case 0x15:
            if (what == sel_noise) {
                // A link partner that is not linked keeps sending its pulses.
                if (cfg_.far_end == CableFarEnd::link && !glink) return uint16_t(0x0400);
                return noise_reading(ch);
            }
            if (what == sel_capture) {
                if (ch != capture_pair_ || next_word_ >= words_.size()) return uint16_t(0);
                return words_[next_word_++];
            }
            if (what == sel_pair && glink) return pair_status(ch);
            return std::nullopt;
        default: return std::nullopt;
    }
}

void QivCable::write(uint8_t reg, uint16_t selector, uint16_t value, bool glink) {
    if (!fmt_.known) return;
    unsigned ch = (selector >> 13) & 3;
    unsigned what = selector & 0x9FFF;
    if (reg == 0x15) {
        if (selector == 0x8005) {
            if (value == 0x3000) mode_ = Mode::listen;
            else if (value == 0x2000) mode_ = Mode::all_send;
        } else if (what == sel_pair && value == 0x2000) {
            mode_ = Mode::one_sends;
            sender_ = ch;
        } else if (selector == 0x000B && (value & 0x8000)) {
            phase_ = (value >> 6) & 63;
        }
    } else if (reg == 0x16 && what == sel_capture && (value & 0x0800)) {
        std::array<int32_t, 192> s = synthesise(ch, glink);
        for (unsigned i = 0; i < 192; ++i) encode_cable_sample(s[i], fmt_.width(i), words_[2 * i], words_[2 * i + 1]);
        capture_pair_ = ch;
        next_word_ = 0;
    }
}

}  // namespace qiv::sim
