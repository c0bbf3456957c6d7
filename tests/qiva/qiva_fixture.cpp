#include "tests/qiva/qiva_fixture.h"

#include <filesystem>
#include <fstream>

#include "sim/cpu/cpu.h"
#include "sim/pc.h"

namespace qiv::test {

const char* const qivb_partner_bench = R"(name = "qiva"
[[adapter]]
model = "QivB"
io_base = 0xE800
irq = 11
station_address = "00:11:22:33:44:55"
medium = "partner"
[[adapter.phy]]
id = "0x001C/0xC912"
address = 1
)";

std::string qiva_section(const std::string& lines, const std::string& name, const std::string& driver) {
    return "[" + name + "]\r\nDRIVERNAME = " + driver + "\r\n" + lines;
}

QivaPc::QivaPc(const std::string& bench, const std::string& protocol_ini, const std::string& config) : f(bench) {
    std::filesystem::copy_file(QIV_QIVA_DOS, f.dir.path() / "QIVA.DOS");
    std::ofstream(f.dir.path() / "PROTOCOL.INI", std::ios::binary) << protocol_ini;
    std::ofstream(f.dir.path() / "CONFIG.SYS", std::ios::binary) << config;
    sim::ndis::register_protman();
}

void QivaPc::boot() { f.pc->boot(); }

std::vector<sim::DosDevice> QivaPc::drivers() const {
    std::vector<sim::DosDevice> out;
    for (const auto& d : f.pc->dos().devices())
        if (d.file.find("QIVA.DOS") != std::string::npos || d.file.find("qiva.dos") != std::string::npos)
            out.push_back(d);
    return out;
}

sim::ndis::ProtocolManager* QivaPc::protman() const {
    for (const auto& d : f.pc->dos().devices())
        if (auto* pm = dynamic_cast<sim::ndis::ProtocolManager*>(d.host)) return pm;
    return nullptr;
}

FarPtr QivaPc::dos_alloc(uint16_t paragraphs) {
    Regs r;
    r.eax = 0x4800;
    r.ebx = paragraphs;
    f.pc->intr(0x21, r);
    EXPECT_FALSE(r.cf) << "no DOS memory for the test";
    return FarPtr{0, r.ax()};
}

uint16_t QivaPc::request(const sim::DosDevice& d, uint8_t command, FarPtr transfer, uint16_t count,
                         uint16_t* count_after) {
    static FarPtr header;
    if (header.null()) header = dos_alloc(2);
    uint32_t h = header.linear();
    for (uint32_t i = 0; i < 0x20; ++i) f.pc->poke8(h + i, 0);
    f.pc->poke8(h, 0x16);
    f.pc->poke8(h + sim::dev_request::command, command);
    f.pc->poke32(h + sim::dev_request::transfer, transfer.packed());
    f.pc->poke16(h + sim::dev_request::count, count);
    uint16_t status = f.pc->dos().device_request(d, h);
    if (count_after) *count_after = f.pc->peek16(h + sim::dev_request::count);
    return status;
}

std::vector<uint8_t> QivaPc::info_block(const sim::DosDevice& d, uint16_t count) {
    FarPtr buffer = dos_alloc(32);
    for (uint32_t i = 0; i < 512; ++i) f.pc->poke8(buffer.linear() + i, 0xEE);
    uint16_t done = 0;
    EXPECT_EQ(request(d, sim::dev_command::input, buffer, count, &done), sim::dev_status::done);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < done; ++i) out.push_back(f.pc->peek8(buffer.linear() + i));
    // nothing beyond what was reported
    if (done < 512) {
        EXPECT_EQ(f.pc->peek8(buffer.linear() + done), 0xEE);
    }
    return out;
}

// ---------------------------------------------------------------- the test protocol

TestProtocol::TestProtocol(sim::Pc& pc, QivaPc& q) : pc_(pc) {
    block_ = q.dos_alloc(0xE0);  // 3.5 KiB: tables, scratch, a frame buffer and a receive buffer
    chars_ = block_;
    lower_ = block_ + 0x40;
    scratch_ = block_ + 0x100;
    for (uint32_t i = 0; i < 0xE00; ++i) pc_.poke8(block_.linear() + i, 0);
    uint32_t c = chars_.linear();
    pc_.poke16(c + 0x00, 64);
    pc_.poke8(c + 0x02, 2);
    const char* name = "TESTPROT";
    for (int i = 0; name[i]; ++i) pc_.poke8(c + 0x0C + i, uint8_t(name[i]));
    pc_.poke8(c + 0x1C, 3);
    pc_.poke16(c + 0x22, block_.seg);  // its data segment
    pc_.poke32(c + 0x34, lower_.packed());
    sim::Cpu& cpu = pc_.cpu();
    auto trap = [&](const char* what, uint16_t pop) {
        uint16_t words = pop / 2;
        return cpu.add_trap(
            [this, what, words](sim::Cpu& cpu) {
                Call call{what, {}};
                // the parameters as pushed: the last one pushed lies just above the return address
                uint32_t top = cpu.stack_top() + 4;
                for (uint16_t i = 0; i < words; ++i) call.words.insert(call.words.begin(), cpu.read16(top + 2u * i));
                calls.push_back(call);
                if (call.what == std::string("ReceiveLookahead") && on_lookahead) on_lookahead(call.words);
                sim::CpuRegs r = cpu.regs();
                r.eax = 0;
                cpu.set_regs(r);
            },
            sim::Cpu::TrapReturn::ret, pop);
    };
    uint32_t l = lower_.linear();
    pc_.poke32(l + 0x00, chars_.packed());
    pc_.poke32(l + 0x08, trap("RequestConfirm", 16).packed());
    pc_.poke32(l + 0x0C, trap("TransmitConfirm", 10).packed());
    pc_.poke32(l + 0x10, trap("ReceiveLookahead", 16).packed());
    pc_.poke32(l + 0x14, trap("IndicationComplete", 4).packed());
    pc_.poke32(l + 0x18, trap("ReceiveChain", 16).packed());
    pc_.poke32(l + 0x1C, trap("Status", 12).packed());
}

