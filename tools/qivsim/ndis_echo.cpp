// qivsim ndis-echo: two simulated PCs on one wire, each with the protocol manager and QIVA.DOS
// booted from CONFIG.SYS and a protocol bound to the driver. The first sends a series of frames of
// mixed sizes, the second sends each one back, and the first checks every echo byte for byte. Prints
// what was sent, echoed and counted; QIV_CAPTURE records the first PC's frames.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "front/runner.h"
#include "instruments/wire_echo.h"
#include "sim/cpu/cpu.h"
#include "sim/pc.h"
#include "sim/qiv/capture.h"
#include "tools/qivsim/commands.h"

namespace qiv::qivsim {

namespace {

// Accepts only a whole decimal number that fits in 32 bits: "" and "+5" fail in from_chars, "12x"
// fails because the parse stops before the end, and "4294967296" fails as out of range.
bool parse_number(const std::string& s, uint32_t& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// The callers pad who to the same width so the sender and responder lines align.
void print_counters(const char* who, const sim::ndis::DriverCounters& c) {
    std::printf("%s statistics: %u frames transmitted, %u received, receive ring found full %u times; information"
                " block %u transmitted, %u received, %u requests refused\n",
                who, c.status_transmitted, c.status_received, c.status_no_buffer, c.info_transmitted, c.info_received,
                c.info_refused);
}

// Exit status of a run whose only fault is frames that found no receive slot.
constexpr int exit_receive_slots_full = 3;

// Appended to every argument error this command prints.
const char* const usage =
    "usage: qivsim ndis-echo [--frames N] [--size MIN-MAX] [--one-way] [--window N] [--responder-time US]\n"
    "                        [--seed N] [--driver FILE]\n";

}  // namespace

// The body's own status passes through untouched; exceptions not derived from std::exception are
// not caught here and leave the function.
int run_stations(const char* command, const std::function<int()>& body) {
    try {
        return body();
    } catch (const sim::CpuFault& f) {
        std::fprintf(stderr, "qivsim %s: %s\n", command, f.message.c_str());
        return sim::cpu_fault_status;
    } catch (const sim::MachineStopped& s) {
        std::fprintf(stderr, "qivsim %s: the machine stopped: %s\n", command, s.detail.c_str());
        return s.reason == sim::StopReason::reset ? front::exit_reset : front::exit_power_off;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qivsim %s: %s\n", command, e.what());
        return 1;
    }
}

int close_capture(const char* command, sim::PcapCapture* capture, const std::string& path, int status,
                  bool went_well) {
    // No capture (QIV_CAPTURE unset) or one closed complete leaves the status as it was.
    if (!capture || capture->close()) return status;
    std::fprintf(stderr, "qivsim %s: the capture %s is not complete: %s\n", command, path.c_str(),
                 capture->error().c_str());
    // A run that already failed keeps its own status, so a capture write error never hides the
    // run's result.
    return went_well ? front::exit_setup_error : status;
}

int cmd_ndis_echo(const std::vector<std::string>& args) {
    sim::ndis::EchoRunSetup setup;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Advances i past the value it returns so the loop does not read it again as an argument;
        // an option given last yields nullptr.
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        uint32_t n = 0;
        if (a == "--frames" || a == "--window" || a == "--seed" || a == "--responder-time") {
            const std::string* v = value();
            // Only --seed and --responder-time accept 0; --frames and --window must be at least 1.
            bool any = a == "--seed" || a == "--responder-time";
            // --window is also capped at 64 and --responder-time at 100000 microseconds, e.g.
            // "--window 65" is rejected with status 2.
            if (!v || !parse_number(*v, n) || (!any && n == 0) || (a == "--window" && n > 64) ||
                (a == "--responder-time" && n > 100000)) {
                std::fprintf(stderr, "qivsim ndis-echo: %s takes a number%s\n%s", a.c_str(),
                             a == "--seed"             ? ""
                             : a == "--window"         ? " from 1 to 64"
                             : a == "--responder-time" ? " of microseconds up to 100000"
                                                       : " above 0",
                             usage);
                return 2;
            }
            if (a == "--frames") setup.options.frames = n;
            else if (a == "--window") setup.options.window = n;
            else if (a == "--seed") setup.options.seed = n;
            else setup.responder_work = sim::Nanos(n) * sim::us;
        } else if (a == "--size") {
            const std::string* v = value();
            uint32_t lo = 0, hi = 0;
            size_t dash = v ? v->find('-') : std::string::npos;
            // A lone number sets both bounds through the comma expression ("100" gives 100-100);
            // otherwise the text splits at the first dash, so "-100" fails on its empty left part.
            bool ok = v && (dash == std::string::npos ? parse_number(*v, lo) && (hi = lo, true)
                                                      : parse_number(v->substr(0, dash), lo) &&
                                                            parse_number(v->substr(dash + 1), hi));
            // Sizes must lie from 60 to 1514 bytes with MIN no greater than MAX.
            if (!ok || lo < 60 || hi > 1514 || lo > hi) {
                std::fprintf(stderr, "qivsim ndis-echo: --size takes MIN-MAX (or one size) from 60 to 1514 bytes\n%s",
                             usage);
                return 2;
            }
            setup.options.min_size = uint16_t(lo);
            setup.options.max_size = uint16_t(hi);
        } else if (a == "--one-way") {
            // Both flags change together: the responder stops echoing and the sender stops waiting
            // for echoes, otherwise every frame would count as lost.
            setup.echo = false;
            setup.options.expect_echo = false;
        } else if (a == "--driver") {
            const std::string* v = value();
            if (!v) {
                std::fprintf(stderr, "qivsim ndis-echo: --driver takes a file\n%s", usage);
                return 2;
            }
            setup.driver = *v;
        } else {
            std::fprintf(stderr, "qivsim ndis-echo: unexpected argument \"%s\"\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (setup.driver.empty()) setup.driver = sim::ndis::driver_beside_program();
    if (!std::filesystem::is_regular_file(setup.driver)) {
        std::fprintf(stderr, "qivsim ndis-echo: no driver at %s (build the target qiva_driver, or give --driver)\n",
                     setup.driver.c_str());
        return 1;
    }
    // The folder holds each station's DOS files; an empty path means it could not be made, and
    // errno still holds the reason when printed.
    sim::ndis::StationsDir work("qivsim-ndis");
    if (work.path.empty()) {
        std::fprintf(stderr, "qivsim ndis-echo: cannot make a temporary folder: %s\n", std::strerror(errno));
        return front::exit_setup_error;
    }
    setup.dir = work.path;
    std::unique_ptr<sim::PcapCapture> capture;
    std::string capture_path;
    if (const char* c = std::getenv("QIV_CAPTURE"); c && *c) {
        // Frames are stamped from the default bench's start time.
        capture = std::make_unique<sim::PcapCapture>(sim::Bench{}.pc.start_time);
        capture_path = c;
        std::string why;
        if (!capture->open(c, why)) {
            std::fprintf(stderr, "qivsim ndis-echo: cannot write the capture %s: %s\n", c, why.c_str());
            return front::exit_setup_error;
        }
        setup.capture = capture.get();
    }

    const sim::ndis::EchoOptions& o = setup.options;
    std::printf("QIVA.DOS on two simulated PCs on one wire: %s sends to %s, which %s\n",
                sim::ndis::format_mac(setup.sender_mac).c_str(), sim::ndis::format_mac(setup.responder_mac).c_str(),
                setup.echo ? "sends every frame back" : "only counts them");
    std::fflush(stdout);
    sim::ndis::EchoRun run;
    // The lambda returns 0, so a non-zero status can only come from a translated exception, and
    // then no results are printed.
    if (int status = run_stations("ndis-echo", [&] {
            run = sim::ndis::run_ndis_echo(setup);
            return 0;
        }))
        return status;
    // Flushed before the report so the frame count and file reflect the whole run.
    if (capture) capture->flush();
    const sim::ndis::EchoResult& r = run.result;
    std::printf("%u frames of %u to %u bytes (%llu bytes): %u sent, %u confirmed", o.frames, unsigned(o.min_size),
                unsigned(o.max_size), static_cast<unsigned long long>(r.bytes), r.sent, r.confirmed);
    if (setup.echo)
        std::printf(", %u echoed intact, %u corrupt, %u lost\n", r.echoed, r.corrupt, r.lost);
    else
        std::printf(", %llu received by the other station\n", static_cast<unsigned long long>(run.responder_received));
    std::printf("handed over as %u immediate data alone, %u with data blocks (up to %u); %u waits for a transmit slot\n",
                r.immediate_only, r.with_blocks, r.max_blocks, r.retries);
    print_counters("sender   ", run.sender);
    print_counters("responder", run.responder);
    double vs = double(r.virtual_ns) / 1e9;
    // The rate counts echoed frames when echoing and confirmed ones otherwise; both rates print 0
    // when their time is zero rather than dividing by it.
    uint32_t frames = setup.echo ? r.echoed : r.confirmed;
    std::printf("virtual time %.6f s (%.0f frames/s%s), host time %.3f s (%.0f frames/s)\n", vs,
                vs > 0 ? frames / vs : 0.0, setup.echo ? " echoed" : "", r.host_seconds,
                r.host_seconds > 0 ? frames / r.host_seconds : 0.0);
    // Good when every frame went (and came back) and the drivers counted exactly those; frames
    // lost for want of a receive slot, where a driver saw its ring full, are said to be just that.
    const sim::ndis::EchoVerdict v = sim::ndis::judge(setup, run);
    // When the verdict blames full receive rings, each fault line is labelled "lost" instead of
    // "fault".
    const bool slots = v.kind == sim::ndis::EchoVerdict::Kind::receive_slots_full;
    for (const std::string& f : r.faults) std::printf("%s: %s\n", slots ? "lost" : "fault", f.c_str());
    if (capture) std::printf("capture: %llu frames\n", static_cast<unsigned long long>(capture->frames()));
    // Stays 1 for a fail verdict.
    int status = 1;
    switch (v.kind) {
        case sim::ndis::EchoVerdict::Kind::pass:
            std::printf("PASS\n");
            status = 0;
            break;
        case sim::ndis::EchoVerdict::Kind::receive_slots_full:
            std::printf("%u frames found no free receive slot (%u at the responder, %u echoes at the sender): sent"
                        " further ahead than the receiving driver's ring holds, not a driver fault\n"
                        "LOST FOR WANT OF RECEIVE SLOTS\n",
                        v.lost_at_responder + v.lost_at_sender, v.lost_at_responder, v.lost_at_sender);
            status = exit_receive_slots_full;
            break;
        case sim::ndis::EchoVerdict::Kind::fail: std::printf("FAIL\n"); break;
    }
    std::fflush(stdout);
    // went_well is true for pass and for the slots-full status 3, so only those turn into
    // front::exit_setup_error when the capture is incomplete.
    return close_capture("ndis-echo", capture.get(), capture_path, status, status != 1);
}

}  // namespace qiv::qivsim
