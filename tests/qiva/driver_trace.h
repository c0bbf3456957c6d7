// What QIVA.DOS does to the hardware, read back from a PC's trace as the driver's own steps
// (register accesses, MII frames, waits on the interval timer), and a comparison of those steps
// with a sequence written out by hand, step by step.
//
// The trace gives every port access. The waits are decoded from the interval timer's latches:
// a unit ends at the first count that has moved on by 2387 or more from the count its unit
// started with, so a wait of n units is exactly n such spans. An MII access is its command write,
// rounds of (wait one unit, read MIICTL) until the busy bit reads 0, and one more read. A wait or
// an MII access of any other form is a step with a fault, and fails every comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/pc.h"
#include "tests/support/trace_log.h"

namespace qiv::test {

// Controller registers as the tests name them: offsets in the I/O window, written here apart from
// the chip description so that a wrong offset there is caught.
namespace reg {
inline constexpr uint16_t TXCTL = 0x00, TXDESC = 0x04, REG08 = 0x08, RXCTL = 0x10, RXDESC = 0x14, REG18 = 0x18,
                          INTSTS = 0x20, INTMASK = 0x24, CHIPCTL = 0x28, PMCTL = 0x30, REG34 = 0x34, REG38 = 0x38,
                          EECTL = 0x3C, STACTL = 0x40, MIICTL = 0x44, REG48 = 0x48, REG4C = 0x4C, TXMACCTL = 0x50,
                          REG54 = 0x54, RGDELAY = 0x58, REG5C = 0x5C, RXMACCTL = 0x60, STADDR = 0x64, HASH0 = 0x68,
                          HASH1 = 0x6C, WUFCTL = 0x70, WUFDATA = 0x74, REG78 = 0x78, REG7C = 0x7C;
}  // namespace reg

// One step of the driver.
struct DriverStep {
    enum class Kind : uint8_t { in, out, mii_read, mii_write, wait };
    Kind kind = Kind::in;
    uint16_t port = 0;         // in, out
    uint8_t width = 32;        // in, out: bits
    uint32_t value = 0;        // in, out: the value; MII: the data read or written; wait: units
    uint8_t phy = 0, reg = 0;  // MII
    sim::Nanos time = 0;
    std::string fault;  // what is wrong with the access or the wait; empty when it is sound
};

// Records the driver's steps on a PC from attach() on. `io` is the controller's I/O base.
class DriverTrace {
public:
    explicit DriverTrace(uint16_t io);
    void attach(sim::Pc& pc) const { log_.attach(pc); }

    // A place in the recording, for the steps from there on.
    size_t mark() const { return log_.records().size(); }
    // The steps recorded from `from` to `to`. With `without_interrupts`, the runs of the driver's
    // interrupt handler (from its claim, INTMASK <- 0, to its INTMASK write that ends the run) are
    // left out, with the waits they interrupted joined again: what the code they interrupted did.
    std::vector<DriverStep> steps(size_t from = 0, size_t to = SIZE_MAX, bool without_interrupts = false) const;

    uint16_t io() const { return io_; }

private:
    struct Waits;
    uint16_t io_;
    std::shared_ptr<Waits> waits_;
    TraceLog log_;
};

// A step as a line: "OUT32 RXCTL 0x001E1C00", "MII write phy 1 reg 0x00 0x9000", "wait 10".
std::string describe(const DriverStep& s, uint16_t io);

// What a comparison has seen so far, for the values of later steps: the last value read from
// each port and each PHY register, and the addresses named by symbols.
struct Seen {
    std::map<uint16_t, uint32_t> in;                       // by port
    std::map<std::pair<uint8_t, uint8_t>, uint16_t> mii;   // by (phy, register), values read
    std::map<std::string, uint32_t> symbols;

    uint32_t last_in(uint16_t port) const;
    uint16_t last_mii(uint8_t phy, uint8_t reg) const;
};

// An expected sequence, written step by step. Values may be fixed, computed from what was read
// before (a read-modify-write), or an address named by a symbol: the first write binds the symbol
// to the value written, and every later write of it must carry the same value.
class Script {
public:
    using Value = std::function<uint32_t(const Seen&)>;
    using Condition = std::function<bool(const Seen&)>;

    explicit Script(uint16_t io) : io_(io) {}

    // ---- controller registers (offsets in the I/O window), 32 bits unless given ----
    Script& out(uint16_t reg, uint32_t value, uint8_t width = 32);
    Script& out(uint16_t reg, Value value, std::string text, uint8_t width = 32);
    Script& out_symbol(uint16_t reg, std::string symbol);
    Script& in(uint16_t reg, uint8_t width = 32);
    Script& set(uint16_t reg, uint32_t bits);    // read, write with the bits set
    Script& clear(uint16_t reg, uint32_t bits);  // read, write with the bits cleared
    // Reads of `reg` until (value & mask) != 0 is `want`, a wait of one unit after each read
    // that does not: at most `rounds` reads.
    Script& in_poll(uint16_t reg, uint32_t mask, bool want, unsigned rounds);
    // Rounds of (read `reg`, wait one unit) until a read shows (value & mask) != 0 is `want`: at
    // most `rounds`.
    Script& in_wait_poll(uint16_t reg, uint32_t mask, bool want, unsigned rounds);
    // ---- other ports ----
    Script& port_out(uint16_t port, uint32_t value, uint8_t width);
    Script& port_out(uint16_t port, Value value, std::string text, uint8_t width);
    Script& port_in(uint16_t port, uint8_t width);
    // ---- time ----
    Script& wait(unsigned units);
    // ---- the PHYs ----
    Script& mii_read(uint8_t phy, uint8_t reg);
    Script& mii_write(uint8_t phy, uint8_t reg, uint16_t value);
    Script& mii_write(uint8_t phy, uint8_t reg, Value value, std::string text);
    // Read, then write (old & ~mask) | (value & mask).
    Script& mii_modify(uint8_t phy, uint8_t reg, uint16_t value, uint16_t mask);
    // MII reads of `reg` until (value & mask) != 0 is `want`, a wait of one unit after each read
    // that does not: at most `rounds` reads.
    Script& mii_poll(uint8_t phy, uint8_t reg, uint16_t mask, bool want, unsigned rounds = 1024);
    // ---- structure ----
    // The steps of `then` when `condition` holds on what was seen when the comparison gets here.
    Script& when(Condition condition, std::string text, Script then);
    // The steps of `a` and `b` in either order.
    Script& either_order(Script a, Script b);
    Script& append(const Script& more);

    struct Step;
    const std::vector<std::shared_ptr<Step>>& steps() const { return steps_; }
    uint16_t io() const { return io_; }

private:
    Script& add(std::shared_ptr<Step> s);
    uint16_t io_;
    std::vector<std::shared_ptr<Step>> steps_;
};

// Compares `actual` from `at` on with `expected`, step by step, and reports the first difference
// as a test failure that lists the steps around it. Returns where the comparison ended in
// `actual` (after the last step matched), or SIZE_MAX after a difference.
size_t match_sequence(const std::vector<DriverStep>& actual, size_t at, const Script& expected, Seen& seen,
                      const std::string& what);

// The whole of `actual` is `expected`.
void expect_sequence(const std::vector<DriverStep>& actual, const Script& expected, Seen& seen,
                     const std::string& what);

// A listing of steps, one a line, for messages.
std::string listing(const std::vector<DriverStep>& steps, uint16_t io, size_t from = 0, size_t to = SIZE_MAX);

}  // namespace qiv::test
