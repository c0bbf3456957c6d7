// Running onyk in-process on a simulated PC built from a bench text, and looking at what it left:
// standard output, the exit code, the data file and log, the EEPROMs, the address bank, the
// screen.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "onyk/onyk.h"
#include "sim/pc.h"
#include "sim/qiv/controller.h"
#include "sim/qiv/install.h"
#include "sim/qiv/south_bridge.h"
#include "tests/onyk/data_files.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/files.h"

namespace qiv::test {

// One [[adapter]] table. Adapters of one bench need their own device number and I/O base.
inline std::string adapter(const char* model, int device, const std::string& more = "") {
    char buf[160];
    std::snprintf(buf, sizeof buf, "[[adapter]]\nmodel = \"%s\"\ndevice = %d\nio_base = 0x%X\nslot = %d\n", model,
                  device, 0xE000 + 0x100 * device, device - 3);
    return buf + more;
}
inline const std::string south_bridge = "[south_bridge]\n";

inline uint16_t io_base_of(int device) { return uint16_t(0xE000 + 0x100 * device); }

// Exit codes of a run that did not return.
inline constexpr int stopped_by_reset = -100;
inline constexpr int stopped_otherwise = -101;

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct OnykPc : PcFixture {
    explicit OnykPc(const std::string& bench_text) : PcFixture(bench_text) {}

    // Runs onyk with the arguments after the program name, on `machine` (the PC unless given).
    int run(std::vector<std::string> args, Machine* machine = nullptr) {
        args.insert(args.begin(), "onyk");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        try {
            return onyk::onyk_main(machine ? *machine : *pc, int(args.size()), argv.data());
        } catch (const sim::MachineStopped& s) {
            return s.reason == sim::StopReason::reset ? stopped_by_reset : stopped_otherwise;
        }
    }

    // A fresh PC on the same bench and state: the next run of any program.
    void power_cycle() {
        pc.reset();
        pc = std::make_unique<sim::Pc>(bench);
        pc->set_dos_dir(dir.path());
        pc->set_console([this](uint16_t h, std::string_view t) { (h == 2 ? err : out).append(t); });
        out.clear();
    }

    std::filesystem::path path(const std::string& name) const { return dir.path() / name; }
    std::string file(const std::string& name) const { return read_file(path(name)); }
    void put(const std::string& name, const std::string& text) const { write_file(path(name), text); }

    const std::array<uint16_t, 64>& eeprom(size_t adapter) { return sim::qiv_controller(*pc, adapter)->eeprom(); }
    std::array<uint8_t, 6> eeprom_mac(size_t adapter) {
        const auto& e = eeprom(adapter);
        return {uint8_t(e[3]), uint8_t(e[3] >> 8), uint8_t(e[4]), uint8_t(e[4] >> 8), uint8_t(e[5]), uint8_t(e[5] >> 8)};
    }
    const std::array<uint8_t, 256>& apc() { return sim::qiv_south_bridge(*pc)->bank(); }
    uint32_t reg(int device, uint16_t offset) { return pc->in32(uint16_t(io_base_of(device) + offset)); }

    // Text and attribute of the cells of one screen row.
    std::string screen_text(int row, int col, int n) {
        std::string s;
        uint8_t* cells = pc->memory(0xB8000 + uint32_t((80 * row + col) * 2), uint32_t(2 * n));
        for (int i = 0; i < n; ++i) s.push_back(char(cells[2 * i]));
        return s;
    }
    uint8_t screen_attribute(int row, int col) { return pc->memory(0xB8000 + uint32_t((80 * row + col) * 2 + 1), 1)[0]; }
};

inline std::array<uint8_t, 6> mac_plus(std::array<uint8_t, 6> m, int n) {
    uint32_t low = (uint32_t(m[3]) << 16 | uint32_t(m[4]) << 8 | m[5]) + uint32_t(n);
    m[3] = uint8_t(low >> 16);
    m[4] = uint8_t(low >> 8);
    m[5] = uint8_t(low);
    return m;
}
inline const std::array<uint8_t, 6> first_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// The MAC address a data file hands out next, from its words 3..5.
inline std::array<uint8_t, 6> file_mac(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::array<uint8_t, 6> m{};
    for (int w = 0; w < 6 && std::getline(in, line); ++w) {
        if (w < 3) continue;
        unsigned v = unsigned(std::stoul(line, nullptr, 16));
        m[size_t(2 * (w - 3))] = uint8_t(v);
        m[size_t(2 * (w - 3) + 1)] = uint8_t(v >> 8);
    }
    return m;
}

// A Machine that hands every call to another one, with a hook in front of the file services, so
// that a test can step in at an exact point of a run (another station's lock going away, the
// power failing in the middle of a write).
class Interposer : public Machine {
public:
    explicit Interposer(Machine& inner) : m_(inner) {}
    // Called before every DOS file service with its name; a hook may throw to stop the run there.
    std::function<void(const char* service, uint16_t handle)> before;
    // Called before every DOS file service; a DOS error it returns is the service's answer.
    std::function<int(const char* service)> refuse;
    // Called when a lock is refused.
    std::function<void()> lock_refused;
    // When set, the write the hook stopped writes only this many bytes first.
    uint32_t partial_write = UINT32_MAX;

