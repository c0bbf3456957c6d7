// QIVA.DOS on a wire: simulated PCs that boot the protocol manager and the driver from CONFIG.SYS,
// with the protocol harness bound to the driver, and the exchanges a protocol stack makes through it
// with another station on the same wire.
//
//   DriverStation a(pc, setup);            // boots, binds, opens
//   EchoSender sender(a, options);         // frames of mixed sizes and fragmentations
//   EchoResult r = sender.run();           // every echo checked byte for byte
//
// `run_ndis_echo` puts the whole run together: two PCs on a fresh wire taking turns on one time
// line, the first sending, the second (QIVA.DOS with an echoing protocol) answering. The tests,
// the benchmark and `qivsim ndis-echo` share it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "instruments/harness.h"
#include "sim/qiv/port.h"

namespace qiv::sim {
class Pc;
class WireSpace;
}

namespace qiv::sim::ndis {

// The driver the build put beside the running program.
std::filesystem::path driver_beside_program();

// A bench text: one QivB at 00:04.0 (I/O 0xE800, IRQ 11) with a gigabit PHY, on the wire `wire`,
// with the station address `mac`.
std::string wire_station_bench(const std::string& wire, const MacAddress& mac);
std::string format_mac(const MacAddress& mac);
// A fresh folder under the system's temporary directory for stations' DOS directories, named
// `prefix` and a random tail, removed with all it holds when the object goes; `path` is empty when
// none could be made.
struct StationsDir {
    explicit StationsDir(const std::string& prefix);
    ~StationsDir();
    StationsDir(const StationsDir&) = delete;
    StationsDir& operator=(const StationsDir&) = delete;
    std::filesystem::path path;
};

// A wire name of this process that no other run uses.
std::string fresh_wire_name();
// A PC of wire_station_bench(wire, mac) called `name`, its DOS directory `dir`/`name` (made) with
// its state inside, its clock behind `gate` (none when empty), finding its wire in `wires` (the
// space the other stations are given; none: a space of its own).
std::unique_ptr<Pc> wire_station_pc(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& wire, const MacAddress& mac, const Clock::Gate& gate,
                                    std::shared_ptr<WireSpace> wires = nullptr);

// What a DriverStation boots.
struct StationSetup {
    std::filesystem::path driver;                 // the QIVA.DOS image copied into the DOS directory
    std::string protocol_ini;                     // empty: one [QIVA_NIF] section for QIVA$
    std::string section = "QIVA_NIF";             // the module the protocol binds to
    bool open = true;                             // OpenAdapter after the bind
    uint16_t packet_filter = filter::directed | filter::broadcast;
    std::vector<MacAddress> multicast;            // added after the open
    bool booted = false;                          // the PC has already booted from a prepared directory
};

// Writes QIVA.DOS, CONFIG.SYS (the protocol manager and the driver) and PROTOCOL.INI into `dir`
// (the PC that boots from it needs register_protman); throws std::runtime_error when a file cannot
// be written.
void prepare_dos_dir(const std::filesystem::path& dir, const StationSetup& setup);

// The driver's counters as a protocol and an outside reader see them.
struct DriverCounters {
    uint32_t status_received = 0;     // service-specific status table after UpdateStatistics
    uint32_t status_transmitted = 0;
    uint32_t status_no_buffer = 0;    // frames discarded for want of a receive buffer (times counted)
    uint32_t info_received = 0;       // the information block's running totals
    uint32_t info_transmitted = 0;
    uint32_t info_refused = 0;        // transmit requests refused for lack of a slot
};

// A PC with the protocol manager, QIVA.DOS and a bound protocol harness. The PC must have its DOS
// directory set and must not have booted (unless `setup.booted`: then the directory was prepared
// and the PC booted from it); its clock may carry a gate. Throws std::runtime_error
// naming the step when the boot, the bind or a request fails.
class DriverStation {
public:
    DriverStation(Pc& pc, const StationSetup& setup);
    DriverStation(const DriverStation&) = delete;
    DriverStation& operator=(const DriverStation&) = delete;
    ~DriverStation();

