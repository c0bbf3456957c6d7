// The protocol harness against a MAC in real 16-bit code (the sample driver's NDIS module), both
// loaded from CONFIG.SYS: INIT finds its section through PROTMAN$ and registers, the harness binds,
// and frames go round with TransferData nested inside the MAC's indication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/pc.h"
#include "instruments/harness.h"
#include "tests/support/bench_fixture.h"

namespace qiv::sim::ndis {
namespace {

using K = Upcall::Kind;
using ::testing::HasSubstr;

// Each test gets a fresh PC and directory from PcFixture. pm stays null until boot finds a
// protocol manager, and after boot it stays null if none was loaded.
struct LoopMacFixture : ::testing::Test {
    test::PcFixture f;
    ProtocolManager* pm = nullptr;

    // The protocol manager is registered with the host drivers before any boot. Without this, the
    // line DEVICE=PROTMAN.DOS in CONFIG.SYS would have nothing to load.
    LoopMacFixture() { register_protman(f.pc->host_drivers()); }
    // Boots DOS with this CONFIG.SYS and PROTOCOL.INI, LOOPMAC.SYS in the DOS directory.
    void boot(const std::string& config, const std::string& ini) {
        // copy_file with default options throws if LOOPMAC.SYS already exists, so each fixture can
        // boot only once.
        std::filesystem::copy_file(QIV_LOOPMAC_DRIVER, f.dir.path() / "LOOPMAC.SYS");
        std::ofstream(f.dir.path() / "CONFIG.SYS") << config;
        std::ofstream(f.dir.path() / "PROTOCOL.INI") << ini;
        f.pc->boot();
        // find_protman returns null when no protocol manager came up; the plain-device test relies
        // on this.
        pm = find_protman(*f.pc);
    }
    void boot_with(const std::string& ini) {
        boot("DEVICE=PROTMAN.DOS /I:C:\\\nDEVICE=LOOPMAC.SYS\n", ini);
        // A fatal failure here returns only from boot_with, not from the calling test.
        ASSERT_TRUE(pm);
    }
    // Walks the DOS device chain and compares names exactly, case included. Returns nullptr when
    // no device has the name.
    const DosDevice* device(const std::string& name) const {
        for (const DosDevice& d : f.pc->dos().devices())
            if (d.name == name) return &d;
        return nullptr;
    }
    // Byte i is (i * 13 + 5) mod 256, so the frame starts 5, 18, 31 and so on. Because 13 is odd,
    // any 256 consecutive bytes are all different, so a copy shifted by a few bytes cannot match.
    static std::vector<uint8_t> frame(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + 5);
        return v;
    }
};

// Both the section and the DRIVERNAME are written in lower case. The module still registers as
// LOOP_NIF and matches LOOPMAC$, because names are upper-cased.
TEST_F(LoopMacFixture, InitRegistersUnderItsSectionName) {
    boot_with("[PROTMAN]\nDRIVERNAME = PROTMAN$\n[loop_nif]\nDRIVERNAME = loopmac$\n");
    EXPECT_EQ(f.out, "LOOPMAC$: registered as NDIS module LOOP_NIF\r\n");
    const DosDevice* d = device("LOOPMAC$");
    ASSERT_TRUE(d);
    const RegisteredModule* m = pm->find_module("LOOP_NIF");
    ASSERT_TRUE(m);
    // The characteristics table lies in the driver's own segment, and its data_segment field holds
    // that same segment.
    EXPECT_EQ(m->characteristics.seg, d->header.seg);
    EXPECT_EQ(f.pc->peek16(m->characteristics.linear() + cc::data_segment), d->header.seg);
}

// If INIT fails, it reports a break address of 0. That drops the device from the chain, and the
// driver never registers a module.
TEST_F(LoopMacFixture, WithoutItsSectionInitFailsAndNothingStays) {
    boot_with("[OTHER]\nDRIVERNAME = OTHER$\n");
    EXPECT_THAT(f.out, HasSubstr("LOOPMAC$: no PROTOCOL.INI section has DRIVERNAME LOOPMAC$\r\n"));
    EXPECT_FALSE(device("LOOPMAC$"));
    EXPECT_TRUE(pm->modules().empty());
}

// With no protocol manager present, INIT prints nothing and keeps the device resident as an
// ordinary character device.
TEST_F(LoopMacFixture, WithoutAProtocolManagerItIsAPlainDevice) {
    boot("DEVICE=LOOPMAC.SYS\n", "");
    EXPECT_EQ(f.out, "");
    EXPECT_TRUE(device("LOOPMAC$"));
    EXPECT_FALSE(pm);
}

TEST_F(LoopMacFixture, FramesGoRoundWithTransferDataInsideTheIndication) {
    boot_with("[LOOP_NIF]\nDRIVERNAME = LOOPMAC$\n");
    ProtocolHarness h(f.pc->cpu(), *pm);
    EXPECT_EQ(h.bind("LOOP_NIF"), status::success);
    // The MAC accepts only one bound protocol, so a second bind fails.
    EXPECT_EQ(h.bind("LOOP_NIF"), status::general_failure);  // one protocol only
    EXPECT_EQ(h.open(), status::success);
    EXPECT_EQ(h.set_packet_filter(filter::directed | filter::broadcast), status::success);
    // This MAC answers every multicast request with not_supported.
    EXPECT_EQ(h.add_multicast({0x01, 0, 0x5E, 0, 0, 1}), status::not_supported);

    // TransferData starts at byte 14 of the frame, so a 100-byte frame gives 100 - 14 = 86 copied
    // bytes. This is what transferred and bytes_copied check below.
    h.policy.transfer_offset = 14;
    h.policy.transfer_blocks = {20, 2000};
    std::vector<uint8_t> f100 = frame(100);
    // The frame loops back before send returns. By then the harness has recorded, in this order,
    // the receive lookahead, the transmit confirm and IndicationComplete.
    EXPECT_EQ(h.send(f100), status::request_queued);
    uint16_t handle = h.last_handle();
    ASSERT_EQ(h.upcalls().size(), 3u);
    const Upcall& la = h.upcalls()[0];
    EXPECT_EQ(la.kind, K::receive_lookahead);
    EXPECT_EQ(la.frame_size, 100);
    // The lookahead is capped at 64 bytes of the 100-byte frame. A frame of 64 bytes or less is
    // shown whole, as the 20-byte send below checks.
    EXPECT_EQ(la.bytes_available, 64);
    EXPECT_EQ(la.mac_id, h.mac_id());
    // The MAC passes back the protocol's own data segment on the receive upcall.
    EXPECT_EQ(la.data_segment, h.segment());
    EXPECT_EQ(la.lookahead, std::vector<uint8_t>(f100.begin(), f100.begin() + 64));
    EXPECT_EQ(la.transferred, std::vector<uint8_t>(f100.begin() + 14, f100.end()));
    EXPECT_EQ(la.bytes_copied, 86);
    EXPECT_EQ(h.upcalls()[1].kind, K::transmit_confirm);
    EXPECT_EQ(h.upcalls()[1].handle, handle);
    EXPECT_EQ(h.upcalls()[1].protocol_id, h.protocol_id());
    EXPECT_EQ(h.upcalls()[2].kind, K::indication_complete);

    // A short frame: the lookahead is the whole frame.
    h.clear_upcalls();
    EXPECT_EQ(h.send(frame(20)), status::request_queued);
    EXPECT_EQ(h.upcalls_of(K::receive_lookahead).at(0)->lookahead, frame(20));

    // The Interrupt request comes back as a Status indication.
    h.clear_upcalls();
    EXPECT_EQ(h.interrupt_request(), status::success);
    ASSERT_EQ(h.upcalls_of(K::status).size(), 1u);
    // The MAC answers the Interrupt request with a Status indication whose opcode is 4.
    EXPECT_EQ(h.upcalls_of(K::status)[0]->opcode, 4);
    EXPECT_TRUE(h.mistakes().empty()) << h.mistakes().front();
}

TEST_F(LoopMacFixture, HeldIndicationsDropFramesUntilIndicationOnAndBadChainsAreRefused) {
    boot_with("[LOOP_NIF]\nDRIVERNAME = LOOPMAC$\n");
    ProtocolHarness h(f.pc->cpu(), *pm);
    ASSERT_EQ(h.bind("LOOP_NIF"), status::success);
    // While indications are held after a receive, the MAC drops any further received frames. It
    // still confirms each transmit, and IndicationOn restores delivery.
    h.policy.hold_indications = true;
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.upcalls_of(K::receive_lookahead).size(), 1u);  // the second was dropped
    EXPECT_EQ(h.upcalls_of(K::transmit_confirm).size(), 2u);
    EXPECT_EQ(h.indication_on(), status::success);
    h.policy.hold_indications = false;
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.upcalls_of(K::receive_lookahead).size(), 2u);

    // Per the checks below, 65 bytes of immediate data, nine data blocks and a 1515-byte block are
    // each refused with invalid_parameter. A single 1514-byte block is queued.
    std::vector<uint8_t> imm65(65, 1);
    EXPECT_EQ(h.transmit_chain(1, imm65, {}), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(1, {}, std::vector<std::vector<uint8_t>>(9, {1})), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(1, {}, {std::vector<uint8_t>(1515, 1)}), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(0, {}, {std::vector<uint8_t>(1514, 1)}), status::request_queued);
    EXPECT_TRUE(h.mistakes().empty());
}

}  // namespace
}  // namespace qiv::sim::ndis
