// The emulated x86 CPU of the simulated PC: runs real binaries (a DOS device driver in real mode, a
// function of a Windows DLL in 32-bit flat mode) on the PC's own memory, ports and interrupt
// controllers.
//
// The CPU sees the PC's 1 MiB of memory directly (no copies). IN and OUT of every width, and the
// string forms, are port accesses of the PC with their usual cost. In real mode INT n goes through
// the vector table; the vectors the BIOS and DOS own point at trap addresses whose "execution" runs
// the PC's host service, and hardware interrupts from the 8259 pair are taken between slices of
// emulation when the interrupt flag is set. Virtual time advances by `instruction_time` per
// instruction executed, so a run is deterministic.
//
// Host code calls emulated code by far call (`call_far`, `call_near`); emulated code reaches host
// code through trap addresses (`add_trap`). Both nest: a trap handler may call emulated code again.
//
// Emulated code that cannot go on (an invalid opcode, a CPU exception, a fetch outside memory, a
// runaway past the instruction bound, a halt nothing can end) ends the call with a CpuFault naming
// CS:IP; a front end reports its message and ends with `cpu_fault_status`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sim/clock.h"

struct uc_struct;
using uc_hook_t = size_t;  // the emulator's uc_hook

namespace qiv::sim {

class Pc;

// Stores of emulated code take the emulator's short way (sim/cpu/unicorn_stores.cpp): the library
// release is the one measured, and emulated code has stored since. Every CPU prepares it when made.
void prepare_emulated_stores();
bool emulated_stores_fast();
// What a CPU ran code from, for the checks of its stores: the pages (its stores to any other page
// of the PC's memory skip the check altogether) and, counting by blocks, the bytes of each block
// (a store that hits none of them is not checked either). `engine_cpu` is the emulator's CPU inside
// it, learnt as the emulator maps a page.
struct OwnCodePages {
    std::array<bool, (0x100000 >> 12) + 2> page{};
    std::vector<uint64_t> bytes = std::vector<uint64_t>((0x100000 >> 6) + 1);  // a bit each
    bool by_instructions = false;  // it counts instruction by instruction: it sees no blocks
    void* engine_cpu = nullptr;
};
// While it lives, the emulator runs on this thread for the CPU whose pages these are.
class RunningOn {
public:
    explicit RunningOn(OwnCodePages& pages);
    ~RunningOn();
    RunningOn(const RunningOn&) = delete;
    RunningOn& operator=(const RunningOn&) = delete;

private:
    OwnCodePages* before_;
};
// The running CPU runs the code of [linear, linear + len).
void note_code_page(uint32_t linear, uint32_t len);
// Counting by blocks: a count per 4 KiB page of the PC's memory (and one for all above it) that
// moves on with every store that may have changed code there and with the host's writes of code;
// kept only on the release measured (nullptr on another).
const std::atomic<uint32_t>* code_generations();
void note_code_changed(uint32_t linear, uint32_t len);
void note_code_bytes(OwnCodePages& own, uint32_t linear, uint32_t len);
// The CPU's code in [linear, linear + len) is gone from its translations: none of its bytes is
// code any more, and whole pages of it no longer hold code of the CPU's.
void forget_code(OwnCodePages& own, uint32_t linear, uint32_t len);

// Exit status of a run that ended because emulated code faulted.
inline constexpr int cpu_fault_status = 125;

struct CpuFault {
    std::string message;  // "emulated CPU: invalid opcode at 1234:0010"
    uint16_t cs = 0;
    uint32_t ip = 0;
};

// The register file as host code sees it. In real mode only the low 16 bits of IP and SP count.
struct CpuRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0x0202;  // interrupts enabled
    uint16_t cs = 0, ds = 0, es = 0, ss = 0, fs = 0, gs = 0;
};

inline constexpr uint32_t flag_cf = 0x0001;
inline constexpr uint32_t flag_zf = 0x0040;
inline constexpr uint32_t flag_tf = 0x0100;
inline constexpr uint32_t flag_if = 0x0200;

