// A PC's memory comes back for the next PC: the next one must start from the same bytes as if it
// were the first, and two PCs alive at once must never share theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/bench_fixture.h"

namespace qiv::sim {
namespace {

std::vector<uint8_t> image(Pc& pc) {
    std::span<uint8_t> m = pc.memory_span();
    return {m.begin(), m.end()};
}

TEST(PcMemory, NextPcStartsAsTheFirstWhateverTheLastOneWrote) {
    test::TempDir dir;
    Bench bench = test::bench_from_text("name = \"m\"\n", dir.path() / "state");
    std::vector<uint8_t> fresh;
    {
        Pc first(bench);
        fresh = image(first);
        ASSERT_EQ(fresh.size(), 0x100000u);
        std::span<uint8_t> m = first.memory_span();
        std::fill(m.begin(), m.end(), 0xA5);
    }
    Pc second(bench);
    EXPECT_TRUE(image(second) == fresh);
}

TEST(PcMemory, PcsAliveTogetherHaveTheirOwnMemory) {
    test::TempDir dir;
    Bench bench = test::bench_from_text("name = \"m\"\n", dir.path() / "state");
    auto a = std::make_unique<Pc>(bench, "a");
    auto b = std::make_unique<Pc>(bench, "b");
    ASSERT_NE(a->memory(0, 1), b->memory(0, 1));
    std::vector<uint8_t> before = image(*b);
    std::span<uint8_t> m = a->memory_span();
    std::fill(m.begin(), m.end(), 0x5A);
    EXPECT_TRUE(image(*b) == before);
    // One goes and a third comes while the other lives: the third takes the memory that was freed.
    a.reset();
    Pc c(bench, "c");
    EXPECT_NE(c.memory(0, 1), b->memory(0, 1));
    EXPECT_TRUE(image(c) == before);
}

}  // namespace
}  // namespace qiv::sim
