// A simulated PC that boots QIVA.DOS from CONFIG.SYS with the protocol manager and a PROTOCOL.INI
// of the test, in a temporary DOS directory; and a small host-side protocol that binds to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sim/dos/dos.h"
#include "sim/ndis/protman.h"
#include "tests/support/bench_fixture.h"

namespace qiv::test {

// One QivB at 00:04.0 (I/O 0xE800, IRQ 11) with the default gigabit PHY at address 1 and a link
// partner offering everything.
extern const char* const qivb_partner_bench;

// A [QIVA_NIF] section for QIVA$ with the keyword lines given.
std::string qiva_section(const std::string& lines = "", const std::string& name = "QIVA_NIF",
                         const std::string& driver = "QIVA$");

struct QivaPc {
    // `config` is CONFIG.SYS: by default the protocol manager and one QIVA.DOS.
    QivaPc(const std::string& bench, const std::string& protocol_ini,
           const std::string& config = "DEVICE=PROTMAN.DOS\r\nDEVICE=QIVA.DOS\r\n");
    void boot();

    // The resident devices DOS loaded from QIVA.DOS, in load order.
    std::vector<sim::DosDevice> drivers() const;
    sim::ndis::ProtocolManager* protman() const;
    // A request of `command` to a device with a 0x16-byte header; returns the status.
    uint16_t request(const sim::DosDevice& d, uint8_t command, FarPtr transfer = {}, uint16_t count = 0,
                     uint16_t* count_after = nullptr);
    // The information block through a DOS INPUT of `count` bytes: the bytes the driver gave.
    std::vector<uint8_t> info_block(const sim::DosDevice& d, uint16_t count = 228);
    // Paragraphs of DOS memory (int 21h 48h).
    FarPtr dos_alloc(uint16_t paragraphs);

    PcFixture f;
};

// A protocol that binds to a MAC through its system request and takes its calls through trap
// addresses on the PC's CPU.
class TestProtocol {
public:
    explicit TestProtocol(sim::Pc& pc, QivaPc& q);
    // Bind to the module whose common characteristics are at `mac`: the status of the system request.
    uint16_t bind(FarPtr mac, uint16_t opcode = 2);
    // A general request: opcode, Param1, Param2 (far), request handle.
    uint16_t general(uint16_t opcode, uint16_t param1 = 0, FarPtr param2 = {}, uint16_t handle = 1);
    // TransmitChain of a frame: `immediate` bytes as immediate data, then one data block per entry
    // of `blocks` (lengths; the bytes come from the protocol's frame buffer).
    uint16_t transmit(uint16_t handle, uint16_t immediate, const std::vector<uint16_t>& blocks);
    // TransferData from inside ReceiveLookahead: offset, one block of `length` bytes at the
    // protocol's receive buffer; the bytes copied.
    uint16_t transfer(uint16_t offset, uint16_t length);
    // IndicationOn (true) or IndicationOff.
    uint16_t indications(bool on);
    FarPtr frame_buffer() const { return block_ + 0x200; }    // 1536 bytes the frames come from
    FarPtr receive_buffer() const { return block_ + 0x800; }  // 1536 bytes TransferData fills
    // Runs inside ReceiveLookahead (the call's words as pushed); may call transfer().
    std::function<void(const std::vector<uint16_t>&)> on_lookahead;
    // Bytes of memory the protocol owns, for addresses and buffers.
    FarPtr scratch() const { return scratch_; }

    FarPtr mac_chars;  // what bind stored
    // Calls the driver made.
    struct Call {
        std::string what;
        std::vector<uint16_t> words;
    };
    std::vector<Call> calls;

    // Reads of the MAC's tables.
    FarPtr specific_chars() const;
    FarPtr specific_status() const;

private:
    uint16_t call_mac(FarPtr entry, const std::vector<uint16_t>& words_in_push_order);
    sim::Pc& pc_;
    FarPtr block_, chars_, lower_, scratch_;
};

}  // namespace qiv::test
