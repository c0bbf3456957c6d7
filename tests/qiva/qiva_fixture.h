// A simulated PC that boots QIVA.DOS from CONFIG.SYS with the protocol manager and a PROTOCOL.INI
// of the test, in a temporary DOS directory; the protocol harness binds to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sim/dos/dos.h"
#include "instruments/harness.h"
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
    // A protocol harness registered with the protocol manager of the booted PC, not yet bound.
    std::unique_ptr<sim::ndis::ProtocolHarness> harness();

    PcFixture f;
};

}  // namespace qiv::test
