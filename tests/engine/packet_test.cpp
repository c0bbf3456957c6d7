// The packet engine and the loopback step: rings as the controller sees them, receive handling of
// descriptors the controller hands back, the comparison window, the transmit phases and the size
// sweep with its log lines.
#include "tests/engine/engine_rig.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;
using namespace qiv::regs;
using platform::peek32;
using platform::poke32;

// A Rig that has already run start-up successfully, with a pointing at the first adapter.
struct Started : Rig {
    explicit Started(const std::string& bench = one_qivb) : Rig(bench) {
        // A failed start-up shows the fixture's out in the message.
        EXPECT_EQ(start(), 0) << out;
        a = &e.adapters[0];
    }
    ADAPTER* a = nullptr;
    // A host pointer to n bytes of simulated memory at p, for reading or writing it directly.
    uint8_t* bytes(FarPtr p, uint32_t n) { return platform::far_bytes(pf, p, n); }
    // Receive buffers lie 1552 bytes apart in the first receive region; buffer 15 starts 23280
    // bytes in, still within the 16-bit offset.
    FarPtr rx_buffer(unsigned i) { return a->rx_region[0] + uint16_t(1552 * i); }
    // Hands receive descriptor i back as the controller would: data in the buffer, status word.
    void controller_returns(unsigned i, const uint8_t* data, uint16_t len, bool good) {
        // The frame goes into buffer i first, so it is complete before the status word announces
        // it.
        std::memcpy(bytes(rx_buffer(i), len), data, len);
        // Word 0 takes the length with rx_good ORed in for a good frame, none for a bad one.
        poke32(pf, a->rx_desc[i], len | (good ? rx_good : 0));
        // Clearing word 1 drops OWN, which gives the descriptor back to the engine.
        poke32(pf, a->rx_desc[i] + 4, 0);
    }
};

// Seventeen frames walk the transmit ring once round and one slot further; each frame comes back
// through the receive descriptor of the same number.
TEST(Rings, SixteenthFrameUsesDescriptorFifteenAndTheSeventeenthDescriptorZero) {
    Started r;
    start_internal_loopback(r.e, *r.a, 1000);
    for (unsigned k = 1; k <= 17; ++k) {
        SCOPED_TRACE(k);
        // Frame k uses slot (k - 1) % 16, so frame 17 wraps to slot 0.
        unsigned slot = (k - 1) % 16;
        ASSERT_EQ(r.a->tx_index, slot);
        uint16_t len = uint16_t(100 + k);
        // Both flags mean the transmit completed and a good frame came back.
        EXPECT_EQ(send_and_receive(r.e, *r.a, len), flag_tx_done | flag_rx_good);
        FarPtr d = r.a->tx_desc[slot];
        // Word 0 holds the frame length as written.
        EXPECT_EQ(peek32(r.pf, d + 0), len);
        // The controller has cleared OWN on finishing with the descriptor.
        EXPECT_EQ(peek32(r.pf, d + 4) & OWN, 0u);
        // Word 3 repeats the length, with RING_END on slot 15 only.
        EXPECT_EQ(peek32(r.pf, d + 12), (slot == 15 ? RING_END : 0) | len);
        // The frame came back into the receive descriptor of the same number, which is armed
        // again for the controller.
        EXPECT_EQ(peek32(r.pf, r.a->rx_desc[slot] + 4), OWN);
        EXPECT_EQ(peek32(r.pf, r.a->rx_desc[slot] + 12), (slot == 15 ? RING_END : 0) | 1552u);
    }
    // After 17 frames both rings stand at slot 1.
    EXPECT_EQ(r.a->tx_index, 1);
    EXPECT_EQ(r.a->rx_index, 1);
}

