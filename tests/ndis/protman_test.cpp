// The protocol manager PROTMAN$: INIT from PROTOCOL.INI, the request block of its IOCTL, and the
// registry of modules.
#include "sim/ndis/protman.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/pc.h"
#include "tests/support/bench_fixture.h"

namespace qiv::sim::ndis {
namespace {

using ::testing::HasSubstr;

// Both addresses are written as {offset, segment}. The block lies at linear 0x5000 * 16 + 0 =
// 0x50000 and the table 0x100 bytes above it.
struct ProtmanFixture : ::testing::Test {
    test::PcFixture f;
    const FarPtr block{0x0000, 0x5000};  // request blocks and tables of the test's modules
    const FarPtr table{0x0100, 0x5000};

    // Creating the parent directories lets names such as LANMAN/PROTOCOL.INI work. Binary mode
    // keeps \r\n exactly as written.
    void write_file(const std::string& name, const std::string& text) {
        std::filesystem::create_directories((f.dir.path() / name).parent_path());
        std::ofstream(f.dir.path() / name, std::ios::binary) << text;
    }
    // Returns null when the protocol manager's INIT fails, for example when PROTOCOL.INI cannot be
    // opened.
    std::unique_ptr<ProtocolManager> load(const std::string& command_line) {
        return ProtocolManager::create(*f.pc, command_line);
    }
    // Writes a request block and serves it; the status in the block.
    uint16_t ask(ProtocolManager& pm, uint16_t opcode, FarPtr p1 = {}, FarPtr p2 = {}, uint16_t w1 = 0) {
        uint32_t b = block.linear();
        f.pc->poke16(b, opcode);
        f.pc->poke16(b + 2, 0xBEEF);
        f.pc->poke32(b + 4, p1.packed());
        f.pc->poke32(b + 8, p2.packed());
        f.pc->poke16(b + 12, w1);
        uint16_t answered = pm.serve(block);
        EXPECT_EQ(answered, f.pc->peek16(b + 2));
        return answered;
    }
    // Fills the 16-byte name field, padding with zeros. A name of 16 or more characters leaves no
    // terminating NUL.
    void name_table(FarPtr t, const std::string& name) {
        for (uint32_t i = 0; i < 16; ++i) f.pc->poke8(t.linear() + cc::module_name + i, i < name.size() ? name[i] : 0);
    }
};

TEST_F(ProtmanFixture, InitReadsTheFileReportsBadLinesAndServesTheImage) {
    write_file("LANMAN/PROTOCOL.INI",
               "[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n[QIVA_NIF]\r\nDRIVERNAME = qiva$\r\nSLOT = 12x\r\nTXQUEUE = 8\r\n");
    auto pm = load("/I:C:\\LANMAN");
    ASSERT_TRUE(pm);
    EXPECT_EQ(f.out, "PROTOCOL.INI line 5: a number with the character 'x' in it (a string that starts with a "
                     "digit goes in double quotes)\r\n");
    EXPECT_EQ(pm->device_name(), "PROTMAN$");

    ASSERT_EQ(ask(*pm, pm_op::get_protocol_manager_info), status::success);
    // GetProtocolManagerInfo returns the image pointer at +4 and the version at +12.
    FarPtr image = FarPtr::from_packed(f.pc->peek32(block.linear() + 4));
    EXPECT_EQ(image, pm->image());
    EXPECT_EQ(f.pc->peek16(block.linear() + 12), ProtocolManager::version);
    std::string error;
    auto modules = read_protocol_ini_image(f.pc->memory_span(), image, error);
    ASSERT_TRUE(modules) << error;
    EXPECT_EQ(*modules, pm->ini().modules);
    ASSERT_EQ(modules->size(), 2u);
    // DRIVERNAME is kept upper-cased, and [QIVA_NIF] keeps only DRIVERNAME and TXQUEUE.
    EXPECT_EQ((*modules)[1].keywords[0].params[0].text, "QIVA$");
    EXPECT_EQ((*modules)[1].keywords.size(), 2u);  // the broken SLOT line is not there

    // The image lies in a resident block of the DOS arena, owned by itself and named.
    const uint8_t* mcb = f.pc->memory(image.linear() - 16, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mcb + 8), 7), "PROTMAN");
}

