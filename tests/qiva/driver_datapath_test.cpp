// Frames through QIVA.DOS with the protocol harness bound to it: TransmitChain with its checks,
// completions confirmed from the interrupt handler, frames indicated with ReceiveLookahead and
// copied by TransferData, against a link partner that echoes every frame; the general requests;
// ResetMAC and the Interrupt request with their status indications; a shared interrupt line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/cpu/cpu.h"
#include "sim/pc.h"
#include "tests/qiva/qiva_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::test {
namespace {

using sim::ndis::MacAddress;
using sim::ndis::ProtocolHarness;
using sim::ndis::Upcall;
namespace st = sim::ndis::status;
using Kind = Upcall::Kind;
namespace filter = sim::ndis::filter;

// QivB at I/O 0xE800 on IRQ 11, connected to a link partner that sends every frame back, so each
// transmission is later received and indicated.
const char* const echo_bench = R"(name = "echo"
[[adapter]]
model = "QivB"
io_base = 0xE800
irq = 11
subsystem = 0x0001
medium = "partner"
[adapter.partner]
echo = true
)";

// The same at 10 Mb/s, where a full frame stays on the wire for 1.2 ms.
const char* const slow_echo_bench = R"(name = "echo10"
[[adapter]]
model = "QivB"
io_base = 0xE800
irq = 11
subsystem = 0x0001
medium = "partner"
[adapter.partner]
echo = true
abilities = ["10half", "10full"]
)";

// The same I/O base as the benches, used to read controller registers directly.
constexpr uint16_t io = 0xE800;

// A frame to the broadcast address whose other bytes count up from 6; `tag` in byte 14.
std::vector<uint8_t> frame(size_t size, uint8_t tag = 14) {
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i) f[i] = i < 6 ? 0xFF : uint8_t(i);
    if (size > 14) f[14] = tag;
    return f;
}

// Boots the driver, binds the harness to QIVA_NIF and, unless `open` is false, opens the adapter
// and sets the filter; the destructor fails the test if the harness recorded any protocol-rule
// mistakes.
struct Open {
    QivaPc q;
    std::unique_ptr<ProtocolHarness> h;
    explicit Open(const std::string& bench = echo_bench, bool open = true, const std::string& keywords = "")
        : q(bench, qiva_section(keywords)) {
        q.boot();
        h = q.harness();
        // On failure the driver's boot output is printed to show why the bind failed.
        EXPECT_EQ(h->bind("QIVA_NIF"), st::success) << q.f.out;
        if (open) {
            EXPECT_EQ(h->open(), st::success);
            // As a protocol does before it expects frames: the filter is 0 (nothing) after bind.
            EXPECT_EQ(h->set_packet_filter(filter::directed | filter::broadcast), st::success);
        }
    }
    ~Open() { EXPECT_THAT(h->mistakes(), testing::IsEmpty()); }
    // TransmitChain of `frame(size)` split into `immediate` bytes and blocks of the given lengths.
    uint16_t transmit(uint16_t handle, uint16_t immediate, const std::vector<uint16_t>& blocks, uint8_t tag = 14) {
        size_t total = immediate;
        for (uint16_t b : blocks) total += b;
        std::vector<uint8_t> f = frame(total, tag);
        std::vector<std::vector<uint8_t>> pieces;
        size_t at = immediate;
        for (uint16_t b : blocks) {
            pieces.emplace_back(f.begin() + long(at), f.begin() + long(at + b));
            at += b;
        }
        return h->transmit_chain(handle, std::span<const uint8_t>(f.data(), immediate), pieces);
    }
    // Advances virtual time by t from now; interrupts, completions and echoes happen only while
    // this runs.
    void run(sim::Nanos t) { q.f.pc->advance_to(q.f.pc->now() + t); }
    size_t count(Kind k) const { return h->upcalls_of(k).size(); }
    std::vector<uint16_t> handles_confirmed() const {
        std::vector<uint16_t> out;
        for (const Upcall* u : h->upcalls_of(Kind::transmit_confirm)) out.push_back(u->handle);
        return out;
    }
    // The upcalls from `from` on, Status shown with its opcode ("S3"), the others by kind.
    std::vector<std::string> sequence(size_t from = 0) const {
        std::vector<std::string> out;
        for (size_t i = from; i < h->upcalls().size(); ++i) {
            const Upcall& u = h->upcalls()[i];
            switch (u.kind) {
                case Kind::status: out.push_back("S" + std::to_string(u.opcode)); break;
                case Kind::indication_complete: out.push_back("IC"); break;
                case Kind::receive_lookahead: out.push_back("RL"); break;
                case Kind::transmit_confirm: out.push_back("TC"); break;
                default: out.push_back("?"); break;
            }
        }
        return out;
    }
    // Keeps only Status entries; every string from sequence() is non-empty, so reading s[0] is in
    // range.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const std::string& s : sequence())
            if (s[0] == 'S') out.push_back(s);
        return out;
    }
    std::vector<uint8_t> info() { return q.info_block(q.drivers()[0]); }
    // Little-endian 32-bit value at `off` in the driver's information block, read fresh on each
    // call.
    uint32_t info32(size_t off) {
        auto b = info();
        return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
    }
    // Follows a packed segment:offset pointer stored at `off` in the common characteristics table;
    // offsets 0x28 and 0x2C give the specific tables below.
    FarPtr table(uint16_t off) const {
        return FarPtr::from_packed(q.f.pc->peek32(h->mac_characteristics().linear() + off));
    }
    FarPtr specific_chars() const { return table(0x28); }
    FarPtr specific_status() const { return table(0x2C); }
};

// Shows the TransmitChain limits by their edges: 64 immediate bytes pass and 65 fail, 8 blocks
// pass and 9 fail, 1514 bytes in total pass and 1515 fail, and an empty frame fails with or
// without a zero-length block.
TEST(QivaDataPath, TransmitChainRefusesWhatItCannotSend) {
    Open closed(echo_bench, false);
    // Before OpenAdapter the request is refused as an invalid function, not as a bad parameter.
    EXPECT_EQ(closed.transmit(1, 60, {}), st::invalid_function) << "adapter not open";

    Open o;
    struct Case {
        uint16_t immediate;
        std::vector<uint16_t> blocks;
        uint16_t status;
    } cases[] = {
        {65, {}, st::invalid_parameter},
        {0, {10, 10, 10, 10, 10, 10, 10, 10, 10}, st::invalid_parameter},
        {14, {1000, 501}, st::invalid_parameter},
        {0, {}, st::invalid_parameter},
        {0, {0}, st::invalid_parameter},
        {14, {1000, 500}, st::request_queued},
        {64, {10, 10, 10, 10, 10, 10, 10, 10}, st::request_queued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.immediate);
        EXPECT_EQ(o.transmit(7, c.immediate, c.blocks), c.status);
        // 20 ms after each request lets a queued frame complete before the next case, so the queue
        // never fills.
        o.run(20 * sim::ms);
    }
    // Refused requests get no TransmitConfirm; only the two queued cases are confirmed.
    EXPECT_EQ(o.count(Kind::transmit_confirm), 2u) << "only the frames queued";
}

