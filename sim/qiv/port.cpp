/*
 * Connects the PHY, the controller and a medium. Plugging a medium in clears what the far end
 * offered and sends the PHY's offer at once; later offers go out only when they differ from the
 * last one sent. Arriving frames are copied into a map under a rising key, each with a clock event
 * at its last bit's time that hands the frame to the capture and the receiver; drop_arriving
 * cancels every pending event. The medium calls offer_heard to store the far end's offer and
 * link_restarted to make the PHY start over.
 */
#include "sim/qiv/port.h"

#include "sim/qiv/phy.h"

namespace qiv::sim {

QivPort::~QivPort() {
    drop_arriving();
    if (medium_) medium_->detach(*this, Medium::Leave::torn_down);
}

void QivPort::wire(QivPhy* phy, QivPortReceiver* receiver) {
    phy_ = phy;
    receiver_ = receiver;
}

void QivPort::attach(std::shared_ptr<Medium> medium) {
    // Example: plugging A into a fresh port gives replug false; pulling A sets pulled_ and gives
    // replug true; plugging B then gives replug true and clears pulled_.
    bool replug = medium_ != nullptr || pulled_;
    pulled_ = medium == nullptr && (medium_ != nullptr || pulled_);
    if (medium_) medium_->detach(*this, Medium::Leave::pulled_out);
    medium_ = std::move(medium);
    // Clearing offer_sent_ makes the offer_changed below always send to the new medium, even if it
    // equals what the old medium got.
    far_offer_ = {};
    offer_sent_ = false;
    if (medium_) {
        medium_->attach(*this);
        offer_changed();
    }
    if (replug && phy_) phy_->remote_changed();
}

void QivPort::offer_changed() {
    if (!medium_) return;
    LinkOffer o = phy_ ? phy_->offer() : LinkOffer{};
    if (offer_sent_ && o == sent_offer_) return;
    sent_offer_ = o;
    offer_sent_ = true;
    medium_->offer(*this, o);
}

void QivPort::restarted() {
    if (medium_) medium_->restart(*this);
}

const char* QivPort::send(const uint8_t* frame, uint32_t len, Nanos end, unsigned mbps) {
    if (capture_) capture_->capture(*this, FrameCapture::Direction::sent, end, frame, len);
    if (!medium_) return nullptr;
    return medium_->send(*this, WireFrame{frame, len, end, mbps});
}

void QivPort::drop_arriving() {
    for (auto& [key, a] : arriving_)
        if (a.event) clock_.cancel(a.event);
    arriving_.clear();
}

void QivPort::frame_arriving(const WireFrame& frame) {
    uint64_t key = next_key_++;
    Arriving& a = arriving_[key];
    a.at = frame.end;
    a.data.assign(frame.data, frame.data + frame.len);
    a.event = clock_.schedule_at(frame.end, [this, key] { arrive(key); });
}

void QivPort::arrive(uint64_t key) {
    auto it = arriving_.find(key);
    // The entry may already be gone; then nothing is delivered.
    if (it == arriving_.end()) return;
    // The entry is moved out and erased before delivery, so a receiver that calls drop_arriving or
    // gets new frames cannot disturb the frame being handed over.
    Arriving a = std::move(it->second);
    arriving_.erase(it);
    if (capture_) capture_->capture(*this, FrameCapture::Direction::received, a.at, a.data.data(), uint32_t(a.data.size()));
    if (receiver_) receiver_->port_receive(a.data.data(), uint32_t(a.data.size()), medium_ ? medium_->path() : "wire");
}

void QivPort::offer_heard(const LinkOffer& offer) { far_offer_ = offer; }

void QivPort::link_restarted() {
    if (phy_) phy_->remote_changed();
}

}  // namespace qiv::sim
