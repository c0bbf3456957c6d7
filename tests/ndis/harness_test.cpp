// The protocol harness against a small MAC of the test's own, whose entry points are host traps
// on the emulated CPU: binding through the protocol manager, the requests and the data path, with
// the calls nesting the way a MAC's interrupt handler makes them nest.
#include "instruments/harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sim/cpu/cpu.h"
#include "tests/support/bench_fixture.h"

namespace qiv::sim::ndis {
namespace {

using K = Upcall::Kind;
using ::testing::ElementsAre;

// A MAC module: its tables in segment 0x6000, every entry point a trap that keeps what it was
// handed. It indicates one frame at a time from an "interrupt" that the test calls.
struct TestMac {
    // All of the MAC's tables, buffers and stack live in this one real-mode segment.
    static constexpr uint16_t seg = 0x6000;
    // Offsets in the MAC segment: the lookahead copy of the frame, the byte whose address is
    // passed as the indicate flag, and the top of the stack that host_call starts from.
    static constexpr uint16_t frame_off = 0x1000, indicate_off = 0x0F00, stack_top = 0xF000;
    Cpu& cpu;
    // The protocol's characteristics table, as handed over in the bind.
    FarPtr protocol_cc;
    // Read from the protocol's table at bind time and passed as the last argument of every call
    // into the protocol.
    uint16_t protocol_ds = 0;
    FarPtr lower;  // the protocol's lower dispatch table
    bool bound = false;

    // One GeneralRequest as it was found on the stack. `address` is filled only when Param2 is a
    // non-null far pointer.
    struct Request {
        uint16_t protocol_id, handle, param1, opcode;
        std::vector<uint8_t> address;
    };
    std::vector<Request> requests;
    // Status returned by every later GeneralRequest. A test can change it between calls.
    uint16_t request_answer = status::success;
    struct Sent {
        uint16_t protocol_id, handle;
        std::vector<uint8_t> frame;
    };
    std::vector<Sent> sent;
    // Set by `receive` and read by both `interrupt` and TransferData, which copies from it at the
    // requested offset.
    std::vector<uint8_t> frame;       // being indicated
    // True only while ReceiveLookahead runs, so TransferData calls nested inside the indication
    // can be counted.
    bool indicating = false;
    int transfers_inside_indication = 0;
    // IndicationOff adds one and IndicationOn takes one away, so zero means indications are on
    // again.
    int indication_off_count = 0;
    // What ReceiveLookahead returned. It stays 0xFFFF until the first indication.
    uint16_t lookahead_answer = 0xFFFF;
    // The indicate byte as the protocol left it. It is 0xFF before each call, and the protocol
    // clears it to hold off further indications.
    uint8_t indicate_byte_after = 0;
    FarPtr interrupt_entry;

    FarPtr at(uint16_t off) const { return FarPtr{off, seg}; }
    // The trapped code's arguments sit above the 4-byte far return address. The last-pushed
    // argument is at arg(0), and the first in each entry's comment list is at the highest offset.
    uint32_t arg(uint32_t off) const { return cpu.stack_top() + 4 + off; }