TEST(QivaDataPath, FramesAreConfirmedEchoedIndicatedAndTransferred) {
    Open o;
    // Every ReceiveLookahead calls TransferData from offset 14 with one 1000-byte block.
    o.h->policy.transfer_offset = 14;
    o.h->policy.transfer_blocks = {1000};
    EXPECT_EQ(o.transmit(5, 14, {46}), st::request_queued);
    // Both frames are echoed and indicated, so two indications come back but only handle 5 is
    // confirmed.
    EXPECT_EQ(o.transmit(0, 60, {}), st::request_queued) << "request handle 0: sent, never confirmed";
    o.run(50 * sim::ms);
    EXPECT_EQ(o.handles_confirmed(), std::vector<uint16_t>{5});
    for (const Upcall* u : o.h->upcalls_of(Kind::transmit_confirm)) {
        EXPECT_EQ(u->status, st::success);
        EXPECT_EQ(u->protocol_id, o.h->protocol_id());
        EXPECT_EQ(u->mac_id, o.h->mac_id());
    }
    auto indications = o.h->upcalls_of(Kind::receive_lookahead);
    ASSERT_EQ(indications.size(), 2u);
    std::vector<uint8_t> sent = frame(60);
    for (const Upcall* u : indications) {
        EXPECT_EQ(u->frame_size, 60) << "the length the descriptor reports";
        EXPECT_EQ(u->bytes_available, 64) << "the lookahead size, however short the frame";
        EXPECT_EQ(u->lookahead, sent) << "the frame in place";
        // TransferData from offset 14 with a block of 1000 bytes: the 46 bytes after the header.
        EXPECT_EQ(u->bytes_copied, 46);
        EXPECT_EQ(u->transferred, std::vector<uint8_t>(sent.begin() + 14, sent.end()));
        EXPECT_TRUE(u->interrupts_enabled) << "interrupts are enabled around ReceiveLookahead";
    }
    EXPECT_GE(o.count(Kind::indication_complete), 1u);
    EXPECT_EQ(o.info32(0xAC), 2u) << "frames transmitted";
    EXPECT_EQ(o.info32(0x84), 2u) << "frames received";
}

// Four TransferData calls within one indication of a 60-byte frame: offset 0 fills 10, 20, then 30
// of 1000 bytes (60 in all), offset 50 fills 4 then 6 (10), and offsets 60 and 200 copy nothing
// yet still succeed.
TEST(QivaDataPath, TransferDataSplitsIntoBlocksAndStopsAtTheFrameEnd) {
    Open o;
    std::vector<ProtocolHarness::Transfer> got;
    o.h->on_receive_lookahead = [&](ProtocolHarness& h, Upcall&) {
        got.push_back(h.transfer_data(0, {10, 20, 1000}));
        got.push_back(h.transfer_data(50, {4, 100}));
        got.push_back(h.transfer_data(60, {100}));
        got.push_back(h.transfer_data(200, {100}));
        return st::success;
    };
    ASSERT_EQ(o.transmit(1, 60, {}), st::request_queued);
    o.run(20 * sim::ms);
    ASSERT_EQ(got.size(), 4u);
    std::vector<uint8_t> sent = frame(60);
    EXPECT_EQ(got[0].bytes_copied, 60);
    EXPECT_EQ(got[0].data, sent) << "blocks filled in order";
    EXPECT_EQ(got[1].bytes_copied, 10);
    EXPECT_EQ(got[1].data, std::vector<uint8_t>(sent.begin() + 50, sent.end()));
    EXPECT_EQ(got[2].bytes_copied, 0) << "offset at the frame end";
    EXPECT_EQ(got[3].bytes_copied, 0) << "offset beyond the frame end";
    for (const auto& t : got) EXPECT_EQ(t.status, st::success);
}

// Ten frames sent one at a time, each completed and echoed before the next, so both four-slot
// rings wrap twice and the order must still hold.
TEST(QivaDataPath, TenFramesWrapBothRingsOfFour) {
    Open o;
    for (uint16_t i = 1; i <= 10; ++i) {
        EXPECT_EQ(o.transmit(i, 60, {}, uint8_t(i)), st::request_queued);
        o.run(10 * sim::ms);
    }
    std::vector<uint16_t> want;
    for (uint16_t i = 1; i <= 10; ++i) want.push_back(i);
    EXPECT_EQ(o.handles_confirmed(), want);
    auto got = o.h->upcalls_of(Kind::receive_lookahead);
    ASSERT_EQ(got.size(), 10u);
    // Tag i + 1 at byte 14 is the frame's position in the sending order, so any repeat or reorder
    // shows.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]->lookahead[14], i + 1) << "in order, each once";
    EXPECT_EQ(o.info32(0xAC), 10u);
    EXPECT_EQ(o.info32(0x84), 10u);
}

