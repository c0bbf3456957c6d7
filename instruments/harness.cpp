/*
 * Builds an NDIS protocol module for the host inside a DOS memory segment. The constructor lays
 * out the common characteristics, the service-specific characteristics and the lower dispatch
 * table, points each lower entry at a CPU trap, and registers the tables with the protocol
 * manager. Host-side methods push Pascal-order arguments and far-call the MAC's entry points
 * through call_mac, which also logs stack imbalances. Calls from the MAC land in upcall, which
 * decodes the stack into an Upcall record, runs hooks or the policy, and answers in AX. A
 * successful bind must come first for every method that calls require_bound.
 */
#include "instruments/harness.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "sim/dos/dos.h"
#include "sim/pc.h"

namespace qiv::sim::ndis {
namespace {

// Bytes of arguments each entry of the lower dispatch table (and the system request) removes.
constexpr uint16_t system_request_args = NDIS_ARGS_SYSTEM_REQUEST;
constexpr uint16_t request_confirm_args = NDIS_ARGS_REQUEST_CONFIRM;
constexpr uint16_t transmit_confirm_args = NDIS_ARGS_TRANSMIT_CONFIRM;
constexpr uint16_t receive_lookahead_args = NDIS_ARGS_RECEIVE_LOOKAHEAD;
constexpr uint16_t indication_complete_args = NDIS_ARGS_INDICATION_COMPLETE;
constexpr uint16_t receive_chain_args = NDIS_ARGS_RECEIVE_CHAIN;
constexpr uint16_t status_args = NDIS_ARGS_STATUS;

// system_request compares against this opcode to decide whether a successful call also records the
// MAC binding.
constexpr uint16_t system_request_bind = NDIS_SYSTEM_INITIATE_BIND;
constexpr size_t max_blocks = 15;  // what the descriptor areas hold

}  // namespace

ProtocolHarness::ProtocolHarness(Cpu& cpu, ProtocolManager& protman, Options options)
    : cpu_(cpu), pc_(cpu.pc()), protman_(protman) {
    // The same name bytes go into both the module name and the type name fields. The segment is
    // zero-filled below, so the bytes after a shorter name stay zero.
    if (options.module_name.empty() || options.module_name.size() > ini_name_max)
        throw std::invalid_argument("a module name of 1 to 15 characters");
    // A non-zero Options::segment means the caller supplies the memory. Otherwise DOS gives a
    // resident block of 0x660 paragraphs (0x6600 bytes), which ends exactly at stack_top.
    seg_ = options.segment ? options.segment : pc_.dos().load_resident("PROTOCOL", paragraphs);
    if (!seg_) throw std::runtime_error("no memory for the protocol harness");
    // The whole block is checked for being addressable once, before any of the pokes below write
    // into it.
    uint8_t* mem = pc_.memory(at(0).linear(), uint32_t(paragraphs) * 16);
    if (!mem) throw std::runtime_error("the protocol harness's segment lies outside memory");
    // Zeroing leaves every table field not set below at zero, including the reserved fields, the
    // name padding and the bind slot.
    std::fill(mem, mem + uint32_t(paragraphs) * 16, 0);

    // Each trap calls upcall with its kind and then returns with RETF `pop`. The trap therefore
    // removes exactly the argument bytes the MAC pushed for that entry.
    auto trap = [&](Upcall::Kind kind, uint16_t pop) {
        return cpu_.add_trap([this, kind](Cpu&) { upcall(kind); }, Cpu::TrapReturn::ret, pop);
    };
    uint32_t c = at(cc_off).linear();
    pc_.poke16(c + cc::size, cc::table_size);
    pc_.poke8(c + NDIS_CC_NDIS_MAJOR, 2);  // NDIS 2.0
    pc_.poke8(c + NDIS_CC_MODULE_MAJOR, 1);  // module version 1.0
    pc_.poke32(c + NDIS_CC_FUNCTION_FLAGS, NDIS_BINDS_LOWER);
    for (size_t i = 0; i < options.module_name.size(); ++i)
        pc_.poke8(c + cc::module_name + uint32_t(i), uint8_t(options.module_name[i]));
    pc_.poke8(c + NDIS_CC_UPPER_LEVEL, NDIS_LEVEL_NETWORK);
    pc_.poke8(c + NDIS_CC_UPPER_TYPE, 0);
    pc_.poke8(c + NDIS_CC_LOWER_LEVEL, NDIS_LEVEL_MAC);
    pc_.poke8(c + NDIS_CC_LOWER_TYPE, NDIS_INTERFACE_MAC);
    // The MAC passes this segment back as the last argument of every lower-dispatch call. It is
    // recorded there as Upcall::data_segment.
    pc_.poke16(c + cc::data_segment, seg_);
    // The harness's own system request entry is a trap too. It always answers not_supported (see
    // upcall).
    pc_.poke32(c + cc::system_request, trap(Upcall::Kind::system_request, system_request_args).packed());
    pc_.poke32(c + cc::service_chars, at(ssc_off).packed());
    pc_.poke32(c + cc::lower_dispatch, at(lower_off).packed());

    uint32_t s = at(ssc_off).linear();
    pc_.poke16(s + NDIS_SSC_SIZE, 20);
    for (size_t i = 0; i < options.module_name.size(); ++i)
        pc_.poke8(s + NDIS_SSC_TYPE_NAME + uint32_t(i), uint8_t(options.module_name[i]));

    uint32_t l = at(lower_off).linear();
    // The lower dispatch table points back to the common characteristics it belongs to.
    pc_.poke32(l + NDIS_LD_BACK, at(cc_off).packed());
    pc_.poke32(l + NDIS_LD_INTERFACE_FLAGS, 0);
    pc_.poke32(l + NDIS_LD_REQUEST_CONFIRM, trap(Upcall::Kind::request_confirm, request_confirm_args).packed());
    pc_.poke32(l + NDIS_LD_TRANSMIT_CONFIRM, trap(Upcall::Kind::transmit_confirm, transmit_confirm_args).packed());
    pc_.poke32(l + NDIS_LD_RECEIVE_LOOKAHEAD, trap(Upcall::Kind::receive_lookahead, receive_lookahead_args).packed());
    pc_.poke32(l + NDIS_LD_INDICATION_COMPLETE, trap(Upcall::Kind::indication_complete, indication_complete_args).packed());
    pc_.poke32(l + NDIS_LD_RECEIVE_CHAIN, trap(Upcall::Kind::receive_chain, receive_chain_args).packed());
    pc_.poke32(l + NDIS_LD_STATUS, trap(Upcall::Kind::status, status_args).packed());

    // Registration comes only after every table is complete. The module ID is read from the table
    // only once registration has succeeded.
    uint16_t st = protman_.register_module(at(cc_off));
    if (st != status::success)
        throw std::runtime_error("the protocol manager refused the harness's registration, status " + std::to_string(st));
    protocol_id_ = pc_.peek16(c + cc::module_id);
}

uint16_t ProtocolHarness::next_handle() {
    // Wraps from 65535 to 1, skipping 0, because handle 0 on a transmit asks for no confirmation.
    if (++handle_ == 0) handle_ = 1;
    return handle_;
}

void ProtocolHarness::require_bound() const {
    if (!bound()) throw std::logic_error("the protocol harness is not bound to a MAC");
}

// Two loads: the upper dispatch pointer in the bound MAC's characteristics, then the far pointer
// at `entry` inside that table. Callers run require_bound first, so mac_cc_ is never null here.
FarPtr ProtocolHarness::mac_entry(uint32_t entry) const {
    FarPtr upper = FarPtr::from_packed(pc_.peek32(mac_cc_.linear() + cc::upper_dispatch));
    return FarPtr::from_packed(pc_.peek32(upper.linear() + entry));
}

uint16_t ProtocolHarness::call_mac(FarPtr entry, std::initializer_list<Arg> args) {
    CpuRegs in;
    if (in_upcall_) {
        // Below the stack of the code that called the harness, as a protocol's own code would run.
        cpu_.prepare_stack(in);
        in.eflags = cpu_.flags();
    } else {
        // The arguments and the return address end on a dword boundary, as a protocol written
        // for a 386 keeps its stack (the MAC's pushes then stay aligned too).
        uint32_t bytes = 4;
        for (const Arg& a : args) bytes += a.far ? 4 : 2;
        in.ss = seg_;
        // For example, system_request pushes 4+4+2+2+2 = 14 bytes, so `bytes` is 18. (0x6600-18)&3
        // is 2, so ESP is 0x65FE, the arguments end at 0x65F0, and the return address at 0x65EC,
        // which is a dword boundary.
        in.esp = stack_top - ((stack_top - bytes) & 3u);
        // Interrupts are enabled; bit 1 of FLAGS is always set.
        in.eflags = 0x0202;
    }
    // This is SP before any argument. A callee that removes exactly its arguments with RETF n
    // returns with SP back at this value.
    const uint32_t base = in.esp & 0xFFFF;
    uint32_t sp = base;
    // Pascal order: the first argument is pushed first and so sits at the highest address.
    for (const Arg& a : args) {
        sp -= a.far ? 4 : 2;
        uint32_t where = FarPtr{uint16_t(sp), in.ss}.linear();
        if (a.far)
            cpu_.write32(where, a.value);
        else
            cpu_.write16(where, uint16_t(a.value));
    }
    // Only SP is replaced; the upper half of ESP is kept as prepared.
    in.esp = (in.esp & 0xFFFF0000) | (sp & 0xFFFF);
    in.ds = in.es = seg_;
    // depth_ counts host calls in progress and is copied into each Upcall. The Leave guard
    // decrements it even when call_far throws.
    ++depth_;
    struct Leave {
        int& d;
        ~Leave() { --d; }
    } leave{depth_};
    // The arguments are on the stack; DS and ES are the protocol's.
    CpuRegs out = cpu_.call_far(entry, in, Cpu::Back::ax_and_stack,
                                Cpu::entry_registers | Cpu::reg_ds | Cpu::reg_es);
    // The callee removes its own arguments: anything else leaves the caller's stack wrong.
    if ((out.esp & 0xFFFF) != base || out.ss != in.ss) {
        // snprintf truncates the message to 95 characters if it would be longer.
        char text[96];
        std::snprintf(text, sizeof text, "the entry at %04X:%04X returned with SS:SP %04X:%04X, not %04X:%04X",
                      entry.seg, entry.off, out.ss, unsigned(out.esp & 0xFFFF), in.ss, unsigned(base));
        mistakes_.push_back(text);
    }
    // The MAC's status is in AX, the low 16 bits of EAX.
    return uint16_t(out.eax);
}

uint16_t ProtocolHarness::bind(std::string_view mac_name) { return system_request(mac_name, system_request_bind); }

uint16_t ProtocolHarness::system_request(std::string_view mac_name, uint16_t opcode) {
    // A name with no registered module returns general_failure without calling anything.
    const RegisteredModule* m = protman_.find_module(mac_name);
    if (!m) return status::general_failure;
    uint32_t t = m->characteristics.linear();
    FarPtr entry = FarPtr::from_packed(pc_.peek32(t + cc::system_request));
    uint16_t ds = pc_.peek16(t + cc::data_segment);
    // The bind slot is cleared first, so if the MAC leaves it untouched it reads back null and the
    // registered characteristics are used (see below).
    pc_.poke32(at(bind_slot_off).linear(), 0);
    // Param1 is the harness's characteristics, Param2 the bind slot, Param3 0, then the opcode and
    // the MAC's DS. upcall decodes its own system request in this same layout.
    uint16_t st = call_mac(entry, {ptr(at(cc_off)), ptr(at(bind_slot_off)), word(0), word(opcode), word(ds)});
    // Only a successful call with the bind opcode changes the binding state. Failures and other
    // opcodes leave it as it was.
    if (st != status::success || opcode != system_request_bind) return st;
    FarPtr told = FarPtr::from_packed(pc_.peek32(at(bind_slot_off).linear()));
    mac_cc_ = told.null() ? m->characteristics : told;
    // The MAC's DS and module ID come from whichever table was chosen, the reported one or the
    // registered one.
    mac_ds_ = pc_.peek16(mac_cc_.linear() + cc::data_segment);
    mac_id_ = pc_.peek16(mac_cc_.linear() + cc::module_id);
    return st;
}

uint16_t ProtocolHarness::general_request(uint16_t opcode, uint16_t param1, FarPtr param2) {
    // The order is ProtID, ReqHandle, Param1, Param2, Opcode, MacDS. Every request gets a fresh
    // handle, which last_handle reports and which a RequestConfirm record's `handle` can be
    // matched against.
    require_bound();
    return call_mac(mac_entry(NDIS_UD_GENERAL_REQUESTS), {word(protocol_id_), word(next_handle()), word(param1), ptr(param2), word(opcode),
                                   word(mac_ds_)});
}

// One data block of a transmit or transfer descriptor: a far pointer, `length` bytes at `data`.
void ProtocolHarness::put_block(uint32_t e, uint16_t length, FarPtr data) {
    pc_.poke8(e + NDIS_BLOCK_PTR_TYPE, 0);
    pc_.poke8(e + NDIS_BLOCK_RESERVED, 0);
    pc_.poke16(e + NDIS_BLOCK_LENGTH, length);
    pc_.poke32(e + NDIS_BLOCK_POINTER, data.packed());
}

uint16_t ProtocolHarness::address_request(uint16_t opcode, const MacAddress& a) {
    // The address is copied into one shared area at address_off, which each such request
    // overwrites. Param2 points at that area.
    for (size_t i = 0; i < a.size(); ++i) pc_.poke8(at(address_off).linear() + uint32_t(i), a[i]);
    return general_request(opcode, 0, at(address_off));
}

uint16_t ProtocolHarness::transmit_chain(uint16_t handle, std::span<const uint8_t> immediate,
                                         const std::vector<std::vector<uint8_t>>& blocks) {
    require_bound();
    size_t total = 0;
    for (const auto& b : blocks) total += b.size();
    // These limits match the areas: 128-byte immediate slots, 2048-byte data slots and max_blocks
    // descriptor entries.
    if (immediate.size() > 128 || total > 2048 || blocks.size() > max_blocks)
        throw std::invalid_argument("more than the harness's transmit areas hold");
    // The slots are used in turn: the ninth transmit reuses slot 0, overwriting data a MAC might
    // not yet have confirmed.
    unsigned slot = tx_slot_++ % tx_slots;
    // The data blocks stay in place until the MAC confirms (or a later frame reuses the slot).
    uint16_t imm = uint16_t(immediate_off + slot * 128);
    // Slot 7's data ends at 0x45FF, just below rx_off, and its immediate area ends at 0x5FF, just
    // below tx_off.
    uint16_t data = uint16_t(tx_off + slot * 2048);
    std::copy(immediate.begin(), immediate.end(), pc_.memory(at(imm).linear(), uint32_t(immediate.size()) + 1));
    // There is only one transmit descriptor, unlike the data slots; it is rewritten on every
    // transmit.
    uint32_t d = at(txd_off).linear();
    pc_.poke16(d + NDIS_TXD_IMMEDIATE_LENGTH, uint16_t(immediate.size()));
    pc_.poke32(d + NDIS_TXD_IMMEDIATE, at(imm).packed());
    pc_.poke16(d + NDIS_TXD_BLOCK_COUNT, uint16_t(blocks.size()));
    uint16_t off = data;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint32_t e = d + NDIS_TXD_BLOCKS + uint32_t(i) * NDIS_BLOCK_SIZE;
        put_block(e, uint16_t(blocks[i].size()), at(off));
        std::copy(blocks[i].begin(), blocks[i].end(), pc_.memory(at(off).linear(), uint32_t(blocks[i].size()) + 1));
        // The blocks lie back to back inside the slot, and the 2048-byte total check keeps them
        // inside it.
        off = uint16_t(off + blocks[i].size());
    }
    return call_mac(mac_entry(NDIS_UD_TRANSMIT_CHAIN), {word(protocol_id_), word(handle), ptr(at(txd_off)), word(mac_ds_)});
}

