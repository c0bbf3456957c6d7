// The BIOS data area at 0x400 (segment 0x40): the fields the BIOS services keep.
#pragma once

#include <cstdint>

namespace qiv::sim::bda {

inline constexpr uint32_t base = 0x400;
inline constexpr uint32_t equipment = 0x410;
inline constexpr uint32_t memory_kb = 0x413;
inline constexpr uint32_t kbd_head = 0x41A;
inline constexpr uint32_t kbd_tail = 0x41C;
inline constexpr uint16_t kbd_start = 0x1E;  // offsets within segment 0x40
inline constexpr uint16_t kbd_end = 0x3E;
inline constexpr uint32_t video_mode = 0x449;
inline constexpr uint32_t columns = 0x44A;
inline constexpr uint32_t page_size = 0x44C;
inline constexpr uint32_t cursor_pos = 0x450;  // eight pages of (column, row)
inline constexpr uint32_t cursor_shape = 0x460;
inline constexpr uint32_t crtc_port = 0x463;
inline constexpr uint32_t timer_ticks = 0x46C;
inline constexpr uint32_t vds_flags = 0x47B;
inline constexpr uint8_t vds_present = 0x20;
inline constexpr uint32_t kbd_buf_start = 0x480;
inline constexpr uint32_t kbd_buf_end = 0x482;
inline constexpr uint32_t rows = 0x484;
inline constexpr uint32_t char_height = 0x485;

}  // namespace qiv::sim::bda
