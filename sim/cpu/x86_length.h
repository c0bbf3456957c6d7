// The length of an x86 instruction from its bytes, for code of a 16-bit (real mode) or a 32-bit
// code segment: prefixes, opcode (one byte, 0F xx, 0F 38 xx, 0F 3A xx), ModRM, SIB, displacement
// and immediate, as the 80386 and its successors up to SSE4 encode them. The CPU counts the
// instructions of a translated block with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qiv::sim {

// The length of the instruction at `code` (at most `available` bytes may be read): 1 to 15, or 0
// when it does not end within `available` bytes or is longer than an instruction may be.
unsigned x86_instruction_length(const uint8_t* code, size_t available, bool code32);

// Whether the instruction of `length` bytes at `code` reads or writes a port (IN, OUT, INS, OUTS).
bool x86_is_port_io(const uint8_t* code, unsigned length);

}  // namespace qiv::sim
