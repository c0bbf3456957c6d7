// How well the cable test finds what the cable holds: every fault kind on every pair, at distances
// from 1 to 150 m, on each family of supported PHY, with receiver noise, and a noisy faulty pair.
#include <cstdlib>
#include <map>

#include "tests/trelm/trelm_rig.h"

namespace qiv::test {
namespace {

uint16_t expected_code(sim::CableFault f) {
    switch (f) {
        case sim::CableFault::open: return trelm::CD_OPEN;
        case sim::CableFault::shorted: return trelm::CD_SHORT;
        case sim::CableFault::coupled: return trelm::CD_PIN_SHORT_OR_XT;
        case sim::CableFault::none: return trelm::CD_NO_FAULT;
    }
    return 0xFFFF;
}

// One position of the record is 41.15 cm; a finding may lie one position off.
constexpr int tolerance_cm = 42;

TEST(CableAccuracy, EveryFaultOnEveryPairFrom1To150Metres) {
    const uint32_t metres[] = {1, 2, 3, 5, 8, 12, 18, 25, 35, 47, 50, 65, 80, 100, 120, 135, 150};
    const char* const kinds[] = {"none (terminated)", "none (open end)", "open", "short", "coupled"};
    const char* const phys[] = {"0x0020/0x60C0", "0x0020/0x60A0", "0x0143/0xBC80"};
    // Worst distance error (cm) per distance and kind, over the pairs and PHYs.
    std::map<uint32_t, std::array<int, 5>> worst;
    uint64_t seed = 1;
    for (uint32_t m : metres) {
        for (int kind = 0; kind < 5; ++kind) {
            for (int pair = 0; pair < 4; ++pair) {
                if (kind < 2 && pair > 0) break;  // a plain cable: one run covers every pair
                for (const char* phy : phys) {
                    CableBench b;
                    b.phy = phy;
                    b.seed = ++seed;
                    uint32_t at = m * 100;
                    b.length_cm = kind < 2 ? at : std::min<uint32_t>(at + 2000, 15000);
                    b.far_end = kind == 1 ? "open" : "terminated";
                    std::string where = "at_cm = " + std::to_string(at);
                    if (kind == 2) b.pairs[pair] = "fault = \"open\", " + where;
                    if (kind == 3) b.pairs[pair] = "fault = \"short\", " + where;
                    if (kind == 4)
                        b.pairs[pair] = "fault = \"coupled\", to = \"" + std::string(1, char('a' + (pair + 2) % 4)) +
                                        "\", " + where;
                    // The faulty pair is a little noisy on every other run: quiet enough for the
                    // test, too noisy for the first recording, so that the retry finds the fault.
                    if (kind >= 2 && seed % 2) b.pairs[pair] += ", noise = 4";
                    TrelmRig rig(b);
                    ASSERT_TRUE(rig.start());
                    trelm::DiagRequest r = rig.run(1);
                    int& w = worst[m][kind];
                    for (int k = 0; k < 4; ++k) {
                        sim::CableFinding truth = sim::cable_truth(rig.plant(), unsigned(k));
                        SCOPED_TRACE(std::string(phy) + " " + kinds[kind] + " on pair " + char('A' + pair) + " at " +
                                     std::to_string(m) + " m, looking at pair " + char('A' + k));
                        EXPECT_EQ(r.fault_code[k], expected_code(truth.kind));
                        int err = std::abs(int(r.length_cm[k]) - int(truth.cm));
                        EXPECT_LE(err, tolerance_cm) << "found " << r.length_cm[k] << " cm, truth " << truth.cm;
                        w = std::max(w, err);
                    }
                    if (kind == 4) {
                        int other = (pair + 2) % 4;
                        EXPECT_EQ(r.xt_mask, uint16_t(1u << (4 * pair + other) | 1u << (4 * other + pair)));
                    }
                }
            }
        }
    }
    // The table the README quotes.
    std::printf("| distance |");
    for (const char* k : kinds) std::printf(" %s |", k);
    std::printf("\n|---|---|---|---|---|---|\n");
    for (auto& [m, row] : worst) {
        std::printf("| %u m |", m);
        for (int e : row) std::printf(" %d cm |", e);
        std::printf("\n");
    }
}

}  // namespace
}  // namespace qiv::test
