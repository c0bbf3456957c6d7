// Recording what a simulated PC traces (the records QIV_TRACE writes: port accesses and events).
// The one recorder of the tests: every test that looks at a PC's port traffic or its events reads
// it from a TraceLog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/pc.h"

namespace qiv::test {

// What a PC traced from attach() on, in order, as far as `keep` lets through (everything by
// default; a long program run keeps only what its test reads). Copies share one list, so a copy can
// go into a ProgramSetup's `prepare` and the test read it after the run.
class TraceLog {
public:
    using Record = sim::TraceRecord;
    using Keep = std::function<bool(const Record&)>;

    explicit TraceLog(Keep keep = {}) : state_(std::make_shared<State>()) { state_->keep = std::move(keep); }

    // Records what `pc` traces from now on, in place of its trace sink.
    void attach(sim::Pc& pc) const {
        pc.set_trace_sink([s = state_](const Record& r) {
            if (!s->keep || s->keep(r)) s->records.push_back(r);
        });
    }

    const std::vector<Record>& records() const { return state_->records; }
    void clear() const { state_->records.clear(); }

    // The events' texts.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const Record& r : records())
            if (r.kind == Record::Kind::event) out.push_back(r.text);
        return out;
    }
    // The port writes (port, value) to ports first..last.
    std::vector<std::pair<uint16_t, uint32_t>> writes(uint16_t first = 0, uint16_t last = 0xFFFF) const {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const Record& r : records())
            if (r.kind == Record::Kind::out && r.port >= first && r.port <= last) out.emplace_back(r.port, r.value);
        return out;
    }

    static bool event(const Record& r) { return r.kind == Record::Kind::event; }
    static bool port_write(const Record& r) { return r.kind == Record::Kind::out; }

private:
    struct State {
        Keep keep;
        std::vector<Record> records;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qiv::test
