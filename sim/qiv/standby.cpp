/*
 * Keeps a machine in S5 after its power-off stop. It gathers the controllers on a wire and returns
 * "off" with a reason unless one is armed with PME enabled and the south bridge's wake enable is
 * set. Otherwise it clears the interrupt flag, puts each wired controller into standby with a
 * listener that keeps the first qualifying wake event, and advances the clock in steps until it is
 * woken or the south bridge's wait limit passes. The listeners capture locals by reference, so
 * they are removed before returning.
 */
#include "sim/qiv/standby.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/south_bridge.h"

namespace qiv::sim {

namespace {

// Wake-up is checked between steps, so the clock runs at most one step past the event; the
// reported time comes from the event itself.
constexpr Nanos step = 10 * ms;

std::string mac_text(const uint8_t* m) {
    char t[24];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

std::string seconds(Nanos t) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f s", double(t) / double(sec));
    return s;
}

// "a magic packet at adapter 00:04.0: frame of 120 bytes from A to B, type 0x0c0d".
std::string describe(const QivWakeEvent& e, QivController& c) {
    // Only "magic packet" gets an article; other event names are used as they are.
    std::string what = e.what == "magic packet" ? "a magic packet" : e.what;
    std::string text = what + " at adapter " + c.port().name();
    const std::vector<uint8_t>& f = e.frame;
    // Fourteen bytes cover destination (0), source (6) and type (12-13).
    if (f.size() >= 14) {
        char type[16];
        std::snprintf(type, sizeof type, "0x%02x%02x", f[12], f[13]);
        text += ": frame of " + std::to_string(f.size()) + " bytes from " + mac_text(f.data() + 6) + " to " +
                mac_text(f.data()) + ", type " + type;
    } else if (!f.empty()) {
        text += ": frame of " + std::to_string(f.size()) + " bytes";
    }
    return text;
}

}  // namespace

S5Outcome stay_in_s5(Pc& pc, const std::function<void(const std::string&)>& waiting) {
    S5Outcome out;
    out.text = "qiv: the machine was switched off (S5)";
    QivSouthBridge* sb = qiv_south_bridge(pc);
    std::vector<QivController*> on_wire;
    // The loop ends at the first index with no controller.
    for (size_t i = 0; QivController* c = qiv_controller(pc, i); ++i)
        if (c->config_of().medium == QivMedium::wire) on_wire.push_back(c);
    if (!sb || on_wire.empty()) return out;

    // What could wake the machine, adapter by adapter.
    std::vector<std::string> armed;
    std::string why_not = "no adapter on a wire is armed for a wake-up event";
    for (QivController* c : on_wire) {
        std::string events = c->armed_events();
        if (events.empty()) continue;
        if (!c->pme_enabled()) {
            why_not = "adapter " + c->port().name() + " is armed but its PME is not enabled";
            continue;
        }
        armed.push_back("adapter " + c->port().name() + " on the wire \"" + c->config_of().wire +
                        "\" for " + events);
    }
    if (!armed.empty() && !sb->wake_enabled()) why_not = "the south bridge's wake enable is off";
    if (armed.empty() || !sb->wake_enabled()) {
        out.text += "; nothing can wake it: " + why_not;
        return out;
    }

    // The processor is off: nothing but the devices' own events runs from here on.
    pc.set_interrupt_flag(false);
    Nanos start = pc.now();
    std::optional<S5Outcome> woken;
    for (QivController* c : on_wire) {
        c->enter_standby();
        c->set_wake_listener([&woken, &pc, c, sb, start](const QivWakeEvent& e) {
            // Only the first event counts, and PME and wake enable are checked again at the time
            // it happens.
            if (woken || !c->pme_enabled() || !sb->wake_enabled()) return;
            woken = S5Outcome{S5Outcome::Kind::woken,
                              "qiv: woken from S5 after " + seconds(e.at - start) + " by " + describe(e, *c)};
            if (pc.tracing()) pc.trace_event("south bridge: PME from " + c->port().name() + ", the machine wakes");
        });
    }
    // A wake event still pending from before the switch-off wakes the machine at once, as PME does.
    for (QivController* c : on_wire)
        if (c->pme_pending() && c->pme_enabled() && !c->armed_events().empty()) {
            woken = S5Outcome{S5Outcome::Kind::woken, "qiv: woken from S5 at once: adapter " + c->port().name() +
                                                          " had a wake-up event pending when the machine switched off"};
            break;
        }

    // Example: a 30 s limit is 3000 steps of 10 ms; the last step is clipped to start + limit.
    Nanos limit = Nanos(sb->s5_wait_s()) * sec;
    if (!woken) {
        std::string line = "qiv: the machine is off (S5) and waits up to " + std::to_string(sb->s5_wait_s()) +
                           " s for a wake-up event: ";
        for (size_t i = 0; i < armed.size(); ++i) line += (i ? "; " : "") + armed[i];
        waiting(line);
    }
    while (!woken && pc.now() - start < limit) pc.advance_to(std::min(pc.now() + step, start + limit));
    for (QivController* c : on_wire) c->set_wake_listener(nullptr);
    if (woken) return *woken;
    out.text += "; nothing woke it within " + std::to_string(sb->s5_wait_s()) + " s";
    return out;
}

}  // namespace qiv::sim
