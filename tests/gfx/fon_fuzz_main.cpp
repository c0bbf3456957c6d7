/*
 * Exposes the libFuzzer entry point, handing each input's bytes and size to fuzz_one_fon.
 */
#include "tests/gfx/fon_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qiv::gfx::test::fuzz_one_fon(data, size);
}