TEST(QivaDataPath, AProtocolUsing4KiBOfStackInItsIndicationsDisturbsNothingElse) {
    // The same exchange twice: frames echoed back in bursts; in each ReceiveLookahead and
    // IndicationComplete the protocol's own code runs for about 100 us with interrupts enabled
    // (IndicationComplete sends a frame first, so that the adapter interrupts meanwhile). The
    // second time the protocol first fills the 4 KiB below the stack pointer it is given with a
    // pattern, and its code runs below that, as a deep protocol stack would. Its pattern is still
    // whole when its work is done; all memory outside what it filled ends the same, and so does
    // what the driver did.
    constexpr uint16_t deep = 4096;
    // One run's record: the upcall sequence, the linear ranges the protocol claimed, and the whole
    // 640 KiB below 0xA0000 after the run.
    struct Run {
        std::vector<std::string> sequence;
        std::vector<std::pair<uint32_t, uint32_t>> filled;  // linear start, end
        std::vector<uint8_t> memory;
    };
    // Each exchange builds a new Open, so the plain and the filled run start from the same state
    // and can be compared byte for byte.
    auto exchange = [&](const std::string& keywords, bool fill) {
        Run r;
        Open o(echo_bench, true, keywords);
        sim::Pc& pc = *o.q.f.pc;
        pc.cpu().set_limit(2'000'000);  // a driver knocked off its course ends soon
        // The protocol's work: sti; mov cx, 3000; loop $; retf
        const FarPtr work = o.q.dos_alloc(1);
        const uint8_t code[] = {0xFB, 0xB9, 0xB8, 0x0B, 0xE2, 0xFE, 0xCB};
        std::memcpy(pc.memory(work.linear(), sizeof code), code, sizeof code);
        // Drops any translated blocks covering the bytes just written, so the CPU decodes the new
        // code and not whatever was there before.
        pc.cpu().code_changed(work.linear(), sizeof code);
        o.h->policy.transfer_offset = 0;
        uint16_t handle = 100;
        // Runs at entry to every upcall; only ReceiveLookahead and IndicationComplete get the
        // deep-stack treatment.
        o.h->on_entry = [&](ProtocolHarness& h, Upcall& u) {
            if (u.kind != Kind::receive_lookahead && u.kind != Kind::indication_complete) return;
            // The protocol's frame goes 4096 bytes below SP within its 16-bit segment; an offset
            // below 4096 + 64 would wrap to the top of the segment.
            EXPECT_GE(u.stack.off, deep + 64) << "the stack would wrap in its segment";
            const uint32_t top = u.stack.linear(), bottom = top - deep;
            r.filled.emplace_back(bottom, top);
            uint8_t* m = pc.memory(bottom, deep);
            if (fill) {
                // 0xA5 ^ i gives a pattern that differs from zeros and from itself at each step,
                // so any overwrite shows.
                for (uint32_t i = 0; i < deep; ++i) m[i] = uint8_t(0xA5 ^ i);
                // The filled range may hold translated code, so it is invalidated like the code
                // bytes above.
                pc.cpu().code_changed(bottom, deep);
            }
            // The protocol's calls and its code run below its stack frame.
            const sim::CpuRegs at_entry = pc.cpu().regs();
            sim::CpuRegs in = at_entry;
            // The protocol's code and the driver calls it makes run with SP at the bottom of the
            // pattern, so anything pushed lands below it; a changed pattern byte means something
            // wrote above the SP the protocol held.
            in.esp = uint16_t(u.stack.off - deep);
            if (u.kind == Kind::indication_complete) {
                pc.cpu().set_regs(in);
                std::vector<uint8_t> f = frame(600, uint8_t(handle));
                EXPECT_EQ(h.transmit_chain(handle++, std::span<const uint8_t>(f.data(), 14),
                                           {std::vector<uint8_t>(f.begin() + 14, f.end())}),
                          st::request_queued);
                // Registers are restored before returning to the harness, whose own return path
                // expects the entry stack.
                pc.cpu().set_regs(at_entry);
            }
            // IF is set so the adapter can interrupt during the 3000-iteration loop, and its
            // handler runs on the lowered stack.
            in.eflags |= sim::flag_if;
            pc.cpu().call_far(work, in, sim::Cpu::Back::ax_and_stack);
            if (fill)
                for (uint32_t i = 0; i < deep; ++i)
                    if (m[i] != uint8_t(0xA5 ^ i)) {
                        ADD_FAILURE() << "the protocol's stack changed under it at linear 0x" << std::hex << bottom + i
                                      << (u.kind == Kind::receive_lookahead ? " in ReceiveLookahead"
                                                                            : " in IndicationComplete");
                        break;
                    }
        };
        // Four bursts of four 1014-byte frames (14 immediate and one 1000-byte block), handles 1
        // to 16, tagged 0 to 3 within each burst.
        for (uint8_t burst = 0; burst < 4; ++burst) {
            for (uint8_t i = 0; i < 4; ++i)
                EXPECT_EQ(o.transmit(uint16_t(1 + burst * 4 + i), 14, {1000}, i), st::request_queued);
            o.run(5 * sim::ms);
        }
        // Without the hook, the last 5 ms lets outstanding frames finish with no protocol work
        // interleaved.
        o.h->on_entry = nullptr;
        o.run(5 * sim::ms);
        r.sequence = o.sequence();
        const uint8_t* m = pc.memory(0, 0xA0000);
        r.memory.assign(m, m + 0xA0000);
        return r;
    };
    // Default queue depths, then 16-deep transmit and receive queues, where more work piles up
    // within each indication.
    for (const char* keywords : {"", "TXQUEUE = 16\r\nRXQUEUE = 16\r\n"}) {
        SCOPED_TRACE(keywords);
        Run plain = exchange(keywords, false), filled = exchange(keywords, true);
        // At least one ReceiveLookahead per frame of the 16 sent in bursts.
        EXPECT_GE(std::count(plain.sequence.begin(), plain.sequence.end(), "RL"), 16);
        EXPECT_EQ(filled.sequence, plain.sequence);
        // The ranges must match, or the byte comparison below would leave out different memory in
        // the two runs.
        ASSERT_EQ(filled.filled, plain.filled) << "the same stacks";
        std::vector<bool> excluded(plain.memory.size());
        for (auto [from, to] : filled.filled)
            for (uint32_t a = from; a < to; ++a) excluded[a] = true;
        uint32_t differ = 0, first = 0;
        for (uint32_t a = 0; a < plain.memory.size(); ++a)
            if (!excluded[a] && plain.memory[a] != filled.memory[a] && differ++ == 0) first = a;
        EXPECT_EQ(differ, 0u) << "bytes changed outside the protocol's stack, the first at linear 0x" << std::hex << first;
    }
}

// Holding the indicate byte in the first ReceiveLookahead turns indications off; the two frames
// that follow are dropped, and IndicationOn brings indications back for the fourth.
TEST(QivaDataPath, AProtocolThatClearsTheIndicateByteGetsNothingUntilIndicationOn) {
    Open o;
    o.h->on_receive_lookahead = [&](ProtocolHarness& h, Upcall& u) {
        // Holds only on the first indication, so later ones would release it if any arrived.
        u.held = h.upcalls_of(Kind::receive_lookahead).size() == 1;
        return st::success;
    };
    for (uint16_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(o.transmit(i, 60, {}), st::request_queued);
        o.run(10 * sim::ms);
    }
    EXPECT_EQ(o.count(Kind::receive_lookahead), 1u) << "the frames meanwhile are dropped";
    EXPECT_EQ(o.h->indication_on(), st::success);
    EXPECT_EQ(o.transmit(4, 60, {}), st::request_queued);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.count(Kind::receive_lookahead), 2u);
}

