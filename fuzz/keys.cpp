// Key scripts: any text through the key-script reader, and a parsed script fed to a keyboard until
// it runs dry. A mistake is refused with its line; a script never crashes or hangs the feeder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "front/keys.h"
#include "fuzz/fuzz_support.h"

namespace {
const char* const bench = "name = \"keys\"\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qiv;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    front::KeyScriptError err;
    auto steps = front::parse_key_script(text, err);
    if (!steps) {
        int lines = 1;
        for (char c : text) lines += c == '\n';
        if (err.reason.empty() || err.line < 1 || err.line > lines) {
            std::fprintf(stderr, "refused with a bad place or no reason: '%s' (%d lines)\n", err.text().c_str(), lines);
            std::abort();
        }
        return 0;
    }
    // Feed the script the way a program reads keys: take a key whenever one is there, wait until
    // the time a pause names. Each step yields at most one key or one pause.
    static std::unique_ptr<sim::Pc> pc = fuzz::make_pc(bench);
    while (pc->keys_buffered() > 0) {
        Regs r;
        r.set_ah(0x00);
        pc->intr(0x16, r);
    }
    front::KeyScriptSource source(*steps);
    size_t polls = 0;
    const size_t limit = 2 * steps->size() + 2;
    while (!source.done()) {
        if (++polls > limit) {
            std::fprintf(stderr, "the feeder did not move on after %zu polls of %zu steps\n", polls, steps->size());
            std::abort();
        }
        sim::KeySource::Poll p = source.poll(*pc, true);
        if (p.status == sim::KeySource::Status::ready) {
            while (pc->keys_buffered() > 0) {
                Regs r;
                r.set_ah(0x00);
                pc->intr(0x16, r);
            }
        } else if (p.status == sim::KeySource::Status::later) {
            if (p.at > pc->now()) pc->clock().advance_to(p.at);
        } else {
            break;
        }
    }
    return 0;
}
