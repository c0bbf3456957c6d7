// How well the cable test finds what the cable holds, length by length: a healthy cable of any
// length reads no fault on any supported PHY, every fault on every pair is found at its distance,
// and a live gigabit link gives its length from one phase. The lengths are swept through the
// model and the engine's analysis directly (cable_sweep.h), checked against whole runs record for
// record: every centimetre around each place where the receiver's gain, a threshold table or the
// sample width changes, coarser elsewhere. QIV_CABLE_SWEEP=full (scripts/cable-sweep.sh) sweeps
// every centimetre on all six PHYs and prints the accuracy tables the README quotes.
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/trelm/cable_sweep.h"
#include "tests/trelm/trelm_rig.h"

namespace qiv::test {
namespace {

bool full_sweep() {
    const char* e = std::getenv("QIV_CABLE_SWEEP");
    return e && std::string(e) == "full";
}

constexpr uint32_t all_phys[] = {0x002060A0, 0x002060B0, 0x002060C0, 0x002060C1, 0x0143BC80, 0x0143BC90};
// One of each sample format (the others share theirs, and the analysis with it).
constexpr uint32_t one_of_each_format[] = {0x002060A0, 0x002060C0, 0x0143BC80};

std::vector<uint32_t> sweep_phys() {
    if (full_sweep()) return {std::begin(all_phys), std::end(all_phys)};
    return {std::begin(one_of_each_format), std::end(one_of_each_format)};
}

std::string phy_name(uint32_t id) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%04X/0x%04X", id >> 16, id & 0xFFFF);
    return buf;
}

double cm_at(double position) { return (position * QIV_PHY_CABLE_SAMPLE_MM / 2.0 - QIV_PHY_CABLE_ORIGIN_MM) / 10.0; }

// Record positions where something the test depends on changes for this PHY.
std::vector<int> places(uint32_t phy_id) {
    // The echo scan's start, the refinement's wider limits, the polarity recheck's window, the
    // samples the tail level is taken from, the record's end.
    std::vector<int> p = {8, 48, 127, 159, 344, 383};
    sim::CableSampleFormat f = sim::cable_sample_format(uint16_t(phy_id >> 16), uint16_t(phy_id));
    for (unsigned band = 1; band < 6; ++band)
        if (f.widths[band] != f.widths[band - 1]) {
            p.push_back(int(64 * band));       // a narrower sample
            p.push_back(int(64 * band) - 16);  // the receiver's gain eases down ahead of it
        }
    // Where a threshold table jumps, and where its fall-off starts or stops.
    for (const int16_t* table : {trelm::echo_table, trelm::crosstalk_table, trelm::termination_table})
        for (int e = 1; e + 1 < 192; ++e) {
            int before = table[e - 1] - table[e], after = table[e] - table[e + 1];
            if (table[e + 1] < 0.9 * table[e] || (before == 0) != (after == 0)) p.push_back(2 * (e + 1));
        }
    return p;
}

// Centimetres to sweep: every one within `window` of each place, and every `coarse` from `first`.
std::vector<int> sweep_cm(uint32_t phy_id, int window, int step, int coarse, int first, int last) {
    std::set<int> cm;
    for (int at = first; at <= last; at += coarse) cm.insert(at);
    for (int p : places(phy_id)) {
        int centre = int(std::lround(cm_at(p)));
        for (int d = -window; d <= window; d += step)
            if (centre + d >= first && centre + d <= last) cm.insert(centre + d);
    }
    return {cm.begin(), cm.end()};
}

// One position of the record is 41.15 cm: a finding may lie one position off.
constexpr int tolerance_cm = 42;

struct Miss {
    uint32_t phy;
    std::string what;
};

// Runs `work(phy)` for every PHY of the sweep, each in its own thread in the full sweep.
template <typename F>
void for_each_phy(F work) {
    std::vector<uint32_t> phys = sweep_phys();
    if (!full_sweep()) {
        for (uint32_t id : phys) work(id);
        return;
    }
    std::vector<std::thread> threads;
    for (uint32_t id : phys) threads.emplace_back([&work, id] { work(id); });
    for (std::thread& t : threads) t.join();
}

// The worst error in cm per distance band and column, for the README.
struct AccuracyTable {
    std::vector<std::string> columns;
    std::map<int, std::vector<int>> worst;  // band's upper end (cm) -> column
    std::mutex lock;
    static int band(int cm) {
        for (int top : {100, 500, 1000, 2500, 5000, 7500, 10000, 12500})
            if (cm < top) return top;
        return 15330;
    }
    void add(int column, int cm, int error) {
        std::lock_guard<std::mutex> g(lock);
        auto& row = worst[band(cm)];
        row.resize(columns.size(), 0);
        row[size_t(column)] = std::max(row[size_t(column)], error);
    }
    void print(const char* title) {
        std::printf("\n%s\n| distance |", title);
        for (const std::string& c : columns) std::printf(" %s |", c.c_str());
        std::printf("\n|---|");
        for (size_t i = 0; i < columns.size(); ++i) std::printf("---|");
        std::printf("\n");
        int low = 0;
        for (auto& [top, row] : worst) {
            std::printf("| %g to %g m |", low / 100.0, top / 100.0);
            for (int e : row) std::printf(" %d cm |", e);
            std::printf("\n");
            low = top;
        }
    }
};

// ---------------------------------------------------------------- the sweep is what a run does

// With the receiver's own noise off, the records a whole run takes through the PHY's registers and
// those the sweep synthesises are the same to the last sample, and so is everything found in them.
TEST(CableSweep, DirectRecordsAreThoseOfAWholeRun) {
    struct Case {
        uint32_t length_cm;
        const char* far_end;
        std::array<const char*, 4> pairs;
    } cases[] = {
        {3000, "terminated", {"", "fault = \"open\", at_cm = 1200", "", ""}},
        {6000, "open", {"fault = \"short\", at_cm = 2000", "", "fault = \"coupled\", to = \"d\", at_cm = 4500", ""}},
        {4130, "terminated", {"", "", "", ""}},
        {15200, "terminated", {"", "fault = \"coupled\", to = \"c\", at_cm = 150", "", "fault = \"short\", at_cm = 5230"}},
    };
    for (uint32_t id : one_of_each_format)
        for (const Case& c : cases) {
            SCOPED_TRACE(phy_name(id) + " " + std::to_string(c.length_cm) + " cm");
            CableBench b;
            b.phy = phy_name(id);
            b.length_cm = c.length_cm;
            b.far_end = c.far_end;
            for (int p = 0; p < 4; ++p) b.pairs[p] = c.pairs[size_t(p)];
            TrelmRig rig(b);
            ASSERT_TRUE(rig.start());
            rig.phy().cable_meter()->set_receiver_noise(false);
            trelm::DiagRequest whole = rig.run(1);
            std::mt19937_64 rng(1);
            sim::CableMeter meter(uint16_t(id >> 16), uint16_t(id), rng);
            meter.set_receiver_noise(false);
            DirectCableTest direct;
            direct_cable_test(direct, rig.plant(), meter, id);
            const trelm::Trelm& t = rig.d.engine;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(direct.r.fault_code[k], whole.fault_code[k]) << k;
                EXPECT_EQ(direct.r.length_cm[k], whole.length_cm[k]) << k;
                for (int l = k; l < 4; ++l) {
                    ASSERT_EQ(direct.t.heard_valid[k][l], t.heard_valid[k][l]) << k << " " << l;
                    if (!t.heard_valid[k][l]) continue;
                    EXPECT_TRUE(std::equal(t.heard[k][l], t.heard[k][l] + trelm::positions, direct.t.heard[k][l]))
                        << "pair " << l << " while " << k << " sent";
                }
                EXPECT_TRUE(std::equal(t.term_seen[k], t.term_seen[k] + trelm::positions, direct.t.term_seen[k])) << k;
            }
            EXPECT_EQ(direct.r.xt_mask, whole.xt_mask);
            EXPECT_EQ(direct.r.status, whole.status);
        }
}

