// qivsim: look inside a bench (a simulated PC).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/runner.h"
#include "qiv_version.h"
#include "sim/ndis/protman.h"
#include "tools/qivsim/commands.h"

namespace qiv::qivsim {

// An empty path gives the built-in bench without touching a file; a bench that fails to load
// prints its error prefixed "qivsim:" and yields nullopt, which every command turns into
// front::exit_bench_error.
std::optional<sim::Bench> load(const std::string& path) {
    if (path.empty()) return sim::default_bench();
    sim::BenchError error;
    auto b = sim::load_named_bench(path, error);
    if (!b) std::fprintf(stderr, "qivsim: %s\n", error.text().c_str());
    return b;
}

namespace {

// One row of the dispatch table: the word matched against argv[1], the function given the
// arguments after it, and the line usage() prints.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* usage;
};

// The row order is the order of the help listing, and the first exact name match is the command
// run.
const Command commands[] = {
    {"lspci", cmd_lspci, "lspci [-v] [BENCH]    one line per PCI function; -v adds BARs, IRQ, subsystem"},
    {"check", cmd_check, "check BENCH           validate a bench file (exit 0 when it is sound)"},
    {"eeprom", cmd_eeprom, "eeprom [BENCH] [ADAPTER]  the 64 EEPROM words of a controller, eight per line"},
    {"apc", cmd_apc, "apc [BENCH]           the south bridge address bank (APC), sixteen bytes per line"},
    {"regs", cmd_regs, "regs [BENCH] [ADAPTER]  the 32 controller registers after power-on reset"},
    {"probe98", cmd_probe98, "probe98 [BENCH] [--dll FILE]  run QIVGBE98.DLL's Find98Dev on the bench and print its answer"},
    {"boot", cmd_boot, "boot DIR [BENCH] [--devices]  boot DOS from DIR's CONFIG.SYS; the drivers print; --devices lists what stays resident"},
    {"ndis-echo", cmd_ndis_echo, "ndis-echo [--frames N] [--size MIN-MAX] [--one-way] [--window N]  QIVA.DOS on two PCs on a wire: frames sent, echoed and counted"},
    {"ndis-tap", cmd_ndis_tap, "ndis-tap IFNAME [--ini FILE] [--seconds N]  QIVA.DOS bridged to a TAP interface, answering ARP and ping"},
    {"wire-tap", cmd_wire_tap, "wire-tap WIRE IFNAME [--seconds N]  a wire between processes bridged to a TAP interface, the host one more station"},
    {"winio", cmd_winio, "winio [BENCH] [--refuse N] [-- COMMAND...]  serve the bench to Windows programs through WinIo"},
};

}  // namespace

// The built-in drivers CONFIG.SYS may name (host code standing for DOS software).
void register_builtin_drivers(sim::HostDrivers& drivers) { sim::ndis::register_protman(drivers); }

namespace {

// Goes to stdout when help is asked for (status 0) and to stderr alongside a usage error (status
// 2).
void usage(std::FILE* to) {
    std::fprintf(to, "usage: qivsim COMMAND [ARGS...]\n       qivsim --version\n\ncommands:\n");
    for (const Command& c : commands) std::fprintf(to, "  %s\n", c.usage);
    std::fprintf(to, "\nBENCH is a bench file; without it the built-in default bench is used.\n");
    std::fprintf(to, "ADAPTER is a controller's number in scan order (0 first) or its PCI place bb:dd.f.\n");
}

}  // namespace
}  // namespace qiv::qivsim

int main(int argc, char** argv) {
    using namespace qiv::qivsim;
    // Without a command word nothing runs; usage goes to stderr with status 2.
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    // Help words are checked before the table, so a command named help, -h or --help could never
    // be reached.
    if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("qivsim (qiv) %s\n", QIV_VERSION);
        return 0;
    }
    // Only the words after the command are passed on, e.g. "qivsim lspci -v b.bench" gives
    // cmd_lspci {"-v", "b.bench"}.
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : commands)
        if (!std::strcmp(argv[1], c.name)) return c.run(args);
    // An unknown command gets the same status, 2, as a malformed one.
    std::fprintf(stderr, "qivsim: unknown command \"%s\"\n", argv[1]);
    usage(stderr);
    return 2;
}