uint16_t ProtocolHarness::send(std::span<const uint8_t> frame, uint16_t immediate) {
    // The immediate length is clamped to the frame. A 60-byte frame with the default 14 sends 14
    // immediate bytes and one 46-byte block. A 10-byte frame is all immediate data, with no
    // blocks.
    size_t imm = std::min<size_t>(immediate, frame.size());
    std::vector<std::vector<uint8_t>> blocks;
    if (frame.size() > imm) blocks.emplace_back(frame.begin() + long(imm), frame.end());
    return transmit_chain(next_handle(), frame.first(imm), blocks);
}

ProtocolHarness::Transfer ProtocolHarness::transfer_data(uint16_t offset, const std::vector<uint16_t>& blocks) {
    require_bound();
    uint32_t total = 0;
    // The lengths are summed in 32 bits, so the total cannot wrap before the 4096 check.
    for (uint16_t b : blocks) total += b;
    if (total > 4096 || blocks.size() > max_blocks)
        throw std::invalid_argument("more than the harness's receive area holds");
    uint32_t d = at(tdd_off).linear();
    pc_.poke16(d + NDIS_TDD_BLOCK_COUNT, uint16_t(blocks.size()));
    // The receive blocks lie back to back from rx_off, in the order given.
    uint16_t off = rx_off;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint32_t e = d + NDIS_TDD_BLOCKS + uint32_t(i) * NDIS_BLOCK_SIZE;
        put_block(e, blocks[i], at(off));
        off = uint16_t(off + blocks[i]);
    }
    // The bytes-copied word is preset to 0xFFFF, so the value read afterwards is whatever the MAC
    // left there.
    pc_.poke16(at(copied_off).linear(), 0xFFFF);
    Transfer t;
    t.status = call_mac(mac_entry(NDIS_UD_TRANSFER_DATA), {ptr(at(copied_off)), word(offset), ptr(at(tdd_off)), word(mac_ds_)});
    t.bytes_copied = pc_.peek16(at(copied_off).linear());
    // The copy is clamped to the blocks' capacity. A MAC that reports 3000 bytes into blocks of
    // 1514 yields 1514 bytes of data, while bytes_copied still says 3000.
    uint32_t n = std::min<uint32_t>(t.bytes_copied, total);
    const uint8_t* src = pc_.memory(at(rx_off).linear(), n);
    t.data.assign(src, src + n);
    // Outside an upcall the result is only returned. Inside one, it is appended to the innermost
    // upcall's record, and bytes_copied adds up and wraps at 16 bits.
    if (!current_.empty()) {
        Upcall& u = upcalls_[current_.back()];
        u.transferred.insert(u.transferred.end(), t.data.begin(), t.data.end());
        u.bytes_copied = uint16_t(u.bytes_copied + t.bytes_copied);
    }
    return t;
}