// With no /I:, or with /i:\, the file is found in the root, so the switch is case-insensitive. A
// path that ends in a file name is used as it is. Otherwise PROTOCOL.INI is appended, as the
// NOWHERE message shows.
TEST_F(ProtmanFixture, WhereTheFileIsLookedFor) {
    write_file("PROTOCOL.INI", "[A]\nK = 1\n");
    write_file("CFG/OTHER.INI", "[B]\nK = 2\n");
    struct Case {
        const char* command_line;
        const char* module;  // nullptr: INIT fails
    } cases[] = {
        {"", "A"},
        {"/i:\\", "A"},
        {"/I:C:\\CFG\\OTHER.INI", "B"},
        {"/I:NOWHERE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        // Output is cleared for each case, so the message check sees only that case's load.
        f.out.clear();
        auto pm = load(c.command_line);
        if (!c.module) {
            EXPECT_FALSE(pm);
            EXPECT_EQ(f.out, "PROTMAN$: cannot open NOWHERE\\PROTOCOL.INI\r\n");
            continue;
        }
        ASSERT_TRUE(pm);
        EXPECT_EQ(pm->ini().modules.at(0).name, c.module);
    }
}

// The first module registered gets id 1, and that id is written back into its table. Lookups by
// name ignore case.
TEST_F(ProtmanFixture, RegisterModuleKeepsTheTableGivesAnIdAndRefusesBadOnes) {
    write_file("PROTOCOL.INI", "[A]\nK = 1\n");
    auto pm = load("");
    ASSERT_TRUE(pm);
    name_table(table, "qiva_nif");
    EXPECT_EQ(ask(*pm, pm_op::register_module, table), status::success);
    EXPECT_EQ(f.pc->peek16(table.linear() + cc::module_id), 1);
    ASSERT_TRUE(pm->find_module("Qiva_Nif"));
    EXPECT_EQ(pm->find_module("QIVA_NIF")->characteristics, table);
    EXPECT_EQ(ask(*pm, pm_op::register_module, table), status::general_failure);  // the name is taken

    // A protocol with its binding list: a count, then 16-byte names.
    FarPtr proto = table + 0x100, list = table + 0x200;
    name_table(proto, "NETBEUI");
    f.pc->poke16(list.linear(), 2);
    name_table(FarPtr{uint16_t(list.off + 2 - cc::module_name), list.seg}, "QIVA_NIF");
    name_table(FarPtr{uint16_t(list.off + 18 - cc::module_name), list.seg}, "other");
    EXPECT_EQ(ask(*pm, pm_op::register_module, proto, list), status::success);
    // Binding names are stored upper-cased, so other becomes OTHER.
    EXPECT_EQ(pm->find_module("netbeui")->bindings, (std::vector<std::string>{"QIVA_NIF", "OTHER"}));
    EXPECT_EQ(pm->find_module("netbeui")->id, 2);

    // All three are refused: a name with no NUL within 16 bytes, a null pointer, and
    // 0xFFFF:0xFFF0. The last one is linear 0xFFFF0 + 0xFFF0 = 0x10FFE0, past 1 MB. None is added,
    // so two modules remain.
    FarPtr unterminated = table + 0x300;
    for (uint32_t i = 0; i < 16; ++i) f.pc->poke8(unterminated.linear() + cc::module_name + i, 'X');
    EXPECT_EQ(ask(*pm, pm_op::register_module, unterminated), status::invalid_parameter);
    EXPECT_EQ(ask(*pm, pm_op::register_module, FarPtr{}), status::invalid_parameter);
    EXPECT_EQ(ask(*pm, pm_op::register_module, FarPtr{0xFFF0, 0xFFFF}), status::invalid_parameter);
    EXPECT_EQ(pm->modules().size(), 2u);
}

TEST_F(ProtmanFixture, TheOtherOpcodesAndTheDosRequest) {
    write_file("NET/PROTOCOL.INI", "[A]\nK = 1\n");
    auto pm = load("/I:NET");
    ASSERT_TRUE(pm);
    FarPtr buffer = table;
    // NET\PROTOCOL.INI is 16 characters plus its NUL, so a buffer of 16 is too short and 17 is
    // enough.
    EXPECT_EQ(ask(*pm, pm_op::get_protocol_ini_path, buffer, {}, 16), status::invalid_parameter);
    EXPECT_EQ(ask(*pm, pm_op::get_protocol_ini_path, buffer, {}, 17), status::success);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.pc->memory(buffer.linear(), 17))), "NET\\PROTOCOL.INI");
    // Opcode 10 and BindAndStart are known but not supported. Opcodes 0 and 11 are outside the
    // served range and give invalid_function.
    EXPECT_EQ(ask(*pm, pm_op::bind_and_start), status::not_supported);
    EXPECT_EQ(ask(*pm, 10), status::not_supported);
    EXPECT_EQ(ask(*pm, 0), status::invalid_function);
    EXPECT_EQ(ask(*pm, 11), status::invalid_function);
    // The direct entry serves a block like the IOCTL does and removes its 6 bytes of arguments.
    ASSERT_EQ(ask(*pm, pm_op::get_protocol_manager_linkage), status::success);
    FarPtr entry = FarPtr::from_packed(f.pc->peek32(block.linear() + 4));
    uint16_t pm_ds = f.pc->peek16(block.linear() + 12);
    FarPtr other_block = table + 0x40;
    f.pc->poke16(other_block.linear(), pm_op::get_protocol_manager_info);
    // The stack is set up as the caller would leave it at 0x5800:0x00FA. The data segment word is
    // at 0xFA and the far pointer to the block at 0xFC. A return with SP at 0x100 shows that the
    // callee removed those 6 bytes.
    sim::CpuRegs in;
    in.ss = 0x5800;
    in.esp = 0x0100 - 6;
    f.pc->poke32(FarPtr{0x00FC, 0x5800}.linear(), other_block.packed());
    f.pc->poke16(FarPtr{0x00FA, 0x5800}.linear(), pm_ds);
    sim::CpuRegs out = f.pc->cpu().call_far(entry, in);
    EXPECT_EQ(out.eax & 0xFFFF, status::success);
    EXPECT_EQ(out.esp & 0xFFFF, 0x0100);
    EXPECT_EQ(f.pc->peek32(other_block.linear() + 4), pm->image().packed());

    // A configuration program replaces the image.
    EXPECT_EQ(ask(*pm, pm_op::register_protocol_manager_info, table), status::success);
    EXPECT_EQ(ask(*pm, pm_op::get_protocol_manager_info), status::success);
    EXPECT_EQ(f.pc->peek32(block.linear() + 4), table.packed());

    // The DOS request header of an IOCTL read: the block at the transfer address, its length in
    // the count; a short block is refused.
    const uint32_t header = FarPtr{0x0400, 0x5000}.linear();
    // Each call rewrites the block's opcode and the 0xBEEF marker, so every request starts from
    // the same state.
    auto request = [&](uint8_t command, uint16_t count) {
        f.pc->poke8(header + dev_request::command, command);
        f.pc->poke16(header + dev_request::status, 0);
        f.pc->poke32(header + dev_request::transfer, block.packed());
        f.pc->poke16(header + dev_request::count, count);
        f.pc->poke16(block.linear(), pm_op::get_protocol_manager_info);
        f.pc->poke16(block.linear() + 2, 0xBEEF);
        pm->request(header);
        return f.pc->peek16(header + dev_request::status);
    };
    EXPECT_EQ(request(dev_command::ioctl_read, 14), dev_status::done);
    EXPECT_EQ(f.pc->peek16(block.linear() + 2), status::success);
    // A count of 13 is shorter than the 14-byte block, so the request fails and the block's status
    // keeps 0xBEEF.
    EXPECT_EQ(request(dev_command::ioctl_read, 13), dev_status::general_failure);
    EXPECT_EQ(f.pc->peek16(block.linear() + 2), 0xBEEF);  // not served
    EXPECT_EQ(request(dev_command::open, 0), dev_status::done);
    EXPECT_EQ(request(dev_command::close, 0), dev_status::done);
    // Only IOCTL read, open and close are served; a plain input request is an unknown command.
    EXPECT_EQ(request(dev_command::input, 14), dev_status::unknown_command);
}

}  // namespace
}  // namespace qiv::sim::ndis
