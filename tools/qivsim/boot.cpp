// qivsim boot: boots the simulated DOS of a bench from a directory holding CONFIG.SYS (and what
// its DEVICE= lines name, PROTOCOL.INI for the protocol manager): the drivers load and print as
// they would on the machine. With QIV_TRACE the trace has every port access, the requests DOS
// makes of the drivers and the interrupts.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "front/runner.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/pc.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/trace_file.h"

namespace qiv::qivsim {

namespace {

bool has_config_sys(const std::filesystem::path& dir) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string n = it->path().filename().string();
        for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (n == "CONFIG.SYS") return true;
    }
    return false;
}

}  // namespace

int cmd_boot(const std::vector<std::string>& args) {
    std::string dir, bench_path;
    bool list = false;
    for (const std::string& a : args) {
        if (a == "--devices") list = true;
        else if (!a.empty() && a[0] != '-' && dir.empty()) dir = a;
        else if (!a.empty() && a[0] != '-' && bench_path.empty()) bench_path = a;
        else {
            std::fprintf(stderr, "qivsim boot: unexpected argument \"%s\"\n", a.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "qivsim boot: which directory? (qivsim boot DIR [BENCH])\n");
        return 2;
    }
    if (!has_config_sys(dir)) {
        std::fprintf(stderr, "qivsim boot: %s has no CONFIG.SYS\n", dir.c_str());
        return 1;
    }
    auto bench = load(bench_path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    register_builtin_drivers(pc.host_drivers());
    pc.set_dos_dir(dir);
    TraceFile trace(pc, "boot");
    if (!trace.ok()) return front::exit_setup_error;
    std::fflush(stdout);

    try {
        pc.boot();
    } catch (const sim::CpuFault& f) {
        std::fprintf(stderr, "qivsim boot: %s\n", f.message.c_str());
        return sim::cpu_fault_status;
    } catch (const sim::MachineStopped& s) {
        std::fprintf(stderr, "qivsim boot: the machine stopped during boot: %s\n", s.detail.c_str());
        return s.reason == sim::StopReason::reset ? front::exit_reset : front::exit_power_off;
    }
    if (list)
        for (const sim::DosDevice& d : pc.dos().devices())
            std::printf("%-8s %04X:%04X %s\n", d.name.c_str(), d.header.seg, d.header.off, d.file.c_str());
    return 0;
}

}  // namespace qiv::qivsim
