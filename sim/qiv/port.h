// An adapter's port: the socket a medium plugs into, between the PHY wired to it and whatever is
// at the far end. It passes the PHY's offers and restarts to the medium, keeps what the far end
// offers for the PHY's next resolution, schedules arriving frames on the PC's clock and hands
// them to the controller, and shows every frame it sends or receives to a capture, if one is set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/qiv/medium.h"

namespace qiv::sim {

class QivPhy;
class QivPort;

// Takes the frames that arrive at a port (the controller behind it).
class QivPortReceiver {
public:
    virtual ~QivPortReceiver() = default;
    // `path` names the medium for traces ("wire", "loopback plug").
    virtual void port_receive(const uint8_t* frame, uint32_t len, const char* path) = 0;
};

// Sees every frame a port sends onto its medium and every frame that reaches it from there, with
// the virtual time of its last bit.
class FrameCapture {
public:
    enum class Direction : uint8_t { sent, received };
    virtual ~FrameCapture() = default;
    virtual void capture(const QivPort& port, Direction direction, Nanos at, const uint8_t* frame, uint32_t len) = 0;
};

class QivPort final : public MediumPort {
public:
    QivPort(Clock& clock, std::string name) : clock_(clock), name_(std::move(name)) {}
    ~QivPort() override;
    QivPort(const QivPort&) = delete;
    QivPort& operator=(const QivPort&) = delete;

    // "00:04.0": the adapter's place, for captures and messages.
    const std::string& name() const { return name_; }

    // ---- wiring ----
    // The PHY that drives the port (nullptr: none) and the controller that takes its frames.
    void wire(QivPhy* phy, QivPortReceiver* receiver);
    QivPhy* phy() const { return phy_; }
    // Plugs a medium in (nullptr: nothing), taking out what was there. Plugging into a port that
    // already had a medium is a change the PHY sees: its link starts over.
    void attach(std::shared_ptr<Medium> medium);
    Medium* medium() const { return medium_.get(); }
    void set_capture(FrameCapture* capture) { capture_ = capture; }

    // ---- the PHY's side ----
    // What the far end offers now.
    const LinkOffer& far_offer() const { return far_offer_; }
    // The PHY's offer may have changed: passes it on when it has.
    void offer_changed();
    // The PHY dropped its link and starts over.
    void restarted();

    // ---- the controller's side ----
    // Sends a frame whose last bit leaves at `end`, at `mbps`. Returns the medium's note for the
    // trace (see Medium::send).
    const char* send(const uint8_t* frame, uint32_t len, Nanos end, unsigned mbps);
    // Forgets the frames on their way in (the controller was reset).
    void drop_arriving();

    // ---- MediumPort ----
    void frame_arriving(const WireFrame& frame) override;
    void offer_heard(const LinkOffer& offer) override;
    void link_restarted() override;

private:
    void arrive(uint64_t key);

    Clock& clock_;
    std::string name_;
    QivPhy* phy_ = nullptr;
    QivPortReceiver* receiver_ = nullptr;
    std::shared_ptr<Medium> medium_;
    bool pulled_ = false;  // a medium was taken out: the next one plugged in is a replug
    FrameCapture* capture_ = nullptr;
    LinkOffer far_offer_;
    LinkOffer sent_offer_;
    bool offer_sent_ = false;

    struct Arriving {
        Clock::EventId event = 0;
        Nanos at = 0;
        std::vector<uint8_t> data;
    };
    std::map<uint64_t, Arriving> arriving_;
    uint64_t next_key_ = 1;
};

}  // namespace qiv::sim
