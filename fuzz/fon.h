// The .FON reader's fuzz target, also run by the font tests on damaged files: reads one image,
// walks every glyph it handed back and draws texts with what it read, so that a reader that
// accepts a damaged file shows up as an access out of bounds or as a pixel drawn outside its
// text's box (a trap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qiv::fuzz {
int fuzz_one_fon(const uint8_t* data, size_t size);
}
