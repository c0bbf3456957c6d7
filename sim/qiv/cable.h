// A twisted-pair cable in an adapter's port, as the PHY's cable-measurement hardware sees it: four
// pairs with their faults, the far end, crosstalk between coupled pairs, noise, and the pair map of a
// live gigabit link. The model synthesises what the PHY's internal measurement registers return:
// noise readings, echo captures of 192 samples at the selected sampling phase, and the per-pair
// status of a link.
//
// Geometry (chip/qiv_phy.h): a reflection at d centimetres arrives at sample position
// P = (10 d + QIV_PHY_CABLE_ORIGIN_MM) * 2 / QIV_PHY_CABLE_SAMPLE_MM
// (positions are half sample periods; the PHY's time origin lies before the connector). Sample i
// taken at sampling phase f (of 64) measures position 2i + 1 - f / 32.
#pragma once

#include <array>
#include <cstdint>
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
};

// The sample format of one PHY's echo captures.
struct CableSampleFormat {
    bool known = false;
    int gain = 1;         // echo scale against the 17-bit PHYs
    uint8_t widths[6] = {};  // sample width for index bands of 32 samples (192 samples)
    unsigned width(unsigned i) const { return widths[i / 32 < 6 ? i / 32 : 5]; }
};
CableSampleFormat cable_sample_format(uint16_t id1, uint16_t id2);

// The two 16-bit words the PHY returns for one sample of `width` bits.
void encode_cable_sample(int32_t value, unsigned width, uint16_t& w1, uint16_t& w2);

class QivCable final : public Medium {
public:
    // `phy_id1`, `phy_id2`: the identity of the measuring PHY, whose sample format captures take.
    QivCable(const QivCableConfig& cfg, uint16_t phy_id1, uint16_t phy_id2, std::mt19937_64& rng);

    // ---- Medium: frames go nowhere; a link partner at the far end offers everything ----
    void attach(MediumPort& port) override;
    void detach(MediumPort&, Leave) override {}
    void offer(MediumPort&, const LinkOffer&) override {}
    void restart(MediumPort&) override {}
    const char* send(MediumPort&, const WireFrame&) override;
    const char* path() const override { return "cable"; }
    PairEcho pair_echo(const MediumPort& from, unsigned pair) const override;

    const QivCableConfig& config() const { return cfg_; }
    CableFinding truth(unsigned pair) const;

    // The PHY's registers as far as the cable answers them. `selector` is the internal register
    // selected through register 0x17; `glink` tells whether a gigabit link is up. A register the
    // cable does not answer is nullopt (the PHY's own value stands).
    std::optional<uint16_t> read(uint8_t reg, uint16_t selector, bool glink);
    void write(uint8_t reg, uint16_t selector, uint16_t value, bool glink);
    // The PHY was reset: measurement modes, phase and captures are forgotten.
    void reset();

    // The PHY's time origin lies this far (mm) before the connector, and an echo travels this far
    // (mm, out and back) in one sample period.
    static constexpr double time_origin_mm = QIV_PHY_CABLE_ORIGIN_MM;
    static constexpr double sample_period_mm = QIV_PHY_CABLE_SAMPLE_MM;
    // Position (half sample periods) of a reflection `cm` from the connector.
    static double position_of(double cm) { return (cm * 10.0 + time_origin_mm) * 2.0 / sample_period_mm; }

    // One capture of pair `listener` in the current mode, before encoding (tests and plots).
    std::array<int32_t, 192> synthesise(unsigned listener, bool glink);

private:
    enum class Mode : uint8_t { none, listen, all_send, one_sends };
    struct Reflection {
        double position;
        double amplitude;  // at the line, before the receiver
    };

    double line_amplitude(double position) const;
    double noise(double sigma);
    void add_own(unsigned pair, bool residue, std::array<Reflection, 4>& out, unsigned& n) const;
    int coupling_at(unsigned a, unsigned b) const;  // cm, or -1 when not coupled
    uint16_t noise_reading(unsigned pair);
    uint16_t pair_status(unsigned pair) const;

    QivCableConfig cfg_;
    CableSampleFormat fmt_;
    std::mt19937_64& rng_;

    Mode mode_ = Mode::none;
    unsigned sender_ = 0;
    unsigned phase_ = 0;  // 0..63
    std::array<uint16_t, 384> words_{};
    unsigned next_word_ = 384;
    unsigned capture_pair_ = 0;
};

}  // namespace qiv::sim