// ---------------------------------------------------------------- healthy cables

TEST(CableSweep, AHealthyCableReadsNoFaultAtAnyLength) {
    const bool full = full_sweep();
    AccuracyTable table;
    table.columns = {"terminated", "open end"};
    std::mutex lock;
    std::vector<Miss> misses;
    size_t runs = 0;
    for_each_phy([&](uint32_t id) {
        std::mt19937_64 rng(id);
        sim::CableMeter meter(uint16_t(id >> 16), uint16_t(id), rng);
        std::vector<int> lengths = full ? sweep_cm(id, 0, 1, 1, 1, 15300) : sweep_cm(id, 20, 1, 100, 1, 15300);
        for (int end = 0; end < 2; ++end)
            for (int cm : lengths) {
                sim::QivCableConfig c;
                c.length_cm = uint32_t(cm);
                c.far_end = end ? sim::CableFarEnd::open : sim::CableFarEnd::terminated;
                DirectCableTest d;
                direct_cable_test(d, c, meter, id);
                for (unsigned k = 0; k < 4; ++k) {
                    sim::CableFinding truth = sim::cable_truth(c, k);
                    int err = std::abs(d.r.length_cm[k] - expected_cm(truth));
                    table.add(end, cm, err);
                    if (d.r.fault_code[k] == expected_code(truth.kind) && err <= tolerance_cm) continue;
                    std::lock_guard<std::mutex> g(lock);
                    misses.push_back({id, std::to_string(cm) + " cm, " + (end ? "open end" : "terminated") + ", pair " +
                                              char('A' + k) + ": code " + std::to_string(d.r.fault_code[k]) + " at " +
                                              std::to_string(d.r.length_cm[k]) + " cm"});
                }
                std::lock_guard<std::mutex> g(lock);
                ++runs;
            }
    });
    for (size_t i = 0; i < misses.size() && i < 20; ++i) ADD_FAILURE() << phy_name(misses[i].phy) << ": " << misses[i].what;
    EXPECT_TRUE(misses.empty()) << misses.size() << " findings wrong in " << runs << " cables";
    if (full) table.print("Worst distance error of a healthy cable, by its length (every cm, six PHYs):");
}

// ---------------------------------------------------------------- faults

