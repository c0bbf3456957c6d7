// A simulated PC with a Qiv controller under a stream of port and memory operations: register
// writes and reads, configuration cycles, descriptors and frames written into memory, frames
// arriving from the medium, and time passing. Whatever the stream does, the model must not crash,
// touch memory outside the PC, or spin: each input is at most `max_ops` operations, and no
// operation lets more than 100 ms of virtual time pass.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"

namespace {

constexpr size_t max_ops = 256;
constexpr uint16_t io_base = 0xE800;
constexpr uint32_t config_of_adapter = 0x80000000u | (4u << 11);  // bus 0, device 4, function 0

// The PCs an input may choose: a QivB with a loopback plug, a QivB facing an echoing gigabit
// partner, a QivA with nothing in its port.
const std::string benches[] = {
    qiv::test::one_qivb_bench({.name = "loop", .south_bridge = true, .adapter_keys = "medium = \"loopback\"\n"}),
    qiv::test::one_qivb_bench({.name = "echo",
                               .south_bridge = true,
                               .adapter_keys = "medium = \"partner\"\n",
                               .more = R"([adapter.partner]
abilities = ["10half", "10full", "100half", "100full", "1000full"]
autoneg = true
echo = true
)"}),
    R"(name = "qiva"
[south_bridge]
[[adapter]]
model = "QivA"
bus = 0
device = 4
io_base = 0xE800
irq = 10
station_address = "00:11:22:33:44:55"
medium = "unplugged"
)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv;
    FuzzedDataProvider in(data, size);
    auto pc = fuzz::make_pc(benches[in.ConsumeIntegralInRange<size_t>(0, std::size(benches) - 1)]);
    sim::QivController* mac = sim::qiv_controller(*pc, 0);
    if (!mac) __builtin_trap();

    // Decoding and bus mastering on, as a driver leaves them, unless the input turns them off.
    pc->out32(0xCF8, config_of_adapter | 0x04);
    pc->out16(0xCFC, 0x0007);

    try {
    for (size_t n = 0; n < max_ops && in.remaining_bytes() > 0; ++n) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {  // a register write
                uint16_t off = in.ConsumeIntegralInRange<uint16_t>(0, 0x7F) & ~3u;
                pc->out32(uint16_t(io_base + off), in.ConsumeIntegral<uint32_t>());
                break;
            }
            case 1: {  // a register read
                uint16_t off = in.ConsumeIntegralInRange<uint16_t>(0, 0x7F);
                switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                    case 0: pc->in8(uint16_t(io_base + off)); break;
                    case 1: pc->in16(uint16_t(io_base + off)); break;
                    default: pc->in32(uint16_t(io_base + off)); break;
                }
                break;
            }
            case 2: {  // a narrow register write, at any offset
                uint16_t off = in.ConsumeIntegralInRange<uint16_t>(0, 0x7F);
                if (in.ConsumeBool())
                    pc->out8(uint16_t(io_base + off), in.ConsumeIntegral<uint8_t>());
                else
                    pc->out16(uint16_t(io_base + off), in.ConsumeIntegral<uint16_t>());
                break;
            }
            case 3: {  // a configuration write to the adapter (BARs, command, power state, ...)
                uint8_t reg = in.ConsumeIntegral<uint8_t>();
                pc->out32(0xCF8, config_of_adapter | (reg & 0xFC));
                uint16_t port = uint16_t(0xCFC + (reg & 3));
                switch (in.ConsumeIntegralInRange<int>(0, 2)) {
                    case 0: pc->out8(port, in.ConsumeIntegral<uint8_t>()); break;
                    case 1: pc->out16(port, in.ConsumeIntegral<uint16_t>()); break;
                    default: pc->out32(0xCFC, in.ConsumeIntegral<uint32_t>()); break;
                }
                break;
            }
            case 4: {  // a configuration read
                pc->out32(0xCF8, config_of_adapter | (in.ConsumeIntegral<uint8_t>() & 0xFC));
                pc->in32(0xCFC);
                break;
            }
            case 5: {  // bytes into memory: descriptors, frames, whatever the controller will fetch
                uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, 0xFFFFF);
                std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
                if (uint8_t* m = pc->memory(at, uint32_t(bytes.size()))) std::copy(bytes.begin(), bytes.end(), m);
                break;
            }
            case 6: {  // a descriptor: four words at a 16-byte boundary of the low 64 KiB
                uint32_t at = uint32_t(in.ConsumeIntegralInRange<uint16_t>(0x1000, 0xFFF0)) & ~15u;
                uint8_t* m = pc->memory(at, 16);
                for (int w = 0; w < 4; ++w) {
                    uint32_t v = in.ConsumeIntegral<uint32_t>();
                    for (int b = 0; b < 4; ++b) m[4 * w + b] = uint8_t(v >> (8 * b));
                }
                break;
            }
            case 7: {  // time passes: up to 100 ms of delay-loop reads
                pc->in8_repeat(0x61, in.ConsumeIntegralInRange<uint64_t>(1, 200000));
                break;
            }
            case 8: {  // a frame of any length and content arrives from the medium
                std::vector<uint8_t> frame = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2048));
                unsigned mbps = in.PickValueInArray({10u, 100u, 1000u});
                sim::WireFrame f{frame.data(), uint32_t(frame.size()), pc->now() + sim::wire_time(uint32_t(frame.size()), mbps), mbps};
                mac->port().frame_arriving(f);
                break;
            }
            case 9: {  // any other port: the motherboard's devices are part of the PC too
                uint16_t port = in.ConsumeIntegral<uint16_t>();
                if (in.ConsumeBool())
                    pc->out8(port, in.ConsumeIntegral<uint8_t>());
                else
                    pc->in8(port);
                break;
            }
        }
    }
    } catch (const sim::MachineStopped&) {
        // A reset through the keyboard controller or the switch to S5: the machine stops by design.
    }
    return 0;
}