// The tags of the frames indicated, in order.
std::vector<uint8_t> indicated_tags(const Open& o) {
    std::vector<uint8_t> out;
    for (const Upcall* u : o.h->upcalls_of(Kind::receive_lookahead))
        if (u->lookahead.size() > 14) out.push_back(u->lookahead[14]);
    return out;
}

// A frame that arrives while indications are off is dropped when the handler walks the ring
// meanwhile; otherwise it waits there, with the receive interrupts off, until they are back on.
// Either way nothing is indicated while they are off.
TEST(QivaDataPath, IndicationOffAndOnNest) {
    Open o;
    EXPECT_EQ(o.h->indication_off(), st::success);
    EXPECT_EQ(o.h->indication_off(), st::success);
    EXPECT_EQ(o.h->indication_on(), st::success);
    EXPECT_EQ(o.transmit(1, 60, {}, 1), st::request_queued);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.count(Kind::receive_lookahead), 0u) << "still off: one IndicationOn for two IndicationOffs";
    EXPECT_EQ(o.h->indication_on(), st::success);
    EXPECT_EQ(o.transmit(2, 60, {}, 2), st::request_queued);
    o.run(10 * sim::ms);
    std::vector<uint8_t> tags = indicated_tags(o);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), 2);
    EXPECT_LE(tags.size(), 2u);
    EXPECT_EQ(o.h->receive_release(1), st::not_supported);
}

// The controller passes its own address, broadcast and listed multicast whatever the filter; the
// driver indicates only what the protocol's packet filter asks for.
TEST(QivaDataPath, ThePacketFilterDecidesWhatIsIndicated) {
    struct Case {
        uint16_t filter;
        bool directed, broadcast;
    };
    const Case cases[] = {{0, false, false}, {filter::directed, true, false}, {filter::broadcast, false, true},
                          {filter::directed | filter::broadcast, true, true}, {filter::promiscuous, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("filter " + std::to_string(c.filter));
        Open o;
        ASSERT_EQ(o.h->set_packet_filter(c.filter), st::success);
        std::vector<uint8_t> directed = frame(60, 1), broadcast = frame(60, 2);
        // The station address the bind tables report for this bench, so the echoed frame is
        // addressed to the adapter itself.
        const uint8_t self[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::copy(std::begin(self), std::end(self), directed.begin());
        ASSERT_EQ(o.h->transmit_chain(1, directed, {}), st::request_queued);
        ASSERT_EQ(o.h->transmit_chain(2, broadcast, {}), st::request_queued);
        o.run(5 * sim::ms);
        // Transmission does not depend on the filter; both frames are confirmed in every case.
        EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2})) << "both sent";
        std::vector<int> tags;
        for (const Upcall* u : o.h->upcalls_of(Kind::receive_lookahead)) tags.push_back(u->lookahead[14]);
        std::vector<int> want;
        if (c.directed) want.push_back(1);
        if (c.broadcast) want.push_back(2);
        EXPECT_EQ(tags, want);
    }
}

// The controller keeps running while the adapter is closed, and keeps its place in the rings.
TEST(QivaDataPath, FramesFlowAfterCloseAndOpenAgain) {
    // Frames before and after a Close/Open pair come back in one unbroken order, so the rings keep
    // their place.
    Open o;
    for (uint16_t i = 1; i <= 2; ++i) {
        ASSERT_EQ(o.transmit(i, 60, {}, uint8_t(i)), st::request_queued);
        o.run(5 * sim::ms);
    }
    ASSERT_EQ(o.h->close(), st::success);
    ASSERT_EQ(o.h->open(), st::success);
    for (uint16_t i = 3; i <= 8; ++i) {
        ASSERT_EQ(o.transmit(i, 60, {}, uint8_t(i)), st::request_queued);
        o.run(5 * sim::ms);
    }
    std::vector<int> tags;
    for (const Upcall* u : o.h->upcalls_of(Kind::receive_lookahead)) tags.push_back(u->lookahead[14]);
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// With the fault, no transmission ever completes: three requests are queued, the fourth is refused
// as out of resource, and the information block at 0xDC counts that refusal.
TEST(QivaDataPath, AStuckRingRefusesTheFourthFrameAndCountsIt) {
    std::string bench = std::string(echo_bench) + "[adapter.faults]\ntx_never_completes = true\n";
    Open o(bench);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.transmit(uint16_t(i + 1), 60, {}), st::request_queued);
    EXPECT_EQ(o.transmit(4, 60, {}), st::out_of_resource);
    EXPECT_EQ(o.info32(0xDC), 1u);
}

