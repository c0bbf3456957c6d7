/*
 * Implements the media an adapter port can be plugged into, and chooses one from an adapter's
 * bench settings. Every medium answers a port's attach, offers and frames by calling back the
 * port's offer_heard, frame_arriving and link_restarted. Unplugged answers with an absent offer,
 * the loopback plug returns the port's own offer and frames, the link partner answers with a fixed
 * offer and may echo frames, and PortCable relays between its two ends. send returns a suffix for
 * the sender's trace.
 */
#include "sim/qiv/medium.h"

#include "sim/qiv/cable.h"
#include "sim/wire/wire.h"

namespace qiv::sim {

// ---------------------------------------------------------------- unplugged

void Unplugged::attach(MediumPort& port) { port.offer_heard({}); }

// ---------------------------------------------------------------- loopback plug

void LoopbackPlug::attach(MediumPort& port) { port.offer_heard({}); }

// Marking the copy as reflected lets the PHY's resolution treat it as a plug, not a second
// station.
void LoopbackPlug::offer(MediumPort& from, const LinkOffer& offer) {
    LinkOffer back = offer;
    back.reflected = true;
    from.offer_heard(back);
}

const char* LoopbackPlug::send(MediumPort& from, const WireFrame& frame) {
    from.frame_arriving(frame);
    return nullptr;
}

// ---------------------------------------------------------------- link partner

void LinkPartner::attach(MediumPort& port) { port.offer_heard(partner_offer()); }

// Example: abilities 10 full and 100 full, no gigabit, give base_page 0x0001|0x0040|0x0100 =
// 0x0141, next_pages false, speed 100 (highest speed class present) and full true (any full
// ability set).
LinkOffer LinkPartner::partner_offer() const {
    LinkOffer o;
    uint8_t a = cfg_.abilities;
    o.present = true;
    o.autoneg = cfg_.autoneg;
    o.abilities = a;
    o.base_page = 0x0001;
    if (a & ability_10_half) o.base_page |= 0x0020;
    if (a & ability_10_full) o.base_page |= 0x0040;
    if (a & ability_100_half) o.base_page |= 0x0080;
    if (a & ability_100_full) o.base_page |= 0x0100;
    o.next_pages = (a & (ability_1000_half | ability_1000_full)) != 0;
    o.speed = (a & (ability_1000_half | ability_1000_full)) ? 1000 : (a & (ability_100_half | ability_100_full)) ? 100 : 10;
    o.full = (a & (ability_10_full | ability_100_full | ability_1000_full)) != 0;
    return o;
}

// Return times at or before this frame's end are echoes that have already arrived, so they free
// their slot; with echo_slots still pending the frame is dropped. Example at 100 Mb/s, 60 bytes:
// wire_time is (60+24)*8*1000/100 = 6720 ns, so the echo arrives 6720 + 2000 ns after frame.end.
const char* LinkPartner::send(MediumPort& from, const WireFrame& frame) {
    if (!cfg_.echo) return " to the link partner";
    while (!echoes_.empty() && echoes_.front() <= frame.end) echoes_.pop_front();
    if (echoes_.size() == echo_slots) return "; the partner drops it (busy)";
    WireFrame back = frame;
    back.end = frame.end + wire_time_of(frame) + turnaround;
    echoes_.push_back(back.end);
    from.frame_arriving(back);
    return "; the partner echoes it";
}

// ---------------------------------------------------------------- a cable between two ports

PortCable::End* PortCable::end_of(const MediumPort& port) {
    for (End& e : ends_)
        if (e.port == &port) return &e;
    return nullptr;
}

PortCable::End* PortCable::far_end(const MediumPort& port) {
    if (ends_[0].port == &port) return &ends_[1];
    if (ends_[1].port == &port) return &ends_[0];
    return nullptr;
}

// A port already attached is ignored, and a third port gets nothing. The new end's offer stays
// empty until its PHY offers; meanwhile it hears the far end's stored offer, which is absent when
// no port is there.
void PortCable::attach(MediumPort& port) {
    if (end_of(port)) return;
    End* e = !ends_[0].port ? &ends_[0] : !ends_[1].port ? &ends_[1] : nullptr;
    if (!e) return;  // both ends taken: the port stays as good as unplugged
    e->port = &port;
    e->offer = {};
    End* far = far_end(port);
    port.offer_heard(far->offer);
    if (far->port) far->port->link_restarted();  // something is there now: the far end starts over
}

// The far end always hears an absent offer, but only a pulled-out port wakes it with
// link_restarted; torn_down leaves it quiet.
void PortCable::detach(MediumPort& port, Leave how) {
    End* e = end_of(port);
    if (!e) return;
    End* far = far_end(port);
    *e = {};
    if (far->port) {
        far->port->offer_heard({});
        if (how == Leave::pulled_out) far->port->link_restarted();
    }
}

// Storing the offer lets a port that attaches later hear it at once.
void PortCable::offer(MediumPort& from, const LinkOffer& offer) {
    End* e = end_of(from);
    if (!e) return;
    e->offer = offer;
    End* far = far_end(from);
    if (far->port) far->port->offer_heard(offer);
}

void PortCable::restart(MediumPort& from) {
    End* far = far_end(from);
    if (far && far->port) far->port->link_restarted();
}

// The trace text is the same whether or not the far end has a port.
const char* PortCable::send(MediumPort& from, const WireFrame& frame) {
    End* far = far_end(from);
    if (far && far->port) far->port->frame_arriving(frame);
    return " to the cabled adapter";
}

// ---------------------------------------------------------------- from a bench

std::shared_ptr<Medium> make_medium(const QivAdapterConfig& cfg, WireSpace& wires) {
    // adapter gives nullptr because install_qiv_devices makes the shared PortCable. A cable
    // becomes a silent default partner, a loopback plug at its end, or a QivCable when open or
    // terminated; a wire is joined in `wires`.
    switch (cfg.medium) {
        case QivMedium::unplugged: return std::make_shared<Unplugged>();
        case QivMedium::loopback: return std::make_shared<LoopbackPlug>();
        case QivMedium::partner: return std::make_shared<LinkPartner>(cfg.partner, cfg.cable);
        case QivMedium::adapter: return nullptr;
        case QivMedium::cable:
            // What is at the cable's far end decides what becomes of frames and offers.
            switch (cfg.cable.far_end) {
                case CableFarEnd::link: return std::make_shared<LinkPartner>(QivPartnerConfig{}, cfg.cable);
                case CableFarEnd::plug: return std::make_shared<LoopbackPlug>(cfg.cable);
                case CableFarEnd::open:
                case CableFarEnd::terminated: break;
            }
            return std::make_shared<QivCable>(cfg.cable);
        case QivMedium::wire: return wires.join(cfg.wire);
    }
    // Reached only for a value outside the enumeration.
    return nullptr;
}

}  // namespace qiv::sim