// The upper half of transmit word 1 depends on speed and duplex: full duplex at 100 Mb/s and the
// unset case (0, 0) give the same word.
TEST(Rings, CommandWordFollowsDuplexAndSpeed) {
    struct Case {
        uint16_t speed;
        uint8_t duplex;
        uint32_t word;
    } cases[] = {{100, 4, 0xF023}, {100, 3, 0xF03F}, {1000, 3, 0xF0FF}, {0, 0, 0xF023}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The transmit never completes, so the descriptor keeps the word exactly as tx_start wrote
        // it.
        Started r(std::string(one_qivb) + "[adapter.faults]\ntx_never_completes = true\n");
        r.a->speed = c.speed;
        r.a->duplex = c.duplex;
        // The transmit control block is filled by hand with a length and the pattern as source, as
        // the send path would do before tx_start.
        poke32(r.pf, r.a->tx_block[0] + txcb::length, 64);
        poke32(r.pf, r.a->tx_block[0] + txcb::source, r.e.pattern.packed());
        tx_start(r.e, *r.a);
        // The command word is shifted into the upper half of word 1.
        EXPECT_EQ(peek32(r.pf, r.a->tx_desc[0] + 4), c.word << 16);
    }
}

// pattern_differs compares only bytes 16 up to length - 16: for 64 that is bytes 16..47, for 32
// nothing, for 33 byte 16 alone.
TEST(Compare, OnlyTheBytesBetweenTheFirstAndLastSixteenCount) {
    Started r;
    FarPtr buf = platform::mem_alloc(r.pf, 1552);
    struct Case {
        uint16_t length;
        int changed;  // byte changed, or -1
        int differs;
    } cases[] = {
        {64, -1, 0}, {64, 15, 0}, {64, 16, 1}, {64, 47, 1}, {64, 48, 0},
        {32, 16, 0}, {33, 16, 1}, {33, 17, 0}, {1513, 1496, 1}, {1513, 1497, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.changed));
        uint8_t* d = r.bytes(buf, 1552);
        // The buffer starts as an exact copy of the pattern, so only the changed byte can differ.
        std::memcpy(d, r.bytes(r.e.pattern, 1552), 1552);
        // Flips the lowest bit of one byte.
        if (c.changed >= 0) d[c.changed] ^= 0x01;
        EXPECT_EQ(pattern_differs(r.e, buf, c.length), c.differs);
    }
}

TEST(Receive, DescriptorsHandedBackAreClassifiedAndArmedAgain) {
    Started r;  // receive is not started: only this test hands descriptors back
    // The first 1514 bytes of the pattern serve as frame data.
    const uint8_t* pattern = r.bytes(r.e.pattern, 1514);
    std::vector<uint8_t> changed(pattern, pattern + 1514);
    // Byte 20 lies inside the compared window of a 64-byte frame.
    changed[20] ^= 0xFF;

    // With OWN still set on descriptor 0 nothing is handled and rx_index stays at 0.
    EXPECT_EQ(rx_poll(r.e, *r.a), 0u);  // still owned by the controller
    EXPECT_EQ(r.a->rx_index, 0);

    struct Case {
        const uint8_t* data;
        uint16_t len;
        bool good;
        uint32_t result;
    } cases[] = {
        {pattern, 64, true, flag_rx_good},
        {changed.data(), 64, true, flag_rx_good | flag_rx_differs},
        {pattern, 64, false, flag_rx_error},
    };
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Descriptors 0, 1 and 2 are handed back one per poll, in ring order.
        r.controller_returns(i, cases[i].data, cases[i].len, cases[i].good);
        // A good frame is compared with the pattern; a frame without rx_good yields flag_rx_error
        // alone.
        EXPECT_EQ(rx_poll(r.e, *r.a), cases[i].result);
        EXPECT_EQ(r.a->rx_index, i + 1);
        FarPtr d = r.a->rx_desc[i];
        // Each handled descriptor is armed again: status cleared, OWN set, size 1552 without
        // RING_END for these slots.
        EXPECT_EQ(peek32(r.pf, d + 0), 0u);
        EXPECT_EQ(peek32(r.pf, d + 4), OWN);
        EXPECT_EQ(peek32(r.pf, d + 12), 1552u);
        const uint8_t* b = r.bytes(r.rx_buffer(i), 1552);
        // All 1552 bytes of the buffer are zero again after the poll.
        EXPECT_EQ(std::count(b, b + 1552, 0), 1552);
    }
    EXPECT_EQ(r.e.copy_length, 0);  // copying is off
}