// General requests while closed, then while open: unsupported opcodes, the open and closed
// conditions, address checks, the 8-entry multicast list, filter and lookahead bounds, statistics,
// and close.
TEST(QivaDataPath, GeneralRequestsAndTheirConditions) {
    Open o(echo_bench, false);
    ProtocolHarness& h = *o.h;
    EXPECT_EQ(h.general_request(15), st::not_supported);
    for (uint16_t op : {0, 1, 2, 13}) EXPECT_EQ(h.general_request(op), st::not_supported) << op;
    EXPECT_EQ(h.update_statistics(), st::invalid_function) << "UpdateStatistics while closed";
    EXPECT_EQ(h.clear_statistics(), st::invalid_function) << "ClearStatistics while closed";
    // A first byte of 0x03 has the Ethernet group bit set, so it cannot be a station address.
    EXPECT_EQ(h.set_station_address({0x03, 0, 0, 0, 0, 1}), st::invalid_parameter) << "a group address";
    EXPECT_EQ(h.add_multicast({0x01, 0x00, 0x5E, 0, 0, 1}), st::invalid_function) << "multicast while closed";
    EXPECT_EQ(h.set_station_address({0x02, 0, 0, 0, 0, 9}), st::success);
    EXPECT_EQ(h.open(), st::success);
    EXPECT_EQ(h.open(), st::invalid_function) << "opening twice";
    // The address set while closed takes effect at open; register 0x64 reads back with the last
    // byte, 9, in its top byte.
    EXPECT_EQ(o.q.f.pc->in32(io + 0x64), 0x09000000u) << "the new address is in force after OpenAdapter";
    EXPECT_EQ(h.set_station_address({0x02, 0, 0, 0, 0, 7}), st::invalid_function) << "station address while open";
    EXPECT_EQ(h.add_multicast({0x01, 0x00, 0x5E, 0, 0, 1}), st::success);
    EXPECT_EQ(h.add_multicast({0x01, 0x00, 0x5E, 0, 0, 1}), st::invalid_parameter) << "already listed";
    EXPECT_EQ(h.add_multicast({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), st::invalid_parameter) << "broadcast";
    EXPECT_EQ(h.add_multicast({0x02, 0, 0, 0, 0, 1}), st::invalid_parameter) << "not a group address";
    // Entries 2 to 8 bring the list to 8, the capacity stored at the list's first word.
    for (uint8_t i = 2; i <= 8; ++i) EXPECT_EQ(h.add_multicast({0x01, 0x00, 0x5E, 0, 0, i}), st::success);
    EXPECT_EQ(h.add_multicast({0x01, 0x00, 0x5E, 0, 0, 9}), st::invalid_function) << "a ninth address";
    // The list is found through a far pointer at 0x38 of the specific characteristics: count at
    // +2, 16-byte entries from +4, so +5 is the last address byte of the first entry.
    uint32_t list = FarPtr::from_packed(o.q.f.pc->peek32(o.specific_chars().linear() + 0x38)).linear();
    EXPECT_EQ(o.q.f.pc->peek16(list + 2), 8);
    EXPECT_EQ(h.delete_multicast({0x01, 0x00, 0x5E, 0, 0, 9}), st::invalid_parameter) << "deleting one not listed";
    EXPECT_EQ(o.q.f.pc->peek16(list + 2), 8) << "the list unchanged";
    EXPECT_EQ(h.delete_multicast({0x01, 0x00, 0x5E, 0, 0, 1}), st::success);
    EXPECT_EQ(o.q.f.pc->peek16(list + 2), 7);
    // Deleting entry 0 (last byte 1) moves entry 7 (last byte 8) into slot 0 instead of shifting
    // the rest down.
    EXPECT_EQ(o.q.f.pc->peek8(list + 4 + 5), 8) << "the last entry moved into the deleted one's place";
    EXPECT_EQ(o.q.f.pc->peek8(list + 4 + 16 + 5), 2) << "the others stay where they were";
    // Filter 7 sets all three accepted bits and 8 is outside them, so it is refused.
    EXPECT_EQ(h.set_packet_filter(8), st::invalid_parameter);
    EXPECT_EQ(h.set_packet_filter(7), st::success);
    uint32_t status = o.specific_status().linear();
    EXPECT_EQ(o.q.f.pc->peek16(status + 0x0A), 7) << "the filter in the status table";
    EXPECT_EQ(h.set_packet_filter(0), st::success);
    EXPECT_EQ(h.set_lookahead(32), st::success);
    // 32 and 128 are accepted and 300 is refused.
    EXPECT_EQ(h.set_lookahead(300), st::invalid_parameter);
    EXPECT_EQ(h.set_lookahead(128), st::success);
    EXPECT_EQ(h.clear_statistics(), st::success);
    EXPECT_EQ(h.update_statistics(), st::success);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x14), 0u);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x44), 0u);
    // The low five bits of the status word: 0x1F while open and 0x0F after close.
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x06) & 0x1Fu, 0x1Fu) << "operational, bound, open";
    EXPECT_EQ(h.close(), st::success);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x06) & 0x1Fu, 0x0Fu) << "closed";
    EXPECT_EQ(o.q.f.pc->peek16(list + 2), 0) << "closing empties the multicast list";
    EXPECT_EQ(h.close(), st::invalid_function) << "closing twice";
    // No request is answered later through RequestConfirm; each returns its final status at once.
    EXPECT_EQ(o.count(Kind::request_confirm), 0u) << "every request completes at once";
}

// Each setting is followed by a 200-byte frame; 32 leaves the size shown at 64 and 128 raises it
// to 128.
TEST(QivaDataPath, TheLookaheadSizeIsWhatTheProtocolIsShown) {
    // It only grows: 32 leaves 64, 128 raises it.
    Open o;
    for (uint16_t length : {32, 128}) {
        ASSERT_EQ(o.h->set_lookahead(length), st::success);
        ASSERT_EQ(o.transmit(1, 14, {186}), st::request_queued);
        o.run(10 * sim::ms);
    }
    auto got = o.h->upcalls_of(Kind::receive_lookahead);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->frame_size, 200);
    EXPECT_EQ(got[0]->bytes_available, 64);
    EXPECT_EQ(got[1]->bytes_available, 128);
    std::vector<uint8_t> sent = frame(200, 14);
    EXPECT_EQ(got[1]->lookahead, std::vector<uint8_t>(sent.begin(), sent.begin() + 128)) << "the frame in place";
}

// Three frames each way, then ClearStatistics brings both counters to 0, and one more frame makes
// each 1.
TEST(QivaDataPath, StatisticsCountFromTheLastClear) {
    Open o;
    for (uint16_t i = 1; i <= 3; ++i) ASSERT_EQ(o.transmit(i, 60, {}), st::request_queued);
    o.run(20 * sim::ms);
    uint32_t status = o.specific_status().linear();
    ASSERT_EQ(o.h->update_statistics(), st::success);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x14), 3u) << "received";
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x44), 3u) << "transmitted";
    ASSERT_EQ(o.h->clear_statistics(), st::success);
    ASSERT_EQ(o.h->update_statistics(), st::success);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x14), 0u);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x44), 0u);
    ASSERT_EQ(o.transmit(4, 60, {}), st::request_queued);
    o.run(20 * sim::ms);
    ASSERT_EQ(o.h->update_statistics(), st::success);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x14), 1u);
    EXPECT_EQ(o.q.f.pc->peek32(status + 0x44), 1u);
}

