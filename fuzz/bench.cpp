// Bench files: any text through the bench reader. It either reads, and then a PC can be built on it,
// or it is refused with a line and a reason; it never crashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    sim::BenchError err;
    auto bench = sim::load_bench_text(text, "fuzz.toml", fuzz::scratch() / "state", err);
    if (!bench) {
        // A refusal names the file and says what is wrong.
        if (err.reason.empty() || err.file != "fuzz.toml") {
            std::fprintf(stderr, "refused without a reason: '%s'\n", err.text().c_str());
            std::abort();
        }
        return 0;
    }
    // A bench that reads builds a PC (its devices installed, its state folder absent).
    sim::Pc pc(*bench);
    pc.set_console([](uint16_t, std::string_view) {});
    return 0;
}
