// The CRC of the controller's receive filter and wake-up frames, written bit by bit from its
// definition: generator 0x04C11DB7, the register preset to ones, each byte least significant bit
// first, no final inversion. The tests' own copy, so that a wrong table or shift in the chip
// description shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qiv::test {

inline uint32_t bitwise_crc(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) {
            uint32_t top = crc >> 31;
            crc <<= 1;
            if (top != ((data[i] >> b) & 1u)) crc ^= 0x04C11DB7;
        }
    return crc;
}

}  // namespace qiv::test
