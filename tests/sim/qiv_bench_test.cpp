// The Qiv sections of bench files: mistakes reported at their file and line, and every bench the
// project ships reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/bench.h"
#include "sim/pc.h"
#include "sim/qiv/install.h"
#include "tests/support/temp_dir.h"

namespace qiv::sim {
namespace {

// A bench text expected to fail, paired with a substring its error text must contain. A null text
// stands for the 65-word EEPROM bench built below.
struct BadBench {
    const char* text;
    const char* error;
};

TEST(QivBench, MistakesAreReportedAtTheirLine) {
    const BadBench cases[] = {
        {"[[adapter]]\n[[adapter.phy]]\nid = \"0x1234/0x5678\"\n",
         "test.toml:3: adapter[0].phy[0].id: no model of PHY 0x1234/0x5678"},
        {"[[adapter]]\n[[adapter.phy]]\nid = \"001C\"\n", "test.toml:3: adapter[0].phy[0].id: \"001C\" is not a PHY identity"},
        {"[[adapter]]\nmedium = \"adapter\"\npeer = 3\n", "test.toml:3: peer = 3 is not another adapter"},
        {"[[adapter]]\nmedium = \"adapter\"\n", "test.toml:2: medium = \"adapter\" needs peer"},
        {"[[adapter]]\nmedium = \"adapter\"\npeer = 1\n[[adapter]]\ndevice = 5\nio_base = 0xE880\nmedium = \"loopback\"\n",
         "test.toml:3: adapter 1 is not cabled back to adapter 0"},
        {"[[adapter]]\naddress_source = \"apc\"\n", "test.toml:1: address_source = \"apc\" needs a [south_bridge]"},
        {"[[adapter]]\nmedium = \"partner\"\n[adapter.partner]\nabilities = [\"100ful\"]\n",
         "test.toml:4: adapter[0].partner.abilities: \"100ful\" is not one of"},
        {"[[adapter]]\n[adapter.partner]\nautoneg = false\n", "a partner without auto-negotiation is forced to exactly one mode"},
        {"[[adapter]]\n[adapter.faults]\nstuck = [{ register = \"STATCL\", bit = 1, value = 1 }]\n",
         "test.toml:3: adapter[0].faults.stuck[0].register: \"STATCL\" is not a controller register"},
        {"[[adapter]]\n[[adapter.phy]]\naddress = 1\n[[adapter.phy]]\naddress = 1\n",
         "test.toml:5: adapter[0].phy[1].address: two PHYs at MII address 1"},
        {"[[adapter]]\nio_bars = \"both\"\nio_base = 0xE800\nio_base_10 = 0xE800\n", "overlaps"},
        {"[[adapter]]\nstation_address = \"00:11:22:33:44\"\n", "test.toml:2: adapter[0].station_address"},
        // Cables the model could not honour.
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\na = { fault = \"coupled\", to = \"c\", at_cm = 100 }\n"
         "b = { fault = \"coupled\", to = \"c\", at_cm = 200 }\n",
         "test.toml:5: pair c is already coupled to pair a; a pair touches one other pair at most"},
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\na = { fault = \"coupled\", to = \"b\", at_cm = 100 }\n"
         "b = { fault = \"coupled\", to = \"c\", at_cm = 100 }\n",
         "test.toml:5: pair b is coupled to pair a and can have no other fault"},
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\ncrossover = true\n",
         "test.toml:4: adapter[0].cable.crossover: only with a link partner at the far end"},
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\nfar_end = \"open\"\nb = { inverted = true }\n",
         "test.toml:5: adapter[0].cable.b.inverted: only with a link partner"},
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\nd = { skew = 3 }\n",
         "test.toml:4: adapter[0].cable.d.skew: only with a link partner"},
        {"[[adapter]]\nmedium = \"partner\"\n[adapter.cable]\nfar_end = \"open\"\n",
         "test.toml:4: adapter[0].cable.far_end: with medium = \"partner\" the partner is the far end"},
        {"[[adapter]]\nmedium = \"loopback\"\n[adapter.cable]\nlength_cm = 100\n",
         "test.toml:3: adapter[0].cable: only with medium = \"cable\" or \"partner\""},
        {"[[adapter]]\nmedium = \"cable\"\n[adapter.cable]\nlength_cm = 1000\nc = { fault = \"open\", at_cm = 1200 }\n",
         "test.toml:5: adapter[0].cable.c.at_cm: lies beyond the cable's end"},
        {nullptr, "the EEPROM holds 64 words"},  // 65 words, below
    };
    // The EEPROM's 64 words are the most a bench may give.
    auto eeprom_words = [](int n) {
        // Builds an adapter whose eeprom_words lists n ones, with a comma before every one but the
        // first. For n = 3 that is "[1, 1, 1]".
        std::string t = "[[adapter]]\neeprom_words = [";
        for (int i = 0; i < n; ++i) t += i ? ", 1" : "1";
        return t + "]\n";
    };
    const std::string sixty_five = eeprom_words(65);
    // Every text must fail to load, and each expected piece must appear somewhere in the message.
    for (const BadBench& c : cases) {
        BenchError err;
        std::string text = c.text ? c.text : sixty_five;
        auto b = load_bench_text(text, "test.toml", "/nonexistent", err);
        EXPECT_FALSE(b.has_value()) << text;
        EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text() << "\nwanted: " << c.error;
    }
    BenchError err;
    // 64 words loads, so the limit is exactly 64: one more fails and 64 is accepted.
    EXPECT_TRUE(load_bench_text(eeprom_words(64), "test.toml", "/nonexistent", err).has_value()) << err.text();
}

TEST(QivBench, AFolderIsNoBench) {
    test::TempDir dir;
    BenchError err;
    // A folder passed as a bench file fails with a message of the exact form "<path>: is a folder,
    // not a bench file".
    EXPECT_FALSE(load_bench_file(dir.path(), err).has_value());
    EXPECT_EQ(err.text(), dir.path().string() + ": is a folder, not a bench file");
}

TEST(QivBench, EveryShippedBenchReadsAndBuilds) {
    // Reads the bench files kept in the source tree's benches folder and skips every file that is
    // not .toml.
    std::filesystem::path dir = std::filesystem::path(QIV_SOURCE_DIR) / "benches";
    test::TempDir state;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".toml") continue;
        BenchError err;
        auto b = load_bench_file(e.path(), err);
        ASSERT_TRUE(b.has_value()) << err.text();
        // Each bench gets its own state folder named after the file's stem, so saved state from
        // one bench cannot reach the next.
        b->state_dir = state.path() / e.path().stem();
        Pc pc(*b);
        // A controller at index 0 must exist exactly when the bench lists at least one adapter.
        EXPECT_EQ(qiv_bench(pc.bench())->adapters.empty(), qiv_controller(pc, 0) == nullptr) << e.path();
        ++n;
    }
    // Without this check, an empty or wrong folder would let the test pass without reading a
    // single bench.
    EXPECT_GT(n, 0) << "no bench found in " << dir;
}

}  // namespace
}  // namespace qiv::sim