class Cpu {
public:
    enum class Mode { real, flat32 };

    // Virtual time of one instruction. A 486DX2 at 66 MHz, the kind of PC these programs ran on,
    // averages about two clocks an instruction: 30 ns.
    static constexpr Nanos instruction_time = 30;
    // Instructions between two looks at the interrupt controller (60 us of virtual time).
    static constexpr uint64_t slice = 2000;
    // How many instructions a call from the host may run, nested calls included, before it is
    // ended as a runaway (a minute of virtual time).
    static constexpr uint64_t default_limit = 2'000'000'000;

    // Where trap addresses live: segment F000h from offset 1000h on (linear F1000h), in the BIOS
    // area, one byte each.
    static constexpr uint16_t trap_segment = 0xF000;
    static constexpr uint16_t trap_offset = 0x1000;
    static constexpr uint32_t max_traps = 0x1000;

    // DOS's own stack for calls from the host into emulated code (below the memory arena).
    static constexpr uint16_t host_stack_segment = 0x0180;
    static constexpr uint16_t host_stack_top = 0x5800;

    // In real mode the CPU takes over the vectors that the BIOS and DOS still own (10h, 16h, 1Ah,
    // 21h, 2Fh, 4Bh: the PC's services; 08h..0Fh and 70h..77h: the default hardware interrupt
    // handlers, which acknowledge the interrupt and keep the BIOS tick); the destructor gives them
    // back. A real-mode CPU is the PC's CPU (Pc::cpu) while it lives: host code bound with
    // Pc::bind_code is reached from emulated code, and interrupts the PC delivers while host code
    // runs reach emulated handlers on it.
    // How virtual time follows the instructions: counted per translated block as it begins (the
    // instructions it holds decoded once), or one by one as each begins (a hook per instruction,
    // several times slower; the two give the same counts and times).
    enum class Counting { blocks, instructions };
    Cpu(Pc& pc, Mode mode, Counting counting = Counting::blocks);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    Mode mode() const { return mode_; }
    Pc& pc() { return pc_; }

    // Registers as a set of these bits.
    enum : uint32_t {
        reg_eax = 1u << 0, reg_ebx = 1u << 1, reg_ecx = 1u << 2, reg_edx = 1u << 3, reg_esi = 1u << 4,
        reg_edi = 1u << 5, reg_ebp = 1u << 6, reg_esp = 1u << 7, reg_eflags = 1u << 8, reg_cs = 1u << 9,
        reg_ds = 1u << 10, reg_es = 1u << 11, reg_ss = 1u << 12, reg_fs = 1u << 13, reg_gs = 1u << 14,
        reg_eip = 1u << 15,
    };
    static constexpr uint32_t all_registers = 0xFFFF;
    // What a callee that takes nothing in registers needs: where it runs, its stack and the flags.
    static constexpr uint32_t entry_registers = reg_cs | reg_eip | reg_ss | reg_esp | reg_eflags;

    // The register file. Inside a trap handler this is the state of the emulated code that trapped.
    CpuRegs regs() const;
    // The flags alone (cheaper than all of them).
    uint32_t flags() const;
    // AX alone (a value returned to the code that trapped).
    void set_ax(uint16_t ax);
    // Loads the registers of `which` from `r`; the others keep what they hold.
    void set_regs(const CpuRegs& r, uint32_t which = all_registers);

