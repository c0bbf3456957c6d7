// What is plugged into an adapter's port. A medium carries two kinds of traffic between the ports
// attached to it: frames, each with the virtual time its last bit arrives, and link messages (what
// each end offers while it negotiates or is forced, and that an end dropped its link and starts
// over). The adapter side is a MediumPort; the controller knows nothing of what is behind it.
//
// The media of a bench: nothing (unplugged), a loopback plug, a link partner (silent or echoing),
// a cable to another adapter, and a cable with nothing or a quiet station at its end (cable.h).
// Each also has the physical cable that the PHY's cable measurement meets and that the link's
// pairs run through (its plant). A medium may join ports of different PCs: it only ever talks to
// ports, and every port schedules what arrives on its own PC's clock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "sim/clock.h"
#include "sim/qiv/config.h"

namespace qiv::sim {

// What one end of a link offers while it negotiates or is forced.
struct LinkOffer {
    bool present = false;   // sending link pulses or idles
    bool autoneg = false;
    uint8_t abilities = 0;  // QivAbility bits (autoneg)
    uint16_t base_page = 0; // advertisement register as sent (autoneg)
    bool next_pages = false;  // 1000BASE-T pages follow the base page
    unsigned speed = 0;     // forced
    bool full = false;      // forced
    bool test_loop_1000 = false;  // forced 1000 Mb/s in the PHY's external loopback test mode
    // The port's own offer coming back to it (a loopback plug): both ends draw the same
    // master/slave seed, and a forced end always agrees with itself.
    bool reflected = false;

    bool operator==(const LinkOffer&) const = default;
};

// A frame on a medium. `end` is when its last bit passes: leaving the sender when it is sent,
// reaching the receiver when it arrives. `mbps` is the rate it travels at.
struct WireFrame {
    const uint8_t* data = nullptr;
    uint32_t len = 0;
    Nanos end = 0;
    unsigned mbps = 0;
};

// Time a frame of `len` bytes (without its check sequence) takes on the wire at `mbps`: preamble,
// frame, check sequence and the inter-frame gap.
constexpr Nanos wire_time(uint32_t len, unsigned mbps) {
    if (len < 60) len = 60;
    return Nanos(len + 4 + 8 + 12) * 8 * 1000 / (mbps ? mbps : 10);
}
inline Nanos wire_time_of(const WireFrame& f) { return wire_time(f.len, f.mbps); }

// The adapter end of a medium: what a medium may tell a port.
class MediumPort {
public:
    virtual ~MediumPort() = default;
    // A frame reaching this port; frame.end is its arrival time (not earlier than the sender's
    // end). The port takes it then, as an event of its own clock. The data is copied.
    virtual void frame_arriving(const WireFrame& frame) = 0;
    // What the far end offers from now on (an offer that is not present: nothing there).
    virtual void offer_heard(const LinkOffer& offer) = 0;
    // The far end dropped its link and starts over.
    virtual void link_restarted() = 0;
};

class Medium {
public:
    // `plant`: the cable in the port as the PHY's cable measurement meets it.
    explicit Medium(const QivCableConfig& plant = cable_to_a_station()) : plant_(plant) {}
    virtual ~Medium() = default;

    // How a port leaves: pulled out (the far end loses its link at once), or taken apart with its
    // PC (the far end hears nothing any more but is not woken for it: it may be going too).
    enum class Leave : uint8_t { pulled_out, torn_down };

    // Ports join and leave. On attach the medium tells the new port what the far end offers.
    virtual void attach(MediumPort& port) = 0;
    virtual void detach(MediumPort& port, Leave how) = 0;

    // What the port's PHY offers now; the medium passes it on to the far end.
    virtual void offer(MediumPort& from, const LinkOffer& offer) = 0;
    // The port's PHY dropped its link and starts over: the far end loses its link too.
    virtual void restart(MediumPort& from) = 0;
    // A frame the port sends; frame.end is when its last bit leaves. Returns what became of it
    // for the sender's trace, to follow "frame transmitted (N bytes)", or nullptr when there is
    // nothing to say.
    virtual const char* send(MediumPort& from, const WireFrame& frame) = 0;

    // How a port names the path of the frames it receives from this medium, in traces.
    virtual const char* path() const { return "wire"; }
    // The cable between the port and the far end: its length, its pairs and what is at its end.
    const QivCableConfig& plant() const { return plant_; }

private:
    QivCableConfig plant_;
};

// Nothing in the port: no far end, frames go nowhere. Every pair is open at the jack.
class Unplugged final : public Medium {
public:
    Unplugged() : Medium(cable_at_the_jack(CableFarEnd::open)) {}
    void attach(MediumPort& port) override;
    void detach(MediumPort&, Leave) override {}
    void offer(MediumPort&, const LinkOffer&) override {}
    void restart(MediumPort&) override {}
    const char* send(MediumPort&, const WireFrame&) override { return nullptr; }
};

// A plug that joins the port's transmit pairs to its receive pairs: the port hears its own offer
// and receives its own frames. In the jack, or at the far end of a cable (`plant`).
class LoopbackPlug final : public Medium {
public:
    explicit LoopbackPlug(const QivCableConfig& plant = cable_at_the_jack(CableFarEnd::plug)) : Medium(plant) {}
    void attach(MediumPort& port) override;
    void detach(MediumPort&, Leave) override {}
    void offer(MediumPort& from, const LinkOffer& offer) override;
    void restart(MediumPort&) override {}
    const char* send(MediumPort& from, const WireFrame& frame) override;
    const char* path() const override { return "loopback plug"; }
};

// A station at the far end of a cable (`plant`) with fixed abilities. An echoing one sends every
// frame it receives straight back, a short turnaround after the frame has reached it, with room
// for a few frames at a time.
class LinkPartner final : public Medium {
public:
    static constexpr Nanos turnaround = 2 * us;
    static constexpr size_t echo_slots = 8;

    explicit LinkPartner(const QivPartnerConfig& cfg, const QivCableConfig& plant = cable_to_a_station())
        : Medium(plant), cfg_(cfg) {}
    void attach(MediumPort& port) override;
    void detach(MediumPort&, Leave) override {}
    void offer(MediumPort&, const LinkOffer&) override {}
    void restart(MediumPort&) override {}
    const char* send(MediumPort& from, const WireFrame& frame) override;

    // What the partner offers its end of the link.
    LinkOffer partner_offer() const;

private:
    QivPartnerConfig cfg_;
    std::deque<Nanos> echoes_;  // return times of the echoes on their way back
};

// A cable with a port at each end: what one end sends, the other receives.
class PortCable final : public Medium {
public:
    void attach(MediumPort& port) override;
    void detach(MediumPort& port, Leave how) override;
    void offer(MediumPort& from, const LinkOffer& offer) override;
    void restart(MediumPort& from) override;
    const char* send(MediumPort& from, const WireFrame& frame) override;

private:
    struct End {
        MediumPort* port = nullptr;
        LinkOffer offer;  // what this end sends
    };
    End* end_of(const MediumPort& port);
    End* far_end(const MediumPort& port);
    End ends_[2];
};

class WireSpace;

// The medium a bench names for one adapter (a cable to another adapter is made by the caller,
// shared by both ends): nullptr for QivMedium::adapter. A wire is found in `wires`.
std::shared_ptr<Medium> make_medium(const QivAdapterConfig& cfg, WireSpace& wires);

}  // namespace qiv::sim
