#include "sim/wire/wire.h"

#include <algorithm>

namespace qiv::sim {

LinkOffer Wire::wire_offer() {
    LinkOffer o;
    o.present = true;
    o.autoneg = true;
    o.abilities = ability_all;
    o.base_page = 0x0001 | 0x0020 | 0x0040 | 0x0080 | 0x0100;
    o.next_pages = true;
    o.speed = 1000;
    o.full = true;
    return o;
}

void Wire::attach(MediumPort& port) {
    if (std::find(ports_.begin(), ports_.end(), &port) != ports_.end()) return;
    size_t before = ports_.size() + remote_stations();
    ports_.push_back(&port);
    port.offer_heard(company(before + 1) ? wire_offer() : LinkOffer{});
    if (before == 1 && ports_.size() == 2) {
        // The one port that was alone on the wire has company now: its link comes up.
        ports_[0]->offer_heard(wire_offer());
        ports_[0]->link_restarted();
    }
}

void Wire::detach(MediumPort& port, Leave how) {
    auto it = std::find(ports_.begin(), ports_.end(), &port);
    if (it == ports_.end()) return;
    ports_.erase(it);
    if (ports_.size() + remote_stations() == 1 && ports_.size() == 1) {
        // The last port left alone loses its link (at once when the other was pulled out; a PC
        // taken apart stops sending link pulses, which the port finds at its next restart).
        ports_[0]->offer_heard({});
        if (how == Leave::pulled_out) ports_[0]->link_restarted();
    }
}

const char* Wire::send(MediumPort& from, const WireFrame& frame) {
    // Each port copies the frame as it takes it, so the list may not change under us.
    std::vector<MediumPort*> others;
    for (MediumPort* p : ports_)
        if (p != &from) others.push_back(p);
    for (MediumPort* p : others) p->frame_arriving(frame);
    send_remote(frame);
    return " onto the wire";
}

void Wire::deliver_from_remote(const WireFrame& frame) {
    std::vector<MediumPort*> all = ports_;
    for (MediumPort* p : all) p->frame_arriving(frame);
}

void Wire::remote_changed(size_t before) {
    size_t after = ports_.size() + remote_stations();
    before += ports_.size();
    if (company(before) == company(after)) return;
    LinkOffer o = company(after) ? wire_offer() : LinkOffer{};
    std::vector<MediumPort*> all = ports_;
    for (MediumPort* p : all) {
        p->offer_heard(o);
        p->link_restarted();
    }
}

bool valid_wire_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

std::shared_ptr<Medium> InProcessWires::join(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (auto w = wires_[name].lock()) return w;
    auto w = std::make_shared<Wire>(name);
    wires_[name] = w;
    return w;
}

}  // namespace qiv::sim