    // Far call (real mode) from the host: CS:IP = target, the other registers of `load` from `in`
    // (the rest keep what the code that ran last left in them, as a caller leaves what the callee
    // does not look at), a return address pushed on in's SS:SP. Runs until the code returns there
    // (RETF, or RETF n for a callee that removes its arguments) and returns the registers it
    // returned with. The register file is put back as it was afterwards, so a trap handler can call
    // in and then finish its trap. What a call gives back: every register, or only AX and SS:SP
    // (which is all most callers look at, and costs less to read).
    enum class Back { all, ax_and_stack };
    CpuRegs call_far(FarPtr target, CpuRegs in, Back back = Back::all, uint32_t load = all_registers);
    // The same for 32-bit flat code: a near call to `address` with a 32-bit return address.
    CpuRegs call_near(uint32_t address, CpuRegs in);
    // Gives `in` the stack a call from the host should use: DOS's host stack for an outermost
    // call, the stack of the code that trapped for a call from inside a trap handler.
    void prepare_stack(CpuRegs& in) const;
    // Interrupt `vector` taken through the vector table on behalf of host code (a software
    // interrupt the host issues, or a hardware interrupt the PC delivers), with the registers of
    // `r` in and out; CF and ZF come back from the flags the handler returns with. `interrupts_on`
    // is the interrupt flag of the interrupted code. A hardware interrupt (`hardware`) passes no
    // registers: the handler finds what the code that ran last left, and `r` is not changed.
    void interrupt(uint8_t vector, Regs& r, bool interrupts_on, bool hardware = false);
    // Whether a vector pointing at `target` (packed far pointer) runs on this CPU: emulated code
    // or a trap of a host module, not a BIOS or DOS service, nor host code bound with bind_code.
    bool runs_emulated(uint32_t target) const;
    // Host code bound or unbound with Pc::bind_code: the CPU stops at those addresses.
    void bound_code_changed() { map_bound_code(); }

    // What happens after a trap's handler has run: `ret` returns to the caller (RETF n in real
    // mode, RET n in flat mode, n = pop_bytes), `iret` returns from an interrupt, `none` goes on at
    // whatever CS:IP the handler set.
    enum class TrapReturn { ret, iret, none };
    using TrapHandler = std::function<void(Cpu&)>;
    // A new trap address: when emulated code reaches it, `handler` runs on the host.
    FarPtr add_trap(TrapHandler handler, TrapReturn how, uint16_t pop_bytes = 0);

    // Linear address of a trap (or any far pointer) in this CPU's mode.
    static uint32_t linear(FarPtr p) { return p.linear(); }

    // The instruction bound of a call from the host (nested calls share it).
    void set_limit(uint64_t instructions) { limit_ = instructions; }
    // Instructions executed since the CPU was made.
    uint64_t instructions() const { return count_; }

    // Little-endian access to emulated memory at linear addresses; reads outside memory give 0
    // and writes there are dropped (the host side never faults).
    uint8_t read8(uint32_t linear);
    uint16_t read16(uint32_t linear);
    uint32_t read32(uint32_t linear);
    void write8(uint32_t linear, uint8_t v);
    void write16(uint32_t linear, uint16_t v);
    void write32(uint32_t linear, uint32_t v);
    // The host wrote code into memory where emulated code ran before (a program loaded over
    // another): what the emulator translated from there is dropped. Writes by emulated code
    // itself need no such call.
    void code_changed(uint32_t linear, uint32_t len);
    // Code in [linear, linear + len) that will not run again as it is (a driver's initialisation,
    // which its data then overwrites): what the emulator translated from there is dropped, and
    // stores there are no longer checked against it. Code there that runs again is translated
    // again.
    void forget_code(uint32_t linear, uint32_t len);
    // Linear address of the top of the stack of the code that trapped (SS:SP or ESP).
    uint32_t stack_top() const;

private:
    struct Trap {
        TrapHandler handler;
        TrapReturn how = TrapReturn::ret;
        uint16_t pop_bytes = 0;
    };
    // Why the emulator stopped, as its hooks saw it.
    enum class Stop { none, budget, host_code, soft_int, exception, host_error };
    struct StopInfo {
        Stop kind = Stop::none;
        uint32_t linear = 0;  // budget: the instruction not yet run
        uint16_t cs = 0;
        uint32_t ip = 0;
        uint32_t vector = 0;
    };

