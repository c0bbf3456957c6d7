// A simulated PC from a bench text with the engine on it, and ways to look at what reached the
// hardware: the controllers' registers (host side, costing no virtual time), a filtered trace, and
// the files in the DOS directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/regs/regs.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv::test {

// The default bench's PC and adapter, written out so that tests can vary it.
inline const char* const one_qivb = R"(
name = "engine"
[south_bridge]
[[adapter]]
model = "QivB"
bus = 0
device = 4
io_base = 0xE800
station_address = "00:11:22:33:44:55"
)";

struct Rig : PcFixture {
    explicit Rig(const std::string& bench_text = one_qivb) : PcFixture(bench_text), pf(*pc), e(pf) {}

    // The shared start-up with an empty command line; 2 when no controller is found.
    int start() { return engine::start_up(e, 0, nullptr, nullptr, 2); }

    sim::QivController& mac(size_t i = 0) {
        sim::QivController* c = sim::qiv_controller(*pc, i);
        EXPECT_NE(c, nullptr);
        return *c;
    }
    // A controller register as the controller holds it.
    uint32_t reg(uint16_t offset, size_t adapter = 0) { return mac(adapter).io_read(offset, 4); }

    std::string file(const std::string& name) const {
        std::ifstream in(dir.path() / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool has_file(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

    platform::Platform pf;
    engine::Engine e;
};

// Port accesses to one I/O window (the controller's registers) while it is on: what the program
// did to the controller, without the delay loops.
struct PortAccess {
    bool out;
    uint16_t offset;
    uint32_t value;
    bool operator==(const PortAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s 0x%02x 0x%08x", a.out ? "out" : "in ", a.offset, a.value);
    return os << buf;
}

struct RegisterTrace {
    RegisterTrace(sim::Pc& pc, uint16_t base)
        : pc_(pc), base_(base), log_([base](const sim::TraceRecord& r) {
              return r.kind != sim::TraceRecord::Kind::event && r.port >= base && r.port < base + 0x80;
          }) {
        log_.attach(pc);
    }
    ~RegisterTrace() { pc_.set_trace_sink(nullptr); }
    std::vector<PortAccess> accesses() const {
        std::vector<PortAccess> out;
        for (const sim::TraceRecord& r : log_.records())
            out.push_back({r.kind == sim::TraceRecord::Kind::out, uint16_t(r.port - base_), r.value});
        return out;
    }

private:
    sim::Pc& pc_;
    uint16_t base_;
    TraceLog log_;
};

}  // namespace qiv::test
