// diag's two-station responder under frames of any length and content: each frame reaches the
// controller from the wire, and the responder takes it off its ring and sends it back. Whatever
// arrives, the responder must not read or write past its buffers (guards after the copy buffer and
// the pattern are checked), must send back only what it took in, addressed to its sender, and must
// send nothing that is not a frame's length.
//
// The PC and diag are started once per process, the responder's start done (the adapter restarted,
// the link up with a partner that echoes nothing); each input is a run of frames, each one followed
// by the responder's loop until its ring is empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/diag.h"
#include "fuzz/fuzz_support.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/port.h"

namespace {

using namespace qiv;

const char* const bench = R"(name = "responder"
[south_bridge]
[[adapter]]
model = "QivB"
bus = 0
device = 4
io_base = 0xE800
irq = 11
station_address = "00:11:22:33:44:66"
medium = "partner"
[adapter.partner]
abilities = ["10half", "10full", "100half", "100full"]
autoneg = true
echo = false
)";

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "responder: %s\n", what);
    std::abort();
}

// What the adapter put on the wire.
struct Sent final : sim::FrameCapture {
    std::vector<std::vector<uint8_t>> frames;
    void capture(const sim::QivPort&, Direction direction, sim::Nanos, const uint8_t* frame, uint32_t len) override {
        if (direction == Direction::sent) frames.emplace_back(frame, frame + len);
    }
};

struct Rig {
    Rig() : pc(fuzz::make_pc(bench)), d(*pc) {
        if (engine::start_up(d.e, 0, nullptr, nullptr, diag::exit_no_controller) != 0) fault("diag does not start");
        a = &d.e.adapters[0];
        mac = sim::qiv_controller(*pc, 0);
        mac->port().set_capture(&sent);
        start_role();
        // Bytes just past the copy buffer and past the pattern, as they are now.
        guard_copy = platform::far_bytes(d.pf, a->copy_buffer + engine::buffer_size, 16);
        guard_pattern = platform::far_bytes(d.pf, d.e.pattern + engine::pattern_size, 16);
        if (!guard_copy || !guard_pattern) fault("no memory after the buffers");
        std::memcpy(copy_after.data(), guard_copy, 16);
        std::memcpy(pattern_after.data(), guard_pattern, 16);
    }
    // The responder's start: copying on, the adapter restarted with auto-negotiation, half a second
    // for the link.
    void start_role() {
        d.e.copy_flag = 1;
        d.e.cur.io_base = a->io_base;
        engine::restart_with_media(d.e, *a, engine::media_auto);
        platform::delay_ms(d.pf, 500);
        echoed = 0;
    }
    void check_guards() const {
        if (std::memcmp(guard_copy, copy_after.data(), 16) != 0) fault("written past the copy buffer");
        if (std::memcmp(guard_pattern, pattern_after.data(), 16) != 0) fault("written past the pattern");
    }

    std::unique_ptr<sim::Pc> pc;
    diag::Diag d;
    engine::ADAPTER* a = nullptr;
    sim::QivController* mac = nullptr;
    Sent sent;
    uint32_t echoed = 0;
    const uint8_t* guard_copy = nullptr;
    const uint8_t* guard_pattern = nullptr;
    std::array<uint8_t, 16> copy_after{}, pattern_after{};
};

// An echo of `in` must go back to its sender from this adapter with the rest of the frame as it
// came, and be of a length a frame may have.
void check_echo(const Rig& r, const std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
    if (out.size() < 60 || out.size() > 1514) fault("sent a frame of a length no frame has");
    if (out.size() != in.size()) fault("the echo is not as long as the frame");
    if (in.size() < 12) fault("echoed a frame too short to have addresses");
    if (!std::equal(out.begin(), out.begin() + 6, in.begin() + 6)) fault("echo not addressed to the sender");
    if (!std::equal(out.begin() + 6, out.begin() + 12, r.a->perm_addr)) fault("echo not from the adapter");
    if (!std::equal(out.begin() + 12, out.end(), in.begin() + 12)) fault("echo differs from the frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig r;
    FuzzedDataProvider in(data, size);

    for (int n = 0; n < 16 && in.remaining_bytes() > 0; ++n) {
        std::vector<uint8_t> frame = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2048));
        unsigned mbps = r.a->speed == 10 ? 10u : 100u;
        sim::WireFrame f{frame.data(), uint32_t(frame.size()), r.pc->now() + sim::wire_time(uint32_t(frame.size()), mbps),
                         mbps};
        r.sent.frames.clear();
        r.mac->port().frame_arriving(f);
        platform::delay_ms(r.d.pf, 1);

        bool stopped = false;
        for (unsigned k = 0; k <= engine::ring_size && !stopped; ++k) stopped = !diag::respond(r.d, *r.a, r.echoed);
        r.check_guards();
        if (r.a->rx_index >= engine::ring_size || r.a->tx_index >= engine::ring_size) fault("a ring index left its ring");
        if (r.sent.frames.size() > 1) fault("one frame echoed more than once");
        if (!r.sent.frames.empty()) check_echo(r, frame, r.sent.frames.front());
        // No block left to send with ends the responder; the next input finds it started again.
        if (stopped) r.start_role();
    }
    return 0;
}
