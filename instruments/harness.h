// The protocol harness: a protocol module on the host that binds to a MAC driver running on the
// emulated CPU and talks to it the way a DOS protocol stack would.
//
// The harness keeps real NDIS tables in simulated memory (common characteristics, service-specific
// characteristics, and the lower dispatch table with RequestConfirm, TransmitConfirm,
// ReceiveLookahead, IndicationComplete, ReceiveChain and Status) and registers them with the
// protocol manager. Its entry points are trap addresses: the MAC calls them with the Pascal calling
// convention (arguments pushed in order, the callee removes them with RETF n, the result in AX)
// and the harness reads the arguments from the emulated stack. It calls the MAC's entry points by
// far call, on its own stack, or, from inside one of its upcalls, on the stack of the code that
// called it, so calls nest (TransferData inside ReceiveLookahead inside the MAC's interrupt
// handler).
//
// Every upcall is recorded with its arguments and the data the protocol saw; what the harness
// answers is decided per call by `policy` or by a hook.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sim/clock.h"
#include "sim/cpu/cpu.h"
#include "sim/ndis/protman.h"

namespace qiv::sim::ndis {

// General request opcodes.
namespace gen_op {
inline constexpr uint16_t initiate_diagnostics = NDIS_GR_INITIATE_DIAGNOSTICS;
inline constexpr uint16_t read_error_log = NDIS_GR_READ_ERROR_LOG;
inline constexpr uint16_t set_station_address = NDIS_GR_SET_STATION_ADDRESS;
inline constexpr uint16_t open_adapter = NDIS_GR_OPEN_ADAPTER;
inline constexpr uint16_t close_adapter = NDIS_GR_CLOSE_ADAPTER;
inline constexpr uint16_t reset_mac = NDIS_GR_RESET_MAC;
inline constexpr uint16_t set_packet_filter = NDIS_GR_SET_PACKET_FILTER;
inline constexpr uint16_t add_multicast_address = NDIS_GR_ADD_MULTICAST_ADDRESS;
inline constexpr uint16_t delete_multicast_address = NDIS_GR_DELETE_MULTICAST_ADDRESS;
inline constexpr uint16_t update_statistics = NDIS_GR_UPDATE_STATISTICS;
inline constexpr uint16_t clear_statistics = NDIS_GR_CLEAR_STATISTICS;
inline constexpr uint16_t interrupt_request = NDIS_GR_INTERRUPT_REQUEST;
inline constexpr uint16_t set_functional_address = NDIS_GR_SET_FUNCTIONAL_ADDRESS;
inline constexpr uint16_t set_lookahead = NDIS_GR_SET_LOOKAHEAD;
}  // namespace gen_op

// Packet filter bits.
namespace filter {
inline constexpr uint16_t directed = NDIS_FILTER_DIRECTED;  // directed and multicast
inline constexpr uint16_t broadcast = NDIS_FILTER_BROADCAST;
inline constexpr uint16_t promiscuous = NDIS_FILTER_PROMISCUOUS;
}  // namespace filter

using MacAddress = std::array<uint8_t, 6>;

// One call the MAC made into the harness.
struct Upcall {
    enum class Kind { system_request, request_confirm, transmit_confirm, receive_lookahead, indication_complete,
                      receive_chain, status };
    Kind kind = Kind::status;
    Nanos time = 0;
    bool interrupts_enabled = false;  // the interrupt flag of the caller
    FarPtr stack;                     // the caller's SS:SP at the call (the return address on top)
    int depth = 0;                    // host calls into the MAC in progress at the time (0: none)
    uint16_t mac_id = 0;
    uint16_t protocol_id = 0;
    uint16_t handle = 0;              // request handle (confirms, ReceiveChain)
    uint16_t status = 0;              // confirms: the request's status
    uint16_t request = 0;             // RequestConfirm: the general request's opcode
    uint16_t opcode = 0;              // Status and system request: the opcode
    uint16_t param = 0;               // Status: parameter 1; system request: parameter 3
    uint16_t frame_size = 0;          // ReceiveLookahead, ReceiveChain
    uint16_t bytes_available = 0;     // ReceiveLookahead
    uint16_t data_segment = 0;        // the protocol data segment the MAC passed
    FarPtr buffer;                    // ReceiveLookahead: the frame; ReceiveChain: the buffer descriptor
    FarPtr indicate;                  // ReceiveLookahead, ReceiveChain, Status: the indicate byte
    std::vector<uint8_t> lookahead;   // the bytes available at `buffer` (ReceiveChain: the whole frame)
    std::vector<uint8_t> transferred; // what TransferData copied during this call, in order
    uint16_t bytes_copied = 0;        // as TransferData reported it
    bool held = false;                // the harness cleared the indicate byte
    uint16_t returned = 0;            // what the harness answered
};

class ProtocolHarness {
public:
    struct Options {
        std::string module_name = "HARNESS";
        uint16_t segment = 0;  // where its tables live; 0: a resident block of its own
    };