// Checks the tables after a bind with no open: common characteristics, specific characteristics,
// specific status with its media table, and the upper dispatch table.
TEST(QivaTables, WhatBindLeavesInTheTables) {
    Open o(echo_bench, false);
    sim::Pc& pc = *o.q.f.pc;
    auto text = [&](FarPtr at, size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += char(pc.peek8(at.linear() + uint32_t(i)));
        return t;
    };
    uint32_t cc = o.h->mac_characteristics().linear();
    EXPECT_EQ(pc.peek16(cc + 0x00), 64);
    EXPECT_EQ(pc.peek16(cc + 0x02), 0x0002) << "NDIS 2.0";
    EXPECT_EQ(pc.peek16(cc + 0x06), 43 << 8) << "module version 0.43";
    EXPECT_EQ(pc.peek32(cc + 0x08), 1u);
    EXPECT_EQ(text(o.h->mac_characteristics() + 0x0C, 9), std::string("QIVA_NIF\0", 9));
    EXPECT_EQ(pc.peek32(cc + 0x1C), 0x01000101u) << "MAC above, physical below";
    EXPECT_EQ(pc.peek16(cc + 0x20), o.h->mac_id());
    EXPECT_EQ(pc.peek32(cc + 0x34), 0u) << "no lower dispatch table";

    uint32_t ssc = o.specific_chars().linear();
    EXPECT_EQ(pc.peek16(ssc + 0x00), 100);
    EXPECT_EQ(text(o.specific_chars() + 0x02, 10), std::string("DIX+802.3\0", 10));
    EXPECT_EQ(pc.peek16(ssc + 0x12), 6);
    for (uint16_t at : {0x14, 0x24}) EXPECT_EQ(text(o.specific_chars() + at, 6), std::string("\x00\x11\x22\x33\x44\x55", 6));
    EXPECT_EQ(pc.peek32(ssc + 0x40), 0x9C1Bu) << "service flags";
    EXPECT_EQ(pc.peek16(ssc + 0x44), 1514);
    // 4 * 1514 = 6056: the default transmit queue depth of 4 times the largest frame.
    EXPECT_EQ(pc.peek16(ssc + 0x46), 4 * 1514) << "transmit capacity: the queue depth's worth";
    EXPECT_EQ(pc.peek16(ssc + 0x4A), 1514);
    EXPECT_EQ(pc.peek32(ssc + 0x4C), 0u);
    EXPECT_EQ(pc.peek16(ssc + 0x50), 1514);
    EXPECT_EQ(pc.peek32(ssc + 0x52), 0x0000AA00u) << "vendor code 00-AA-00, adapter 0";
    EXPECT_EQ(text(FarPtr::from_packed(pc.peek32(ssc + 0x56)), 31), "Tarnis family of Adapter Cards.");
    EXPECT_EQ(pc.peek16(ssc + 0x5A), 11) << "the IRQ";
    EXPECT_EQ(pc.peek16(ssc + 0x5C), 4) << "the transmit queue depth";
    EXPECT_EQ(pc.peek16(ssc + 0x5E), 8);
    uint32_t list = FarPtr::from_packed(pc.peek32(ssc + 0x38)).linear();
    EXPECT_EQ(pc.peek16(list), 8);
    EXPECT_EQ(pc.peek16(list + 2), 0);

    uint32_t sst = o.specific_status().linear();
    EXPECT_EQ(pc.peek16(sst + 0x00), 100);
    EXPECT_EQ(pc.peek32(sst + 0x02), 0xFFFFFFFFu);
    EXPECT_EQ(pc.peek32(sst + 0x06), 0x0Fu) << "operational and bound, not open";
    EXPECT_EQ(pc.peek16(sst + 0x0A), 0);
    uint32_t media = FarPtr::from_packed(pc.peek32(sst + 0x0C)).linear();
    EXPECT_EQ(pc.peek16(media), 64);
    EXPECT_EQ(pc.peek16(media + 2), 1);
    // In the media table, the fields at 0x04, 0x0C, 0x18, 0x34 and 0x3C read 0 and every other
    // 32-bit field from 0x04 to 0x3C reads all ones.
    for (uint32_t at = 0x04; at < 0x40; at += 4) {
        bool zero = at == 0x04 || at == 0x0C || at == 0x18 || at == 0x34 || at == 0x3C;
        EXPECT_EQ(pc.peek32(media + at), zero ? 0u : 0xFFFFFFFFu) << at;
    }
    for (uint32_t at = 0x14; at < 0x64; at += 4) {
        bool zero = at == 0x14 || at == 0x18 || at == 0x20 || at == 0x2C || at == 0x44;
        EXPECT_EQ(pc.peek32(sst + at), zero ? 0u : 0xFFFFFFFFu) << at;
    }
    // The pointer at offset 100 (0x64) follows the last field checked above.
    FarPtr signature = FarPtr::from_packed(pc.peek32(sst + 100));
    EXPECT_EQ(text(signature, 8), "SNMPSTK$");
    EXPECT_EQ(pc.peek32((signature + 8).linear()), 0x00E40001u) << "the information block behind it";

    FarPtr upper = o.table(0x30);
    // The first field of the upper dispatch table points back at the common characteristics table.
    EXPECT_EQ(pc.peek32(upper.linear()), o.h->mac_characteristics().packed()) << "back pointer";
}

// ---------------------------------------------------------------- ResetMAC and Interrupt

// What the driver set in the controller, which a reset must leave as it was.
std::vector<uint32_t> settings(sim::Pc& pc) {
    std::vector<uint32_t> v;
    for (uint16_t reg : {0x00, 0x10, 0x24, 0x60, 0x64, 0x68, 0x6C}) v.push_back(pc.in32(uint16_t(io + reg)));
    return v;
}

