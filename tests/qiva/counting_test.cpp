// The emulated CPU counts instructions (the virtual time of the driver's code) by translated blocks,
// each block's instructions decoded once; counted one by one instead, every instruction counts and
// every port access happens at the same instruction. The driver's initialisation is the workload:
// its waits read the interval timer until enough time has passed, so any difference in the count
// or in when a port is read shows.
#include <gtest/gtest.h>

#include <vector>

#include "sim/cpu/cpu.h"
#include "sim/pc.h"
#include "tests/qiva/qiva_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::test {
namespace {

struct Boot {
    uint64_t instructions = 0;
    std::vector<sim::TraceRecord> ports;
    std::string out;
};

Boot initialise(sim::Cpu::Counting counting) {
    QivaPc q(qivb_partner_bench, qiva_section("TXQUEUE = 8\r\n"));
    sim::Cpu cpu(*q.f.pc, sim::Cpu::Mode::real, counting);
    // No interrupt reaches the CPU, so that nothing depends on where a slice of emulation ends.
    q.f.pc->out8(0x21, 0xFF);
    q.f.pc->out8(0xA1, 0xFF);
    TraceLog log([](const sim::TraceRecord& r) { return r.kind != sim::TraceRecord::Kind::event; });
    log.attach(*q.f.pc);
    uint64_t before = cpu.instructions();
    q.boot();
    Boot r;
    r.instructions = cpu.instructions() - before;
    r.ports = log.records();
    r.out = q.f.out;
    return r;
}

TEST(QivaCounting, BlocksAndSingleInstructionsGiveTheSameCountAndTimes) {
    Boot blocks = initialise(sim::Cpu::Counting::blocks);
    Boot each = initialise(sim::Cpu::Counting::instructions);
    ASSERT_NE(blocks.out.find("Driver Version:0.43"), std::string::npos) << blocks.out;
    EXPECT_EQ(blocks.out, each.out);
    EXPECT_GT(blocks.instructions, 10000u);
    EXPECT_EQ(blocks.instructions, each.instructions);
    ASSERT_EQ(blocks.ports.size(), each.ports.size());
    for (size_t i = 0; i < blocks.ports.size(); ++i) {
        const auto &a = blocks.ports[i], &b = each.ports[i];
        ASSERT_TRUE(a.time == b.time && a.port == b.port && a.value == b.value && a.kind == b.kind)
            << "access " << i << " to port " << std::hex << b.port << ": at " << std::dec << a.time << " ns, not "
            << b.time;
    }
}

}  // namespace
}  // namespace qiv::test