    TestMac(Cpu& c, ProtocolManager& pm) : cpu(c) {
        uint32_t t = at(0).linear();
        cpu.write16(t, 64);
        const char name[] = "TESTMAC";
        // sizeof includes the terminating NUL, so the name is written zero-terminated.
        for (uint32_t i = 0; i < sizeof name; ++i) cpu.write8(t + cc::module_name + i, uint8_t(name[i]));
        cpu.write16(t + cc::data_segment, seg);
        // Each trap's last number is the count of argument bytes it removes on return. It equals
        // the sum of that entry's arguments: 14 here for two far pointers and three words.
        cpu.write32(t + cc::system_request, cpu.add_trap([this](Cpu&) { answer(system_request()); },
                                                         Cpu::TrapReturn::ret, 14).packed());
        // The upper dispatch table starts with a pointer back to the characteristics table. The
        // entry points follow it at 4-byte steps.
        cpu.write32(t + cc::upper_dispatch, at(0x40).packed());
        uint32_t u = at(0x40).linear();
        cpu.write32(u, at(0).packed());
        cpu.write32(u + 4, cpu.add_trap([this](Cpu&) { answer(general_request()); }, Cpu::TrapReturn::ret, 14).packed());
        cpu.write32(u + 8, cpu.add_trap([this](Cpu&) { answer(transmit_chain()); }, Cpu::TrapReturn::ret, 10).packed());
        cpu.write32(u + 12, cpu.add_trap([this](Cpu&) { answer(transfer_data()); }, Cpu::TrapReturn::ret, 12).packed());
        // This entry takes 4 bytes of arguments and answers not_supported, which is what
        // receive_release sees.
        cpu.write32(u + 16, cpu.add_trap([this](Cpu&) { answer(status::not_supported); }, Cpu::TrapReturn::ret, 4).packed());
        cpu.write32(u + 20, cpu.add_trap([this](Cpu&) { --indication_off_count; answer(0); }, Cpu::TrapReturn::ret, 2).packed());
        cpu.write32(u + 24, cpu.add_trap([this](Cpu&) { ++indication_off_count; answer(0); }, Cpu::TrapReturn::ret, 2).packed());
        // Called from the host with nothing pushed, so it removes no argument bytes.
        interrupt_entry = cpu.add_trap([this](Cpu&) { interrupt(); }, Cpu::TrapReturn::ret, 0);
        // The fixture creates the MAC before the harness, so this module registers first and gets
        // MAC id 1.
        EXPECT_EQ(pm.register_module(at(0)), status::success);
    }