    // What the harness answers, unless a hook decides.
    struct Policy {
        uint16_t lookahead_result = status::success;
        // TransferData from this frame offset into blocks of these lengths, inside ReceiveLookahead.
        std::optional<uint16_t> transfer_offset;
        std::vector<uint16_t> transfer_blocks = {1514};
        bool hold_indications = false;  // clear the indicate byte in ReceiveLookahead and Status
        uint16_t receive_chain_result = status::success;
        uint16_t status_result = status::success;
    };

    // Lays out its tables and registers with the protocol manager; throws std::runtime_error when
    // no memory is left for it or the protocol manager refuses the registration.
    ProtocolHarness(Cpu& cpu, ProtocolManager& protman, Options options);
    ProtocolHarness(Cpu& cpu, ProtocolManager& protman) : ProtocolHarness(cpu, protman, Options{}) {}
    ProtocolHarness(const ProtocolHarness&) = delete;
    ProtocolHarness& operator=(const ProtocolHarness&) = delete;

    Policy policy;
    // Replaces the policy for ReceiveLookahead: the hook may call transfer_data, indication_on/off
    // and the requests; it returns the result, and sets `held` to clear the indicate byte.
    std::function<uint16_t(ProtocolHarness&, Upcall&)> on_receive_lookahead;
    std::function<uint16_t(ProtocolHarness&, Upcall&)> on_status;
    // Runs first in every upcall, before the answer: the protocol's own work on the MAC's stack.
    std::function<void(ProtocolHarness&, Upcall&)> on_entry;

    // ---- binding ----
    // System request Bind to the module registered under `mac_name`: the MAC's answer, or
    // general_failure when no such module is registered.
    uint16_t bind(std::string_view mac_name);
    // The MAC's system request with any opcode, as Bind passes its parameters: the MAC's answer
    // (general_failure when no such module is registered). A successful Bind (opcode 2) binds the
    // harness as bind() does.
    uint16_t system_request(std::string_view mac_name, uint16_t opcode);
    bool bound() const { return !mac_cc_.null(); }
    FarPtr mac_characteristics() const { return mac_cc_; }
    uint16_t mac_id() const { return mac_id_; }
    uint16_t protocol_id() const { return protocol_id_; }
    FarPtr characteristics() const { return FarPtr{0, seg_}; }
    uint16_t segment() const { return seg_; }

    // ---- general requests (every one returns the MAC's status) ----
    uint16_t general_request(uint16_t opcode, uint16_t param1 = 0, FarPtr param2 = {});
    uint16_t open() { return general_request(gen_op::open_adapter); }
    uint16_t close() { return general_request(gen_op::close_adapter); }
    uint16_t reset_mac() { return general_request(gen_op::reset_mac); }
    uint16_t set_packet_filter(uint16_t filter) { return general_request(gen_op::set_packet_filter, filter); }
    uint16_t set_lookahead(uint16_t length) { return general_request(gen_op::set_lookahead, length); }
    uint16_t set_station_address(const MacAddress& a) { return address_request(gen_op::set_station_address, a); }
    uint16_t add_multicast(const MacAddress& a) { return address_request(gen_op::add_multicast_address, a); }
    uint16_t delete_multicast(const MacAddress& a) { return address_request(gen_op::delete_multicast_address, a); }
    uint16_t update_statistics() { return general_request(gen_op::update_statistics); }
    uint16_t clear_statistics() { return general_request(gen_op::clear_statistics); }
    uint16_t interrupt_request() { return general_request(gen_op::interrupt_request); }

    // ---- data path ----
    // TransmitChain of one frame: `immediate` as immediate data, then each block as a data block;
    // the lengths are those of the pieces (up to 128 bytes of immediate data and 2048 bytes of
    // blocks, so that a MAC's refusal of too much can be tested). Handle 0 asks for no confirmation.
    uint16_t transmit_chain(uint16_t handle, std::span<const uint8_t> immediate,
                            const std::vector<std::vector<uint8_t>>& blocks);
    // A frame as a protocol sends it: its first `immediate` bytes as immediate data, the rest as one
    // data block (or none when nothing is left); a fresh non-zero handle. The MAC's status.
    uint16_t send(std::span<const uint8_t> frame, uint16_t immediate = 14);
    uint16_t last_handle() const { return handle_; }
    // TransferData of the frame being indicated, from `offset` into blocks of these lengths (up to
    // 4096 bytes in all); the bytes copied, which are also added to the current upcall's record.
    struct Transfer {
        uint16_t status = 0;
        uint16_t bytes_copied = 0;
        std::vector<uint8_t> data;
    };
    Transfer transfer_data(uint16_t offset, const std::vector<uint16_t>& blocks);
    uint16_t receive_release(uint16_t handle);
    uint16_t indication_on();
    uint16_t indication_off();

