/*
 * Prepares and drives a simulated PC for driver tests. The constructor copies the driver into the
 * fixture's DOS directory, writes PROTOCOL.INI and CONFIG.SYS there and registers the protocol
 * manager, but it does not boot, so boot() must be called next. After boot, drivers() and
 * protman() find the loaded devices, and request() sends a DOS device request through one shared
 * header block. info_block() uses that path to read the driver's information block and checks that
 * the driver wrote no more than it reported. dos_alloc() supplies the guest memory both of them
 * use.
 */
#include "tests/qiva/qiva_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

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

// Keyword lines are appended as given, so each must end in CRLF; with the defaults the result is
// "[QIVA_NIF]\r\nDRIVERNAME = QIVA$\r\n".
std::string qiva_section(const std::string& lines, const std::string& name, const std::string& driver) {
    return "[" + name + "]\r\nDRIVERNAME = " + driver + "\r\n" + lines;
}

QivaPc::QivaPc(const std::string& bench, const std::string& protocol_ini, const std::string& config) : f(bench) {
    std::filesystem::copy_file(QIV_QIVA_DOS, f.dir.path() / "QIVA.DOS");
    // Binary mode writes the CRLF line ends unchanged.
    std::ofstream(f.dir.path() / "PROTOCOL.INI", std::ios::binary) << protocol_ini;
    std::ofstream(f.dir.path() / "CONFIG.SYS", std::ios::binary) << config;
    sim::ndis::register_protman(f.pc->host_drivers());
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

// DOS function 48h takes the paragraph count in BX, returns the segment in AX and sets carry on
// failure; the pointer is segment AX, offset 0.
FarPtr QivaPc::dos_alloc(uint16_t paragraphs) {
    Regs r;
    r.eax = 0x4800;
    r.ebx = paragraphs;
    f.pc->intr(0x21, r);
    EXPECT_FALSE(r.cf) << "no DOS memory for the test";
    return FarPtr{0, r.ax()};
}

std::unique_ptr<sim::ndis::ProtocolHarness> QivaPc::harness() {
    sim::ndis::ProtocolManager* pm = protman();
    if (!pm) throw std::runtime_error("no protocol manager was loaded:\n" + f.out);
    return std::make_unique<sim::ndis::ProtocolHarness>(f.pc->cpu(), *pm);
}

uint16_t QivaPc::request(const sim::DosDevice& d, uint8_t command, FarPtr transfer, uint16_t count,
                         uint16_t* count_after) {
    // Allocated on the first call and reused by every later one; 2 paragraphs are 32 bytes, the
    // 0x20 cleared below.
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
    // 32 paragraphs are 512 bytes, filled with 0xEE so the check below can see whether the driver
    // wrote past the count it returned.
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

}  // namespace qiv::test

