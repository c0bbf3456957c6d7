// The protocol harness against a MAC in real 16-bit code (the sample driver's NDIS module): INIT
// finds its section through PROTMAN$ and registers, the harness binds, and frames go round with
// TransferData nested inside the MAC's indication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/ndis/harness.h"
#include "tests/support/bench_fixture.h"

namespace qiv::sim::ndis {
namespace {

using K = Upcall::Kind;
using ::testing::HasSubstr;

struct LoopMacFixture : ::testing::Test {
    static constexpr uint16_t driver_seg = 0x2000, request_seg = 0x1F00;
    static constexpr uint16_t protman_handle = 0x77;
    test::PcFixture f;
    Cpu cpu{*f.pc, Cpu::Mode::real};
    std::unique_ptr<ProtocolManager> pm;

    // Until DOS keeps the device chain for us, int 21h reaches PROTMAN$ through this hook: open,
    // IOCTL read and close of its handle, and writes to standard output; everything else goes to
    // DOS.
    void hook_dos() {
        FarPtr trap = cpu.add_trap([this](Cpu& c) {
            CpuRegs r = c.regs();
            uint32_t frame = c.stack_top();  // IP, CS, flags of the INT
            bool cf = false;
            uint16_t ax = uint16_t(r.eax), bx = uint16_t(r.ebx);
            std::string name;
            for (uint32_t a = FarPtr{uint16_t(r.edx), r.ds}.linear(); c.read8(a) && name.size() < 64; ++a)
                name.push_back(char(c.read8(a)));
            if (ax == 0x3DC2 && name == "PROTMAN$") {
                if (pm) r.eax = protman_handle; else r.eax = 2, cf = true;
            } else if (ax == 0x4402 && bx == protman_handle) {
                cf = uint16_t(r.ecx) != pm_block::size;
                if (!cf) pm->serve(FarPtr{uint16_t(r.edx), r.ds});
            } else if ((ax >> 8) == 0x3E && bx == protman_handle) {
            } else if ((ax >> 8) == 0x40 && bx == 1) {
                std::string text;
                for (uint16_t i = 0; i < uint16_t(r.ecx); ++i)
                    text.push_back(char(c.read8((FarPtr{uint16_t(r.edx), r.ds} + i).linear())));
                f.pc->dos().console_write(1, text);
                r.eax = uint16_t(r.ecx);
            } else {
                Regs q;
                q.eax = r.eax, q.ebx = r.ebx, q.ecx = r.ecx, q.edx = r.edx, q.esi = r.esi, q.edi = r.edi;
                q.ds = r.ds, q.es = r.es;
                f.pc->intr(0x21, q);
                r.eax = q.eax, r.ebx = q.ebx, r.ecx = q.ecx, r.edx = q.edx, r.esi = q.esi, r.edi = q.edi;
                cf = q.cf;
            }
            uint16_t flags = c.read16(frame + 4);
            c.write16(frame + 4, uint16_t(cf ? flags | flag_cf : flags & ~flag_cf));
            c.set_regs(r);
        }, Cpu::TrapReturn::iret);
        f.pc->poke32(0x21 * 4, trap.packed());
    }

