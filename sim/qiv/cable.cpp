#include "sim/qiv/cable.h"

#include <algorithm>
#include <cmath>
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
// A station's or terminator's mismatch. A tenth of the pulse stays under every echo threshold
// wherever the end lies, and its smoothed record over every termination threshold.
constexpr double terminated_reflection = 0.10;
constexpr double coupling_dip = -0.15;          // the pair's own echo where it touches another
constexpr double coupling_through = 0.7;        // what goes on past that point
constexpr double coupling_crosstalk = 0.35;     // what the other pair picks up there
constexpr double plug_through = 0.9;            // what a plug passes from one pair into the other
constexpr double near_end_crosstalk = 0.02;     // of the outgoing pulse, on every other pair
constexpr double headroom = 0.8;                // of a sample slot's range: a full open echo's level
constexpr double ramp_positions = 16.0;         // the receiver lowers its gain ahead of a narrower slot
constexpr double sample_noise = 2.0;            // receiver noise, standard deviation
constexpr double noisy_pair_noise = 0.5;        // extra per unit of a pair's noise level
constexpr double live_noise = 10.0;             // the far station's signal during a capture
constexpr uint16_t signal_reading = 0x0400;     // the noise meter on a pair that carries it

constexpr int sel_noise = 0x0002;
constexpr int sel_pair = 0x0005;
constexpr int sel_capture = 0x0300;

const char* const pair_names[4] = {"a", "b", "c", "d"};

}  // namespace

// ---------------------------------------------------------------- the bench

QivCableConfig cable_at_the_jack(CableFarEnd far_end) {
    QivCableConfig c;
    c.length_cm = 0;
    c.far_end = far_end;
    return c;
}

QivCableConfig cable_to_a_station() {
    QivCableConfig c;
    c.far_end = CableFarEnd::link;
    return c;
}

void read_cable_config(BenchReader& t, QivCableConfig& c, bool partner) {
    c.line = t.line();
    c.length_cm = uint32_t(t.integer("length_cm", c.length_cm, 1, 30000));
    if (partner) {
        if (t.has("far_end")) t.error("far_end", "with medium = \"partner\" the partner is the far end");
    } else {
        c.far_end = CableFarEnd(t.choice("far_end", int(c.far_end), {"open", "terminated", "link", "plug"}));
    }
    const bool links = c.far_end == CableFarEnd::link;
    const char* const needs_link = "only with a link partner at the far end (far_end = \"link\", or medium = \"partner\")";
    c.crossover = t.boolean("crossover", false);
    if (c.crossover && !links) t.error("crossover", needs_link);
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
        if (pc.inverted && !links) pt->error("inverted", needs_link);
        pc.skew = uint8_t(pt->integer("skew", 0, 0, 15));
        if (pt->has("skew") && !links) pt->error("skew", needs_link);
        pt->finish();
    }
    if (!t.ok()) return;
    // A coupling joins two pairs at one place; the other pair may say so too, but nothing else,
    // and no third pair touches either of them.
    std::array<int, 4> partner_of{-1, -1, -1, -1};
    for (unsigned p = 0; p < 4; ++p) {
        const CablePairConfig& a = c.pairs[p];
        if (a.fault != CableFault::coupled) continue;
        unsigned q = unsigned(a.coupled_to);
        const CablePairConfig& b = c.pairs[q];
        if (b.fault != CableFault::none && (b.fault != CableFault::coupled || b.coupled_to != int(p) || b.at_cm != a.at_cm)) {
            t.error(lines[q], std::string("pair ") + pair_names[q] + " is coupled to pair " + pair_names[p] +
                                  " and can have no other fault");
            return;
        }
        for (unsigned end : {p, q}) {
            unsigned other = end == p ? q : p;
            if (partner_of[end] >= 0 && partner_of[end] != int(other)) {
                t.error(lines[p], std::string("pair ") + pair_names[end] + " is already coupled to pair " +
                                      pair_names[partner_of[end]] + "; a pair touches one other pair at most");
                return;
            }
            partner_of[end] = int(other);
        }
    }
    // A coupling named on one pair holds for both.
    for (unsigned p = 0; p < 4; ++p) {
        const CablePairConfig& a = c.pairs[p];
        if (a.fault != CableFault::coupled) continue;
        CablePairConfig& b = c.pairs[unsigned(a.coupled_to)];
        if (b.fault == CableFault::none) {
            b.fault = CableFault::coupled;
            b.coupled_to = int(p);
            b.at_cm = a.at_cm;
        }
    }
}