uint16_t ProtocolHarness::receive_release(uint16_t handle) {
    require_bound();
    // The MAC's DS is passed last, as with every upper-dispatch call here.
    return call_mac(mac_entry(NDIS_UD_RECEIVE_RELEASE), {word(handle), word(mac_ds_)});
}

uint16_t ProtocolHarness::indication_on() {
    require_bound();
    return call_mac(mac_entry(NDIS_UD_INDICATION_ON), {word(mac_ds_)});
}

uint16_t ProtocolHarness::indication_off() {
    require_bound();
    return call_mac(mac_entry(NDIS_UD_INDICATION_OFF), {word(mac_ds_)});
}

bool ProtocolHarness::idle_until(const std::function<bool()>& done, Nanos limit, Pace pace) {
    // The deadline is in virtual time on the PC's clock, not host time.
    const Nanos deadline = pc_.now() + limit;
    const Nanos step = pace == Pace::coarse ? coarse_step : fine_step;
    // Interrupts on, as a protocol's wait loop has them; the PC takes them at the moment their
    // device raises them, while the clock moves.
    bool was = pc_.set_interrupt_flag(true);
    struct Restore {
        Pc& pc;
        bool was;
        ~Restore() { pc.set_interrupt_flag(was); }
    } restore{pc_, was};
    // `done` is checked before the deadline, so a condition that holds exactly at the deadline
    // still returns true.
    while (!done()) {
        Nanos now = pc_.now();
        if (now >= deadline) return false;
        // To the next event of the PC when it comes sooner than a step: `done` is looked at again
        // right after whatever it did.
        Nanos to = std::min(deadline, now + step);
        Nanos next = pc_.clock().next_event_time();
        // A pending event that comes before the step shortens the advance. For example, with a 120
        // us step and the next event 50 us away, the clock moves 50 us and `done` is checked
        // again.
        if (next > now && next < to) to = next;
        pc_.advance(to - now);
    }
    return true;
}

