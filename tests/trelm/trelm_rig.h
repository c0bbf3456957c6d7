// A simulated PC whose adapter has a cable in its port, with Trelm's dialog on it through the WinIo
// stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/qiv/cable.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "tests/support/bench_fixture.h"
#include "trelm/dialog.h"
#include "trelm/linux/winio_machine.h"

namespace qiv::test {

// One pair of a cable bench: "" for none, else an inline table body such as
// `fault = "open", at_cm = 1200`.
struct CableBench {
    std::string phy = "0x0020/0x60C0";
    uint32_t length_cm = 3000;
    std::string far_end = "terminated";
    std::string pairs[4];
    uint64_t seed = 1;
    bool crossover = false;

    std::string text() const {
        std::string s = "name = \"cable\"\nseed = " + std::to_string(seed) + "\n";
        s += "[[adapter]]\nmodel = \"QivB\"\ndevice = 4\nio_base = 0xE800\nmedium = \"cable\"\n";
        s += "[[adapter.phy]]\nid = \"" + phy + "\"\n";
        s += "[adapter.cable]\nlength_cm = " + std::to_string(length_cm) + "\nfar_end = \"" + far_end + "\"\n";
        if (crossover) s += "crossover = true\n";
        for (int p = 0; p < 4; ++p)
            if (!pairs[p].empty()) s += std::string(1, char('a' + p)) + " = { " + pairs[p] + " }\n";
        return s;
    }
};

struct TrelmRig : PcFixture {
    explicit TrelmRig(const std::string& bench_text, bool settle = true) : PcFixture(bench_text), winio(*pc) {
        d.engine.trace_sink = [](void* user, const char* line) { static_cast<TrelmRig*>(user)->trace += line; };
        d.engine.trace_user = this;
        // A PC that has been up for a second: the link, if any, has come up.
        if (settle) pc->in8_repeat(0x61, 2000 * 1000);
    }
    explicit TrelmRig(const CableBench& b) : TrelmRig(b.text()) {}

    bool start() { return trelm::dialog_start(d); }

    trelm::DiagRequest run(int16_t command, uint16_t flags = 4) {
        trelm::DiagRequest r;
        r.command = command;
        r.phy_address = 1;
        r.flags = flags;
        trelm::run_command(d.engine, r);
        return r;
    }

    // The cable in the adapter's port, as the model holds it.
    const sim::QivCableConfig& plant() { return sim::qiv_controller(*pc, 0)->port().medium()->plant(); }
    sim::QivPhy& phy() { return *sim::qiv_controller(*pc, 0)->port().phy(); }

    trelm::WinIoBinding winio;
    trelm::Dialog d;
    std::string trace;
};

}  // namespace qiv::test