// A ResetMAC at 10 Mb/s while a frame is on the wire: the cut frame is sent again after the reset,
// every outstanding request is confirmed once, only the echo lost in reception is missing, and
// traffic continues.
TEST(QivaReset, ResetMacWithFramesOnTheWireLosesNoneAndTrafficGoesOn) {
    Open o(slow_echo_bench);
    ASSERT_EQ(o.h->add_multicast({0x01, 0x00, 0x5E, 0, 0, 1}), st::success);
    auto before = settings(*o.q.f.pc);
    // What the controller does, in order: "sent" for each frame on the wire, "reset".
    TraceLog trace(TraceLog::event);
    trace.attach(*o.q.f.pc);
    // Turns the controller's event log into the sends and resets on the wire, in order.
    auto wire = [&trace] {
        std::vector<std::string> seen;
        for (const std::string& e : trace.events()) {
            if (e.find("frame transmitted") != std::string::npos) seen.push_back("sent");
            if (e.find("soft reset") != std::string::npos) seen.push_back("reset");
        }
        return seen;
    };
    // Two frames go round first, so that the rings are no longer at their first slots.
    for (uint16_t i = 1; i <= 2; ++i) ASSERT_EQ(o.transmit(i, 14, {1500}, uint8_t(i)), st::request_queued);
    o.run(20 * sim::ms);
    ASSERT_EQ(o.count(Kind::receive_lookahead), 2u);
    // Three full frames at 10 Mb/s: each TransmitChain waits for the controller to take its frame,
    // so when the reset comes two are sent and the third is on the wire. The echo of the second
    // is on its way back then and is lost with the reset, as a reset loses a frame in reception.
    for (uint16_t i = 3; i <= 5; ++i) ASSERT_EQ(o.transmit(i, 14, {1500}, uint8_t(i)), st::request_queued);
    EXPECT_EQ(o.h->reset_mac(), st::success);
    // Between ResetMAC and the reset's end, TransmitChain is refused.
    EXPECT_EQ(o.transmit(9, 60, {}), st::invalid_function) << "refused while the reset is pending";
    o.run(100 * sim::ms);
    EXPECT_EQ(o.statuses(), (std::vector<std::string>{"S3", "S5"}));
    EXPECT_EQ(settings(*o.q.f.pc), before) << "enables, interrupt mask, station address and hash filter kept";
    // The frame cut off by the reset is sent again after it, once; every frame outstanding at the
    // reset is confirmed once.
    EXPECT_EQ(wire(), (std::vector<std::string>{"sent", "sent", "sent", "sent", "reset", "sent"}));
    EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
    std::vector<int> tags;
    for (const Upcall* u : o.h->upcalls_of(Kind::receive_lookahead)) {
        EXPECT_EQ(u->frame_size, 1514);
        tags.push_back(u->lookahead[14]);
    }
    // Frame 4's echo is the one lost in reception, so tag 4 is never indicated.
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 5}));
    // Traffic flows on both ways through rings that wrap again.
    for (uint16_t i = 6; i <= 13; ++i) {
        ASSERT_EQ(o.transmit(i, 60, {}, uint8_t(i)), st::request_queued);
        o.run(5 * sim::ms);
    }
    o.run(10 * sim::ms);
    tags.clear();
    for (const Upcall* u : o.h->upcalls_of(Kind::receive_lookahead)) tags.push_back(u->lookahead[14]);
    EXPECT_EQ(tags, (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    EXPECT_EQ(o.handles_confirmed().size(), 13u);
    EXPECT_EQ(o.info32(0xAC), 13u);
    // 13 transmitted but 12 received, since frame 4's echo was lost with the reset.
    EXPECT_EQ(o.info32(0x84), 12u);
    // The status indications ran with interrupts enabled and were followed by an
    // IndicationComplete, which runs with them disabled.
    std::vector<std::string> seq = o.sequence();
    auto s5 = std::find(seq.begin(), seq.end(), "S5");
    ASSERT_NE(s5, seq.end());
    EXPECT_EQ(*std::prev(s5), "S3");
    EXPECT_EQ(*std::next(s5), "IC");
    for (const Upcall* u : o.h->upcalls_of(Kind::status)) {
        EXPECT_TRUE(u->interrupts_enabled);
        EXPECT_EQ(u->mac_id, o.h->mac_id());
    }
    for (const Upcall* u : o.h->upcalls_of(Kind::indication_complete)) EXPECT_FALSE(u->interrupts_enabled);
}

// IRQ 11 is bit 3 of the slave controller's mask at 0xA1, so setting it holds the adapter's
// interrupts while two frames complete and echo; after the reset and unmasking, the timer delivers
// both completions and receptions before S3, S5 and IC.
TEST(QivaReset, WithNoAdapterInterruptAfterItTheTimerDeliversWhatTheResetLeft) {
    // The adapter's interrupt line is masked at the interrupt controller while two frames go out
    // and come back: their completions and receptions wait in the rings when the reset clears
    // the controller's interrupt status.
    Open o;
    uint8_t mask = o.q.f.pc->in8(0xA1);
    o.q.f.pc->out8(0xA1, uint8_t(mask | 0x08));
    for (uint16_t i = 1; i <= 2; ++i) ASSERT_EQ(o.transmit(i, 60, {}, uint8_t(i)), st::request_queued);
    o.run(5 * sim::ms);
    // Nothing reaches the protocol while the line is masked; the work waits in the rings.
    ASSERT_TRUE(o.h->upcalls().empty());
    EXPECT_EQ(o.h->reset_mac(), st::success);
    o.q.f.pc->out8(0xA1, mask);
    o.run(200 * sim::ms);
    EXPECT_EQ(o.sequence(), (std::vector<std::string>{"TC", "TC", "RL", "RL", "S3", "S5", "IC"}));
    EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2}));
    auto got = o.h->upcalls_of(Kind::receive_lookahead);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->lookahead[14], 1);
    EXPECT_EQ(got[1]->lookahead[14], 2);
    // And the rings go on from there.
    ASSERT_EQ(o.transmit(3, 60, {}, 3), st::request_queued);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(o.count(Kind::receive_lookahead), 3u);
}

// An Interrupt request gives S4 then IC. With the timer held at the master controller, an
// Interrupt and two ResetMACs all wait, then come out once each as S4, S3, S5, IC.
TEST(QivaReset, TheInterruptRequestIndicatesInterruptThenResetsInOrder) {
    Open o;
    EXPECT_EQ(o.h->interrupt_request(), st::success);
    o.run(200 * sim::ms);
    EXPECT_EQ(o.sequence(), (std::vector<std::string>{"S4", "IC"}));
    o.h->clear_upcalls();
    // Both owed at once (the timer held off at the interrupt controller meanwhile).
    uint8_t mask = o.q.f.pc->in8(0x21);
    // Bit 0 of the master mask at 0x21 is IRQ 0, the timer, so nothing owed is delivered until it
    // is cleared.
    o.q.f.pc->out8(0x21, uint8_t(mask | 0x01));
    EXPECT_EQ(o.h->interrupt_request(), st::success);
    EXPECT_EQ(o.h->reset_mac(), st::success);
    // The second ResetMAC succeeds but adds no second S3/S5 pair.
    EXPECT_EQ(o.h->reset_mac(), st::success) << "a second ResetMAC while one is pending";
    o.run(200 * sim::ms);
    EXPECT_TRUE(o.h->upcalls().empty());
    o.q.f.pc->out8(0x21, mask);
    o.run(200 * sim::ms);
    EXPECT_EQ(o.sequence(), (std::vector<std::string>{"S4", "S3", "S5", "IC"}));
    o.run(200 * sim::ms);
    EXPECT_EQ(o.statuses().size(), 3u) << "each once";
    ASSERT_EQ(o.transmit(1, 60, {}), st::request_queued);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.count(Kind::receive_lookahead), 1u);
}

