// The cable in an adapter's port as the PHY's cable-measurement hardware sees it: four pairs with
// their faults, the far end (nothing, a quiet station, a station that links, a loopback plug),
// crosstalk between coupled pairs, noise, the far station's signal, and the pair map of a live
// gigabit link. CableMeter synthesises what the PHY's internal measurement registers return: noise
// readings, echo captures of 192 samples at the selected sampling phase, and the per-pair status of
// a link. QivCable is the medium of a cable whose far end takes no frames.
//
// Geometry (chip/qiv_phy.h): a reflection at d centimetres arrives at sample position
// P = (10 d + QIV_PHY_CABLE_ORIGIN_MM) * 2 / QIV_PHY_CABLE_SAMPLE_MM
// (positions are half sample periods; the PHY's time origin lies before the connector). Sample i
// taken at sampling phase f (of 64) measures position 2i + 1 - f / 32.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>

#include "chip/qiv_phy.h"
#include "sim/qiv/cable_config.h"
#include "sim/qiv/medium.h"

namespace qiv::sim {

// What a perfect measurement of one pair finds: the fault nearest the PHY, or the cable's end.
struct CableFinding {
    CableFault kind = CableFault::none;  // open also for an unterminated end
    uint32_t cm = 0;
    int coupled_to = -1;                 // coupled: the other pair; a plug joins A to B and C to D
};
CableFinding cable_truth(const QivCableConfig& c, unsigned pair);

// The sample format of one PHY's echo captures.
struct CableSampleFormat {
    bool known = false;
    int gain = 1;            // echo scale against the 17-bit PHYs
    uint8_t widths[6] = {};  // sample width for index bands of 32 samples (192 samples)
    unsigned width(unsigned i) const { return widths[i / 32 < 6 ? i / 32 : 5]; }
};
CableSampleFormat cable_sample_format(uint16_t id1, uint16_t id2);

// The two 16-bit words the PHY returns for one sample of `width` bits.
void encode_cable_sample(int32_t value, unsigned width, uint16_t& w1, uint16_t& w2);

// Position (half sample periods) of a reflection `cm` from the connector.
inline double cable_position_of(double cm) {
    return (cm * 10.0 + QIV_PHY_CABLE_ORIGIN_MM) * 2.0 / QIV_PHY_CABLE_SAMPLE_MM;
}

// The status word of one pair of a live gigabit link (valid, which far pair it hears, polarity,
// skew; pair A's also says which pairs the link exchanged).
uint16_t link_pair_word(const QivCableConfig& c, unsigned pair);

// What the measurement meets at one moment, as the PHY knows it.
struct CableScene {
    const QivCableConfig* cable = nullptr;
    bool glink = false;  // a gigabit link is up
    uint8_t signal = 0;  // pairs on which the far station's signal arrives, one bit each
};

class CableMeter {
public:
    enum class Mode : uint8_t { none, listen, all_send, one_sends };

    // The measuring PHY's identity chooses the sample format; `rng` seeds the meter's noise.
    CableMeter(uint16_t phy_id1, uint16_t phy_id2, std::mt19937_64& rng);
    CableMeter(const CableMeter&) = delete;
    CableMeter& operator=(const CableMeter&) = delete;
    ~CableMeter();

    const CableSampleFormat& format() const { return fmt_; }

    // The internal registers 0x15 and 0x16 (window data of `selector`) as far as the measurement
    // answers them; nullopt for the others (the PHY's own storage stands).
    std::optional<uint16_t> read(uint8_t reg, uint16_t selector, const CableScene& s);
    void write(uint8_t reg, uint16_t selector, uint16_t value, const CableScene& s);
    // The PHY was reset: measurement modes, phase and captures are forgotten.
    void reset();

    // One capture of pair `listener` in the current mode and phase, before encoding.
    std::array<int32_t, 192> synthesise(unsigned listener, const CableScene& s);
    uint16_t noise_reading(unsigned pair, const CableScene& s);

    // For sweeps and tests: the measurement state set directly, and the receiver's own noise off
    // (what is left is exactly the echoes).
    void set_mode(Mode m, unsigned sender = 0) {
        mode_ = m;
        sender_ = sender & 3;
    }
    void set_phase(unsigned phase) { phase_ = phase & 63; }
    void set_receiver_noise(bool on) { receiver_noise_ = on; }

private:
    struct Reflection {
        double position;
        double amplitude;  // at the line, before the receiver
    };
    using Reflections = std::array<Reflection, 8>;

    double line_amplitude(double position) const;
    double level(double position) const;
    uint64_t next();
    double gaussian();
    void add_own(const QivCableConfig& c, unsigned pair, bool residue, Reflections& out, unsigned& n) const;
    void add_heard(const QivCableConfig& c, unsigned sender, unsigned listener, Reflections& out, unsigned& n) const;
    const std::array<double, 192>& gains();

    CableSampleFormat fmt_;
    std::mt19937_64& rng_;
    uint64_t state_ = 0;  // of the meter's own generator, seeded from the bench's
    bool seeded_ = false;
    bool receiver_noise_ = true;

    Mode mode_ = Mode::none;
    unsigned sender_ = 0;
    unsigned phase_ = 0;  // 0..63
    std::array<uint16_t, 384> words_{};
    unsigned next_word_ = 384;
    unsigned capture_pair_ = 0;
    // The receiver's gain at each sample, by sampling phase (made when first needed).
    std::array<std::unique_ptr<std::array<double, 192>>, 64> gains_;
};

// A cable whose far end takes no frames (nothing, or a quiet station): frames go nowhere and
// nothing is offered.
class QivCable final : public Medium {
public:
    explicit QivCable(const QivCableConfig& cfg) : Medium(cfg) {}
    void attach(MediumPort& port) override;
    void detach(MediumPort&, Leave) override {}
    void offer(MediumPort&, const LinkOffer&) override {}
    void restart(MediumPort&) override {}
    const char* send(MediumPort&, const WireFrame&) override { return " into the cable"; }
    const char* path() const override { return "cable"; }
};

}  // namespace qiv::sim
