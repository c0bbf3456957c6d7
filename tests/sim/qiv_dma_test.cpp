// Descriptor DMA, the loopback paths and interrupts, driven through ports and memory only.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/qiv_support.h"

namespace qiv::test {
namespace {

constexpr uint32_t internal_100 = 0x84001800;
constexpr uint32_t internal_10 = 0x84001400;

struct QivDma : ::testing::Test {
    QivPc q{one_adapter("model = \"QivB\"\nmedium = \"unplugged\"")};
    // A handler for IRQ 11 (slave controller line 3, vector 0x73) that runs `body`, acknowledges
    // every status bit and ends the interrupt; the line unmasked at both controllers.
    void on_irq11(std::function<void()> body) {
        FarPtr handler{0x0100, 0x1E00};
        uint8_t* vec = q.mem(4 * 0x73, 4);
        vec[0] = 0x00, vec[1] = 0x01, vec[2] = 0x00, vec[3] = 0x1E;
        q.pc->bind_code(handler, [this, body = std::move(body)] {
            body();
            q.wr(INTSTS, q.rd(INTSTS));
            q.pc->out8(0xA0, 0x20);
            q.pc->out8(0x20, 0x20);
        });
        q.pc->out8(0xA1, q.pc->in8(0xA1) & ~0x08);
        q.pc->out8(0x21, q.pc->in8(0x21) & ~0x04);
    }
};

TEST_F(QivDma, AFrameThroughInternalLoopback) {
    q.start(internal_100);
    auto frame = test_frame(64);
    q.send(0, frame);
    q.wait_ms(5);
    EXPECT_TRUE(q.tx_done(0));
    // Completion leaves the command word without OWN and with bits 19..16 clear.
    EXPECT_EQ(q.dword(tx_ring + 4), 0x70200000u);
    ASSERT_FALSE(q.rx_owned(0));
    EXPECT_EQ(q.rx_status(0), 0x00010000u | 64);
    EXPECT_EQ(q.rx_data(0), frame);
    EXPECT_TRUE(q.rx_owned(1));
    // Transmit and receive events, write-one-to-clear.
    uint32_t s = q.rd(INTSTS);
    EXPECT_TRUE(s & 0x04);
    EXPECT_TRUE(s & 0x40);
    q.wr(INTSTS, s);
    EXPECT_EQ(q.rd(INTSTS) & 0x7FFFFFFF, 0u);
}

TEST_F(QivDma, FourThousandFramesAroundTheRings) {
    q.start(internal_100);
    for (unsigned n = 0; n < 4096; ++n) {
        unsigned i = n % 16;
        auto frame = test_frame(60 + n % 1455, uint8_t(n));
        q.send(i, frame);
        q.wait_ms(1);
        ASSERT_TRUE(q.tx_done(i)) << "frame " << n;
        ASSERT_FALSE(q.rx_owned(i)) << "frame " << n;
        ASSERT_EQ(q.rx_status(i), 0x00010000u | frame.size()) << "frame " << n;
        ASSERT_EQ(q.rx_data(i), frame) << "frame " << n;
        q.arm_rx(i);
    }
    EXPECT_EQ(q.rd(TXDESC), tx_ring);  // never rewritten: the controller wrapped at RING_END
}

TEST_F(QivDma, TheOwnHandshake) {
    q.start(internal_100);
    // Two descriptors handed over, the third not: exactly two frames go out.
    q.send(0, test_frame(100));
    q.send(1, test_frame(100, 1));
    auto third = test_frame(100, 2);
    std::memcpy(q.mem(tx_bufs + 2 * 0x600, 100), third.data(), 100);
    q.set_dword(tx_ring + 32, 100);
    q.wait_ms(2);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_TRUE(q.tx_done(1));
    EXPECT_FALSE(q.rx_owned(0));
    EXPECT_FALSE(q.rx_owned(1));
    EXPECT_TRUE(q.rx_owned(2));
    EXPECT_EQ(q.rd(TXCTL) & 0x10, 0u);  // the poll demand was taken
    EXPECT_TRUE(q.rd(INTSTS) & 0x08);   // and the engine went idle on descriptor 2

    // Handing descriptor 2 over without a poll demand sends nothing; the demand sends it.
    q.set_dword(tx_ring + 32 + 4, 0xF0230000);
    q.wait_ms(2);
    EXPECT_TRUE(q.rx_owned(2));
    q.wr(TXCTL, q.rd(TXCTL) | 0x10);
    q.wait_ms(2);
    EXPECT_FALSE(q.rx_owned(2));

    // A receive descriptor the software still owns: the frame is dropped and reported.
    q.send(3, test_frame(100));
    q.set_dword(rx_ring + 48 + 4, 0);
    q.wr(INTSTS, 0xFFFFFFFF);
    q.wait_ms(2);
    EXPECT_TRUE(q.tx_done(3));
    EXPECT_TRUE(q.rd(INTSTS) & 0x02);
}

TEST_F(QivDma, FrameTimeFollowsTheSpeedAndShortFramesArePadded) {
    q.start(internal_10);
    q.send(0, test_frame(1514));
    q.wait_us(1000);
    EXPECT_FALSE(q.tx_done(0));  // 1538 bytes on the wire at 10 Mb/s take about 1.23 ms
    q.wait_us(400);
    EXPECT_TRUE(q.tx_done(0));

    q.send(1, test_frame(20));
    q.wait_ms(1);
    EXPECT_EQ(q.rx_status(1), 0x00010000u | 60);
    auto got = q.rx_data(1);
    auto sent = test_frame(20);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    EXPECT_EQ(got[59], 0);
}

TEST_F(QivDma, TransmitErrorsAreReportedInTheStatusBits) {
    q.start(internal_100);
    q.send(0, test_frame(64));
    q.set_dword(tx_ring, 0);  // length 0
    q.wait_ms(1);
    uint32_t w = q.dword(tx_ring + 4);
    EXPECT_EQ(w & 0x80000000u, 0u);
    EXPECT_NE(w & 0x000F0000u, 0u);
    EXPECT_FALSE(q.tx_done(0));
    EXPECT_TRUE(q.rx_owned(0));
}

TEST_F(QivDma, EachDescriptorCheckOnBothSidesOfItsLine) {
    q.start(internal_100);
    // The frame length: 1 to 1536 bytes go out (a short one padded to 60), 0 and 1537 fail.
    struct Length {
        uint32_t length;
        bool sent;
        uint32_t received;  // 0: nothing (a byte is no address)
    } lengths[] = {{1, true, 0}, {6, true, 60}, {1536, true, 1536}, {1537, false, 0}, {0, false, 0}};
    unsigned d = 0, rx = 0;
    for (const Length& c : lengths) {
        SCOPED_TRACE(c.length);
        auto frame = test_frame(std::max<uint32_t>(c.length, 1));
        frame.resize(c.length);
        q.send(d, frame);
        if (c.length == 0) q.set_dword(tx_ring + 16 * d, 0);
        q.wait_ms(1);
        EXPECT_EQ(q.tx_done(d), c.sent);
        EXPECT_EQ(q.dword(tx_ring + 16 * d + 4) & 0x80000000u, 0u) << "given back either way";
        if (c.received) {
            EXPECT_EQ(q.rx_status(rx++), 0x00010000u | c.received);
        } else {
            EXPECT_TRUE(q.rx_owned(rx));
        }
        ++d;
    }
    // The buffer must lie in memory, all of it.
    for (uint32_t at : {0x100000u - 64, 0x100000u - 63}) {
        SCOPED_TRACE(at);
        uint32_t desc = tx_ring + 16 * d;
        auto frame = test_frame(64);
        q.send(d, frame);
        q.set_dword(desc + 8, at);
        if (at + 64 <= 0x100000u) std::memcpy(q.mem(at, 64), frame.data(), 64);
        q.wait_ms(1);
        bool fits = at + 64 <= 0x100000u;
        EXPECT_EQ(q.tx_done(d), fits);
        EXPECT_EQ(q.rx_owned(rx), !fits);
        rx += fits;
        ++d;
    }
    // A descriptor that does not lie in memory is a bus error; the last 16 bytes of memory hold one.
    for (uint32_t at : {0x100000u - 16, 0x100000u}) {
        SCOPED_TRACE(at);
        bool fits = at < 0x100000u;
        q.wr(INTSTS, 0xFFFFFFFF);
        q.wr(TXCTL, q.rd(TXCTL) & ~1u);
        q.wr(TXDESC, at);
        if (fits) q.set_dword(at + 4, 0);  // not handed over
        q.wr(TXCTL, q.rd(TXCTL) | 0x11);
        q.wait_ms(1);
        EXPECT_EQ((q.rd(INTSTS) & 0x40000000) != 0, !fits) << "bus error";
    }
    q.wr(TXCTL, q.rd(TXCTL) & ~1u);
    q.wr(TXDESC, tx_ring + 16 * d);
    q.wr(TXCTL, q.rd(TXCTL) | 1);
    // A receive buffer of exactly the frame's size takes it whole; one byte less keeps what fits,
    // without the good bit, and reports a receive error.
    q.wr(INTSTS, 0xFFFFFFFF);
    for (uint32_t size : {100u, 99u}) {
        SCOPED_TRACE(size);
        q.set_dword(rx_ring + 16 * rx + 12, size | (rx == 15 ? 0x80000000u : 0));
        q.send(d, test_frame(100));
        q.wait_ms(1);
        EXPECT_FALSE(q.rx_owned(rx));
        EXPECT_EQ(q.rx_status(rx), (size == 100 ? 0x00010000u : 0) | size);
        EXPECT_EQ((q.rd(INTSTS) & 0x80) != 0, size < 100) << "receive error";
        q.wr(INTSTS, 0xFFFFFFFF);
        ++rx;
        ++d;
    }
}

TEST_F(QivDma, ReceiveFilter) {
    q.start(internal_100);
    auto to = [](std::array<uint8_t, 6> dst) {
        auto f = test_frame(64);
        std::copy(dst.begin(), dst.end(), f.begin());
        return f;
    };
    const std::array<uint8_t, 6> other{0x00, 0x11, 0x22, 0x33, 0x44, 0x56}, bcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        mcast{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    q.send(0, to(other));
    q.wait_ms(1);
    EXPECT_TRUE(q.rx_owned(0));
    q.send(1, to(bcast));
    q.wait_ms(1);
    EXPECT_FALSE(q.rx_owned(0));
    // A multicast address passes only with its hash bit set.
    q.send(2, to(mcast));
    q.wait_ms(1);
    EXPECT_TRUE(q.rx_owned(1));
    unsigned n = bitwise_crc(mcast.data(), 6) & 63;
    q.wr(n < 32 ? HASH0 : HASH1, 1u << (n & 31));
    q.send(3, to(mcast));
    q.wait_ms(1);
    EXPECT_FALSE(q.rx_owned(1));
}

TEST_F(QivDma, SoftResetReturnsTheEnginesToTheRingStart) {
    q.start(internal_100);
    for (unsigned i = 0; i < 3; ++i) q.send(i, test_frame(64, uint8_t(i)));
    q.wait_ms(2);
    ASSERT_FALSE(q.rx_owned(2));
    for (unsigned i = 0; i < 3; ++i) q.arm_rx(i);
    std::memset(q.mem(tx_ring, 48), 0, 48);
    // The stop/restart pulse: transmit off, reset, transmit on; the base registers stay.
    q.wr(TXCTL, q.rd(TXCTL) & ~1u);
    q.wr(CHIPCTL, q.rd(CHIPCTL) | 0x8000);
    q.wait_ms(5);
    q.wr(CHIPCTL, q.rd(CHIPCTL) & 0x7FFF);
    EXPECT_EQ(q.rd(TXDESC), tx_ring);
    EXPECT_EQ(q.rd(RXDESC), rx_ring);
    EXPECT_EQ(q.rd(STACTL), internal_100);
    EXPECT_EQ(q.rd(RXMACCTL), 0x11000F10u);
    q.wr(TXCTL, q.rd(TXCTL) | 1);
    auto frame = test_frame(80, 9);
    q.send(0, frame);
    q.wait_ms(2);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_EQ(q.rx_data(0), frame);
}

TEST_F(QivDma, NothingMovesWithoutBusMastering) {
    q.start(internal_100);
    uint32_t cmd = q.cfg(0, 4, 0, 0x04);
    q.cfg_write(0, 4, 0, 0x04, cmd & 0xFFFF & ~4u);
    q.send(0, test_frame(64));
    q.wait_ms(2);
    EXPECT_FALSE(q.tx_done(0));
    q.cfg_write(0, 4, 0, 0x04, (cmd & 0xFFFF) | 4u);
    q.wait_ms(2);
    EXPECT_TRUE(q.tx_done(0));
}

TEST_F(QivDma, InterruptsReachTheHandlerThroughTheMaskAndThe8259) {
    int calls = 0;
    on_irq11([&] { ++calls; });
    q.start(internal_100);
    q.send(0, test_frame(64));
    q.wait_ms(2);
    EXPECT_EQ(calls, 0);  // masked
    EXPECT_FALSE(q.rd(INTSTS) & 0x80000000u);
    q.wr(INTMASK, 0x000000C0);  // receive events
    EXPECT_EQ(calls, 1);        // the pending receive event interrupts at once
    q.send(1, test_frame(64));
    q.wait_ms(2);
    EXPECT_EQ(calls, 2);
    // The interrupt-disable bit of the command register holds the line down.
    uint32_t cmd = q.cfg(0, 4, 0, 0x04);
    q.cfg_write(0, 4, 0, 0x04, (cmd & 0xFFFF) | 0x400);
    q.send(2, test_frame(64));
    q.wait_ms(2);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(q.rd(INTSTS) & 0x80000000u);  // the request is still there
    q.cfg_write(0, 4, 0, 0x04, cmd & 0xFFFF);
    EXPECT_EQ(calls, 3);
}

TEST_F(QivDma, APollDemandFromTheHandlerOfACompletionSendsTheNextFrameOnce) {
    // The handler of the first transmit interrupt hands the next descriptor over with a poll
    // demand. The PC takes the interrupt while the controller completes the first frame; the
    // engine then takes the second descriptor once, whichever of the two gets to it first.
    int calls = 0;
    on_irq11([&] {
        if (++calls == 1) q.send(1, test_frame(64, 1));
    });
    q.start(internal_100);
    q.wr(INTMASK, 0x00000004);  // transmit done
    q.send(0, test_frame(64));
    q.wait_ms(5);
    EXPECT_TRUE(q.tx_done(0));
    EXPECT_TRUE(q.tx_done(1));
    EXPECT_EQ(q.rx_data(1), test_frame(64, 1));
    EXPECT_TRUE(q.rx_owned(2)) << "the second frame went out twice";
}

}  // namespace
}  // namespace qiv::test