    // Results go back in AX by editing the trapped code's registers before the trap returns.
    void answer(uint16_t ax) {
        CpuRegs r = cpu.regs();
        r.eax = ax;
        cpu.set_regs(r);
    }
    uint16_t system_request() {  // Param1, Param2, Param3, Opcode, TargetDS
        // Only opcode 2, the bind, succeeds, and only once. Any other opcode, or a second bind,
        // gets general_failure.
        if (cpu.read16(arg(2)) != 2 || bound) return status::general_failure;
        protocol_cc = FarPtr::from_packed(cpu.read32(arg(10)));
        // Param2 points at where the caller wants the MAC's table, so the MAC writes its own
        // characteristics pointer through it.
        cpu.write32(FarPtr::from_packed(cpu.read32(arg(6))).linear(), at(0).packed());
        protocol_ds = cpu.read16(protocol_cc.linear() + cc::data_segment);
        // The first dword of this lower dispatch table points back at the protocol's
        // characteristics. Its entry points are read by call_protocol.
        lower = FarPtr::from_packed(cpu.read32(protocol_cc.linear() + cc::lower_dispatch));
        bound = true;
        return status::success;
    }
    uint16_t general_request() {  // ProtID, ReqHandle, Param1, Param2, Opcode, MACDS
        Request q{cpu.read16(arg(12)), cpu.read16(arg(10)), cpu.read16(arg(8)), cpu.read16(arg(2)), {}};
        FarPtr p2 = FarPtr::from_packed(cpu.read32(arg(4)));
        if (!p2.null())
            for (uint16_t i = 0; i < 6; ++i) q.address.push_back(cpu.read8((p2 + i).linear()));
        requests.push_back(q);
        return request_answer;
    }
    uint16_t transmit_chain() {  // ProtID, ReqHandle, TxBufDescr, MACDS
        // TxBufDescr layout: the immediate length word at 0 and its far pointer at 2, then the
        // block count at 6, then 8-byte entries from 8 with the length at +2 and the pointer at
        // +4. The immediate bytes come first.
        uint32_t d = FarPtr::from_packed(cpu.read32(arg(2))).linear();
        Sent s{cpu.read16(arg(8)), cpu.read16(arg(6)), {}};
        FarPtr imm = FarPtr::from_packed(cpu.read32(d + 2));
        for (uint16_t i = 0; i < cpu.read16(d); ++i) s.frame.push_back(cpu.read8((imm + i).linear()));
        // Example: immediate {1,2} with blocks {3}, {} and {4,5} gives counts 2, then 1, 0 and 2,
        // so the frame is 1 2 3 4 5.
        for (uint16_t b = 0; b < cpu.read16(d + 6); ++b) {
            uint16_t len = cpu.read16(d + 8 + b * 8u + 2);
            FarPtr p = FarPtr::from_packed(cpu.read32(d + 8 + b * 8u + 4));
            for (uint16_t i = 0; i < len; ++i) s.frame.push_back(cpu.read8((p + i).linear()));
        }
        sent.push_back(s);
        // request_queued tells the protocol the buffers are still in use, and a later
        // TransmitConfirm finishes the send.
        return status::request_queued;
    }
    uint16_t transfer_data() {  // BytesCopied, FrameOffset, TDBufDescr, MACDS
        if (indicating) ++transfers_inside_indication;
        // TDBufDescr layout: the block count at 0, then 8-byte entries from 2 with the length at
        // +2 and the pointer at +4, as in the transmit descriptor minus the immediate part.
        uint32_t d = FarPtr::from_packed(cpu.read32(arg(2))).linear();
        size_t from = cpu.read16(arg(6));
        uint16_t copied = 0;
        for (uint16_t b = 0; b < cpu.read16(d); ++b) {
            uint16_t len = cpu.read16(d + 2 + b * 8u + 2);
            FarPtr p = FarPtr::from_packed(cpu.read32(d + 2 + b * 8u + 4));
            // Copying starts at FrameOffset and stops at the end of the frame. Example: offset 14
            // with blocks of 10 and 1000 on a 100-byte frame copies 10, then 76, so 86 in all.
            for (uint16_t i = 0; i < len && from < frame.size(); ++i, ++from, ++copied)
                cpu.write8((p + i).linear(), frame[from]);
        }
        // The count goes through the BytesCopied far pointer, and the status in AX is always
        // success.
        cpu.write16(FarPtr::from_packed(cpu.read32(arg(8))).linear(), copied);
        return status::success;
    }
    // Calls one of the protocol's entries from inside a trap, below the trapped code's stack.
    uint16_t call_protocol(int index, std::initializer_list<std::pair<uint32_t, bool>> args) {
        // Arguments are pushed in list order, so the first is at the highest address, as the
        // protocol's entries expect. Far values take 4 bytes and the others 2.
        CpuRegs in = cpu.regs();
        uint16_t sp = uint16_t(in.esp);
        for (auto [v, far] : args) {
            sp = uint16_t(sp - (far ? 4 : 2));
            if (far)
                cpu.write32(FarPtr{sp, in.ss}.linear(), v);
            else
                cpu.write16(FarPtr{sp, in.ss}.linear(), uint16_t(v));
        }
        // The callee must remove exactly the bytes pushed here. Comparing SP with `before` after
        // the call catches any entry that removes the wrong number.
        uint32_t before = in.esp & 0xFFFF;
        in.esp = sp;
        // Protocol entries start 8 bytes into the lower dispatch table at 4-byte steps. Index 0 is
        // RequestConfirm, 1 TransmitConfirm, 2 ReceiveLookahead, 3 IndicationComplete and 4
        // ReceiveChain.
        FarPtr entry = FarPtr::from_packed(cpu.read32(lower.linear() + 8 + uint32_t(index) * 4));
        // Runs on the trapped code's SS, below its current SP, so nothing the trapped code left on
        // the stack is overwritten.
        CpuRegs out = cpu.call_far(entry, in);
        EXPECT_EQ(out.esp & 0xFFFF, before) << "the protocol's entry " << index << " removed the wrong number of bytes";
        return uint16_t(out.eax);
    }
    // The interrupt: ReceiveLookahead of the frame, then IndicationComplete.
    void interrupt() {
        for (size_t i = 0; i < frame.size(); ++i) cpu.write8((at(frame_off) + uint16_t(i)).linear(), frame[i]);
        // Reset before each indication so that only a clear made by this call shows up in
        // indicate_byte_after.
        cpu.write8(at(indicate_off).linear(), 0xFF);
        indicating = true;
        // MAC id 1, the frame size, 64 bytes said to be available, the lookahead buffer, the
        // indicate flag and the protocol's DS: 14 bytes the entry must remove.
        lookahead_answer = call_protocol(2, {{0x0001, false}, {uint32_t(frame.size()), false}, {64, false},
                                             {at(frame_off).packed(), true}, {at(indicate_off).packed(), true},
                                             {protocol_ds, false}});
        indicating = false;
        indicate_byte_after = cpu.read8(at(indicate_off).linear());
        // IndicationComplete follows every ReceiveLookahead, whatever the lookahead call returned.
        call_protocol(3, {{0x0001, false}, {protocol_ds, false}});
    }
    // From the host: the MAC's own stack.
    CpuRegs host_call(FarPtr entry) {
        // Starts from fresh registers on the MAC's own stack, so after the call SP can be checked
        // against stack_top.
        CpuRegs in;
        in.ss = seg;
        in.esp = stack_top;
        return cpu.call_far(entry, in);
    }
    CpuRegs receive(std::vector<uint8_t> f) {
        frame = std::move(f);
        return host_call(interrupt_entry);
    }
    // ReceiveChain of a frame in pieces: the descriptor at 2000h, the pieces from 2100h on.
    uint16_t chain_answer = 0xFFFF;
    void chain(uint16_t handle, const std::vector<std::vector<uint8_t>>& pieces) {
        // Pieces and handle are copied into the trap, which runs inside host_call below. Its
        // descriptor entries are 6 bytes (a length word and a far pointer), unlike the 8-byte
        // transfer entries.
        FarPtr entry = cpu.add_trap([=, this](Cpu&) {
            uint32_t d = at(0x2000).linear();
            uint16_t data = 0x2100, size = 0;
            cpu.write16(d, uint16_t(pieces.size()));
            for (size_t i = 0; i < pieces.size(); ++i) {
                cpu.write16(d + 2 + uint32_t(i) * 6, uint16_t(pieces[i].size()));
                cpu.write32(d + 4 + uint32_t(i) * 6, at(data).packed());
                for (uint8_t b : pieces[i]) cpu.write8(at(data++).linear(), b), ++size;
            }
            cpu.write8(at(indicate_off).linear(), 0xFF);
            // `size` is the sum of the piece lengths: {1,2,3} and {4,5} give 5, with the bytes
            // contiguous from 2100h.
            chain_answer = call_protocol(4, {{0x0001, false}, {size, false}, {handle, false}, {at(0x2000).packed(), true},
                                             {at(indicate_off).packed(), true}, {protocol_ds, false}});
            // A RequestConfirm with fixed values (protocol id 7, MAC id 1, handle 1234h, success,
            // OpenAdapter) follows the chain in the same trap, so both show up as upcalls in that
            // order.
            call_protocol(0, {{7, false}, {0x0001, false}, {0x1234, false}, {status::success, false},
                              {gen_op::open_adapter, false}, {protocol_ds, false}});
        }, Cpu::TrapReturn::ret, 0);
        host_call(entry);
    }
    void confirm(uint16_t protocol_id, uint16_t handle, uint16_t st) {
        FarPtr entry = cpu.add_trap([=, this](Cpu&) {
            // TransmitConfirm with the given protocol id, MAC id 1, the send's handle and its
            // status.
            call_protocol(1, {{protocol_id, false}, {0x0001, false}, {handle, false}, {st, false}, {protocol_ds, false}});
        }, Cpu::TrapReturn::ret, 0);
        host_call(entry);
    }
};

struct HarnessFixture : ::testing::Test {
    test::PcFixture f;
    Cpu cpu{*f.pc, Cpu::Mode::real};
    std::unique_ptr<ProtocolManager> pm;
    std::unique_ptr<TestMac> mac;
    std::unique_ptr<ProtocolHarness> h;

