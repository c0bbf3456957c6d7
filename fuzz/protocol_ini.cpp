// PROTOCOL.INI: any text through the reader, the result laid out as the protocol manager's memory
// image and read back. Every line left out is reported with a number inside the text and a reason;
// the image stays inside its segment and reads back to exactly the modules that were parsed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sim/ndis/protocol_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv::sim::ndis;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile f = parse_protocol_ini(text);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    for (const IniProblem& p : f.problems) {
        if (p.line < 1 || p.line > lines || p.what.empty()) {
            std::fprintf(stderr, "a problem at line %d of %d: '%s'\n", p.line, lines, p.what.c_str());
            std::abort();
        }
    }
    for (const IniModule& m : f.modules) {
        if (m.name.empty() || m.name.size() > ini_name_max || m.keywords.empty()) std::abort();
        for (const IniKeyword& k : m.keywords)
            if (k.name.empty() || k.name.size() > ini_name_max) std::abort();
    }

    const qiv::FarPtr at{0x0000, 0x1000};
    uint32_t room = 0xFFF0;
    uint32_t used = fit_protocol_ini_image(f, room);
    if (used > room || used != protocol_ini_image_size(f)) std::abort();
    // Memory just large enough for the segment, so that a pointer out of it is caught too.
    static std::vector<uint8_t> memory(0x20000);
    std::fill(memory.begin(), memory.end(), 0);
    std::vector<uint8_t> image = build_protocol_ini_image(f, at);
    if (image.size() != used) std::abort();
    std::copy(image.begin(), image.end(), memory.begin() + at.linear());
    std::string error;
    auto back = read_protocol_ini_image(memory, f.modules.empty() ? qiv::FarPtr{} : at, error);
    if (!back || *back != f.modules) {
        std::fprintf(stderr, "the image does not read back: %s\n", back ? "different modules" : error.c_str());
        std::abort();
    }
    return 0;
}