uint16_t TestProtocol::call_mac(FarPtr entry, const std::vector<uint16_t>& words) {
    sim::Cpu& cpu = pc_.cpu();
    sim::CpuRegs in;
    cpu.prepare_stack(in);
    uint32_t sp = (in.esp & 0xFFFF) - uint32_t(words.size()) * 2;
    // pushed in order: the first word ends up highest (a far pointer is pushed segment first)
    for (size_t i = 0; i < words.size(); ++i)
        pc_.poke16((uint32_t(in.ss) << 4) + sp + uint32_t(words.size() - 1 - i) * 2, words[i]);
    in.esp = sp;
    in.ds = block_.seg;
    in.es = block_.seg;
    sim::CpuRegs out;
    try {
        out = cpu.call_far(entry, in);
    } catch (const sim::CpuFault& fault) {
        ADD_FAILURE() << fault.message;
        return 0xFFFF;
    }
    EXPECT_EQ(out.esp & 0xFFFF, sp + words.size() * 2) << "the callee removes its parameters";
    return uint16_t(out.eax);
}

uint16_t TestProtocol::bind(FarPtr mac, uint16_t opcode) {
    uint32_t m = mac.linear();
    FarPtr system_request = FarPtr::from_packed(pc_.peek32(m + 0x24));
    uint16_t mac_ds = pc_.peek16(m + 0x22);
    FarPtr where = scratch_ + 0x300;
    uint16_t status = call_mac(system_request, {chars_.seg, chars_.off, where.seg, where.off, 0, opcode, mac_ds});
    if (status == 0) mac_chars = FarPtr::from_packed(pc_.peek32(where.linear()));
    return status;
}

uint16_t TestProtocol::general(uint16_t opcode, uint16_t param1, FarPtr param2, uint16_t handle) {
    uint32_t m = mac_chars.linear();
    FarPtr upper = FarPtr::from_packed(pc_.peek32(m + 0x30));
    FarPtr entry = FarPtr::from_packed(pc_.peek32(upper.linear() + 4));
    uint16_t mac_ds = pc_.peek16(m + 0x22);
    return call_mac(entry, {1, handle, param1, param2.seg, param2.off, opcode, mac_ds});
}

uint16_t TestProtocol::transmit(uint16_t handle, uint16_t immediate, const std::vector<uint16_t>& blocks) {
    uint32_t m = mac_chars.linear();
    FarPtr upper = FarPtr::from_packed(pc_.peek32(m + 0x30));
    FarPtr entry = FarPtr::from_packed(pc_.peek32(upper.linear() + 8));
    FarPtr desc = scratch_ + 0x200;
    uint32_t d = desc.linear();
    pc_.poke16(d, immediate);
    pc_.poke32(d + 2, frame_buffer().packed());
    pc_.poke16(d + 6, uint16_t(blocks.size()));
    uint16_t at = immediate;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint32_t b = d + 8 + uint32_t(i) * 8;
        pc_.poke8(b, 0);
        pc_.poke8(b + 1, 0);
        pc_.poke16(b + 2, blocks[i]);
        pc_.poke32(b + 4, (frame_buffer() + at).packed());
        at = uint16_t(at + blocks[i]);
    }
    return call_mac(entry, {1, handle, desc.seg, desc.off, pc_.peek16(m + 0x22)});
}

uint16_t TestProtocol::transfer(uint16_t offset, uint16_t length) {
    uint32_t m = mac_chars.linear();
    FarPtr upper = FarPtr::from_packed(pc_.peek32(m + 0x30));
    FarPtr entry = FarPtr::from_packed(pc_.peek32(upper.linear() + 12));
    FarPtr desc = scratch_ + 0x280, copied = scratch_ + 0x2F0;
    uint32_t d = desc.linear();
    pc_.poke16(d, 1);
    pc_.poke8(d + 2, 0);
    pc_.poke8(d + 3, 0);
    pc_.poke16(d + 4, length);
    pc_.poke32(d + 6, receive_buffer().packed());
    pc_.poke16(copied.linear(), 0xFFFF);
    uint16_t status = call_mac(entry, {copied.seg, copied.off, offset, desc.seg, desc.off, pc_.peek16(m + 0x22)});
    EXPECT_EQ(status, 0);
    return pc_.peek16(copied.linear());
}

uint16_t TestProtocol::indications(bool on) {
    uint32_t m = mac_chars.linear();
    FarPtr upper = FarPtr::from_packed(pc_.peek32(m + 0x30));
    FarPtr entry = FarPtr::from_packed(pc_.peek32(upper.linear() + (on ? 20 : 24)));
    return call_mac(entry, {pc_.peek16(m + 0x22)});
}

FarPtr TestProtocol::specific_chars() const { return FarPtr::from_packed(pc_.peek32(mac_chars.linear() + 0x28)); }
FarPtr TestProtocol::specific_status() const { return FarPtr::from_packed(pc_.peek32(mac_chars.linear() + 0x2C)); }

}  // namespace qiv::test