    HarnessFixture() {
        std::ofstream(f.dir.path() / "PROTOCOL.INI") << "[TESTMAC]\nDRIVERNAME = TEST$\n";
        // The MAC is created next and the harness last, which gives the MAC id 1 and the harness
        // id 2.
        pm = ProtocolManager::create(*f.pc, "");
        mac = std::make_unique<TestMac>(cpu, *pm);
        h = std::make_unique<ProtocolHarness>(cpu, *pm);
    }
    std::vector<uint8_t> frame(size_t n) {
        std::vector<uint8_t> v(n);
        // Byte i is i*7+1 truncated to 8 bits, so neighbouring bytes differ and a wrong offset
        // shows in a comparison, e.g. byte 14 is 99.
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
        return v;
    }
};

TEST_F(HarnessFixture, BindsToAMacByItsRegisteredNameWithItsOwnTables) {
    EXPECT_EQ(h->bind("nosuchmac"), status::general_failure);
    EXPECT_FALSE(h->bound());
    // The lower-case name still binds to the module registered as TESTMAC.
    ASSERT_EQ(h->bind("testmac"), status::success);
    EXPECT_TRUE(h->bound());
    EXPECT_EQ(h->mac_characteristics(), mac->at(0));
    EXPECT_EQ(h->mac_id(), 1);        // registered first
    EXPECT_EQ(h->protocol_id(), 2);
    // The MAC got the harness's table, with its data segment and lower dispatch table.
    EXPECT_EQ(mac->protocol_cc, h->characteristics());
    EXPECT_EQ(mac->protocol_ds, h->segment());
    EXPECT_EQ(cpu.read32(mac->lower.linear()), h->characteristics().packed());  // back pointer
    EXPECT_TRUE(pm->find_module("HARNESS"));
    EXPECT_EQ(h->bind("TESTMAC"), status::general_failure);  // the MAC's own answer to a second bind
}

TEST_F(HarnessFixture, TheSystemRequestWithAnyOpcodeBindsOnlyOnABind) {
    EXPECT_EQ(h->system_request("NOSUCHMAC", 2), status::general_failure);
    // Opcodes other than a bind are passed to the MAC, which refuses them, and nothing is bound.
    EXPECT_EQ(h->system_request("TESTMAC", 1), status::general_failure);  // the MAC's answer
    EXPECT_FALSE(h->bound());
    EXPECT_FALSE(mac->bound);
    ASSERT_EQ(h->system_request("TESTMAC", 2), status::success);
    EXPECT_TRUE(h->bound());
    EXPECT_EQ(h->mac_characteristics(), mac->at(0));
    EXPECT_TRUE(h->mistakes().empty());
}

TEST_F(HarnessFixture, GeneralRequestsCarryTheirParametersAndReturnTheMacsStatus) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    EXPECT_EQ(h->open(), status::success);
    // The MAC sees directed|broadcast as Param1 3.
    EXPECT_EQ(h->set_packet_filter(filter::directed | filter::broadcast), status::success);
    // Changed before the third request only, so the first two still succeed.
    mac->request_answer = status::invalid_parameter;
    EXPECT_EQ(h->add_multicast({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}), status::invalid_parameter);
    ASSERT_EQ(mac->requests.size(), 3u);
    EXPECT_EQ(mac->requests[0].opcode, gen_op::open_adapter);
    EXPECT_EQ(mac->requests[1].opcode, gen_op::set_packet_filter);
    EXPECT_EQ(mac->requests[1].param1, 3);
    EXPECT_EQ(mac->requests[2].opcode, gen_op::add_multicast_address);
    EXPECT_THAT(mac->requests[2].address, ElementsAre(0x01, 0x00, 0x5E, 0x00, 0x00, 0x01));
    for (const auto& q : mac->requests) EXPECT_EQ(q.protocol_id, h->protocol_id());
    EXPECT_NE(mac->requests[0].handle, mac->requests[1].handle);
    EXPECT_NE(mac->requests[0].handle, 0);
}

TEST_F(HarnessFixture, SendsFramesAsImmediateDataAndBlocksAndRecordsTheirConfirmation) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    std::vector<uint8_t> f60 = frame(60);
    EXPECT_EQ(h->send(f60), status::request_queued);
    uint16_t first = h->last_handle();
    // Handle 0 is passed through unchanged, as the MAC's record of the second send shows.
    EXPECT_EQ(h->transmit_chain(0, std::vector<uint8_t>{1, 2}, {{3}, {}, {4, 5}}), status::request_queued);
    EXPECT_EQ(h->send(std::vector<uint8_t>{9, 9, 9}, 14), status::request_queued);  // immediate data only
    ASSERT_EQ(mac->sent.size(), 3u);
    EXPECT_EQ(mac->sent[0].frame, f60);
    EXPECT_EQ(mac->sent[0].handle, first);
    EXPECT_THAT(mac->sent[1].frame, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(mac->sent[1].handle, 0);
    EXPECT_THAT(mac->sent[2].frame, ElementsAre(9, 9, 9));

    // The confirm comes from a host trap on the MAC's stack, as a MAC's completion would.
    mac->confirm(h->protocol_id(), first, status::success);
    auto confirms = h->upcalls_of(K::transmit_confirm);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0]->handle, first);
    EXPECT_EQ(confirms[0]->status, status::success);
    EXPECT_EQ(confirms[0]->protocol_id, h->protocol_id());
    EXPECT_EQ(confirms[0]->mac_id, 1);
    EXPECT_EQ(confirms[0]->data_segment, h->segment());
}