    uint8_t in8(uint16_t port) override { return m_.in8(port); }
    uint16_t in16(uint16_t port) override { return m_.in16(port); }
    uint32_t in32(uint16_t port) override { return m_.in32(port); }
    void out8(uint16_t port, uint8_t v) override { m_.out8(port, v); }
    void out16(uint16_t port, uint16_t v) override { m_.out16(port, v); }
    void out32(uint16_t port, uint32_t v) override { m_.out32(port, v); }
    void in8_repeat(uint16_t port, uint64_t count) override { m_.in8_repeat(port, count); }
    uint8_t* memory(uint32_t linear, uint32_t len) override { return m_.memory(linear, len); }
    void intr(uint8_t vector, Regs& r) override { m_.intr(vector, r); }
    bool set_interrupt_flag(bool enabled) override { return m_.set_interrupt_flag(enabled); }
    void bind_code(FarPtr where, std::function<void()> code) override { m_.bind_code(where, std::move(code)); }
    int dos_create(std::string_view name, uint16_t& h) override {
        if (int e = hook("create", 0)) return e;
        return m_.dos_create(name, h);
    }
    int dos_open(std::string_view name, DosAccess a, DosShare s, uint16_t& h) override {
        if (int e = hook("open", 0)) return e;
        return m_.dos_open(name, a, s, h);
    }
    int dos_close(uint16_t h) override {
        if (int e = hook("close", h)) return e;
        return m_.dos_close(h);
    }
    int dos_read(uint16_t h, void* b, uint32_t n, uint32_t& done) override {
        if (h != dos_stdin)
            if (int e = hook("read", h)) return e;
        return m_.dos_read(h, b, n, done);
    }
    int dos_write(uint16_t h, const void* b, uint32_t n, uint32_t& done) override {
        if (h == dos_stdout || h == dos_stderr) return m_.dos_write(h, b, n, done);
        try {
            if (int e = hook("write", h)) return e;
        } catch (...) {
            if (partial_write != UINT32_MAX) m_.dos_write(h, b, std::min(n, partial_write), done);
            throw;
        }
        return m_.dos_write(h, b, n, done);
    }
    int dos_seek(uint16_t h, int32_t off, int whence, uint32_t& pos) override {
        if (int e = hook("seek", h)) return e;
        return m_.dos_seek(h, off, whence, pos);
    }
    int dos_commit(uint16_t h) override {
        if (int e = hook("commit", h)) return e;
        return m_.dos_commit(h);
    }
    int dos_rename(std::string_view from, std::string_view to) override {
        if (int e = hook("rename", 0)) return e;
        return m_.dos_rename(from, to);
    }
    int dos_delete(std::string_view name) override {
        if (int e = hook("delete", 0)) return e;
        return m_.dos_delete(name);
    }
    int dos_create_new(std::string_view name, uint16_t like, uint16_t& h) override {
        if (int e = hook("create_new", 0)) return e;
        return m_.dos_create_new(name, like, h);
    }
    int dos_truename(std::string_view name, std::string& full) override {
        if (int e = hook("truename", 0)) return e;
        return m_.dos_truename(name, full);
    }
    int dos_file_info(uint16_t h, FileInfo& info) override {
        if (int e = hook("file_info", h)) return e;
        return m_.dos_file_info(h, info);
    }
    int dos_lock(uint16_t h, uint32_t off, uint32_t len, bool lock) override {
        if (int e = hook(lock ? "lock" : "unlock", h)) return e;
        int e = m_.dos_lock(h, off, len, lock);
        if (e == dos_error::lock_violation && lock_refused) lock_refused();
        return e;
    }
    void video_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text) override {
        m_.video_text_drawn(x, y, colour, text);
    }
    void run_fact(const RunFact& f) override { m_.run_fact(f); }

private:
    int hook(const char* service, uint16_t h) {
        if (before) before(service, h);
        return refuse ? refuse(service) : 0;
    }
    Machine& m_;
};

}  // namespace qiv::test
