// The wire as a medium: a hub of ports that gives each port link while it has company, and the
// bench that names it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/bench.h"
#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/wire/wire.h"
#include "tests/support/bench_fixture.h"

namespace qiv::test {
namespace {

using sim::LinkOffer;
using sim::WireFrame;

// A port that only records what the wire hands it: each frame's bytes copied into its own vector,
// the last offer heard, and how many times its link started over.
struct Station : sim::MediumPort {
    std::vector<std::vector<uint8_t>> frames;
    LinkOffer heard;
    int restarts = 0;
    void frame_arriving(const WireFrame& f) override { frames.emplace_back(f.data, f.data + f.len); }
    void offer_heard(const LinkOffer& o) override { heard = o; }
    void link_restarted() override { ++restarts; }
};

TEST(Wire, EveryFrameReachesEveryOtherPortAndNeverItsSender) {
    sim::Wire w("w");
    Station a, b, c;
    w.attach(a);
    w.attach(b);
    w.attach(c);
    const uint8_t frame[] = {1, 2, 3, 4, 5, 6, 7};
    // Both other ports already hold the frame when send returns, so delivery happens inside the
    // send call and the checks need no polling.
    w.send(b, WireFrame{frame, sizeof frame, 1000, 1000});
    EXPECT_EQ(a.frames.size(), 1u);
    EXPECT_EQ(b.frames.size(), 0u);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0], std::vector<uint8_t>(frame, frame + sizeof frame));
}

TEST(Wire, APortHasLinkWhileAnotherIsOnTheWire) {
    sim::Wire w("w");
    Station a, b, c;
    w.attach(a);
    EXPECT_FALSE(a.heard.present);  // alone: no link
    w.attach(b);
    EXPECT_TRUE(a.heard.present);
    EXPECT_TRUE(b.heard.present);
    // Traced count: b's arrival makes 1, b's pull-out makes 2, b's second arrival makes 3.
    EXPECT_EQ(a.restarts, 1);  // company came: a's link starts over and comes up
    w.attach(c);
    EXPECT_EQ(a.restarts, 1);  // a third station changes nothing for the others
    w.detach(c, sim::Medium::Leave::pulled_out);
    EXPECT_TRUE(a.heard.present);
    w.detach(b, sim::Medium::Leave::pulled_out);
    EXPECT_FALSE(a.heard.present);  // alone again: the link goes down at once
    EXPECT_EQ(a.restarts, 2);
    w.attach(b);
    // A torn_down leave adds no restart, unlike pulled_out, yet a's link still goes down.
    w.detach(b, sim::Medium::Leave::torn_down);
    EXPECT_FALSE(a.heard.present);
    EXPECT_EQ(a.restarts, 3);  // not woken for a PC taken apart
}

// join returns the same handle for a name already joined in that space; a separate space builds
// its own wire even for an equal name.
TEST(Wire, OneNameIsOneWireInASpace) {
    sim::InProcessWires space, elsewhere;
    auto one = space.join("same");
    auto two = space.join("same");
    auto other = space.join("other");
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
    EXPECT_NE(one, elsewhere.join("same"));
}

TEST(Wire, PcsMeetOnAWireOnlyWhenTheyShareTheSpace) {
    TempDir dir;
    sim::Bench bench = bench_from_text("[[adapter]]\nmedium = \"wire\"\nwire = \"w\"\n", dir.path() / "state");
    auto shared = std::make_shared<sim::InProcessWires>();
    // Only a and b are given the shared space; c, built from a name alone, does not get it, so its
    // adapter ends up on another wire.
    sim::Pc a(bench, sim::PcSetup{"a", shared, {}}), b(bench, sim::PcSetup{"b", shared, {}});
    sim::Pc alone(bench, "c");
    // The wire is reached through the first controller's port, which is the bench's single
    // adapter.
    auto wire_of = [](sim::Pc& pc) { return sim::qiv_controller(pc, 0)->port().medium(); };
    ASSERT_NE(wire_of(a), nullptr);
    EXPECT_EQ(wire_of(a), wire_of(b));
    // Comparing raw pointers shows that joining the same name again yields the wire the PCs
    // already use.
    EXPECT_EQ(wire_of(a), shared->join("w").get());
    EXPECT_NE(wire_of(alone), wire_of(a));
}

TEST(Wire, BenchNamesTheWireAndRefusesNamesThatAreNotFileNames) {
    struct Case {
        const char* wire;
        bool ok;
    } cases[] = {{"lab-1", true}, {"a.b_c", true}, {"../etc", false}, {".hidden", false}, {"a/b", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        std::string text = std::string("name = \"t\"\n[[adapter]]\nmedium = \"wire\"\nwire = \"") + c.wire + "\"\n";
        sim::BenchError error;
        auto bench = sim::load_bench_text(text, "<t>", "", error);
        EXPECT_EQ(bench.has_value(), c.ok) << error.text();
        if (bench) {
            // An accepted name is stored exactly as written, with nothing trimmed or changed.
            EXPECT_EQ(sim::qiv_bench(*bench)->adapters.at(0).wire, c.wire);
        }
    }
    sim::BenchError error;
    // A wire key is refused when the adapter does not set medium = "wire", even if the name itself
    // is valid.
    EXPECT_FALSE(sim::load_bench_text("name = \"t\"\n[[adapter]]\nwire = \"x\"\n", "<t>", "", error));
    EXPECT_NE(error.text().find("only with medium = \"wire\""), std::string::npos) << error.text();
}

}  // namespace
}  // namespace qiv::test
