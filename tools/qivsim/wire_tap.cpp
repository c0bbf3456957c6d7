// qivsim wire-tap: a named wire between processes bridged to a Linux TAP interface, so that the
// host takes part as one more station: tshark on the interface sees the stations' frames live,
// and what the host sends on the interface (etherwake, ping) reaches every station on the wire.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "front/stop_signals.h"
#include "sim/pace.h"
#include "sim/wire/socket_wire.h"
#include "sim/wire/tap_wire.h"
#include "tools/qivsim/commands.h"

namespace qiv::qivsim {

namespace {

const char* const usage = "usage: qivsim wire-tap WIRE IFNAME [--seconds N]\n";

// A port on one wire that sends every frame arriving there on through its partner, a port on the
// other wire. A frame may come from a station whose clock ran a little ahead of real time (the
// pacer's slack): `hold` keeps such frames back until their time, so that the host never sees a
// frame before the time its station stamped it.
struct Relay final : sim::MediumPort {
    sim::Wire* onward = nullptr;
    Relay* partner = nullptr;
    bool hold = false;
    std::multimap<sim::Nanos, std::vector<uint8_t>> held;
    std::function<sim::Nanos()> now;

    void frame_arriving(const sim::WireFrame& f) override {
        if (!hold) {
            onward->send(*partner, f);
            return;
        }
        held.emplace(std::min(f.end, now() + max_hold), std::vector<uint8_t>(f.data, f.data + f.len));
        release();
    }
    void offer_heard(const sim::LinkOffer&) override {}
    void link_restarted() override {}
    // Sends on what is due; the time until the next one is due.
    sim::Nanos release() {
        sim::Nanos t = now();
        while (!held.empty() && held.begin()->first <= t) {
            const std::vector<uint8_t>& d = held.begin()->second;
            onward->send(*partner, sim::WireFrame{d.data(), uint32_t(d.size()), t, 1000});
            held.erase(held.begin());
        }
        return held.empty() ? max_hold * 10 : held.begin()->first - t;
    }
    static constexpr sim::Nanos max_hold = 10 * sim::ms;
};

}  // namespace

int cmd_wire_tap(const std::vector<std::string>& args) {
    std::string wire_name, ifname;
    uint32_t seconds = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--seconds" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            char* end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || *end || n == 0 || n > 86400) {
                std::fprintf(stderr, "qivsim wire-tap: --seconds takes a number from 1 to 86400\n%s", usage);
                return 2;
            }
            seconds = uint32_t(n);
        } else if (!a.empty() && a[0] != '-' && wire_name.empty()) {
            wire_name = a;
        } else if (!a.empty() && a[0] != '-' && ifname.empty()) {
            ifname = a;
        } else {
            std::fprintf(stderr, "qivsim wire-tap: unexpected argument \"%s\"\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (wire_name.empty() || ifname.empty()) {
        std::fprintf(stderr, "qivsim wire-tap: which wire, and which TAP interface?\n%s", usage);
        return 2;
    }
    if (!sim::valid_wire_name(wire_name)) {
        std::fprintf(stderr, "qivsim wire-tap: \"%s\" is not a wire name (letters, digits, '-', '_' and '.', not first)\n",
                     wire_name.c_str());
        return 2;
    }
    front::catch_stop_signals();
    // The door's virtual time is real time since it started, on the host's clock like every
    // station on a wire between processes.
    const sim::RealTimePacer real_time(0);
    auto now = [&] { return real_time.virtual_now(); };
    sim::SocketWire wire(wire_name);
    if (!wire.error().empty()) {
        std::fprintf(stderr, "qivsim wire-tap: the wire \"%s\": %s\n", wire_name.c_str(), wire.error().c_str());
        return 1;
    }
    // The interface comes second: once it is there, the wire's side of the door is open too.
    std::string error;
    auto tap = sim::TapWire::open("tap-" + wire_name, ifname, error);
    if (!tap) {
        std::fprintf(stderr, "qivsim wire-tap: %s\n", error.c_str());
        return 1;
    }
    wire.set_time_base(&real_time.time_base());
    Relay from_wire, from_tap;
    from_wire.onward = tap.get();
    from_wire.partner = &from_tap;
    from_wire.hold = true;
    from_wire.now = now;
    from_tap.onward = &wire;
    from_tap.partner = &from_wire;
    wire.attach(from_wire);
    tap->attach(from_tap);
    std::printf("The wire \"%s\" is bridged to the TAP interface %s: the stations on it and this host hear each "
                "other.\nBring the interface up and listen, for example\n  ip link set %s up && tshark -i %s\n%s\n",
                wire_name.c_str(), tap->interface_name().c_str(), tap->interface_name().c_str(),
                tap->interface_name().c_str(),
                seconds ? ("It stops after " + std::to_string(seconds) + " s.").c_str() : "Ctrl+C stops it.");
    std::fflush(stdout);
    while (!front::stop_signal() && !(seconds && now() >= sim::Nanos(seconds) * sim::sec)) {
        pollfd fds[2] = {{wire.fd(), POLLIN, 0}, {tap->fd(), POLLIN, 0}};
        // At least every 100 ms: the wire greets its stations and lets go of the silent ones.
        sim::Nanos wait = std::min<sim::Nanos>(from_wire.release(), 100 * sim::ms);
        timespec ts{time_t(wait / sim::sec), long(wait % sim::sec)};
        ::ppoll(fds, 2, &ts, nullptr);
        tap->pump(now());
        wire.poll(now());
    }
    wire.leave();
    wire.detach(from_wire, sim::Medium::Leave::torn_down);
    tap->detach(from_tap, sim::Medium::Leave::torn_down);
    std::printf("%llu frames from the wire to %s, %llu from %s to the wire\n",
                static_cast<unsigned long long>(tap->frames_out()), tap->interface_name().c_str(),
                static_cast<unsigned long long>(tap->frames_in()), tap->interface_name().c_str());
    return 0;
}

}  // namespace qiv::qivsim