    Pc& pc() { return pc_; }
    ProtocolHarness& protocol() { return *protocol_; }
    // The current station address from the driver's service-specific characteristics.
    MacAddress address() const;
    // UpdateStatistics (while open), then the status table and the information block.
    DriverCounters counters();
    // The information block, found through the pointer behind the service-specific status table.
    FarPtr info_block() const;
    // The service-specific status table.
    FarPtr status_table() const;
    // The harness's idle_until at its fine pace: a wait ends about when the event came.
    bool wait_until(const std::function<bool()>& done, Nanos limit) {
        return protocol_->idle_until(done, limit, ProtocolHarness::Pace::fine);
    }

private:
    Pc& pc_;
    std::unique_ptr<ProtocolHarness> protocol_;
};

// Inside ReceiveLookahead: the whole frame being indicated, the lookahead bytes then TransferData of
// the rest from there into blocks of these lengths (their area filled with 0xEE first, so that stale
// bytes cannot pass for copied ones). False with `why` when TransferData's answer is wrong.
bool indicated_frame(Pc& pc, ProtocolHarness& h, const Upcall& u, const std::vector<uint16_t>& blocks,
                     std::vector<uint8_t>& frame, std::string& why);

// A frame of the sender's series: fixed header, then the sequence number, its length and bytes
// that depend on both, so that any misplaced or stale byte shows.
inline constexpr uint16_t echo_type = 0x88B5;  // the local experimental EtherType
std::vector<uint8_t> echo_frame(const MacAddress& to, const MacAddress& from, uint32_t seq, uint16_t length);
// The sequence number of a frame of the series, or nullopt for any other frame.
std::optional<uint32_t> echo_sequence(std::span<const uint8_t> frame);

struct EchoOptions {
    uint32_t frames = 1000;
    uint16_t min_size = 60;
    uint16_t max_size = 1514;
    uint32_t seed = 1;
    MacAddress to{};                // the responding station (or any address for one-way runs)
    bool expect_echo = true;        // false: one way, the sender waits only for its confirmations
    unsigned window = 1;            // frames sent ahead of their echoes
    Nanos echo_timeout = 200 * ms;  // per frame, before it counts as lost
    size_t fault_lines = 10;        // descriptions kept of what went wrong
    std::function<bool()> give_up;  // looked at between frames: the other station has gone
};

struct EchoResult {
    uint32_t sent = 0;        // TransmitChain answered REQUEST_QUEUED
    uint32_t confirmed = 0;   // TransmitConfirm with SUCCESS for one of them
    uint32_t retries = 0;     // OUT_OF_RESOURCE answers, tried again after a wait
    uint32_t refused = 0;     // any other answer
    uint32_t echoed = 0;      // echoes received intact, in order
    uint32_t corrupt = 0;     // echoes whose bytes differ
    uint32_t lost = 0;        // frames whose echo never came
    uint32_t other = 0;       // frames received that are not echoes of the series
    uint64_t bytes = 0;       // frame bytes sent
    uint32_t immediate_only = 0, with_blocks = 0, max_blocks = 0;  // how the frames were handed over
    Nanos virtual_ns = 0;     // virtual time from the first send to the last echo or confirmation
    double host_seconds = 0;  // host time of the same span
    uint64_t instructions = 0;  // emulated instructions the sending PC ran in that span (its driver's)
    bool given_up = false;    // the other station went before the run was done
    std::vector<std::string> faults;
    bool ok() const { return refused == 0 && corrupt == 0 && lost == 0 && confirmed == sent && faults.empty(); }
};

// The sending protocol of a DriverStation: frame n has a length drawn from [min_size, max_size]
// (the first two frames are the two ends), its first bytes as immediate data (none, the header,
// 64 bytes, or a drawn count) and the rest in one to eight data blocks. Every echo is read through
// ReceiveLookahead (the bytes available) and TransferData (the rest, from that offset, into two
// blocks) and compared with the frame it answers, addresses swapped.
class EchoSender {
public:
    EchoSender(DriverStation& station, const EchoOptions& options);
    EchoResult run();

private:
    uint16_t on_lookahead(ProtocolHarness& h, Upcall& u);
    DriverStation& station_;
    EchoOptions options_;
    MacAddress self_{};
    std::vector<std::vector<uint8_t>> expected_;  // echoes awaited, oldest first, by sequence
    std::vector<uint32_t> expected_seq_;
    EchoResult result_;
    void fault(const std::string& line);
};

// The answering protocol: every frame it receives goes back to its sender, with its own station
// address as the source, sent from inside the indication (or, when the transmit ring is full, as
// soon as a slot comes free); `echo` false only counts them.
class EchoResponder {
public:
    // `work`: virtual time its protocol spends on each frame inside the indication, as a busier
    // stack would (the controller goes on receiving meanwhile).
    explicit EchoResponder(DriverStation& station, bool echo = true, Nanos work = 0);
    // Runs until `stop` holds, looking at it between waits of `step` virtual time.
    void run(const std::function<bool()>& stop, Nanos step = 1 * ms);
    uint64_t received() const { return received_; }
    uint64_t echoed() const { return echoed_; }
    uint64_t refused() const { return refused_; }
    // Emulated instructions the PC ran while the responder ran (its driver's).
    uint64_t instructions() const { return instructions_; }

private:
    DriverStation& station_;
    bool echo_;
    Nanos work_;
    MacAddress self_{};
    std::vector<std::vector<uint8_t>> queue_;
    uint64_t received_ = 0, echoed_ = 0, refused_ = 0;
    uint64_t instructions_ = 0;
};

// Runs each body on a thread of its own; the bodies take turns on one time line (sim/lockstep.h).
// Body i puts the gate it is given on its PC's clock before the PC does anything. The first
// exception a body throws is thrown again once all have ended.
void run_lockstepped(const std::vector<std::function<void(const Clock::Gate&)>>& bodies);

// The whole run: a sender and a responding station, each a PC with QIVA.DOS, on a fresh wire.
struct EchoRunSetup {
    std::filesystem::path driver;          // empty: driver_beside_program()
    std::filesystem::path dir;             // the DOS directories go in its "sender" and "responder"
    std::string wire;                      // empty: a fresh name
    MacAddress sender_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    MacAddress responder_mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    EchoOptions options;                   // `to` is set to the responder
    bool echo = true;                      // false: the responder only counts (one way)
    Nanos responder_work = 0;              // the responder's time on each frame (EchoResponder)
    FrameCapture* capture = nullptr;       // the sender's frames, both directions
};

struct EchoRun {
    EchoResult result;
    DriverCounters sender;      // after the run
    DriverCounters responder;
    uint64_t responder_received = 0;
    uint64_t responder_echoed = 0;
    uint64_t responder_instructions = 0;
};

EchoRun run_ndis_echo(const EchoRunSetup& setup);

// What a run amounts to. Frames sent further ahead than the other side's receive ring holds can
// find no receive slot there: the controller drops them and the driver counts the full ring. A run
// whose only fault is frames lost that way, at a driver that counted a full ring, is told apart
// from a driver failure.
struct EchoVerdict {
    enum class Kind { pass, receive_slots_full, fail } kind = Kind::fail;
    uint32_t lost_at_responder = 0;  // frames the responder's driver never received
    uint32_t lost_at_sender = 0;     // echoes the sender's driver never received
};
EchoVerdict judge(const EchoRunSetup& setup, const EchoRun& run);

}  // namespace qiv::sim::ndis
