// The media behind a port as objects: what each one tells the ports attached to it (offers,
// restarts, frames with their arrival time), the port that schedules arrivals on its clock, and
// two PCs whose ports are joined by one cable object.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/medium.h"
#include "sim/qiv/port.h"
#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

using sim::LinkOffer;
using sim::Nanos;
using sim::WireFrame;

// A port end that writes down everything a medium tells it.
struct Recorder : sim::MediumPort {
    struct Arrival {
        std::vector<uint8_t> data;
        Nanos end;
        unsigned mbps;
    };
    std::vector<Arrival> frames;
    std::vector<LinkOffer> offers;
    int restarts = 0;

    // Copies the frame's len bytes into the vector, so later checks compare content rather than a
    // pointer, and keeps the end time and rate as given.
    void frame_arriving(const WireFrame& f) override { frames.push_back({{f.data, f.data + f.len}, f.end, f.mbps}); }
    void offer_heard(const LinkOffer& o) override { offers.push_back(o); }
    void link_restarted() override { ++restarts; }
};

// Sets present, autoneg, the given abilities and base page 0x01E1; every other field keeps its
// default, so two calls with the same abilities compare equal.
LinkOffer autoneg_offer(uint8_t abilities) {
    LinkOffer o;
    o.present = true;
    o.autoneg = true;
    o.abilities = abilities;
    o.base_page = 0x01E1;
    return o;
}

// Sixteen bytes shared by every frame below; tests compare received data against this vector.
const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Points into payload's storage rather than owning bytes; the rate defaults to 100 Mb/s.
WireFrame frame_at(Nanos end, unsigned mbps = 100) { return WireFrame{payload.data(), uint32_t(payload.size()), end, mbps}; }

TEST(QivMedium, APlugReflectsTheOfferAndTheFrame) {
    sim::LoopbackPlug plug;
    Recorder r;
    plug.attach(r);
    // Attaching alone already produces one offer, which carries no partner.
    ASSERT_EQ(r.offers.size(), 1u);
    EXPECT_FALSE(r.offers[0].present) << "nothing heard before the port offers anything";

    LinkOffer mine = autoneg_offer(sim::ability_all);
    plug.offer(r, mine);
    ASSERT_EQ(r.offers.size(), 2u);
    LinkOffer back = r.offers[1];
    EXPECT_TRUE(back.reflected);
    // With the reflected flag cleared, every other field must match what the port offered.
    back.reflected = false;
    EXPECT_EQ(back, mine);

    plug.restart(r);
    EXPECT_EQ(r.restarts, 0) << "a plug does not restart the port that restarted";
    // A plug answers a send with null, where a partner or cable returns a suffix describing where
    // the frame went.
    EXPECT_EQ(plug.send(r, frame_at(7 * sim::us)), nullptr);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].data, payload);
    EXPECT_EQ(r.frames[0].end, 7 * sim::us);
    EXPECT_STREQ(plug.path(), "loopback plug");
}

TEST(QivMedium, APartnerOffersItsAbilitiesAndAnEchoingOneReturnsFramesLater) {
    sim::QivPartnerConfig quiet;
    quiet.abilities = sim::ability_100_full | sim::ability_1000_full;
    sim::LinkPartner silent(quiet);
    Recorder r;
    silent.attach(r);
    ASSERT_EQ(r.offers.size(), 1u);
    EXPECT_TRUE(r.offers[0].present);
    EXPECT_EQ(r.offers[0].base_page, 0x0101);
    EXPECT_TRUE(r.offers[0].next_pages);
    // A non-echoing partner absorbs the frame: it is described but nothing arrives back at the
    // port.
    EXPECT_STREQ(silent.send(r, frame_at(0)), " to the link partner");
    EXPECT_TRUE(r.frames.empty());

    sim::QivPartnerConfig cfg;
    cfg.echo = true;
    sim::LinkPartner echo(cfg);
    Recorder e;
    echo.attach(e);
    Nanos sent = 100 * sim::us;
    EXPECT_STREQ(echo.send(e, frame_at(sent, 1000)), "; the partner echoes it");
    ASSERT_EQ(e.frames.size(), 1u);
    EXPECT_EQ(e.frames[0].data, payload);
    // The echo ends one wire time for 16 bytes at 1000 Mb/s after the sent end, plus the partner's
    // turnaround.
    EXPECT_EQ(e.frames[0].end, sent + sim::wire_time(uint32_t(payload.size()), 1000) + sim::LinkPartner::turnaround);
    // Frames sent back to back fill its buffers; once the first echo is home there is room again.
    for (size_t i = 1; i < sim::LinkPartner::echo_slots; ++i) echo.send(e, frame_at(sent, 1000));
    EXPECT_STREQ(echo.send(e, frame_at(sent, 1000)), "; the partner drops it (busy)");
    EXPECT_EQ(e.frames.size(), sim::LinkPartner::echo_slots);
    // A frame ending when the first echo is home finds that slot free again.
    EXPECT_STREQ(echo.send(e, frame_at(e.frames[0].end, 1000)), "; the partner echoes it");
}

