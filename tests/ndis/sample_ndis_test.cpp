// The sample driver with its NDIS part, loaded twice from CONFIG.SYS after the protocol manager:
// each instance finds its own PROTOCOL.INI section, registers, and a protocol harness bound to it
// gets its frames back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sim/dos/dos.h"
#include "instruments/harness.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"

namespace qiv::sim::ndis {
namespace {

using K = Upcall::Kind;

// The bench is built once for the file and given to every fixture's PcFixture.
const std::string qivb_bench = test::one_qivb_bench("sample-ndis");

struct SampleNdis : ::testing::Test {
    test::PcFixture f{qivb_bench};
    ProtocolManager* pm = nullptr;

    // The same SAMPLE.SYS is loaded twice after the protocol manager. Per the output below, the
    // second instance takes the name SAMPLE1$ and looks for its own section.
    void boot(const std::string& ini) {
        register_protman(f.pc->host_drivers());
        std::filesystem::copy_file(QIV_SAMPLE_DRIVER, f.dir.path() / "SAMPLE.SYS");
        std::ofstream(f.dir.path() / "CONFIG.SYS") << "DEVICE=PROTMAN.DOS /I:\\\r\nDEVICE=SAMPLE.SYS\r\nDEVICE=SAMPLE.SYS\r\n";
        std::ofstream(f.dir.path() / "PROTOCOL.INI") << ini;
        f.pc->boot();
        pm = find_protman(*f.pc);
        ASSERT_TRUE(pm);
    }
    std::vector<std::string> device_names() const {
        std::vector<std::string> out;
        for (const DosDevice& d : f.pc->dos().devices()) out.push_back(d.name);
        return out;
    }
};

TEST_F(SampleNdis, BothInstancesRegisterAndEachLoopsItsOwnFramesToItsProtocol) {
    boot("[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n"
         "[SAMPLE_NIF]\r\nDRIVERNAME = SAMPLE$\r\n"
         "[SAMPLE1_NIF]\r\nDRIVERNAME = SAMPLE1$\r\n");
    // Both instances find the same device, port and IRQ, and each one logs an interrupt before it
    // registers.
    EXPECT_EQ(f.out,
              "SAMPLE$: loaded, DOS 6.22\r\n"
              "SAMPLE$: QivB at 00:04.0, I/O E800, IRQ 11\r\n"
              "SAMPLE$: interrupt taken, INTSTS 8000000C\r\n"
              "SAMPLE$: registered as NDIS module SAMPLE_NIF\r\n"
              "SAMPLE1$: loaded, DOS 6.22\r\n"
              "SAMPLE1$: QivB at 00:04.0, I/O E800, IRQ 11\r\n"
              "SAMPLE1$: interrupt taken, INTSTS 8000000C\r\n"
              "SAMPLE1$: registered as NDIS module SAMPLE1_NIF\r\n");
    EXPECT_THAT(device_names(), ::testing::ElementsAre("PROTMAN$", "SAMPLE$", "SAMPLE1$"));

    ProtocolHarness a(f.pc->cpu(), *pm);
    // The second harness needs a different module name, because the protocol manager refuses to
    // register a name that is already taken.
    ProtocolHarness b(f.pc->cpu(), *pm, {.module_name = "HARNESS1"});
    ASSERT_EQ(a.bind("SAMPLE_NIF"), status::success);
    ASSERT_EQ(b.bind("SAMPLE1_NIF"), status::success);
    // Different segments show that each instance keeps its own resident copy and its own
    // characteristics table.
    EXPECT_NE(a.mac_characteristics().seg, b.mac_characteristics().seg);  // two resident copies
    a.policy.transfer_offset = 0;
    // A transfer offset of 6 keeps the first 6 bytes of b's frame out of its transferred data.
    b.policy.transfer_offset = 6;
    std::vector<uint8_t> fa(64, 0xAA), fb(80, 0xBB);
    // Making byte 6 differ from the others ensures that a transfer starting at the wrong offset
    // would not match.
    fb[6] = 0x01;
    EXPECT_EQ(a.send(fa), status::request_queued);
    EXPECT_EQ(b.send(fb), status::request_queued);
    ASSERT_EQ(a.upcalls_of(K::receive_lookahead).size(), 1u);
    ASSERT_EQ(b.upcalls_of(K::receive_lookahead).size(), 1u);
    EXPECT_EQ(a.upcalls_of(K::receive_lookahead)[0]->transferred, fa);
    EXPECT_EQ(b.upcalls_of(K::receive_lookahead)[0]->transferred, std::vector<uint8_t>(fb.begin() + 6, fb.end()));
    EXPECT_EQ(a.upcalls_of(K::transmit_confirm).at(0)->handle, a.last_handle());
    EXPECT_EQ(b.upcalls_of(K::transmit_confirm).at(0)->mac_id, b.mac_id());
    // Each harness receives upcalls only from the MAC it bound to, and with that MAC's id.
    EXPECT_NE(a.mac_id(), b.mac_id());
    EXPECT_TRUE(a.mistakes().empty());
    EXPECT_TRUE(b.mistakes().empty());
}

// Only SAMPLE$ has a section. SAMPLE1$ reports the missing section, fails INIT and leaves the
// device chain, while the first instance and its module stay.
TEST_F(SampleNdis, AnInstanceWithoutASectionFailsAloneAndTheOtherStays) {
    boot("[SAMPLE_NIF]\r\nDRIVERNAME = SAMPLE$\r\n");
    EXPECT_THAT(f.out, ::testing::HasSubstr("SAMPLE$: registered as NDIS module SAMPLE_NIF\r\n"));
    EXPECT_THAT(f.out, ::testing::HasSubstr("SAMPLE1$: no PROTOCOL.INI section has DRIVERNAME SAMPLE1$\r\n"
                                            "SAMPLE1$: INIT failed\r\n"));
    EXPECT_THAT(device_names(), ::testing::ElementsAre("PROTMAN$", "SAMPLE$"));
    ASSERT_EQ(pm->modules().size(), 1u);
    EXPECT_EQ(pm->modules()[0].name, "SAMPLE_NIF");
}

}  // namespace
}  // namespace qiv::sim::ndis