CableFinding cable_truth(const QivCableConfig& c, unsigned pair) {
    const CablePairConfig& p = c.pairs[pair & 3];
    if (p.fault != CableFault::none) return {p.fault, p.at_cm, p.fault == CableFault::coupled ? p.coupled_to : -1};
    switch (c.far_end) {
        case CableFarEnd::open: return {CableFault::open, c.length_cm, -1};
        case CableFarEnd::plug: {
            // The plug joins the pair to its neighbour, which hears the pulse: that reads as a
            // coupling, unless the neighbour is broken before the plug; then the break sends the
            // pulse back, from as far behind the plug as it lies before it.
            const CablePairConfig& o = c.pairs[pair ^ 1];
            if (c.reaches_far_end(pair ^ 1)) return {CableFault::coupled, c.length_cm, int(pair ^ 1)};
            return {o.fault, 2 * c.length_cm - o.at_cm, -1};
        }
        case CableFarEnd::terminated:
        case CableFarEnd::link: break;
    }
    return {CableFault::none, c.length_cm, -1};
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

uint16_t link_pair_word(const QivCableConfig& c, unsigned pair) {
    pair &= 3;
    // Bit 13 of register 0x11 is set for a straight link; the pair codes are relative to it.
    bool x = !c.crossover;
    unsigned target = c.crossover ? (pair ^ 1) : pair;  // the far pair this one receives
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
    uint16_t w = uint16_t(0x0020 | sel << 3 | b << 1 | (c.pairs[pol_pair].inverted ? 0x0004 : 0) |
                          (c.pairs[pair].skew & 15u) << 6);
    if (pair == 0) {
        // Pair A's word also says which pairs the link exchanged.
        w = uint16_t((w & ~0x0003u) | (c.crossover ? 0x0003 : 0));
    }
    return w;
}

// ---------------------------------------------------------------- the measurement

CableMeter::CableMeter(uint16_t phy_id1, uint16_t phy_id2, std::mt19937_64& rng)
    : fmt_(cable_sample_format(phy_id1, phy_id2)), rng_(rng) {}

uint64_t CableMeter::next() {
    // splitmix64: the meter draws a number for every sample, and the bench's generator is too slow
    // for that. It seeds the meter at the first measurement, so that a PC that measures nothing
    // draws from it what it did before.
    if (!seeded_) {
        state_ = rng_();
        seeded_ = true;
    }
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

CableMeter::~CableMeter() = default;

void CableMeter::reset() {
    mode_ = Mode::none;
    phase_ = 0;
    next_word_ = 384;
}

double CableMeter::line_amplitude(double position) const {
    return fmt_.gain * open_echo_at_zero * std::pow(10.0, -loss_db_per_position * position / 20.0);
}

// The receiver's gain along the record (time-varying, as in any echo receiver) makes up for the
// line's loss so that a full open echo lands at the same level wherever it comes from, a level
// that fits the sample slot. Ahead of a narrower slot the level eases down over a few positions
// rather than stepping, so that no echo is bent out of place.
double CableMeter::level(double pos) const {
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
}

const std::array<double, 192>& CableMeter::gains() {
    auto& g = gains_[phase_];
    if (!g) {
        g = std::make_unique<std::array<double, 192>>();
        double shift = 1.0 - double(phase_) / 32.0;
        for (unsigned i = 0; i < 192; ++i) {
            double pos = 2.0 * i + shift;
            (*g)[i] = level(pos) / line_amplitude(pos);
        }
    }
    return *g;
}

double CableMeter::gaussian() {
    // Four uniform 16-bit draws of one 64-bit number, summed (Irwin-Hall), scaled to a standard
    // deviation of one: close enough to a normal for a receiver's noise, and repeated bit for bit
    // from the bench's seed.
    uint64_t r = next();
    double s = 0;
    for (int k = 0; k < 4; ++k, r >>= 16) s += double(r & 0xFFFF);
    return (s / 65536.0 - 2.0) * 1.7320508075688772;
}

void CableMeter::add_own(const QivCableConfig& c, unsigned pair, bool residue, Reflections& out, unsigned& n) const {
    if (residue) out[n++] = {residue_position, fmt_.gain * residue_amplitude};
    const CablePairConfig& p = c.pairs[pair];
    double through = 1.0;
    if (p.fault != CableFault::none) {
        double at = cable_position_of(p.at_cm);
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
    double end = cable_position_of(c.length_cm);
    switch (c.far_end) {
        case CableFarEnd::open: out[n++] = {end, through * line_amplitude(end)}; break;
        case CableFarEnd::terminated:
        case CableFarEnd::link: out[n++] = {end, through * terminated_reflection * line_amplitude(end)}; break;
        case CableFarEnd::plug: {
            // The pulse goes on into the other pair and comes back to this end only from a break
            // on the way back, as far behind the plug as the break lies before it.
            const CablePairConfig& o = c.pairs[pair ^ 1];
            if (o.fault != CableFault::open && o.fault != CableFault::shorted) break;
            double back = cable_position_of(2.0 * c.length_cm - o.at_cm);
            double a = through * plug_through * plug_through * line_amplitude(back);
            out[n++] = {back, o.fault == CableFault::open ? a : -a};
            break;
        }
    }
}

void CableMeter::add_heard(const QivCableConfig& c, unsigned sender, unsigned listener, Reflections& out,
                           unsigned& n) const {
    out[n++] = {residue_position + 0.5, near_end_crosstalk * fmt_.gain * residue_amplitude};
    const CablePairConfig& s = c.pairs[sender];
    if (s.fault == CableFault::coupled && s.coupled_to == int(listener)) {
        double at = cable_position_of(s.at_cm);
        out[n++] = {at, coupling_crosstalk * line_amplitude(at)};
    }
    if (c.far_end == CableFarEnd::plug && listener == (sender ^ 1) && c.reaches_far_end(sender) &&
        c.reaches_far_end(listener)) {
        double through = plug_through;
        for (unsigned p : {sender, listener})
            if (c.pairs[p].fault == CableFault::coupled) through *= coupling_through;
        double end = cable_position_of(c.length_cm);
        out[n++] = {end, through * line_amplitude(end)};
    }
}

std::array<int32_t, 192> CableMeter::synthesise(unsigned listener, const CableScene& scene) {
    listener &= 3;
    static const QivCableConfig nothing = cable_at_the_jack(CableFarEnd::open);
    const QivCableConfig& c = scene.cable ? *scene.cable : nothing;
    std::array<Reflection, 4 * 8> refl{};
    unsigned n = 0;
    double sigma = receiver_noise_ ? sample_noise * fmt_.gain : 0.0;
    sigma += noisy_pair_noise * fmt_.gain * c.pairs[listener].noise;
    if (scene.signal & (1u << listener)) sigma += live_noise * fmt_.gain;
    auto from = [&](unsigned sender) {
        Reflections r{};
        unsigned m = 0;
        if (sender == listener) add_own(c, listener, true, r, m);
        else add_heard(c, sender, listener, r, m);
        for (unsigned k = 0; k < m; ++k) refl[n++] = r[k];
    };
    switch (mode_) {
        case Mode::one_sends: from(sender_); break;
        case Mode::all_send:
            for (unsigned s = 0; s < 4; ++s) from(s);
            break;
        case Mode::listen: break;
        case Mode::none:
            if (scene.glink) {
                // The echo canceller takes the outgoing signal away; what is left is the far end's
                // reflection of it and the partner's own signal.
                Reflections r{};
                unsigned m = 0;
                add_own(c, listener, false, r, m);
                for (unsigned k = 0; k < m; ++k) refl[n++] = r[k];
                sigma += live_noise * fmt_.gain;
            }
            break;
    }

    // Each pulse reaches the samples within eight widths of it; then the receiver's gain, its noise
    // and the sample slot.
    const std::array<double, 192>& gain = gains();
    const double shift = 1.0 - double(phase_) / 32.0;
    std::array<double, 192> v{};
    for (unsigned k = 0; k < n; ++k) {
        const Reflection& r = refl[k];
        double reach = 8.0 * pulse_sigma;
        int lo = std::max(0, int(std::ceil((r.position - reach - shift) / 2.0)));
        int hi = std::min(191, int(std::floor((r.position + reach - shift) / 2.0)));
        for (int i = lo; i <= hi; ++i) {
            double d = (2.0 * i + shift - r.position) / pulse_sigma;
            v[unsigned(i)] += r.amplitude * std::exp(-0.5 * d * d);
        }
    }
    std::array<int32_t, 192> s{};
    for (unsigned i = 0; i < 192; ++i) {
        double x = v[i] * gain[i];
        if (sigma > 0) x += sigma * gaussian();
        unsigned w = fmt_.width(i);
        double top = double((1u << (w - 1)) - 1), bottom = -double(1u << (w - 1));
        x = std::clamp(x, bottom, top);
        s[i] = x >= 0 ? int32_t(x + 0.5) : -int32_t(-x + 0.5);
    }
    return s;
}

uint16_t CableMeter::noise_reading(unsigned pair, const CableScene& scene) {
    pair &= 3;
    if (scene.signal & (1u << pair)) return signal_reading;
    uint32_t level = scene.cable ? scene.cable->pairs[pair].noise : 0;
    if (level == 0) return 0;
    // The meter wanders around the pair's level.
    double v = level * (0.75 + 0.5 * double(next() >> 11) * 0x1.0p-53);
    return uint16_t(std::clamp<long>(std::lround(v), 1, 0x7FFF));
}

std::optional<uint16_t> CableMeter::read(uint8_t reg, uint16_t selector, const CableScene& s) {
    if (!fmt_.known || reg != 0x15) return std::nullopt;
    unsigned ch = (selector >> 13) & 3;
    unsigned what = selector & 0x9FFF;
    if (what == sel_noise) return noise_reading(ch, s);
    if (what == sel_capture) {
        if (ch != capture_pair_ || next_word_ >= words_.size()) return uint16_t(0);
        return words_[next_word_++];
    }
    if (what == sel_pair && s.glink && s.cable) return link_pair_word(*s.cable, ch);
    return std::nullopt;
}

void CableMeter::write(uint8_t reg, uint16_t selector, uint16_t value, const CableScene& s) {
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
        std::array<int32_t, 192> samples = synthesise(ch, s);
        for (unsigned i = 0; i < 192; ++i)
            encode_cable_sample(samples[i], fmt_.width(i), words_[2 * i], words_[2 * i + 1]);
        capture_pair_ = ch;
        next_word_ = 0;
    }
}

// ---------------------------------------------------------------- a cable to nothing

void QivCable::attach(MediumPort& port) { port.offer_heard({}); }

}  // namespace qiv::sim