TEST(QivMedium, ACableCarriesOffersRestartsAndFramesToTheFarEndOnly) {
    sim::PortCable cable;
    Recorder a, b, third;
    cable.attach(a);
    cable.offer(a, autoneg_offer(sim::ability_all));  // before the far end is there
    cable.attach(b);
    ASSERT_FALSE(b.offers.empty());
    EXPECT_EQ(b.offers.back(), autoneg_offer(sim::ability_all)) << "a late end hears what is already offered";
    // Attaching b restarts a once, and b hears a's earlier offer.
    EXPECT_EQ(a.restarts, 1) << "the end already there starts over when the other is plugged in";

    cable.offer(b, autoneg_offer(sim::ability_all_10_100));
    EXPECT_EQ(a.offers.back(), autoneg_offer(sim::ability_all_10_100));
    size_t b_offers = b.offers.size();
    // A restart reaches only the far end: b goes to 1, a stays at 1.
    cable.restart(a);
    EXPECT_EQ(b.restarts, 1);
    EXPECT_EQ(a.restarts, 1);

    EXPECT_STREQ(cable.send(a, frame_at(3 * sim::ms)), " to the cabled adapter");
    EXPECT_TRUE(a.frames.empty());
    ASSERT_EQ(b.frames.size(), 1u);
    EXPECT_EQ(b.frames[0].end, 3 * sim::ms);
    // Frames do not produce offers at the far end.
    EXPECT_EQ(b.offers.size(), b_offers);

    // A third attach is ignored: its sends reach nobody and it hears no offers.
    cable.attach(third);  // a cable has two ends
    cable.send(third, frame_at(0));
    EXPECT_EQ(b.frames.size(), 1u);
    EXPECT_TRUE(third.offers.empty());

    // Pulling out sends b an absent offer and a restart (2); plugging back in restarts b again
    // (3); tearing down sends the absent offer without a restart.
    cable.detach(a, sim::Medium::Leave::pulled_out);  // the other end hears nothing any more
    EXPECT_FALSE(b.offers.back().present);
    EXPECT_EQ(b.restarts, 2);
    cable.attach(a);
    EXPECT_EQ(b.restarts, 3);
    cable.detach(a, sim::Medium::Leave::torn_down);
    EXPECT_FALSE(b.offers.back().present);
    EXPECT_EQ(b.restarts, 3) << "taken apart with its PC: nobody is woken";
    cable.send(b, frame_at(0));
    EXPECT_TRUE(a.frames.empty());
}

// Records what reaches the controller's side of a port and what a capture sees.
struct PortSide : sim::QivPortReceiver, sim::FrameCapture {
    // Each entry pairs the clock time at delivery with the path text the medium gave.
    std::vector<std::pair<Nanos, std::string>> received;  // clock time, path
    std::vector<std::pair<Direction, Nanos>> captured;
    sim::Clock* clock = nullptr;
    // Reads the clock through the pointer, so it must be set before any frame arrives.
    void port_receive(const uint8_t*, uint32_t, const char* path) override { received.emplace_back(clock->now(), path); }
    void capture(const sim::QivPort&, Direction d, Nanos at, const uint8_t*, uint32_t) override { captured.emplace_back(d, at); }
};