TEST(Receive, CopyFlagCopiesGoodFramesAndNeverPastTheCopyBuffer) {
    Started r;
    // With copying on, rx_poll copies good frames into the adapter's copy buffer and records their
    // length.
    r.e.copy_flag = 1;
    std::vector<uint8_t> frame(60);
    // Distinct byte values, so a misplaced copy would show.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(0xC0 + i);
    r.controller_returns(0, frame.data(), 60, true);
    EXPECT_EQ(rx_poll(r.e, *r.a) & flag_rx_good, flag_rx_good);
    // The copy length is the length from the status word.
    EXPECT_EQ(r.e.copy_length, 60);
    EXPECT_EQ(std::memcmp(r.bytes(r.a->copy_buffer, 60), frame.data(), 60), 0);

    // A frame with an error is not copied.
    r.controller_returns(1, frame.data(), 30, false);
    EXPECT_EQ(rx_poll(r.e, *r.a), flag_rx_error);
    EXPECT_EQ(r.e.copy_length, 60);

    // A controller that reports more than the buffer holds: the copy stops at the buffer's end.
    uint8_t* after = r.bytes(r.a->copy_buffer + 1552, 64);
    std::vector<uint8_t> before(after, after + 64);
    r.controller_returns(2, r.bytes(r.e.pattern, 1552), 1552, true);
    // The status word now claims a length of 0xFFFF.
    poke32(r.pf, r.a->rx_desc[2], 0xFFFF | rx_good);
    EXPECT_EQ(rx_poll(r.e, *r.a) & flag_rx_good, flag_rx_good);
    // The recorded length is held at the buffer's 1552 bytes.
    EXPECT_EQ(r.e.copy_length, 1552);
    // The bytes past the buffer are unchanged.
    EXPECT_EQ(std::vector<uint8_t>(after, after + 64), before);
}

TEST(SendAndReceive, TransmitSeenOnlyOnTheSecondPollSkipsTheReceivePhase) {
    Started r(std::string(one_qivb) + "[adapter.faults]\ntx_never_completes = true\n");
    // With transmit never completing on its own, the test releases the descriptor itself at a
    // chosen time.
    start_internal_loopback(r.e, *r.a, 1000);
    // The controller lets go of the descriptor between the first poll (6 ms after the poll
    // demand) and the second (7 ms).
    FarPtr d = r.a->tx_desc[0];
    sim::Nanos t0 = r.pc->now();
    // Writing word 1 at 6.5 ms, between the two polls, with OWN not among its bits, lets go of the
    // descriptor.
    r.pc->clock().schedule_in(6500 * sim::us, [&] { poke32(r.pf, d + 4, 0x7020u << 16); });
    // The transmit is reported done yet also pending, and no receive flag is set: the receive
    // phase did not run.
    EXPECT_EQ(send_and_receive(r.e, *r.a, 64), flag_tx_done | flag_tx_pending);
    // The whole call took less than 10 ms of virtual time.
    EXPECT_LT(r.pc->now() - t0, 10 * sim::ms);

    // Never released: no completion after 1000 polls.
    t0 = r.pc->now();
    // The same descriptor stays owned, so only the pending flag is returned.
    EXPECT_EQ(send_and_receive(r.e, *r.a, 64), flag_tx_pending);
    // At least 1005 ms of virtual time pass before the engine gives up.
    EXPECT_GE(r.pc->now() - t0, 1005 * sim::ms);
}

// The frame size is 63 plus the step: step 1 sends 64 bytes, step 1450 sends 1513, and the step
// after that wraps to 1.
TEST(LoopbackStep, SweepsSizesFrom64To1513AndStartsAgain) {
    Started r;
    start_internal_loopback(r.e, *r.a, 1000);
    uint16_t step = 0;
    uint32_t d = 0, l = 0, t = 0;
    // The length in word 0 of the slot before tx_index; (index + 15) % 16 turns index 0 into slot
    // 15.
    auto sent_length = [&] { return peek32(r.pf, r.a->tx_desc[(r.a->tx_index + 15) % 16]) & 0xFFFF; };
    loopback_step(r.e, *r.a, step, d, l, t);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(sent_length(), 64u);
    // Steps 2 to 1449, so that the next call makes step 1450.
    for (int i = 2; i < 1450; ++i) loopback_step(r.e, *r.a, step, d, l, t);
    loopback_step(r.e, *r.a, step, d, l, t);
    EXPECT_EQ(step, 1450);
    EXPECT_EQ(sent_length(), 1513u);
    loopback_step(r.e, *r.a, step, d, l, t);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(sent_length(), 64u);
    EXPECT_EQ(d + l + t, 0u);
    // One frame per call: 1 + 1448 + 1 + 1 = 1451.
    EXPECT_EQ(r.mac().frames_sent(), 1451u);
    // No log is written, because loop_log is left off.
    EXPECT_EQ(r.file("loop.log"), "");
}

