// qivsim ndis-tap: a simulated PC with the protocol manager and QIVA.DOS, bridged to a Linux TAP
// interface; a small IPv4 host bound to the driver answers ARP and ping for the address its
// PROTOCOL.INI section gives. The PC keeps to real time, so the host's ping sees real round trips.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "front/runner.h"
#include "instruments/ip_host.h"
#include "sim/wire/tap_wire.h"
#include "sim/ndis/protocol_ini.h"
#include "sim/pc.h"
#include "sim/qiv/capture.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "tools/qivsim/commands.h"

namespace qiv::qivsim {

namespace {

// Set by the signal handler and polled by the run's stop condition; volatile sig_atomic_t is the
// type a handler may write.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

const char* const usage = "usage: qivsim ndis-tap IFNAME [--ini FILE] [--seconds N]\n";

const char* const default_ini =
    "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n"
    "[IPHOST]\r\nBINDINGS = QIVA_NIF\r\nIPADDRESS = \"192.0.2.2\"\r\n";

// The section of the driver instance QIVA$.
std::string driver_section(const std::string& ini) {
    // The first module with a single DRIVERNAME parameter of QIVA$ wins; the empty name returned
    // when none matches is rejected by the caller.
    for (const sim::ndis::IniModule& m : sim::ndis::parse_protocol_ini(ini).modules)
        for (const sim::ndis::IniKeyword& k : m.keywords)
            if (k.name == "DRIVERNAME" && k.params.size() == 1 && k.params[0].text == "QIVA$") return m.name;
    return {};
}

}  // namespace

int cmd_ndis_tap(const std::vector<std::string>& args) {
    std::string ifname, ini_path;
    uint32_t seconds = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--ini" or "--seconds" given last, with no value, falls to the else branch and is
        // reported as unexpected.
        if (a == "--ini" && i + 1 < args.size()) {
            ini_path = args[++i];
        } else if (a == "--seconds" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            char* end = nullptr;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            // Rejects empty text, trailing characters, 0 and more than a day; seconds left at 0
            // means the run lasts until a signal.
            if (v.empty() || *end || n == 0 || n > 86400) {
                std::fprintf(stderr, "qivsim ndis-tap: --seconds takes a number from 1 to 86400\n%s", usage);
                return 2;
            }
            seconds = uint32_t(n);
        } else if (!a.empty() && a[0] != '-' && ifname.empty()) {
            ifname = a;
        } else {
            std::fprintf(stderr, "qivsim ndis-tap: unexpected argument \"%s\"\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (ifname.empty()) {
        std::fprintf(stderr, "qivsim ndis-tap: which TAP interface?\n%s", usage);
        return 2;
    }
    std::string ini = default_ini;
    if (!ini_path.empty()) {
        std::ifstream in(ini_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // A file that cannot be opened leaves in failed, so this catches it after the copy.
        if (!in) {
            std::fprintf(stderr, "qivsim ndis-tap: cannot read %s\n", ini_path.c_str());
            return 1;
        }
        ini = text.str();
    }
    sim::ndis::StationSetup setup;
    setup.driver = sim::ndis::driver_beside_program();
    setup.protocol_ini = ini;
    setup.section = driver_section(ini);
    if (setup.section.empty()) {
        std::fprintf(stderr, "qivsim ndis-tap: PROTOCOL.INI has no section with DRIVERNAME = QIVA$\n");
        return 1;
    }
    std::string error;
    auto ip = sim::ndis::ip_address_from_protocol_ini(ini, setup.section, error);
    if (!ip) {
        std::fprintf(stderr, "qivsim ndis-tap: %s\n", error.c_str());
        return 1;
    }
    if (!std::filesystem::is_regular_file(setup.driver)) {
        std::fprintf(stderr, "qivsim ndis-tap: no driver at %s\n", setup.driver.c_str());
        return 1;
    }
    // The process id in the wire's name keeps concurrent runs apart.
    auto tap = sim::TapWire::open("tap-" + std::to_string(::getpid()), ifname, error);
    if (!tap) {
        std::fprintf(stderr, "qivsim ndis-tap: %s\n", error.c_str());
        return 1;
    }
    sim::ndis::StationsDir work("qivsim-tap");
    if (work.path.empty()) {
        std::fprintf(stderr, "qivsim ndis-tap: cannot make a temporary folder\n");
        return front::exit_setup_error;
    }
    sim::TimeBase host_clock;  // outlives the capture, whose stamps follow it
    std::unique_ptr<sim::PcapCapture> capture;
    std::string capture_path;
    if (const char* c = std::getenv("QIV_CAPTURE"); c && *c) {
        capture = std::make_unique<sim::PcapCapture>(sim::Bench{}.pc.start_time);
        capture_path = c;
        if (!capture->open(c, error)) {
            std::fprintf(stderr, "qivsim ndis-tap: cannot write the capture %s: %s\n", c, error.c_str());
            return front::exit_setup_error;
        }
    }
    // With these handlers Ctrl+C or SIGTERM ends the loop through the flag, so the statistics
    // still print and the capture is closed.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    const sim::ndis::MacAddress mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    int status = run_stations("ndis-tap", [&] {
        // Built inside run_stations so faults or a machine stop during the DOS boot are translated
        // into statuses.
        auto pc = sim::ndis::wire_station_pc(work.path, "dos", tap->name(), mac, {});
        sim::qiv_controller(*pc, 0)->port().attach(tap);
        if (capture) sim::capture_qiv_frames(*pc, capture.get());
        sim::ndis::DriverStation st(*pc, setup);
        sim::ndis::IpHost host(st, *ip);
        std::printf("QIVA.DOS (%s) answers ARP and ping for %s on the TAP interface %s.\n"
                    "Give the interface an address on the same network and bring it up, for example\n"
                    "  ip addr add %d.%d.%d.%d/24 dev %s && ip link set %s up && ping %s\n"
                    "%s\n",
                    sim::ndis::format_mac(mac).c_str(), sim::ndis::format_ipv4(*ip).c_str(), tap->interface_name().c_str(),
                    (*ip)[0], (*ip)[1], (*ip)[2], (*ip)[3] == 1 ? 2 : 1, tap->interface_name().c_str(),
                    tap->interface_name().c_str(), sim::ndis::format_ipv4(*ip).c_str(),
                    seconds ? ("It stops after " + std::to_string(seconds) + " s.").c_str() : "Ctrl+C stops it.");
        std::fflush(stdout);
        // Virtual time keeps to real time from here on, and the capture is stamped on the host's
        // clock, as a capture taken on the interface is.
        const auto start = std::chrono::steady_clock::now();
        const sim::Nanos v0 = pc->now();
        // origin is wall-clock nanoseconds minus the current virtual time, so a frame at virtual
        // time t is stamped origin + t.
        host_clock.origin = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            int64_t(v0);
        if (capture) capture->set_time_base(&host_clock);
        // Each 1 ms step pumps frames between the interface and the wire, then sleeps until real
        // time reaches the virtual time; a simulation running behind does not sleep. The run ends
        // on a signal or once --seconds of virtual time have passed.
        host.run([&] { return stop_requested || (seconds && pc->now() - v0 >= sim::Nanos(seconds) * sim::sec); },
                 1 * sim::ms, [&] {
                     tap->pump(pc->now());
                     std::this_thread::sleep_until(start + std::chrono::nanoseconds(pc->now() - v0));
                 });
        std::printf("%llu ARP replies, %llu echo replies; %llu frames from the interface, %llu to it\n",
                    static_cast<unsigned long long>(host.arp_replies()),
                    static_cast<unsigned long long>(host.echo_replies()),
                    static_cast<unsigned long long>(tap->frames_in()), static_cast<unsigned long long>(tap->frames_out()));
        // Reported only when replies were actually dropped.
        if (host.replies_dropped())
            std::printf("%llu replies dropped: more than %zu waited for a transmit slot\n",
                        static_cast<unsigned long long>(host.replies_dropped()), sim::ndis::IpHost::default_max_waiting);
        // Detaches the capture before the PC is destroyed at the end of the lambda, since the
        // capture outlives it.
        if (capture) sim::capture_qiv_frames(*pc, nullptr);
        return 0;
    });
    std::fflush(stdout);
    // Only a clean run (status 0) becomes front::exit_setup_error when the capture is incomplete.
    return close_capture("ndis-tap", capture.get(), capture_path, status, status == 0);
}

}  // namespace qiv::qivsim