TEST(QivMedium, APortTakesFramesAtTheirArrivalTimeAndForgetsThemOnReset) {
    sim::Clock clock;
    PortSide side;
    side.clock = &clock;
    sim::QivPort port(clock, "00:04.0");
    port.wire(nullptr, &side);
    port.set_capture(&side);
    port.attach(std::make_shared<sim::LoopbackPlug>());

    port.send(payload.data(), uint32_t(payload.size()), 5 * sim::us, 100);
    // One nanosecond before the frame's end time nothing has been delivered.
    clock.advance_to(5 * sim::us - 1);
    EXPECT_TRUE(side.received.empty()) << "not before its last bit is in";
    clock.advance_to(6 * sim::us);
    ASSERT_EQ(side.received.size(), 1u);
    EXPECT_EQ(side.received[0], std::make_pair(Nanos(5 * sim::us), std::string("loopback plug")));
    using D = sim::FrameCapture::Direction;
    // Both the sent and the received capture carry the frame's end time, 5 us.
    EXPECT_EQ(side.captured, (std::vector<std::pair<D, Nanos>>{{D::sent, 5 * sim::us}, {D::received, 5 * sim::us}}));

    port.send(payload.data(), uint32_t(payload.size()), 10 * sim::us, 100);
    // The frame ending at 10 us is discarded before the clock reaches it, so the count stays at
    // one.
    port.drop_arriving();
    clock.advance_to(20 * sim::us);
    EXPECT_EQ(side.received.size(), 1u);
}

// Two PCs, each with one adapter and nothing plugged in, then joined by one cable object.
TEST(QivMedium, TwoPcsCabledThroughOneMedium) {
    auto bench = [](const char* address) {
        return std::string("[[adapter]]\nmodel = \"QivB\"\nio_base = 0xE800\nmedium = \"unplugged\"\nstation_address = \"") +
               address + "\"\n";
    };
    QivPc a(bench("00:11:22:33:44:55")), b(bench("00:11:22:33:44:66"));
    // Index 0 selects each PC's only adapter; the test needs both controllers to reach their
    // ports.
    sim::QivController* mac_a = sim::qiv_controller(*a.pc, 0);
    sim::QivController* mac_b = sim::qiv_controller(*b.pc, 0);
    ASSERT_TRUE(mac_a && mac_b);
    a.wait_ms(400);
    // Unplugged, the PHY has no link even after 400 ms.
    EXPECT_FALSE(a.mii_read(1, 1) & 0x0004);

    PortSide seen;
    mac_a->port().set_capture(&seen);
    mac_b->port().set_capture(&seen);
    auto cable = std::make_shared<sim::PortCable>();
    mac_a->port().attach(cable);
    mac_b->port().attach(cable);
    a.wait_ms(400);
    b.wait_ms(400);
    // The first read clears the latched-low link bit; the second shows the current state.
    a.mii_read(1, 1);
    ASSERT_TRUE(a.mii_read(1, 1) & 0x0004);
    EXPECT_EQ(a.mii_read(1, 10) & 0x0C00, 0x0C00) << "the far PHY's gigabit abilities arrived as an offer";
    b.mii_read(1, 1);
    ASSERT_TRUE(b.mii_read(1, 1) & 0x0004);

    a.start(0x07001C00);
    b.start(0x07001C00);
    b.wr(STADDR, 0x66443322);
    auto f = test_frame(200);
    // The last destination byte matches B's station address ending in 44:66, so B's filter accepts
    // the frame.
    f[5] = 0x66;
    a.send(0, f);
    a.wait_us(20);
    EXPECT_TRUE(a.tx_done(0));
    EXPECT_TRUE(a.rx_owned(0)) << "nothing comes back to the sender";
    // Each PC has its own clock: the frame reaches B when B's time comes to the moment A sent it.
    ASSERT_EQ(seen.captured.size(), 1u);
    // B's clock has not yet reached the send time, so the arrival is still pending on B's side.
    ASSERT_LT(b.pc->clock().now(), seen.captured[0].second);
    b.pc->clock().advance_to(seen.captured[0].second);
    ASSERT_EQ(seen.captured.size(), 2u);
    EXPECT_EQ(seen.captured[0].first, sim::FrameCapture::Direction::sent);
    EXPECT_EQ(seen.captured[1].first, sim::FrameCapture::Direction::received);
    EXPECT_EQ(seen.captured[1].second, seen.captured[0].second) << "a cable in one room takes no time";
    b.wait_us(20);
    ASSERT_FALSE(b.rx_owned(0));
    EXPECT_EQ(b.rx_data(0), f);

    // Pulled out at B: A's link drops.
    mac_b->port().attach(std::make_shared<sim::Unplugged>());
    a.wait_ms(400);
    a.mii_read(1, 1);
    EXPECT_FALSE(a.mii_read(1, 1) & 0x0004);
}

}  // namespace
}  // namespace qiv::test