TEST_F(HarnessFixture, TransferDataNestsInsideTheIndicationAndEveryCallReturnsItsArguments) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    h->policy.transfer_offset = 14;
    // With offset 14 the 100-byte frame leaves 86 bytes: 10 go into the first block and 76 into
    // the second.
    h->policy.transfer_blocks = {10, 1000};
    std::vector<uint8_t> f100 = frame(100);
    CpuRegs out = mac->receive(f100);
    // RETF n of every nested call put the stack back where the interrupt found it.
    EXPECT_EQ(out.esp & 0xFFFF, TestMac::stack_top);

    ASSERT_EQ(h->upcalls().size(), 2u);
    const Upcall& la = h->upcalls()[0];
    EXPECT_EQ(la.kind, K::receive_lookahead);
    EXPECT_EQ(la.frame_size, 100);
    EXPECT_EQ(la.bytes_available, 64);
    EXPECT_EQ(la.buffer, mac->at(TestMac::frame_off));
    EXPECT_EQ(la.lookahead, std::vector<uint8_t>(f100.begin(), f100.begin() + 64));
    EXPECT_EQ(la.transferred, std::vector<uint8_t>(f100.begin() + 14, f100.end()));
    EXPECT_EQ(la.bytes_copied, 86);
    EXPECT_EQ(la.returned, status::success);
    EXPECT_EQ(mac->transfers_inside_indication, 1);
    EXPECT_EQ(mac->lookahead_answer, status::success);
    // The default policy leaves the indicate byte alone, so further indications stay allowed.
    EXPECT_EQ(mac->indicate_byte_after, 0xFF);
    EXPECT_EQ(h->upcalls()[1].kind, K::indication_complete);
    EXPECT_EQ(h->upcalls()[1].mac_id, 1);
}

