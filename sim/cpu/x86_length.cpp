/*
 * Instruction lengths come from table lookups. The prefix bytes are skipped first, with 66 and 67
 * flipping the operand and address size away from the code segment's size. The opcode's flags are
 * then looked up in one_byte, in two_byte after 0F, or fixed for 0F 38 and 0F 3A. The ModRM length
 * comes from modrm_length, and the immediates the flags name are added. x86_is_port_io skips
 * prefixes with the same prefix flag.
 */
#include "sim/cpu/x86_length.h"

namespace qiv::sim {

namespace {

// What follows an opcode byte.
enum : uint8_t {
    none = 0,
    modrm = 1 << 0,
    imm8 = 1 << 1,
    imm16 = 1 << 2,
    immz = 1 << 3,     // 2 or 4 bytes by the operand size
    moffs = 1 << 4,    // 2 or 4 bytes by the address size
    farptr = 1 << 5,   // an offset (2 or 4 bytes by the operand size) and a segment
    group3 = 1 << 6,   // F6/F7: an immediate only for TEST (ModRM reg 0 or 1)
    // Set for the segment overrides (26, 2E, 36, 3E, 64, 65), 66, 67, F0, F2 and F3; these bytes
    // are skipped before the opcode.
    prefix = 1 << 7,
};

// Flags combine by bits. For example, C8 (ENTER) is I16 | I8, so it takes 1 + 2 + 1 = 4 bytes.
constexpr uint8_t M = modrm, I8 = imm8, I16 = imm16, IZ = immz, P = prefix;

// The one-byte opcodes. 0F is handled apart.
constexpr uint8_t one_byte[256] = {
    /* 00 */ M, M, M, M, I8, IZ, none, none, M, M, M, M, I8, IZ, none, none,
    /* 10 */ M, M, M, M, I8, IZ, none, none, M, M, M, M, I8, IZ, none, none,
    /* 20 */ M, M, M, M, I8, IZ, P, none, M, M, M, M, I8, IZ, P, none,
    /* 30 */ M, M, M, M, I8, IZ, P, none, M, M, M, M, I8, IZ, P, none,
    /* 40 */ none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
    /* 50 */ none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
    /* 60 */ none, none, M, M, P, P, P, P, IZ, M | IZ, I8, M | I8, none, none, none, none,
    /* 70 */ I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8, I8,
    /* 80 */ M | I8, M | IZ, M | I8, M | I8, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 90 */ none, none, none, none, none, none, none, none, none, none, farptr, none, none, none, none, none,
    /* A0 */ moffs, moffs, moffs, moffs, none, none, none, none, I8, IZ, none, none, none, none, none, none,
    /* B0 */ I8, I8, I8, I8, I8, I8, I8, I8, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ,
    /* C0 */ M | I8, M | I8, I16, none, M, M, M | I8, M | IZ, I16 | I8, none, I16, none, none, I8, none, none,
    /* D0 */ M, M, M, M, I8, I8, none, none, M, M, M, M, M, M, M, M,
    /* E0 */ I8, I8, I8, I8, I8, I8, I8, I8, IZ, IZ, farptr, I8, none, none, none, none,
    /* F0 */ P, none, P, P, none, none, M | group3, M | group3, none, none, none, none, none, none, M, M,
};

// The two-byte opcodes 0F xx; 0F 38 and 0F 3A lead three-byte ones.
constexpr uint8_t two_byte[256] = {
    /* 00 */ M, M, M, M, none, none, none, none, none, none, none, none, none, M, none, M | I8,
    /* 10 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 20 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 30 */ none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, none,
    /* 40 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 50 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 60 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 70 */ M | I8, M | I8, M | I8, M | I8, M, M, M, none, M, M, M, M, M, M, M, M,
    /* 80 */ IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ, IZ,
    /* 90 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* A0 */ none, none, none, M, M | I8, M, none, none, none, none, none, M, M | I8, M, M, M,
    /* B0 */ M, M, M, M, M, M, M, M, M, M, M | I8, M, M, M, M, M,
    /* C0 */ M, M, M | I8, M, M | I8, M | I8, M | I8, M, none, none, none, none, none, none, none, none,
    /* D0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* E0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* F0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
};

// A longer run of bytes, such as 15 prefixes and then an opcode, gives 0.
constexpr unsigned max_length = 15;

// The bytes of a ModRM byte and what it brings (SIB, displacement), or 0 past `available`.
unsigned modrm_length(const uint8_t* p, size_t available, bool address32) {
    // 0 tells the caller that the ModRM byte (or its SIB) lies past the readable bytes.
    if (available < 1) return 0;
    uint8_t m = p[0], mod = m >> 6, rm = m & 7;
    unsigned n = 1;
    if (mod == 3) return n;
    // 16-bit addressing has no SIB byte. For example, 8B 46 08 has mod 1, so a one-byte
    // displacement follows: ModRM and displacement make 2 bytes.
    if (!address32) {
        if (mod == 1) return n + 1;
        if (mod == 2 || rm == 6) return n + 2;  // rm 6 with mod 0: a 16-bit displacement alone
        return n;
    }
    // With 32-bit addressing, rm 4 means that a SIB byte follows. For example, 8B 04 25 d32 has
    // mod 0 and SIB base 5, so 1 + 1 + 4 = 6 bytes follow the opcode.
    if (rm == 4) {
        if (available < 2) return 0;
        uint8_t sib = p[1];
        ++n;
        if (mod == 0 && (sib & 7) == 5) return n + 4;  // no base: a 32-bit displacement
    }
    if (mod == 1) return n + 1;
    // mod 0 with rm 5 is a 32-bit displacement with no base register.
    if (mod == 2 || (mod == 0 && rm == 5)) return n + 4;
    return n;
}

}  // namespace

unsigned x86_instruction_length(const uint8_t* code, size_t available, bool code32) {
    bool operand32 = code32, address32 = code32;
    size_t at = 0;
    // Each 66 or 67 sets the size to the opposite of the segment's, so a repeated prefix does not
    // flip it back.
    while (at < available && at < max_length && (one_byte[code[at]] & prefix)) {
        if (code[at] == 0x66) operand32 = !code32;
        if (code[at] == 0x67) address32 = !code32;
        ++at;
    }
    // The bytes ran out, or the limit was reached, before any opcode.
    if (at >= available || at >= max_length) return 0;
    uint8_t op = code[at++];
    uint8_t what;
    if (op != 0x0F) {
        what = one_byte[op];
    } else {
        if (at >= available) return 0;
        uint8_t op2 = code[at++];
        // In this table every 0F 38 opcode has a ModRM byte, and every 0F 3A opcode has one
        // followed by an imm8.
        if (op2 == 0x38 || op2 == 0x3A) {
            if (at >= available) return 0;
            ++at;  // the third opcode byte
            what = op2 == 0x3A ? uint8_t(M | I8) : M;
        } else {
            what = two_byte[op2];
        }
    }
    // The size of an IZ immediate and of a far pointer's offset.
    unsigned z = operand32 ? 4 : 2;
    size_t n = at;
    if (what & modrm) {
        unsigned m = modrm_length(code + n, available - n, address32);
        if (!m) return 0;
        // The immediate of TEST (F6/F7 with reg 0 or 1) is counted here. For example, F7 C0 in
        // 32-bit code gives 1 + 1 + 4 = 6.
        if ((what & group3) && ((code[n] >> 3) & 7) < 2) n += op == 0xF6 ? 1 : z;
        n += m;
    }
    if (what & imm8) n += 1;
    if (what & imm16) n += 2;
    if (what & immz) n += z;
    // For example, A1 in 16-bit code with a 67 prefix gives 1 + 1 + 4 = 6.
    if (what & moffs) n += address32 ? 4 : 2;
    // The offset plus a two-byte segment. For example, EA in 32-bit code gives 1 + 4 + 2 = 7.
    if (what & farptr) n += z + 2;
    // The immediates and displacements are counted, not read, so only the total is checked here.
    if (n > available || n > max_length) return 0;
    return unsigned(n);
}

// The opcode ranges are 6C–6F (INS/OUTS), E4–E7 (IN/OUT with a port byte) and EC–EF (IN/OUT
// through DX). A `length` made only of prefixes gives false.
bool x86_is_port_io(const uint8_t* code, unsigned length) {
    unsigned at = 0;
    while (at < length && (one_byte[code[at]] & prefix)) ++at;
    if (at >= length) return false;
    uint8_t op = code[at];
    return (op >= 0x6C && op <= 0x6F) || (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF);
}

}  // namespace qiv::sim