// The pointers stay valid while later upcalls are appended to the deque, but not after
// clear_upcalls.
std::vector<const Upcall*> ProtocolHarness::upcalls_of(Upcall::Kind kind) const {
    std::vector<const Upcall*> out;
    for (const Upcall& u : upcalls_)
        if (u.kind == kind) out.push_back(&u);
    return out;
}

void ProtocolHarness::upcall(Upcall::Kind kind) {
    CpuRegs r;
    cpu_.prepare_stack(r);  // the stack of the code that trapped: the MAC's
    r.eflags = cpu_.flags();
    // Arguments are read upward from just above the 4-byte return address. Offset 0 is the last
    // one pushed; for RequestConfirm that gives ProtDS 0, Request 2, Status 4, ReqHandle 6, MACID
    // 8, ProtID 10.
    uint32_t a = FarPtr{uint16_t(r.esp), r.ss}.linear() + 4;  // the last argument pushed, above the return address
    auto w = [&](uint32_t off) { return cpu_.read16(a + off); };
    auto p = [&](uint32_t off) { return FarPtr::from_packed(cpu_.read32(a + off)); };
    Upcall u;
    u.kind = kind;
    u.time = pc_.now();
    u.interrupts_enabled = (r.eflags & flag_if) != 0;
    u.stack = FarPtr{uint16_t(r.esp), r.ss};
    u.depth = depth_;
    // Every lower entry and the system request push a data segment last, so it is always at offset
    // 0.
    u.data_segment = w(0);
    using K = Upcall::Kind;
    switch (kind) {
    case K::system_request:  // Param1, Param2, Param3, Opcode, TargetDS
        u.opcode = w(2);
        u.param = w(4);
        // Param1, the far pointer pushed first, sits at offset 10, above Param2's four bytes at 6.
        u.buffer = p(10);
        break;
    case K::request_confirm:  // ProtID, MACID, ReqHandle, Status, Request, ProtDS
        u.request = w(2);
        u.status = w(4);
        u.handle = w(6);
        u.mac_id = w(8);
        u.protocol_id = w(10);
        break;
    case K::transmit_confirm:  // ProtID, MACID, ReqHandle, Status, ProtDS
        u.status = w(2);
        u.handle = w(4);
        u.mac_id = w(6);
        u.protocol_id = w(8);
        break;
    case K::receive_lookahead: {  // MACID, FrameSize, BytesAvail, Buffer, Indicate, ProtDS
        u.indicate = p(2);
        u.buffer = p(6);
        u.bytes_available = w(10);
        u.frame_size = w(12);
        u.mac_id = w(14);
        // Only the smaller of bytes available and frame size is copied from the lookahead buffer.
        uint32_t n = std::min(u.bytes_available, u.frame_size);
        for (uint32_t i = 0; i < n; ++i) u.lookahead.push_back(cpu_.read8((u.buffer + uint16_t(i)).linear()));
        break;
    }
    case K::indication_complete:  // MACID, ProtDS
        u.mac_id = w(2);
        break;
    case K::receive_chain: {  // MACID, FrameSize, ReqHandle, RxBufDescr, Indicate, ProtDS
        u.indicate = p(2);
        u.buffer = p(6);
        u.handle = w(10);
        u.frame_size = w(12);
        u.mac_id = w(14);
        // The descriptor: a count, then length and far pointer of each block.
        uint32_t d = u.buffer.linear();
        // The block count is capped at NDIS_MAX_DATA_BLOCKS, so a bad count cannot drive reads far
        // past the descriptor.
        uint16_t count = std::min<uint16_t>(cpu_.read16(d + NDIS_RXD_BLOCK_COUNT), NDIS_MAX_DATA_BLOCKS);
        for (uint16_t i = 0; i < count; ++i) {
            uint32_t e = d + NDIS_RXD_BLOCKS + i * NDIS_RXD_BLOCK_SIZE;
            uint16_t len = cpu_.read16(e + NDIS_RXD_BLOCK_LENGTH);
            FarPtr blk = FarPtr::from_packed(cpu_.read32(e + NDIS_RXD_BLOCK_POINTER));
            // Every block's bytes are appended in order, so for ReceiveChain `lookahead` ends up
            // holding the whole frame.
            for (uint16_t j = 0; j < len; ++j) u.lookahead.push_back(cpu_.read8((blk + j).linear()));
        }
        break;
    }
    case K::status:  // MACID, Param1, Indicate, Opcode, ProtDS
        u.opcode = w(2);
        u.indicate = p(4);
        u.param = w(8);
        u.mac_id = w(10);
        break;
    }

    // The record is added before any hook runs, so upcalls nested inside it are recorded after it.
    // current_ keeps its index for transfer_data.
    upcalls_.push_back(std::move(u));
    size_t index = upcalls_.size() - 1;
    current_.push_back(index);
    // While in_upcall_ is non-zero, call_mac builds its frames on the MAC's stack. The Leave guard
    // undoes both counters even if a hook throws.
    ++in_upcall_;
    struct Leave {
        ProtocolHarness& h;
        ~Leave() {
            --h.in_upcall_;
            h.current_.pop_back();
        }
    } leave{*this};
    Upcall& rec = upcalls_[index];
    // on_entry runs for every kind, before the answer is chosen.
    if (on_entry) on_entry(*this, rec);
    uint16_t result = status::success;
    switch (kind) {
    case K::system_request:
        result = status::not_supported;  // the harness binds itself; it takes no bindings from above
        break;
    case K::receive_lookahead:
        if (on_receive_lookahead) {
            result = on_receive_lookahead(*this, rec);
        } else {
            // Without a hook, TransferData runs inside ReceiveLookahead only when the policy sets
            // an offset.
            if (policy.transfer_offset) transfer_data(*policy.transfer_offset, policy.transfer_blocks);
            rec.held = policy.hold_indications;
            result = policy.lookahead_result;
        }
        break;
    case K::receive_chain:
        // ReceiveChain has no hook; the policy always decides its answer.
        rec.held = policy.hold_indications;
        result = policy.receive_chain_result;
        break;
    case K::status:
        if (on_status) {
            result = on_status(*this, rec);
        } else {
            rec.held = policy.hold_indications;
            result = policy.status_result;
        }
        break;
    // RequestConfirm, TransmitConfirm and IndicationComplete answer success.
    default:
        break;
    }
    rec.returned = result;
    // A held indication clears the indicate byte only when the MAC passed a non-null pointer.
    // Confirms never have one.
    if (rec.held && !rec.indicate.null()) cpu_.write8(rec.indicate.linear(), 0);
    // The answer goes back in AX; the trap's RETF then removes the MAC's arguments.
    cpu_.set_ax(result);
}

}  // namespace qiv::sim::ndis