TEST_F(HarnessFixture, IdlingLetsTheMacsInterruptHandlerIndicate) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    h->policy.transfer_offset = 0;
    // The MAC's handler on IRQ 5: indicate, then acknowledge the interrupt.
    FarPtr handler = cpu.add_trap([this](Cpu&) {
        mac->interrupt();
        f.pc->set_irq_line(5, false);
        f.pc->out8(0x20, 0x20);
    }, Cpu::TrapReturn::iret);
    // IRQ 5 on the master PIC is interrupt vector 0Dh, whose far pointer is at 4*0Dh in the
    // real-mode vector table.
    f.pc->poke32(4 * 0x0D, handler.packed());
    // Clears bit 5 of the master PIC's mask register so IRQ 5 can reach the CPU.
    f.pc->out8(0x21, uint8_t(f.pc->in8(0x21) & ~0x20));
    mac->frame = frame(60);
    Nanos start = f.pc->now();
    // The line rises 300 us after `start`, after the first wait below has given up.
    f.pc->clock().schedule_in(300 * us, [this] { f.pc->set_irq_line(5, true); });

    // Nothing arrives within the first 100 us, so the wait runs out and returns false.
    EXPECT_FALSE(h->idle_until([&] { return !h->upcalls().empty(); }, 100 * us));
    EXPECT_GE(f.pc->now() - start, 100 * us);
    // The second wait ends once IndicationComplete has been recorded, well inside its 10 ms.
    EXPECT_TRUE(h->idle_until([&] { return !h->upcalls_of(K::indication_complete).empty(); }, 10 * ms));
    EXPECT_GE(f.pc->now() - start, 300 * us);
    auto la = h->upcalls_of(K::receive_lookahead);
    ASSERT_EQ(la.size(), 1u);
    EXPECT_EQ(la[0]->transferred, frame(60));
    EXPECT_FALSE(la[0]->interrupts_enabled);  // this MAC indicates with interrupts still off
    EXPECT_TRUE(h->mistakes().empty());
}