TEST(CableSweep, EveryFaultOnEveryPairIsFoundWhereItIs) {
    const bool full = full_sweep();
    AccuracyTable table;
    table.columns = {"open", "short", "coupled"};
    std::mutex lock;
    std::vector<Miss> misses;
    for_each_phy([&](uint32_t id) {
        std::mt19937_64 rng(id + 7);
        sim::CableMeter meter(uint16_t(id >> 16), uint16_t(id), rng);
        std::vector<int> where = full ? sweep_cm(id, 40, 1, 5, 0, 15300) : sweep_cm(id, 4, 2, 500, 0, 15300);
        for (int kind = 1; kind <= 3; ++kind)
            for (int at : where)
                for (unsigned pair = 0; pair < 4; ++pair) {
                    sim::QivCableConfig c;
                    c.length_cm = uint32_t(std::min(at + 2000, 30000));  // the other pairs end 20 m further
                    sim::CablePairConfig& p = c.pairs[pair];
                    p.fault = sim::CableFault(kind);
                    p.at_cm = uint32_t(at);
                    unsigned other = (pair + 2) % 4;
                    if (p.fault == sim::CableFault::coupled) {
                        p.coupled_to = int(other);
                        c.pairs[other] = p;
                        c.pairs[other].coupled_to = int(pair);
                    }
                    DirectCableTest d;
                    direct_cable_test(d, c, meter, id);
                    for (unsigned k = 0; k < 4; ++k) {
                        sim::CableFinding truth = sim::cable_truth(c, k);
                        int err = std::abs(d.r.length_cm[k] - expected_cm(truth));
                        bool faulty = k == pair || (kind == 3 && k == other);
                        if (faulty) table.add(kind - 1, at, err);
                        bool right = d.r.fault_code[k] == expected_code(truth.kind) && err <= tolerance_cm;
                        if (right && kind == 3 && faulty)
                            right = d.r.xt_mask == uint16_t(1u << (4 * pair + other) | 1u << (4 * other + pair));
                        if (right) continue;
                        std::lock_guard<std::mutex> g(lock);
                        misses.push_back({id, table.columns[size_t(kind - 1)] + " on pair " + char('A' + pair) + " at " +
                                                  std::to_string(at) + " cm, pair " + char('A' + k) + ": code " +
                                                  std::to_string(d.r.fault_code[k]) + " at " +
                                                  std::to_string(d.r.length_cm[k]) + " cm"});
                    }
                }
    });
    for (size_t i = 0; i < misses.size() && i < 20; ++i) ADD_FAILURE() << phy_name(misses[i].phy) << ": " << misses[i].what;
    EXPECT_TRUE(misses.empty()) << misses.size() << " findings wrong";
    if (full) table.print("Worst distance error of a fault, by its distance (every 5 cm, every cm near the places):");
}

// ---------------------------------------------------------------- a live gigabit link

// No pulse is sent: the length comes from the far end's reflection of the live signal, in one
// phase of the record (every second position) and against a flat threshold.
TEST(CableSweep, AGigabitLinkGivesItsLengthFromOnePhase) {
    const bool full = full_sweep();
    constexpr int live_tolerance_cm = 250;
    std::mutex lock;
    std::vector<Miss> misses;
    std::map<int, size_t> by_error;  // error in whole positions -> findings
    size_t findings = 0;
    int worst = 0;
    for_each_phy([&](uint32_t id) {
        std::mt19937_64 rng(id + 11);
        sim::CableMeter meter(uint16_t(id >> 16), uint16_t(id), rng);
        std::vector<int> lengths = full ? sweep_cm(id, 0, 1, 1, 1, 15300) : sweep_cm(id, 0, 1, 200, 1, 15300);
        for (int cm : lengths) {
            sim::QivCableConfig c;
            c.length_cm = uint32_t(cm);
            c.far_end = sim::CableFarEnd::link;
            DirectCableTest d;
            direct_live_record(d, c, meter, id);
            std::lock_guard<std::mutex> g(lock);
            for (unsigned k = 0; k < 4; ++k) {
                int err = std::abs(d.r.length_cm[k] - std::min(cm, record_end_cm()));
                ++by_error[int(err / 41.15)];
                ++findings;
                worst = std::max(worst, err);
                if (err > live_tolerance_cm)
                    misses.push_back({id, std::to_string(cm) + " cm: pair " + char('A' + k) + " reads " +
                                              std::to_string(d.r.length_cm[k]) + " cm"});
            }
        }
    });
    for (size_t i = 0; i < misses.size() && i < 20; ++i) ADD_FAILURE() << phy_name(misses[i].phy) << ": " << misses[i].what;
    EXPECT_TRUE(misses.empty()) << misses.size() << " lengths off by more than " << live_tolerance_cm << " cm";
    if (full) {
        std::printf("\nGigabit link lengths (every cm, six PHYs): worst %d cm; by whole positions off:\n", worst);
        for (auto& [positions_off, n] : by_error)
            std::printf("  %d: %.3f %%\n", positions_off, 100.0 * double(n) / double(findings));
    }
}

}  // namespace
}  // namespace qiv::test