    // Loads LOOPMAC.SYS and runs its INIT; the break address it returned.
    FarPtr load_and_init() {
        std::ifstream in(QIV_LOOPMAC_DRIVER, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        EXPECT_GT(file.size(), 32u);
        std::copy(file.begin() + 32, file.end(), f.pc->memory(driver_seg * 16u, uint32_t(file.size() - 32)));
        cpu.code_changed(driver_seg * 16u, uint32_t(file.size() - 32));
        uint16_t strategy = f.pc->peek16(driver_seg * 16u + 6), interrupt = f.pc->peek16(driver_seg * 16u + 8);
        uint8_t* r = f.pc->memory(request_seg * 16u, 26);
        std::fill(r, r + 26, 0);
        r[0] = 26;
        CpuRegs regs;
        regs.ss = 0x3000;
        regs.esp = 0xFFF0;
        regs.es = request_seg;
        cpu.call_far(FarPtr{strategy, driver_seg}, regs);
        cpu.call_far(FarPtr{interrupt, driver_seg}, regs);
        EXPECT_EQ(f.pc->peek16(request_seg * 16u + 3), 0x0100);
        return FarPtr::from_packed(f.pc->peek32(request_seg * 16u + 14));
    }

    void protocol_ini(const std::string& text) {
        std::ofstream(f.dir.path() / "PROTOCOL.INI") << text;
        pm = ProtocolManager::create(*f.pc, "");
        ASSERT_TRUE(pm);
    }
    static std::vector<uint8_t> frame(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + 5);
        return v;
    }
};

TEST_F(LoopMacFixture, InitRegistersUnderItsSectionNameAndFailsWithoutOne) {
    hook_dos();
    protocol_ini("[PROTMAN]\nDRIVERNAME = PROTMAN$\n[loop_nif]\nDRIVERNAME = loopmac$\n");
    FarPtr brk = load_and_init();
    EXPECT_EQ(f.out, "SAMPLE: registered as module LOOP_NIF\r\n");
    EXPECT_EQ(brk.seg, driver_seg);
    EXPECT_NE(brk.off, 0);
    const RegisteredModule* m = pm->find_module("LOOP_NIF");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->characteristics.seg, driver_seg);
    EXPECT_LT(m->characteristics.off, brk.off);  // the tables stay resident
    EXPECT_EQ(f.pc->peek16(m->characteristics.linear() + cc::data_segment), driver_seg);
}

TEST_F(LoopMacFixture, InitFailsAndKeepsNothingWithoutItsSectionOrAProtocolManager) {
    hook_dos();
    protocol_ini("[OTHER]\nDRIVERNAME = OTHER$\n");
    EXPECT_TRUE(load_and_init().null());
    EXPECT_EQ(f.out, "SAMPLE: no PROTOCOL.INI section names LOOPMAC$\r\n");
    EXPECT_TRUE(pm->modules().empty());
    pm.reset();
    f.out.clear();
    EXPECT_TRUE(load_and_init().null());
    EXPECT_EQ(f.out, "SAMPLE: the protocol manager is not there\r\n");
}

TEST_F(LoopMacFixture, FramesGoRoundWithTransferDataInsideTheIndication) {
    hook_dos();
    protocol_ini("[LOOP_NIF]\nDRIVERNAME = LOOPMAC$\n");
    ASSERT_FALSE(load_and_init().null());
    ProtocolHarness h(cpu, *pm);
    EXPECT_EQ(h.bind("LOOP_NIF"), status::success);
    EXPECT_EQ(h.bind("LOOP_NIF"), status::general_failure);  // one protocol only
    EXPECT_EQ(h.open(), status::success);
    EXPECT_EQ(h.set_packet_filter(filter::directed | filter::broadcast), status::success);
    EXPECT_EQ(h.add_multicast({0x01, 0, 0x5E, 0, 0, 1}), status::not_supported);

    h.policy.transfer_offset = 14;
    h.policy.transfer_blocks = {20, 2000};
    std::vector<uint8_t> f100 = frame(100);
    EXPECT_EQ(h.send(f100), status::request_queued);
    uint16_t handle = h.last_handle();
    ASSERT_EQ(h.upcalls().size(), 3u);
    const Upcall& la = h.upcalls()[0];
    EXPECT_EQ(la.kind, K::receive_lookahead);
    EXPECT_EQ(la.frame_size, 100);
    EXPECT_EQ(la.bytes_available, 64);
    EXPECT_EQ(la.mac_id, h.mac_id());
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
    EXPECT_EQ(h.upcalls_of(K::status)[0]->opcode, 4);
    EXPECT_TRUE(h.mistakes().empty()) << h.mistakes().front();
}

TEST_F(LoopMacFixture, HeldIndicationsDropFramesUntilIndicationOnAndBadChainsAreRefused) {
    hook_dos();
    protocol_ini("[LOOP_NIF]\nDRIVERNAME = LOOPMAC$\n");
    ASSERT_FALSE(load_and_init().null());
    ProtocolHarness h(cpu, *pm);
    ASSERT_EQ(h.bind("LOOP_NIF"), status::success);
    h.policy.hold_indications = true;
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.upcalls_of(K::receive_lookahead).size(), 1u);  // the second was dropped
    EXPECT_EQ(h.upcalls_of(K::transmit_confirm).size(), 2u);
    EXPECT_EQ(h.indication_on(), status::success);
    h.policy.hold_indications = false;
    EXPECT_EQ(h.send(frame(60)), status::request_queued);
    EXPECT_EQ(h.upcalls_of(K::receive_lookahead).size(), 2u);

    std::vector<uint8_t> imm65(65, 1);
    EXPECT_EQ(h.transmit_chain(1, imm65, {}), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(1, {}, std::vector<std::vector<uint8_t>>(9, {1})), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(1, {}, {std::vector<uint8_t>(1515, 1)}), status::invalid_parameter);
    EXPECT_EQ(h.transmit_chain(0, {}, {std::vector<uint8_t>(1514, 1)}), status::request_queued);
    EXPECT_TRUE(h.mistakes().empty());
}

}  // namespace
}  // namespace qiv::sim::ndis
