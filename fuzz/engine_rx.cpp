// The engine's receive path: frames of any length and content reach the controller from the wire
// while the engine runs its loopback, and descriptors come back with any status word the
// controller could write (a length past the buffer, error bits, anything). The engine must take
// each one without reading or writing past its buffers, and keep its ring in order.
//
// The PC is built and started once per process (the shared start-up, the rings, internal loopback
// at the chosen speed); each input starts from a fresh receive ring.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/regs/regs.h"
#include "fuzz/fuzz_support.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"

namespace {

using namespace qiv;
using namespace qiv::engine;

const std::string bench =
    test::one_qivb_bench({.name = "rx", .south_bridge = true, .adapter_keys = "medium = \"loopback\"\n"});

struct Rig {
    Rig() : pc(fuzz::make_pc(bench)), pf(*pc), e(pf) {
        if (start_up(e, 0, nullptr, nullptr, 2) != 0) {
            std::fprintf(stderr, "qiv fuzz: the engine does not start on its own bench\n");
            std::abort();
        }
        a = &e.adapters[0];
        mac = sim::qiv_controller(*pc, 0);
        // Where good frames are copied when the input asks for it: a buffer of its own, with the
        // bytes after it watched.
        a->copy_buffer = platform::mem_alloc(pf, buffer_size + 16);
        if (a->copy_buffer.null()) std::abort();
        if (uint8_t* g = platform::far_bytes(pf, a->copy_buffer + buffer_size, 16)) std::memset(g, 0x5A, 16);
    }
    std::unique_ptr<sim::Pc> pc;
    platform::Platform pf;
    Engine e;
    ADAPTER* a = nullptr;
    sim::QivController* mac = nullptr;
};

void check_guard(Rig& r) {
    const uint8_t* g = platform::far_bytes(r.pf, r.a->copy_buffer + buffer_size, 16);
    for (int i = 0; i < 16; ++i)
        if (g[i] != 0x5A) {
            std::fprintf(stderr, "the engine wrote past the copy buffer\n");
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig r;
    FuzzedDataProvider in(data, size);

    unsigned speed = in.PickValueInArray({10u, 100u, 1000u});
    r.e.copy_flag = in.ConsumeBool();
    r.e.copy_length = 0;
    init_rx_ring(r.e, *r.a);
    start_internal_loopback(r.e, *r.a, speed);

    for (int n = 0; n < 64 && in.remaining_bytes() > 0; ++n) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {  // a frame from the wire, reaching the controller's receiver
                std::vector<uint8_t> frame = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
                sim::WireFrame f{frame.data(), uint32_t(frame.size()),
                                 r.pc->now() + sim::wire_time(uint32_t(frame.size()), speed), speed};
                r.mac->port().frame_arriving(f);
                platform::delay_ms(r.pf, 1);
                break;
            }
            case 1: {  // the next descriptor comes back with any status word and any data
                unsigned i = r.a->rx_index;
                uint32_t status = in.ConsumeIntegral<uint32_t>();
                FarPtr buf = FarPtr::from_packed(platform::peek32(r.pf, r.a->rx_block[i] + rxcb::buffer));
                std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, buffer_size));
                uint8_t* p = platform::far_bytes(r.pf, buf, uint32_t(bytes.size()));
                if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
                platform::poke32(r.pf, r.a->rx_desc[i], status);
                platform::poke32(r.pf, r.a->rx_desc[i] + 4, status & regs::OWN ? regs::OWN : 0);
                break;
            }
            case 2: {  // the engine polls its ring
                for (unsigned k = 0; k <= ring_size; ++k)
                    if (!rx_poll(r.e, *r.a)) break;
                break;
            }
            case 3: {  // a step of the loopback sweep, with whatever else arrived on the wire
                uint16_t step = in.ConsumeIntegral<uint16_t>();
                uint32_t data_errors = 0, lost = 0, tx_errors = 0;
                loopback_step(r.e, *r.a, step, data_errors, lost, tx_errors);
                break;
            }
        }
        if (r.e.copy_length > buffer_size) {
            std::fprintf(stderr, "a copied frame of %u bytes\n", unsigned(r.e.copy_length));
            std::abort();
        }
        check_guard(r);
        if (r.a->rx_index >= ring_size) std::abort();
    }
    return 0;
}
