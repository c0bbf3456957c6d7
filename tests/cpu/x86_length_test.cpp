// Instruction lengths as the block counting of the CPU needs them: the encodings whose length
// depends on prefixes, addressing, operand size or the ModRM byte.
#include "sim/cpu/x86_length.h"

#include <gtest/gtest.h>

#include <vector>

namespace qiv {
namespace {

struct Case {
    std::vector<uint8_t> bytes;
    bool code32;
    unsigned length;
};

TEST(X86Length, PrefixesAddressingAndImmediates) {
    const Case cases[] = {
        {{0x90}, false, 1},                                     // nop
        {{0xB8, 0x34, 0x12}, false, 3},                         // mov ax, imm16
        {{0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, false, 6},       // mov eax, imm32 in 16-bit code
        {{0x66, 0xB8, 0x34, 0x12}, true, 4},                    // mov ax, imm16 in 32-bit code
        {{0x8B, 0x06, 0x34, 0x12}, false, 4},                   // mov ax, [1234h]: rm 110, disp16
        {{0x8B, 0x47, 0x10}, false, 3},                         // mov ax, [bx+10h]
        {{0x67, 0x8B, 0x04, 0x24}, false, 4},                   // mov ax, [esp]: 32-bit address, SIB
        {{0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, true, 7},  // mov eax, [1000h]: SIB without base
        {{0x8B, 0x44, 0x24, 0x08}, true, 4},                    // mov eax, [esp+8]
        {{0x8B, 0x05, 0x00, 0x10, 0x00, 0x00}, true, 6},        // mov eax, [disp32]
        {{0x81, 0x3E, 0x34, 0x12, 0x78, 0x56}, false, 6},       // cmp word [1234h], imm16
        {{0xF6, 0x06, 0x34, 0x12, 0x01}, false, 5},             // test byte [1234h], imm8
        {{0xF7, 0xD8}, false, 2},                               // neg ax: group 3 without immediate
        {{0xF7, 0xC0, 0x01, 0x00}, false, 4},                   // test ax, imm16
        {{0x9A, 0x00, 0x01, 0x00, 0xF0}, false, 5},             // call far F000:0100
        {{0xEA, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}, true, 7},  // jmp far 0008:00000000
        {{0xA1, 0x34, 0x12}, false, 3},                         // mov ax, [moffs16]
        {{0x67, 0xA1, 0x00, 0x10, 0x00, 0x00}, false, 6},       // mov ax, [moffs32]
        {{0xC8, 0x10, 0x00, 0x01}, false, 4},                   // enter 10h, 1
        {{0x2E, 0xF3, 0x66, 0xA5}, false, 4},                   // cs rep movsd
        {{0x0F, 0xB6, 0x47, 0x02}, false, 4},                   // movzx ax, byte [bx+2]
        {{0x0F, 0x84, 0x34, 0x12}, false, 4},                   // jz rel16
        {{0x0F, 0xBA, 0xE0, 0x05}, false, 4},                   // bt ax, 5
        {{0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, true, 6},        // palignr xmm0, xmm1, 8
        {{0xEC}, false, 1},                                     // in al, dx
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(sim::x86_instruction_length(c.bytes.data(), c.bytes.size(), c.code32), c.length);
    }
    // Cut short, or longer than 15 bytes: no length.
    const uint8_t cut[] = {0x66, 0xB8, 0x78, 0x56};
    EXPECT_EQ(sim::x86_instruction_length(cut, sizeof cut, false), 0u);
    const std::vector<uint8_t> prefixes(16, 0x66);
    EXPECT_EQ(sim::x86_instruction_length(prefixes.data(), prefixes.size(), false), 0u);
    // Port accesses, with and without prefixes.
    const uint8_t rep_insw[] = {0xF3, 0x6D}, out_dx[] = {0x66, 0xEF}, mov[] = {0x89, 0xC0};
    EXPECT_TRUE(sim::x86_is_port_io(rep_insw, 2));
    EXPECT_TRUE(sim::x86_is_port_io(out_dx, 2));
    EXPECT_FALSE(sim::x86_is_port_io(mov, 2));
}

}  // namespace
}  // namespace qiv