    // ---- time ----
    // How often idle_until looks at `done` when nothing happens on the PC: every 120 us of virtual
    // time, or every 8 us (for what another PC on the wire does meanwhile). It also looks after
    // each event of its own PC.
    enum class Pace { coarse, fine };
    static constexpr Nanos coarse_step = 120 * us;
    static constexpr Nanos fine_step = 8 * us;
    // Lets the PC's clock run with interrupts enabled, as a protocol waiting in its own loop would,
    // until `done` holds or `limit` of virtual time has passed: the MAC's interrupt handler gets
    // each interrupt when its device raises it, and calls back. No emulated instructions run for
    // the wait itself, so it costs host time only for what happens in it. Whether `done` held.
    bool idle_until(const std::function<bool()>& done, Nanos limit, Pace pace = Pace::coarse);
    void idle(Nanos span) { idle_until([] { return false; }, span); }

    // ---- what the MAC did ----
    // The record keeps its place while later upcalls are added (a hook may hold on to its own).
    const std::deque<Upcall>& upcalls() const { return upcalls_; }
    std::vector<const Upcall*> upcalls_of(Upcall::Kind kind) const;
    void clear_upcalls() { upcalls_.clear(); }
    // Calling-convention mistakes of the MAC seen so far: an entry that did not remove exactly
    // its arguments.
    const std::vector<std::string>& mistakes() const { return mistakes_; }

    // Offsets in the harness's segment.
    static constexpr uint16_t cc_off = 0x0000;        // common characteristics (64)
    static constexpr uint16_t ssc_off = 0x0040;       // service-specific characteristics
    static constexpr uint16_t lower_off = 0x0060;     // lower dispatch table (32)
    static constexpr uint16_t bind_slot_off = 0x0080; // the MAC writes its table's address here
    static constexpr uint16_t copied_off = 0x0084;    // TransferData's bytes-copied word
    static constexpr uint16_t address_off = 0x0088;   // a station or multicast address
    static constexpr uint16_t txd_off = 0x0100;       // transmit buffer descriptor
    static constexpr uint16_t tdd_off = 0x0180;       // transfer data buffer descriptor
    static constexpr uint16_t immediate_off = 0x0200; // immediate data, 128 bytes a slot, 8 slots
    static constexpr uint16_t tx_off = 0x0600;        // data blocks, 2048 bytes a slot, 8 slots
    static constexpr uint16_t rx_off = 0x4600;        // TransferData's target, 4096 bytes
    static constexpr uint16_t stack_top = 0x6600;     // the harness's own stack below this
    static constexpr uint16_t paragraphs = 0x0660;
    static constexpr int tx_slots = 8;

private:
    struct Arg {
        uint32_t value;
        bool far;
    };
    static Arg word(uint16_t v) { return Arg{v, false}; }
    static Arg ptr(FarPtr p) { return Arg{p.packed(), true}; }
    uint16_t call_mac(FarPtr entry, std::initializer_list<Arg> args);
    uint16_t address_request(uint16_t opcode, const MacAddress& a);
    FarPtr at(uint16_t off) const { return FarPtr{off, seg_}; }
    FarPtr mac_entry(uint32_t entry) const;  // the upper dispatch table's entry at offset `entry` (NDIS_UD_*)
    void put_block(uint32_t e, uint16_t length, FarPtr data);
    // A trap that reads its arguments and records the upcall.
    void upcall(Upcall::Kind kind);
    void require_bound() const;

    Cpu& cpu_;
    Pc& pc_;
    ProtocolManager& protman_;
    uint16_t seg_ = 0;
    uint16_t protocol_id_ = 0;
    FarPtr mac_cc_;
    uint16_t mac_id_ = 0;
    uint16_t mac_ds_ = 0;
    uint16_t handle_ = 0;
    uint16_t next_handle();
    unsigned tx_slot_ = 0;
    int depth_ = 0;          // host calls into the MAC in progress
    int in_upcall_ = 0;      // upcalls in progress
    std::deque<Upcall> upcalls_;
    std::vector<std::string> mistakes_;
    std::vector<size_t> current_;  // indexes of the upcalls in progress, innermost last
};

}  // namespace qiv::sim::ndis