struct LogCase {
    const char* fault;
    uint16_t first_step;
    int steps;
    uint32_t data, lost, tx;
    const char* log;
};

// Each case runs once with loop_log on and once with it off; the counts must agree both ways and
// only the first run writes loop.log.
TEST(LoopbackStep, CountsEveryOutcomeAndLogsErrorsOnlyWithTheFlag) {
    const LogCase cases[] = {
        {"lose_every = 3", 0, 6, 0, 2, 0,
         " packet count :    3 , rx error , packet size =   66\n"
         " packet count :    6 , rx error , packet size =   69\n"},
        {"tx_never_completes = true", 0, 2, 0, 0, 2,
         " packet count :    1 , tx error ,packet size =   64\n"
         " packet count :    2 , tx error ,packet size =   65\n"},
        // After the sweep wraps the count restarts at 2, following a single 1451.
        {"lose_every = 1", 1449, 3, 0, 3, 0,
         " packet count : 1450 , rx error , packet size = 1513\n"
         " packet count : 1451 , rx error , packet size =   64\n"
         " packet count :    2 , rx error , packet size =   65\n"},
    };
    for (const LogCase& c : cases) {
        for (uint16_t flag : {uint16_t(1), uint16_t(0)}) {
            SCOPED_TRACE(std::string(c.fault) + (flag ? " logged" : " not logged"));
            // The fault setting of each case is added to the default bench.
            Started r(std::string(one_qivb) + "[adapter.faults]\n" + c.fault + "\n");
            start_internal_loopback(r.e, *r.a, 1000);
            // Set after the loopback has started.
            r.e.loop_log = flag;
            // Starting at 1449, the third case crosses the end of the sweep.
            uint16_t step = c.first_step;
            uint32_t d = 0, l = 0, t = 0;
            for (int i = 0; i < c.steps; ++i) loopback_step(r.e, *r.a, step, d, l, t);
            EXPECT_EQ(d, c.data);
            EXPECT_EQ(l, c.lost);
            EXPECT_EQ(t, c.tx);
            // Only lost and unsent frames are logged: frames 3 and 6 of the first case are 66 and
            // 69 bytes, that is 63 plus the count.
            EXPECT_EQ(r.file("loop.log"), flag ? c.log : "");
        }
    }
}

TEST(LoopbackStep, DataErrorLineAtTheSeventhFrame) {
    // The controller changes one byte of every seventh frame; this seed puts the change of
    // frame 7 inside the compared window.
    Started r("name = \"corrupt\"\nseed = 1\n[[adapter]]\nmodel = \"QivB\"\n[adapter.faults]\ncorrupt_every = 7\n");
    // The seed fixes where the simulator changes a byte, and with it the outcome of frame 7.
    start_internal_loopback(r.e, *r.a, 1000);
    r.e.loop_log = 1;
    uint16_t step = 0;
    uint32_t d = 0, l = 0, t = 0;
    // Six clean steps come before the corrupted frame.
    for (int i = 0; i < 6; ++i) loopback_step(r.e, *r.a, step, d, l, t);
    // Simulator events are recorded for the seventh step only.
    TraceLog trace(TraceLog::event);
    trace.attach(*r.pc);
    loopback_step(r.e, *r.a, step, d, l, t);
    // The sink is detached here, before trace goes out of scope.
    r.pc->set_trace_sink(nullptr);
    std::string events;
    for (const std::string& e : trace.events()) events += e + "\n";
    // The simulator's own event confirms that frame 7, 70 bytes, was changed.
    ASSERT_NE(events.find("frame 7 (70 bytes) corrupted at byte"), std::string::npos) << events;
    // The change lies inside the compared window, so it counts as a data error and not as a lost
    // or unsent frame.
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(l + t, 0u);
    EXPECT_EQ(r.file("loop.log"), " packet count :    7 , data error , packet size =   70\n");
}

}  // namespace
}  // namespace qiv::test