// With indications off, the S4, S3 and S5 statuses and the end of the reset all wait;
// TransmitChain is still refused until IndicationOn lets them through in order.
TEST(QivaReset, StatusIndicationsWaitWhileIndicationsAreOff) {
    Open o;
    ASSERT_EQ(o.h->indication_off(), st::success);
    EXPECT_EQ(o.h->interrupt_request(), st::success);
    EXPECT_EQ(o.h->reset_mac(), st::success);
    o.run(300 * sim::ms);
    EXPECT_TRUE(o.statuses().empty());
    EXPECT_EQ(o.transmit(1, 60, {}), st::invalid_function) << "the reset is still pending";
    ASSERT_EQ(o.h->indication_on(), st::success);
    o.run(200 * sim::ms);
    EXPECT_EQ(o.statuses(), (std::vector<std::string>{"S4", "S3", "S5"}));
    EXPECT_EQ(o.transmit(2, 60, {}), st::request_queued);
}

// Three frames are queued in the receive ring behind a masked IRQ 11; ResetMAC from the first
// ReceiveLookahead still lets TransferData copy all three, then S3 and S5 follow.
TEST(QivaReset, ResetMacFromInsideAnIndication) {
    // Two frames wait in the receive ring when the protocol resets the adapter while the first
    // is indicated: TransferData still copies that frame, and the second is indicated after it.
    Open o;
    std::vector<ProtocolHarness::Transfer> copies;
    o.h->on_receive_lookahead = [&](ProtocolHarness& h, Upcall&) {
        if (h.upcalls_of(Kind::receive_lookahead).size() == 1) {
            EXPECT_EQ(h.reset_mac(), st::success);
        }
        copies.push_back(h.transfer_data(0, {1514}));
        return st::success;
    };
    uint8_t mask = o.q.f.pc->in8(0xA1);
    o.q.f.pc->out8(0xA1, uint8_t(mask | 0x08));
    for (uint16_t i = 1; i <= 3; ++i) ASSERT_EQ(o.transmit(i, 14, {186}, uint8_t(i)), st::request_queued);
    o.run(5 * sim::ms);
    o.q.f.pc->out8(0xA1, mask);
    o.run(200 * sim::ms);
    ASSERT_EQ(copies.size(), 3u);
    // Each copy is the full 200-byte frame with tags 1, 2, 3 in order.
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i].data, frame(200, uint8_t(i + 1))) << i;
    EXPECT_EQ(o.handles_confirmed(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(o.statuses(), (std::vector<std::string>{"S3", "S5"}));
    ASSERT_EQ(o.transmit(4, 14, {186}, 4), st::request_queued);
    o.run(10 * sim::ms);
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[3].data, frame(200, 4));
}

// Holding the indicate byte in the S4 status turns indications off just as in ReceiveLookahead;
// frame 1 is not indicated until IndicationOn.
TEST(QivaReset, AProtocolHoldingTheIndicateByteInStatusTurnsIndicationsOff) {
    Open o;
    o.h->on_status = [](ProtocolHarness&, Upcall& u) {
        u.held = u.opcode == 4;
        return st::success;
    };
    EXPECT_EQ(o.h->interrupt_request(), st::success);
    o.run(200 * sim::ms);
    ASSERT_EQ(o.statuses(), std::vector<std::string>{"S4"});
    ASSERT_EQ(o.transmit(1, 60, {}, 1), st::request_queued);
    o.run(10 * sim::ms);
    EXPECT_EQ(o.count(Kind::receive_lookahead), 0u) << "nothing indicated while indications are off";
    ASSERT_EQ(o.h->indication_on(), st::success);
    ASSERT_EQ(o.transmit(2, 60, {}, 2), st::request_queued);
    o.run(10 * sim::ms);
    std::vector<uint8_t> tags = indicated_tags(o);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), 2);
}

// ---------------------------------------------------------------- a shared interrupt line

// Another device on the adapter's IRQ 11, whose handler was installed before the driver's.
struct OtherDevice {
    sim::Pc& pc;
    int served = 0;
    explicit OtherDevice(sim::Pc& p) : pc(p) {
        FarPtr handler = pc.cpu().add_trap(
            [this](sim::Cpu&) {
                ++served;
                pc.set_irq_line(11, false);
                pc.out8(0xA0, 0x20);
                pc.out8(0x20, 0x20);
            },
            sim::Cpu::TrapReturn::iret);
        // The interrupt vector table holds 4-byte far pointers, so vector 0x73 is at linear 4 *
        // 0x73.
        pc.poke32(4u * 0x73, handler.packed());
    }
    void interrupt() { pc.set_irq_line(11, true); }
};

TEST(QivaSharedIrq, AnotherDevicesInterruptGoesToThePreviousHandler) {
    QivaPc q(echo_bench, qiva_section());
    q.boot();
    OtherDevice other(*q.f.pc);
    auto h = q.harness();
    ASSERT_EQ(h->bind("QIVA_NIF"), st::success);
    ASSERT_EQ(h->open(), st::success);
    ASSERT_EQ(h->set_packet_filter(filter::directed | filter::broadcast), st::success);
    // Register 0x24 holds the adapter's interrupt mask, non-zero once the adapter is open.
    uint32_t mask = q.f.pc->in32(io + 0x24);
    ASSERT_NE(mask, 0u);

    // An interrupt on the shared line that the adapter did not raise must go to the other handler
    // and leave the adapter's mask as it was.
    other.interrupt();
    q.f.pc->advance_to(q.f.pc->now() + sim::ms);
    EXPECT_EQ(other.served, 1);
    EXPECT_EQ(q.f.pc->in32(io + 0x24), mask) << "the adapter's interrupt mask restored";
    EXPECT_TRUE(h->upcalls().empty());

    // The adapter's own interrupts still reach the protocol and are not passed on; another
    // device interrupting while the adapter's handler runs is passed on too.
    h->on_receive_lookahead = [&](ProtocolHarness&, Upcall&) {
        // The other device raises the line during the first indication, while the driver's handler
        // is running.
        if (h->upcalls_of(Kind::receive_lookahead).size() == 1) other.interrupt();
        return st::success;
    };
    std::vector<uint8_t> f = frame(60);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(h->send(f), st::request_queued);
        q.f.pc->advance_to(q.f.pc->now() + 10 * sim::ms);
    }
    EXPECT_EQ(h->upcalls_of(Kind::transmit_confirm).size(), 3u);
    EXPECT_EQ(h->upcalls_of(Kind::receive_lookahead).size(), 3u);
    // The one raised during the handler is passed on too, and none of the adapter's three
    // interrupts goes to the other handler.
    EXPECT_EQ(other.served, 2) << "the one during the handler, and none of the adapter's";
    EXPECT_THAT(h->mistakes(), testing::IsEmpty());
}

}  // namespace
}  // namespace qiv::test
