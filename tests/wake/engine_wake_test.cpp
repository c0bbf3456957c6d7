// The engine's wake-up operations against the controller and south bridge models: what each one
// leaves in the wake logic, and soft-off with and without a chipset that acts on it.
#include <gtest/gtest.h>

#include "engine/wake.h"
#include "sim/qiv/south_bridge.h"
#include "tests/engine/engine_rig.h"

namespace qiv::test {
namespace {

using namespace qiv::engine;

// In configuration-address form, bit 31 enables the cycle, device 4 sits in bits 15..11 (4 << 11 =
// 0x2000), and 0x44 is the register offset.
constexpr uint32_t cfg_pm = 0x80002044;  // configuration 0x44 of the adapter at 00:04.0

// Starts a rig from the given bench and fails the test, printing its output, unless start()
// returns 0.
struct WakeRig : Rig {
    explicit WakeRig(const std::string& bench = one_qivb) : Rig(bench) {
        EXPECT_EQ(start(), 0) << out;
    }
    // Every test here works on the first adapter the engine found.
    ADAPTER& a() { return e.adapters[0]; }
    // Slot `f` as the controller holds it: the CRC, then the four mask dwords.
    std::array<uint32_t, 5> slot(unsigned f) {
        // Reading a slot rewrites WUFCTL, so it changes which slot and dword the controller has
        // selected.
        std::array<uint32_t, 5> s{};
        // Bit 0x800 selects the CRC and bits 10..8 the slot; for f = 2 this writes 0xA00.
        mac().io_write(0xE800 + regs::WUFCTL, 4, (f << 8) | 0x800);
        s[0] = reg(regs::WUFDATA);
        for (uint32_t j = 0; j < 4; ++j) {
            // Bits 13..12 pick mask dword j; for f = 2 the writes are 0x200, 0x1200, 0x2200 and
            // 0x3200, each followed by a read of WUFDATA.
            mac().io_write(0xE800 + regs::WUFCTL, 4, (f << 8) | (j << 12));
            s[1 + j] = reg(regs::WUFDATA);
        }
        return s;
    }
    // The tests treat bit 0x0100 of this dword as PME enable and bit 0x8000 as PME status.
    uint32_t pm_csr() { return platform::pci_cfg_read32_at(pf, cfg_pm); }
};

// wuf_number counts from 1, so frames 1 and 8 land in slots 0 and 7. Mask bytes pack into dwords
// low byte first, so mask[15] = 0x80 becomes bit 31 of dword 3.
TEST(EngineWake, WufSetLoadsTheSlotBeforeTheFrameNumberAndRefusesNumbersOutsideOneToEight) {
    WakeRig r;
    uint8_t pattern[128], mask[16] = {};
    for (int i = 0; i < 128; ++i) pattern[i] = uint8_t(0xA0 + i);
    mask[0] = 0x3F;  // bytes 0..5
    mask[15] = 0x80;  // byte 127
    for (uint16_t number : {1, 8}) {
        SCOPED_TRACE(number);
        r.a().wuf_number = number;
        // A fresh trace for each number, so that index 0 is the first access wuf_set makes.
        RegisterTrace t(*r.pc, 0xE800);
        ASSERT_EQ(wuf_set(r.e, r.a(), pattern, mask), 0);
        // The first write selects the slot's CRC: frame 8 is slot 7 in bits 10..8.
        ASSERT_FALSE(t.accesses().empty());
        EXPECT_EQ(t.accesses()[0], (PortAccess{true, regs::WUFCTL, uint32_t(number - 1) << 8 | 0x800}));
        auto s = r.slot(number - 1u);
        EXPECT_EQ(s[0], regs::wuf_crc(pattern, mask));
        EXPECT_EQ(s[1], 0x0000003Fu);
        EXPECT_EQ(s[4], 0x80000000u);
    }
    for (uint16_t number : {0, 9}) {
        SCOPED_TRACE(number);
        r.a().wuf_number = number;
        RegisterTrace t(*r.pc, 0xE800);
        EXPECT_EQ(wuf_set(r.e, r.a(), pattern, mask), err_bad_frame_number);
        // A refused number must touch no register at all.
        EXPECT_TRUE(t.accesses().empty());
    }
}

TEST(EngineWake, AnEmptyMaskLoadsTheCrcOfNoBytesAndClearingEmptiesEverySlot) {
    WakeRig r;
    uint8_t pattern[128] = {1, 2, 3}, none[16] = {}, some[16] = {0xFF};
    r.a().wuf_number = 3;
    wuf_set(r.e, r.a(), pattern, none);
    // A mask that selects no byte gives a CRC of 0xFFFFFFFF.
    EXPECT_EQ(r.slot(2)[0], 0xFFFFFFFFu);
    r.a().wuf_number = 5;
    wuf_set(r.e, r.a(), pattern, some);

    RegisterTrace t(*r.pc, 0xE800);
    wuf_clear(r.e, r.a());
    for (unsigned f = 0; f < 8; ++f) EXPECT_EQ(r.slot(f), (std::array<uint32_t, 5>{})) << "slot " << f;
    ASSERT_GE(t.accesses().size(), 2u);
    // Clearing ends with a WUFCTL write of 0x80FF0000, then a PMCTL write of 0xFFFF0000.
    EXPECT_EQ(t.accesses()[t.accesses().size() - 2], (PortAccess{true, regs::WUFCTL, 0x80FF0000}));
    EXPECT_EQ(t.accesses().back(), (PortAccess{true, regs::PMCTL, 0xFFFF0000}));
    EXPECT_EQ(r.mac().armed_events(), "");
}

TEST(EngineWake, EachArmEnablesItsEventPmeAndTheSouthBridgeWake) {
    struct Case {
        const char* name;
        std::string phy;  // bench lines of the adapter's PHY
        void (*arm)(Engine&, ADAPTER&);
        const char* events;
        uint32_t stactl_bits;
    } cases[] = {
        {"magic", "", arm_magic, "a magic packet", 0x1},
        {"link", "", arm_link_change, "a link change", 0x1},
        {"link 004D", "[[adapter.phy]]\nid = \"0x004D/0xD012\"\n", arm_link_change, "a link change", 0x401},
        {"frames", "", arm_wake_frame, "wake-up frame 1", 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WakeRig r(std::string(one_qivb) + c.phy);
        uint8_t pattern[128] = {}, mask[16] = {0x01};
        r.a().wuf_number = 2;
        // The frame is loaded before arming, so number 2 is reported as "wake-up frame 1".
        wuf_set(r.e, r.a(), pattern, mask);
        uint32_t stactl = r.reg(regs::STACTL);
        EXPECT_EQ(r.pm_csr() & 0x0100, 0u);
        c.arm(r.e, r.a());
        EXPECT_EQ(r.mac().armed_events(), c.events);
        // Arming only adds bits to STACTL; a PHY with id 0x004D also gets 0x400.
        EXPECT_EQ(r.reg(regs::STACTL), stactl | c.stactl_bits);
        EXPECT_EQ(r.pm_csr() & 0x0100, 0x0100u) << "PME enable";
        EXPECT_TRUE(sim::qiv_south_bridge(*r.pc)->wake_enabled());
        EXPECT_EQ(r.reg(regs::MIICTL) & 0xFFFF, 0x0040u);
    }
}

TEST(EngineWake, SoftOffClearsAPendingPmeStatusAndSwitchesTheMachineOff) {
    WakeRig r;
    arm_magic(r.e, r.a());
    // A wake event while still on leaves PME status set.
    r.mac().config().set32(0x44, r.mac().config().read32(0x44) | 0x8000);
    ASSERT_EQ(r.pm_csr() & 0x8100, 0x8100u);
    // soft_off does not return when the machine switches off; the stop arrives as a thrown
    // MachineStopped.
    try {
        soft_off(r.e);
        FAIL() << "the machine is still on";
    } catch (const sim::MachineStopped& s) {
        EXPECT_EQ(s.reason, sim::StopReason::power_off);
    }
    EXPECT_EQ(r.mac().config().read32(0x44) & 0x8100, 0x0100u) << "status cleared, enable kept";
}

TEST(EngineWake, SoftOffReturnsWhenNothingActsOnTheRequest) {
    // No south bridge at 00:02.0: nothing is written to whatever decodes base + 5.
    {
        // Erasing the 14-character header "[south_bridge]".
        WakeRig r(std::string(one_qivb).replace(std::string(one_qivb).find("[south_bridge]"), 14, ""));
        TraceLog trace([](const sim::TraceRecord& t) {
            // Configuration-port writes are left out, so only writes to other ports count.
            return t.kind == sim::TraceRecord::Kind::out && t.port != 0xCF8 && t.port != 0xCFC;
        });
        trace.attach(*r.pc);
        EXPECT_EQ(soft_off(r.e), err_no_power_block);
        // The sink is detached before its records are read.
        r.pc->set_trace_sink(nullptr);
        // The message after << is built only when the check fails, and then records()[0] exists.
        EXPECT_TRUE(trace.records().empty()) << "a write to port 0x" << std::hex << trace.records()[0].port;
    }
    // A function there whose power-management block decodes nowhere: the request is written and
    // nothing happens.
    {
        WakeRig r(std::string(one_qivb).replace(std::string(one_qivb).find("[south_bridge]"), 14,
                                                "[[pci]]\nbus = 0\ndevice = 2\nvendor = 0x1039\ndevice_id = 0x0968\n"));
        r.pc->pci_function(sim::PciAddress{0, 2, 0})->config().set32(0x74, 0x0C00);
        sim::Nanos before = r.pc->now();
        EXPECT_EQ(soft_off(r.e), err_still_on);
        // Before reporting err_still_on, soft_off waits at least the grace period.
        EXPECT_GE(r.pc->now() - before, soft_off_grace_ms * sim::ms);
    }
}

}  // namespace
}  // namespace qiv::test
