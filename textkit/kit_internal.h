// Helpers shared by the kit's own files; not for programs.
#pragma once

#include <cstdint>

#include "textkit/kit.h"

namespace qiv::textkit {

inline constexpr int screen_cols = 80;
inline constexpr int screen_rows = 25;
inline constexpr int screen_cells_count = screen_cols * screen_rows;
inline constexpr uint32_t screen_bytes = screen_cells_count * 2;
inline constexpr uint8_t shadow_attr = 0x08;

uint8_t* screen_cells(Kit& k);
void write_cell(Kit& k, int col, int row, uint8_t ch, uint8_t attr);
void write_attr(Kit& k, int col, int row, uint8_t attr);
bool far_take(Kit& k, uint32_t bytes);
void far_give(Kit& k, uint32_t bytes);
uint8_t attr_of(const Kit& k, Slot s);
void park_cursor(Kit& k);
void beep(Kit& k);
bool in_exit_list(const int16_t* keys, int16_t code);
// The right edge of a window from `left` to `right` as a double-byte text driver draws it: widened
// by one cell to an even width.
constexpr int dbcs_even_right(int left, int right) { return (right - left + 1) % 2 ? right + 1 : right; }
// Pops the top window without restoring the screen under it.
void window_drop(Kit& k);

}  // namespace qiv::textkit
