// Wake-on-LAN runs of diag in-process: one PC on its own, or a sleeper and a sender on one wire,
// with the frames read back from a packet capture.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "front/stations.h"
#include "sim/qiv/capture.h"
#include "tests/diag/diag_support.h"
#include "tests/support/capture_reader.h"
#include "tests/support/trace_log.h"

namespace qiv::wake::test {

using qiv::test::tree_bench;
using diag::test::read_file;
using Bytes = std::vector<uint8_t>;

// Keys from the start of diag to the wake-up items of adapter 1's test menu (no "/e").
namespace keys {
inline const std::string magic = diag::test::keys::tests + "Down*2 Enter ";
inline const std::string wake_frame = diag::test::keys::tests + "Down*3 Enter ";
inline const std::string events = diag::test::keys::tests + "Down*4 Enter ";
}  // namespace keys

// Frames a capture holds, in order.
inline std::vector<Bytes> read_capture(const std::filesystem::path& file) {
    std::vector<Bytes> out;
    for (qiv::test::CapturedFrame& f : qiv::test::read_capture(file)) out.push_back(std::move(f.data));
    return out;
}

inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A bench of the walk-through on a wire of its own, waiting at most `wait_s` when switched off.
inline std::string station(const std::string& name, const std::string& wire, int wait_s = 60) {
    std::string text = replaced(tree_bench(name), "wire = \"wol\"", "wire = \"" + wire + "\"");
    return replaced(text, "s5_wait_s = 600", "s5_wait_s = " + std::to_string(wait_s));
}

inline std::string fresh_wire() {
    static std::atomic<int> n{0};
    return "wol-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

struct WakeRun {
    std::shared_ptr<qiv::test::TempDir> dir = std::make_shared<qiv::test::TempDir>();
    front::ProgramRun run;
    std::vector<Bytes> frames;           // what the PC's adapter sent and received
    std::vector<std::string> events;     // device events of the trace, with their virtual time
    std::vector<sim::Nanos> event_times;
    std::vector<std::pair<uint16_t, uint32_t>> wuf_writes;  // WUFCTL and WUFDATA writes, in order
    std::vector<uint32_t> miictl_writes;
    // The trace the fields above are read from: events, and writes to WUFCTL, WUFDATA and MIICTL.
    qiv::test::TraceLog trace{[](const sim::TraceRecord& t) {
        return t.kind == sim::TraceRecord::Kind::event ||
               (t.kind == sim::TraceRecord::Kind::out && (t.port == 0xE870 || t.port == 0xE874 || t.port == 0xE844));
    }};

    bool has_event(const std::string& what) const {
        for (const std::string& e : events)
            if (e.find(what) != std::string::npos) return true;
        return false;
    }
    sim::Nanos time_of(const std::string& what) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].find(what) != std::string::npos) return event_times[i];
        ADD_FAILURE() << "no event " << what;
        return 0;
    }
};

// Sets up a capture and a trace on a station's PC; the results land in `r`.
inline front::ProgramSetup setup_for(WakeRun& r, const std::string& bench_text, const std::string& keys) {
    front::ProgramSetup s;
    s.program = "diag";
    s.bench = bench_text;
    s.keys = keys;
    s.dos_dir = r.dir->path();
    auto capture = std::make_shared<sim::PcapCapture>(1798790400);
    std::string why;
    EXPECT_TRUE(capture->open((r.dir->path() / "frames.pcap").string(), why)) << why;
    s.prepare = [capture, trace = r.trace](sim::Pc& pc) {
        sim::capture_qiv_frames(pc, capture.get());
        trace.attach(pc);
        // The capture is closed with the last owner: the PC goes before the setup does.
        static_cast<void>(capture);
    };
    return s;
}

inline void finish(WakeRun& r) {
    r.frames = read_capture(r.dir->path() / "frames.pcap");
    for (const sim::TraceRecord& t : r.trace.records()) {
        if (t.kind == sim::TraceRecord::Kind::event) {
            r.events.push_back(t.text);
            r.event_times.push_back(t.time);
        } else if (t.port == 0xE844) {
            r.miictl_writes.push_back(t.value);
        } else {
            r.wuf_writes.emplace_back(uint16_t(t.port - 0xE800), t.value);
        }
    }
}

// One diag on a bench of the tree or a bench text.
inline WakeRun run_one(const std::string& bench_text, const std::string& keys) {
    WakeRun r;
    front::ProgramSetup s = setup_for(r, bench_text, keys);
    r.run = front::run_in_process(diag::diag_main, s);
    s = {};  // closes the capture
    finish(r);
    return r;
}

// Frames of `len` bytes sent from `mac` (the last byte of the station address).
inline std::vector<Bytes> sent_by(const std::vector<Bytes>& frames, uint8_t last, size_t len) {
    std::vector<Bytes> out;
    for (const Bytes& f : frames)
        if (f.size() == len && f[11] == last) out.push_back(f);
    return out;
}

}  // namespace qiv::wake::test
