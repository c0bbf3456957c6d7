// QIVGBE98.DLL as built: the image itself, and Find98Dev run on the emulated CPU against benches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/cpu/cpu.h"
#include "sim/cpu/pe.h"
#include "standards/pe.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/trace_log.h"

namespace qiv {
namespace {

using sim::TraceRecord;
using ::testing::HasSubstr;

// Reads the whole built image as raw bytes in binary mode; a path that cannot be opened gives an
// empty vector, not an error, so the image test asserts emptiness first and the other tests rely
// on the load result.
std::vector<uint8_t> dll_bytes() {
    std::ifstream in(QIV_PROBE98_DLL, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Checks the image's header and version resource without running any code: an i386 DLL with one
// named export, no imports, no entry point, no writable section, and matching numeric and text
// versions.
TEST(Probe98Image, HasOneNamedExportNoImportsNoEntryPointAndItsVersion) {
    std::vector<uint8_t> file = dll_bytes();
    ASSERT_FALSE(file.empty()) << QIV_PROBE98_DLL;
    std::string error;
    auto img = sim::pe::parse(file, error);
    ASSERT_TRUE(img) << error;
    EXPECT_EQ(img->machine, sim::pe::machine_i386);
    EXPECT_TRUE(img->characteristics & sim::pe::file_dll);
    // In the PE format, an entry RVA of 0 means no entry routine, so loading the image runs
    // nothing and Find98Dev is the only code ever called.
    EXPECT_EQ(img->entry_rva, 0u);
    // An empty import directory and IAT mean the code calls nothing outside itself, so the
    // emulator has nothing to bind when it loads the image.
    EXPECT_EQ(img->directory(sim::pe::dir_import).rva, 0u);
    EXPECT_EQ(img->directory(sim::pe::dir_import).size, 0u);
    EXPECT_EQ(img->directory(sim::pe::dir_iat).size, 0u);
    EXPECT_TRUE(img->imported_dlls.empty());
    ASSERT_EQ(img->exports.size(), 1u);
    EXPECT_EQ(img->exports[0].name, "Find98Dev");
    EXPECT_EQ(img->exports[0].ordinal, 1u);
    // No global data: code, exports and the version resource only, none of them writable.
    for (const auto& s : img->sections) {
        // Only these four sections may appear; any extra data section would fail here as well as
        // on the write check below.
        EXPECT_THAT(s.name, ::testing::AnyOf(".text", ".edata", ".rsrc", ".reloc"));
        EXPECT_FALSE(s.characteristics & PE_SCN_MEM_WRITE) << s.name;
    }

    ASSERT_TRUE(img->version);
    const sim::pe::VersionInfo& v = *img->version;
    // Each 32-bit half holds two 16-bit parts: 0x00010001 gives 1 and 1, and 0x00010000 gives 1
    // and 0, which the version strings print as 1.01.01.00.
    EXPECT_EQ(v.file_version_ms, 0x00010001u);
    EXPECT_EQ(v.file_version_ls, 0x00010000u);
    EXPECT_EQ(v.product_version_ms, 0x00010001u);
    EXPECT_EQ(v.product_version_ls, 0x00010000u);
    EXPECT_EQ(v.string("FileVersion"), "1.01.01.00");
    EXPECT_EQ(v.string("ProductVersion"), "1.01.01.00");
    EXPECT_EQ(v.string("OriginalFilename"), "QIVGBE98.DLL");
    EXPECT_EQ(v.string("InternalName"), "QIVGBE98.DLL");
    // value_or("") makes a missing FileDescription fail the substring match instead of
    // dereferencing an empty optional.
    EXPECT_THAT(v.string("FileDescription").value_or(""), HasSubstr("install function"));
    EXPECT_THAT(v.string("FileDescription").value_or(""), HasSubstr("gigabit"));
    EXPECT_THAT(v.string("FileDescription").value_or(""), HasSubstr("Windows 9x"));
}

// A bench with a host bridge and whatever `extra` adds.
std::string bench(const std::string& extra) {
    // Every bench has a host bridge at 00:00.0, so the bus exists even when `extra` adds nothing
    // at 00:04.0.
    return "name = \"probe\"\n"
           "[[pci]]\nname = \"Host bridge\"\nbus = 0\ndevice = 0\nvendor = 0x1039\ndevice_id = 0x0661\nclass = 0x060000\n" +
           extra;
}

// An adapter of the named model on bus 0 at the given device number, with fixed I/O base, IRQ,
// station address and one PHY at address 1.
std::string adapter(const char* model, int device) {
    return "[[adapter]]\nmodel = \"" + std::string(model) + "\"\nbus = 0\ndevice = " + std::to_string(device) +
           "\nio_base = 0xE800\nirq = 11\nstation_address = \"00:11:22:33:44:55\"\n"
           "[[adapter.phy]]\nid = \"0x001C/0xC912\"\naddress = 1\n";
}

// Find98Dev returns 1 for QivB and 2 for QivA at 00:04.0, and 3 for anything else there, including
// no device, a device elsewhere, or another vendor's device with the same device ID.
TEST(Probe98, AnswersWhichModelSitsAtBus0Device4AndTouchesNothingElse) {
    struct Case {
        const char* what;
        std::string bench;
        uint32_t result;
        // Device ID in the high 16 bits and vendor in the low 16, e.g. vendor 0x1040 with device
        // 0x0191 reads 0x01911040; an empty slot reads all ones.
        uint32_t id;  // what register 0 of 00:04.0 reads
    } cases[] = {
        {"QivB at 00:04.0", bench(adapter("QivB", 4)), 1, 0x01911039},
        {"QivA at 00:04.0", bench(adapter("QivA", 4)), 2, 0x01901039},
        {"nothing at all", bench(""), 3, 0xFFFFFFFF},
        {"QivB only at 00:05.0", bench(adapter("QivB", 5)), 3, 0xFFFFFFFF},
        {"QivA only on bus 1", bench([] {
             std::string a = adapter("QivA", 4);
             // Replaces the first "bus = 0" (7 characters) so only the adapter moves to bus 1 and
             // 00:04.0 is left empty.
             a.replace(a.find("bus = 0"), 7, "bus = 1");
             return a;
         }()),
         3, 0xFFFFFFFF},
        {"another maker's device at 00:04.0",
         bench("[[pci]]\nname = \"NIC\"\nbus = 0\ndevice = 4\nvendor = 0x8086\ndevice_id = 0x100E\nclass = 0x020000\n"),
         3, 0x100E8086},
        {"the same device number under another maker",
         bench("[[pci]]\nname = \"NIC\"\nbus = 0\ndevice = 4\nvendor = 0x1040\ndevice_id = 0x0191\nclass = 0x020000\n"),
         3, 0x01911040},
    };
    std::vector<uint8_t> file = dll_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each case, so no PCI state or trace carries from one case to the next.
        test::PcFixture f(c.bench);
        std::string error;
        sim::pe::LoadedDll dll;
        ASSERT_TRUE(sim::pe::load(*f.pc, file, dll, error)) << error;
        sim::Cpu cpu(*f.pc, sim::Cpu::Mode::flat32);
        test::TraceLog log;
        // The log is attached after loading, so it records only the port accesses made by the call
        // itself.
        log.attach(*f.pc);
        uint32_t result = 0;
        ASSERT_TRUE(sim::pe::call_stdcall0(cpu, dll, "Find98Dev", result, error)) << error;
        // Detached before the read-back of 0xCF8 below, which would otherwise be appended to the
        // records being checked.
        f.pc->set_trace_sink(nullptr);
        const std::vector<TraceRecord>& trace = log.records();
        EXPECT_EQ(result, c.result);
        // One 32-bit write of the address register, one 32-bit read of the data register, nothing
        // else: the address register stays as written.
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace[0].kind, TraceRecord::Kind::out);
        EXPECT_EQ(trace[0].width, 32);
        EXPECT_EQ(trace[0].port, 0xCF8);
        // Configuration address 0x80000000 (enable) | 4 << 11 (device 4) = 0x80002000, with bus 0,
        // function 0 and register 0.
        EXPECT_EQ(trace[0].value, 0x80002000u);
        EXPECT_EQ(trace[1].kind, TraceRecord::Kind::in);
        EXPECT_EQ(trace[1].width, 32);
        EXPECT_EQ(trace[1].port, 0xCFC);
        EXPECT_EQ(trace[1].value, c.id);
        EXPECT_EQ(f.pc->in32(0xCF8), 0x80002000u);
    }
}

// Loads the image twice at different addresses and calls each copy; equal answers show the result
// does not depend on where the code sits.
TEST(Probe98, RunsTheSameWhereverItIsLoaded) {
    // A second image in memory moves the probe to another address; the answer stays.
    test::PcFixture f(bench(adapter("QivB", 4)));
    std::vector<uint8_t> file = dll_bytes();
    std::string error;
    sim::pe::LoadedDll first, second;
    ASSERT_TRUE(sim::pe::load(*f.pc, file, first, error)) << error;
    ASSERT_TRUE(sim::pe::load(*f.pc, file, second, error)) << error;
    EXPECT_NE(first.load_address, second.load_address);
    sim::Cpu cpu(*f.pc, sim::Cpu::Mode::flat32);
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(sim::pe::call_stdcall0(cpu, first, "Find98Dev", a, error)) << error;
    ASSERT_TRUE(sim::pe::call_stdcall0(cpu, second, "Find98Dev", b, error)) << error;
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 1u);
    // An unknown export name fails with an error message and runs no code.
    EXPECT_FALSE(sim::pe::call_stdcall0(cpu, first, "Find95Dev", a, error));
    EXPECT_THAT(error, HasSubstr("exports no Find95Dev"));
}

TEST(Probe98, AnExportThatNeverReturnsEndsAsARunaway) {
    test::PcFixture f(bench(adapter("QivB", 4)));
    std::string error;
    sim::pe::LoadedDll dll;
    ASSERT_TRUE(sim::pe::load(*f.pc, dll_bytes(), dll, error)) << error;
    // The export's linear address is its RVA added to where this load placed the image.
    const uint32_t entry = dll.load_address + dll.image.find_export("Find98Dev")->rva;
    // inc eax; jmp short back to it
    const uint8_t loop[] = {0x40, 0xEB, 0xFD};
    // Overwrites the export's first bytes in emulated memory, so the call never reaches a return.
    std::memcpy(f.pc->memory(entry, sizeof loop), loop, sizeof loop);
    sim::Cpu cpu(*f.pc, sim::Cpu::Mode::flat32);
    // After 100000 instructions the CPU raises CpuFault instead of looping forever.
    cpu.set_limit(100'000);
    uint32_t result = 0;
    try {
        sim::pe::call_stdcall0(cpu, dll, "Find98Dev", result, error);
        // Reached only if the call came back, which the patched loop cannot do.
        FAIL() << "returned " << result;
    } catch (const sim::CpuFault& fault) {
        EXPECT_THAT(fault.message, HasSubstr("runaway: 100000 instructions without returning to the host"));
        // The inc is at entry and the 2-byte jmp at entry + 1 jumps back to entry, so the limit
        // stops the CPU at one of those two addresses.
        EXPECT_TRUE(fault.ip == entry || fault.ip == entry + 1) << std::hex << fault.ip;
    }
}

}  // namespace
}  // namespace qiv
