// qivsim probe98: loads QIVGBE98.DLL into a bench's PC and calls Find98Dev on the emulated CPU, the
// way a Windows 9x installer would, then prints what it answered.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "front/runner.h"
#include "sim/cpu/cpu.h"
#include "sim/cpu/pe.h"
#include "sim/pc.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/trace_file.h"

namespace qiv::qivsim {

namespace {

// The DLL the build put beside this program.
std::filesystem::path default_dll() {
    // read_symlink on /proc/self/exe gives this program's own path on Linux; with the error_code
    // overload a failure sets ec instead of throwing.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the bare file name is used, which is looked up relative to the
    // current directory.
    return ec ? std::filesystem::path("QIVGBE98.DLL") : self.parent_path() / "QIVGBE98.DLL";
}

// Only 1, 2 and 3 have a meaning; any other value Find98Dev returns gets the default text.
const char* meaning(uint32_t result) {
    switch (result) {
        case 1: return "a QivB controller is at bus 0, device 4, function 0";
        case 2: return "a QivA controller is at bus 0, device 4, function 0";
        case 3: return "no Qiv controller is at bus 0, device 4, function 0";
        default: return "not an answer the function gives";
    }
}

}  // namespace

int cmd_probe98(const std::vector<std::string>& args) {
    std::string bench_path;
    std::filesystem::path dll_path = default_dll();
    // The first argument not starting with '-' is the bench. A second such argument, a lone
    // "--dll" with no value after it, or any other dash argument ends the command with status 2.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dll" && i + 1 < args.size()) dll_path = args[++i];
        else if (bench_path.empty() && !args[i].empty() && args[i][0] != '-') bench_path = args[i];
        else {
            std::fprintf(stderr, "qivsim probe98: unexpected argument \"%s\"\n", args[i].c_str());
            return 2;
        }
    }
    auto bench = load(bench_path);
    if (!bench) return front::exit_bench_error;

    std::ifstream in(dll_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qivsim probe98: cannot read %s: %s\n", dll_path.c_str(), std::strerror(errno));
        return 1;
    }
    // Reads the whole DLL into memory. The extra parentheses keep this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});

    sim::Pc pc(*bench);
    // The trace is set up before the DLL is loaded and called, so the PC accesses made by both go
    // into the file when QIV_TRACE names one.
    TraceFile trace(pc, "probe98");
    if (!trace.ok()) return front::exit_setup_error;

    std::string error;
    sim::pe::LoadedDll dll;
    if (!sim::pe::load(pc, file, dll, error)) {
        std::fprintf(stderr, "qivsim probe98: %s: %s\n", dll_path.c_str(), error.c_str());
        return 1;
    }
    sim::Cpu cpu(pc, sim::Cpu::Mode::flat32);
    uint32_t result = 0;
    try {
        // The call fails in one of two ways: a false return with text in error, or a sim::CpuFault
        // thrown by the emulated CPU. The fault gets its own exit status.
        if (!sim::pe::call_stdcall0(cpu, dll, "Find98Dev", result, error)) {
            std::fprintf(stderr, "qivsim probe98: %s: %s\n", dll_path.c_str(), error.c_str());
            return 1;
        }
    } catch (const sim::CpuFault& f) {
        std::fprintf(stderr, "qivsim probe98: %s\n", f.message.c_str());
        return sim::cpu_fault_status;
    }
    std::printf("Find98Dev() = %u: %s\n", result, meaning(result));
    return 0;
}

}  // namespace qiv::qivsim