    // Where the code about to run is, with its flags.
    struct Where {
        uint16_t cs = 0;
        uint32_t ip = 0;
        uint32_t linear = 0;
        uint32_t flags = 0;
    };
    Where where() const;
    void go_to(uint16_t cs, uint32_t ip);
    CpuRegs call(uint32_t target_linear, CpuRegs in, int flags_image = -1, Back back = Back::all,
                 uint32_t load = all_registers);
    bool bound_at(uint32_t linear) const;
    bool run_bound_code(uint16_t cs, uint32_t ip);
    enum class HostCode { none, ran, returned };
    HostCode run_host_code(const Where& at);
    void run(const Where* first = nullptr);  // until the innermost call returns
    void enter_trap(uint32_t index);
    void take_interrupt(uint8_t vector, const Where& at);
    bool deliver_hardware_interrupt(const Where& at);
    void halt(uint16_t cs, uint32_t ip);
    [[noreturn]] void fault(const std::string& what, uint16_t cs, uint32_t ip);
    void sync_time();
    void sync_time_to(uint64_t count);
    void map_bound_code();
    void install_vectors();
    void restore_vectors();
    void service_trap(uint8_t vector);
    void return_far(bool interrupt, uint16_t extra);
    void push32(uint32_t v);
    uint32_t pop32();
    uint32_t read_reg(int id) const;
    void write_reg(int id, uint32_t v);
    void read_regs(std::initializer_list<int> ids, uint32_t* out) const;
    void write_regs(std::initializer_list<int> ids, const uint32_t* in);

    static void hook_code(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void hook_block(uc_struct* uc, uint64_t address, uint32_t size, void* self);

    // A translated block as counting by blocks knows it: its bytes, how many instructions it
    // holds, and for each of its port accesses in order how many of them have begun then.
    struct Block {
        uint32_t linear = ~0u;
        uint32_t instructions = 0;
        uint32_t generation[2] = {};  // of the pages of its first and last byte when it was checked
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> io;
    };
    static constexpr uint32_t block_cache_size = 4096;
    const Block& block_at(uint32_t linear, uint32_t size);
    uint64_t count_at_io();
    static void hook_intr(uc_struct* uc, uint32_t intno, void* self);
    static uint32_t hook_in(uc_struct* uc, uint32_t port, int size, void* self);
    static void hook_out(uc_struct* uc, uint32_t port, int size, uint32_t value, void* self);

    Pc& pc_;
    Mode mode_;
    Counting counting_;
    uc_struct* uc_ = nullptr;
    uint8_t* ram_ = nullptr;
    std::vector<uint64_t> bound_map_ = std::vector<uint64_t>(0x100000 / 64);  // a bit per linear address of bound code
    bool bound_any_ = false;
    std::vector<Trap> traps_;  // traps_[0] is the return address of calls from the host
    uint32_t trap_count_ = 0;  // traps_.size(), for the code hook
    uint32_t code_page_ = ~0u;  // the page of the last instruction or block the hooks saw
    std::vector<uc_hook_t> bound_hooks_;
    std::vector<Block> blocks_ = std::vector<Block>(block_cache_size);
    const std::atomic<uint32_t>* generations_ = nullptr;
    const Block* block_ = nullptr;  // the block that began last
    uint64_t block_start_ = 0;      // count_ before it
    bool first_block_ = false;      // no block has begun since the emulator was started
    uint32_t io_next_ = 0;          // the port accesses of the block so far
    // The vectors the CPU took over: the service it put there, and what the vector held before.
    struct TakenVector {
        uint8_t vector;
        uint32_t old;
        uint32_t stub;
    };
    std::vector<TakenVector> taken_vectors_;

    uint64_t count_ = 0;      // instructions whose execution began
    uint64_t synced_ = 0;     // instructions whose time the clock has seen
    uint64_t stop_at_ = 0;    // the code hook stops the emulator here
    uint64_t limit_ = default_limit;
    uint64_t end_of_budget_ = 0;
    uint64_t short_run_ = 3;
    int depth_ = 0;           // calls from the host in progress
    bool saved_pc_if_ = false;
    StopInfo stop_;
    // The register file as last read or written here: the registers of `known_` hold these
    // values (nothing else has changed them since), so set_regs() writes only what differs.
    mutable CpuRegs shadow_;
    mutable uint32_t known_ = 0;
    OwnCodePages own_code_;
    std::exception_ptr host_error_;
};

}  // namespace qiv::sim
