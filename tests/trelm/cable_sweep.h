// The cable test made straight from the model: the recordings that getCableDiag takes of quiet
// pairs, synthesised by the PHY's cable measurement without a PC or a single MII frame, and
// analysed by the engine's own analysis. It finds what a whole run finds (CableSweep.*
// checks that record for record) in a small fraction of the time, so that lengths can be swept
// centimetre by centimetre.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sim/qiv/cable.h"
#include "trelm/engine.h"

namespace qiv::test {

struct DirectCableTest {
    trelm::Trelm t;
    trelm::DiagRequest r;
    std::vector<int32_t> wave = std::vector<int32_t>(4 * trelm::positions);
};

// Both phases of one pair's capture, as loop_loop_get_taps lays them out: odd positions at phase
// 0, even ones at phase 32, each with its tail level taken off. A quiet pair needs one capture
// per phase.
inline void direct_record(sim::CableMeter& meter, const sim::CableScene& scene, trelm::Trelm& t, unsigned first,
                          bool (*recorded)(const trelm::Trelm&, unsigned)) {
    for (int pass = 0; pass < 2; ++pass) {
        meter.set_phase(pass == 0 ? 0 : 32);
        for (unsigned ch = first; ch < 4; ++ch) {
            if (!recorded(t, ch)) continue;
            int32_t* dest = t.wave + ch * trelm::positions + (pass == 0 ? 1 : 0);
            // One capture: what the PHY encodes and Trelm decodes, and its mean of one, are the
            // samples as synthesised.
            std::array<int32_t, 192> s = meter.synthesise(ch, scene);
            const int32_t* from = s.data();
            for (unsigned i = 0; i < 192; ++i) dest[2 * i] += from[i];
            trelm::remove_baseline(dest);
            ++t.nload[ch];
        }
    }
}

// getCableDiag with flags 4 on a cable whose pairs are all quiet and without a link, measured by
// `meter` (a PHY's: its identity is the PHY's that Trelm sees).
inline void direct_cable_test(DirectCableTest& d, const sim::QivCableConfig& cable, sim::CableMeter& meter,
                              uint32_t phy_id) {
    sim::CableScene scene;
    scene.cable = &cable;
    trelm::Trelm& t = d.t;
    t.phy = trelm::find_phy(phy_id);
    t.trace_sink = [](void*, const char*) {};
    t.wave = d.wave.data();
    t.flags = 4;
    t.numph = 2;
    for (unsigned p = 0; p < 4; ++p) {
        t.position[p] = trelm::positions;
        t.fault[p] = trelm::CD_NO_FAULT;
        t.map[p] = int(p);
        for (unsigned q = 0; q < 4; ++q) t.coupled[p][q] = t.heard_valid[p][q] = false;
    }
    t.status = 0;
    for (unsigned i = 0; i < 4; ++i) {
        meter.set_mode(sim::CableMeter::Mode::one_sends, i);
        trelm::fresh_recording(t);
        direct_record(meter, scene, t, i, [](const trelm::Trelm& t, unsigned ch) { return !(t.fault[ch] & 8); });
        for (unsigned k = i; k < 4; ++k) {
            std::copy_n(t.wave + k * trelm::positions, trelm::positions, t.heard[i][k]);
            t.heard_valid[i][k] = t.nload[k] > 0;
        }
        t.status |= trelm::echo_analysis(t, i);
    }
    meter.set_mode(sim::CableMeter::Mode::all_send);
    trelm::fresh_recording(t);
    direct_record(meter, scene, t, 0, [](const trelm::Trelm& t, unsigned ch) { return !(t.fault[ch] & 0x000F); });
    std::copy_n(t.wave, 4 * trelm::positions, &t.term_seen[0][0]);
    t.term_valid = true;
    t.status |= trelm::termination_analysis(t);
    trelm::DiagRequest& r = d.r;
    for (unsigned k = 0; k < 4; ++k) {
        r.fault_code[k] = t.fault[k];
        r.length_cm[k] = trelm::position_cm(t.position[k]);
    }
    r.xt_mask = 0;
    for (unsigned p = 0; p < 4; ++p)
        for (unsigned q = 0; q < 4; ++q)
            if (t.coupled[p][q]) r.xt_mask = uint16_t(r.xt_mask | 1u << (4 * p + q) | 1u << (4 * q + p));
    r.result[0] = trelm::rj11_verdict(r.fault_code, r.length_cm);
    r.status = t.status;
    t.wave = nullptr;
}

// The termination analysis of a live gigabit link's record: no pulse sent, three captures of one
// phase per pair, as loop_check_term takes them.
inline void direct_live_record(DirectCableTest& d, const sim::QivCableConfig& cable, sim::CableMeter& meter,
                               uint32_t phy_id) {
    sim::CableScene scene;
    scene.cable = &cable;
    scene.glink = true;
    trelm::Trelm& t = d.t;
    t.phy = trelm::find_phy(phy_id);
    t.wave = d.wave.data();
    t.numph = 1;
    for (unsigned p = 0; p < 4; ++p) {
        t.fault[p] = trelm::CD_GLINK;
        t.position[p] = trelm::positions;
    }
    trelm::fresh_recording(t);
    meter.set_mode(sim::CableMeter::Mode::none);
    meter.set_phase(0);
    for (unsigned ch = 0; ch < 4; ++ch) {
        int32_t* dest = t.wave + ch * trelm::positions + 1;
        for (int n = 0; n < 3; ++n) {
            std::array<int32_t, 192> s = meter.synthesise(ch, scene);
            const int32_t* from = s.data();
            for (unsigned i = 0; i < 192; ++i) dest[2 * i] += from[i];
        }
        trelm::average_capture(dest, 3);
        trelm::remove_baseline(dest);
    }
    trelm::termination_analysis(t);
    for (unsigned k = 0; k < 4; ++k) d.r.length_cm[k] = trelm::position_cm(t.position[k]);
    t.wave = nullptr;
}

// What the cable test should report for a pair whose truth is `f`: its code and the distance (the
// record's end, 15328 cm, for anything beyond it).
inline uint16_t expected_code(sim::CableFault f) {
    switch (f) {
        case sim::CableFault::open: return trelm::CD_OPEN;
        case sim::CableFault::shorted: return trelm::CD_SHORT;
        case sim::CableFault::coupled: return trelm::CD_PIN_SHORT_OR_XT;
        case sim::CableFault::none: return trelm::CD_NO_FAULT;
    }
    return 0xFFFF;
}
inline int record_end_cm() { return trelm::position_cm(trelm::positions); }
inline int expected_cm(const sim::CableFinding& f) { return std::min<int>(int(f.cm), record_end_cm()); }

}  // namespace qiv::test
