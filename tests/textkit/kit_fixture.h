// A PC with video, keyboard and DOS but no devices, a kit on it, and a key script feeding it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/platform.h"
#include "front/keys.h"
#include "front/screen.h"
#include "sim/bench.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"
#include "textkit/kit.h"

namespace qiv::textkit::test {

// The benches here have no devices that keep state; their state folder is one for the process.
inline sim::Bench bench_of(const std::string& toml) {
    static const qiv::test::TempDir dir("qiv-kit");
    return qiv::test::bench_from_text(toml, dir.path() / "state");
}

class KitTest : public ::testing::Test {
protected:
    explicit KitTest(const std::string& toml = "name = \"t\"\n", uint32_t far_heap = Kit::default_far_heap)
        : pc(std::make_unique<sim::Pc>(bench_of(toml))), pf(*pc), kit(pf, far_heap) {}

    void SetUp() override {
        ASSERT_EQ(menu_init(kit, 20), 0);
        ASSERT_EQ(form_init(kit, 5), 0);
    }

    // Keys for what follows, in key script syntax.
    void keys(const std::string& script) {
        front::KeyScriptError e;
        auto steps = front::parse_key_script(script, e);
        ASSERT_TRUE(steps) << e.text();
        source = std::make_unique<front::KeyScriptSource>(std::move(*steps));
        pc->set_key_source(source.get());
    }

    front::TextScreen screen() { return front::capture_screen(*pc); }
    uint8_t ch(int col, int row) { return screen().ch(col, row); }
    uint8_t attr(int col, int row) { return screen().attr(col, row); }
    std::string text(int col, int row, int len) { return screen().bytes(col, row, len); }

    std::unique_ptr<sim::Pc> pc;
    platform::Platform pf;
    Kit kit;
    std::unique_ptr<front::KeyScriptSource> source;
};

}  // namespace qiv::textkit::test