TEST_F(HarnessFixture, AHookDecidesPerFrame) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    // Frames shorter than 20 bytes are not wanted; longer ones are fetched in two pieces and
    // further indications are held off.
    h->on_receive_lookahead = [](ProtocolHarness& p, Upcall& u) -> uint16_t {
        if (u.frame_size < 20) return status::frame_not_recognized;
        auto a = p.transfer_data(0, {6});
        auto b = p.transfer_data(uint16_t(u.frame_size - 4), {8});
        EXPECT_EQ(a.bytes_copied + b.bytes_copied, 10);
        EXPECT_EQ(p.indication_off(), status::success);
        // Marking the upcall held makes the harness clear the indicate byte, which is then read as
        // 0.
        u.held = true;
        return status::success;
    };
    mac->receive(frame(10));
    EXPECT_EQ(mac->lookahead_answer, status::frame_not_recognized);
    EXPECT_EQ(mac->indicate_byte_after, 0xFF);
    std::vector<uint8_t> f30 = frame(30);
    mac->receive(f30);
    EXPECT_EQ(mac->lookahead_answer, status::success);
    EXPECT_EQ(mac->indicate_byte_after, 0);
    // The hook's IndicationOff was the only one, and IndicationOn below brings the count back to
    // 0.
    EXPECT_EQ(mac->indication_off_count, 1);
    auto la = h->upcalls_of(K::receive_lookahead);
    ASSERT_EQ(la.size(), 2u);
    EXPECT_EQ(la[0]->returned, status::frame_not_recognized);
    std::vector<uint8_t> want(f30.begin(), f30.begin() + 6);
    want.insert(want.end(), f30.end() - 4, f30.end());
    EXPECT_EQ(la[1]->transferred, want);
    EXPECT_TRUE(la[1]->held);
    EXPECT_EQ(h->indication_on(), status::success);
    EXPECT_EQ(mac->indication_off_count, 0);
    // Answered by the MAC's 4-byte entry, which supports nothing.
    EXPECT_EQ(h->receive_release(7), status::not_supported);
}

TEST_F(HarnessFixture, ReceiveChainAndRequestConfirmAreRecordedWithTheirData) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    // The harness answers ReceiveChain with this status instead of its default.
    h->policy.receive_chain_result = status::request_queued;  // keeps the buffers for a while
    mac->chain(0x55, {{1, 2, 3}, {4, 5}});
    EXPECT_EQ(mac->chain_answer, status::request_queued);
    ASSERT_EQ(h->upcalls().size(), 2u);
    const Upcall& rc = h->upcalls()[0];
    EXPECT_EQ(rc.kind, K::receive_chain);
    EXPECT_EQ(rc.handle, 0x55);
    EXPECT_EQ(rc.frame_size, 5);
    // The recorded bytes are the pieces joined in descriptor order.
    EXPECT_THAT(rc.lookahead, ElementsAre(1, 2, 3, 4, 5));
    const Upcall& conf = h->upcalls()[1];
    EXPECT_EQ(conf.kind, K::request_confirm);
    EXPECT_EQ(conf.protocol_id, 7);
    EXPECT_EQ(conf.handle, 0x1234);
    EXPECT_EQ(conf.request, gen_op::open_adapter);
    EXPECT_EQ(conf.status, status::success);
}

TEST_F(HarnessFixture, AMacEntryThatRemovesTheWrongArgumentsIsRecorded) {
    ASSERT_EQ(h->bind("TESTMAC"), status::success);
    EXPECT_EQ(h->indication_on(), status::success);
    EXPECT_TRUE(h->mistakes().empty());
    // IndicationOn that forgets its one argument.
    uint32_t upper = mac->at(0x40).linear();
    // Replaces IndicationOn with a trap that removes no arguments, so SP comes back 2 bytes low
    // and the harness records it.
    cpu.write32(upper + 20, cpu.add_trap([](Cpu&) {}, Cpu::TrapReturn::ret, 0).packed());
    h->indication_on();
    ASSERT_EQ(h->mistakes().size(), 1u);
    EXPECT_THAT(h->mistakes()[0], ::testing::HasSubstr("returned with SS:SP"));
}

TEST_F(HarnessFixture, RequestsBeforeBindingAreAMistakeOfTheTest) {
    // Requests need a bound MAC, so before a bind the harness throws instead of calling anything.
    EXPECT_THROW(h->open(), std::logic_error);
    EXPECT_THROW(h->send(frame(60)), std::logic_error);
}

}  // namespace
}  // namespace qiv::sim::ndis
