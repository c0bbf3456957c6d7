#include "sim/cpu/cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "sim/cpu/x86_length.h"
#include "sim/pc.h"

namespace qiv::sim {

namespace {

constexpr uint32_t ram_size = 0x100000;
constexpr uint32_t trap_base = (uint32_t(Cpu::trap_segment) << 4) + Cpu::trap_offset;

// Vectors whose services the PC provides, and the hardware interrupt vectors whose default BIOS
// handler only acknowledges the interrupt.
constexpr uint8_t service_vectors[] = {0x10, 0x16, 0x1A, 0x21, 0x2F, 0x4B};

const char* exception_name(uint32_t vector) {
    switch (vector) {
        case 0: return "divide error";
        case 1: return "debug exception";
        case 4: return "overflow";
        case 5: return "bound range exceeded";
        case 6: return "invalid opcode";
        case 7: return "coprocessor not available";
        case 8: return "double fault";
        case 10: return "invalid task state segment";
        case 11: return "segment not present";
        case 12: return "stack fault";
        case 13: return "general protection fault";
        case 14: return "page fault";
        case 16: return "floating-point error";
        case 17: return "alignment check";
        default: return "CPU exception";
    }
}

void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) {
        std::fprintf(stderr, "emulated CPU: %s: %s\n", what, uc_strerror(e));
        std::abort();  // set-up of the emulator itself failed: nothing sensible can follow
    }
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIV_CPU_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QIV_CPU_ASAN)
// The emulator library keeps a small bitmap for every page whose code emulated code writes to
// (self-modifying code: a driver's data beside its code) and does not free it when it closes. That
// is the library's own memory, not ours: the leak checker is told to leave out what the library
// allocates. Every program that runs emulated code links this file, so this is the one place.
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\nleak:tb_invalidate_phys_page_fast\n"; }
#endif

Cpu::Cpu(Pc& pc, Mode mode, Counting counting) : pc_(pc), mode_(mode), counting_(counting) {
    prepare_emulated_stores();
    generations_ = code_generations();
    own_code_.by_instructions = counting == Counting::instructions;
    check(uc_open(UC_ARCH_X86, mode == Mode::real ? UC_MODE_16 : UC_MODE_32, &uc_), "open");
    ram_ = pc_.memory(0, ram_size);
    check(uc_mem_map_ptr(uc_, 0, ram_size, UC_PROT_ALL, ram_), "map memory");
    uc_hook h;
    if (counting_ == Counting::blocks) {
        check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Cpu::hook_block), this, 1, 0), "block hook");
        // Only the trap addresses stop the emulator before an instruction (code bound by the host
        // gets hooks of its own).
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::hook_code), this, trap_base,
                          trap_base + max_traps - 1),
              "trap hook");
    } else {
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::hook_code), this, 1, 0), "code hook");
    }
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Cpu::hook_intr), this, 1, 0), "interrupt hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::hook_in), this, 1, 0, UC_X86_INS_IN),
          "IN hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&Cpu::hook_out), this, 1, 0, UC_X86_INS_OUT),
          "OUT hook");
    // The return address of calls from the host is trap 0: reaching it ends the innermost call.
    traps_.push_back(Trap{nullptr, TrapReturn::none, 0});
    trap_count_ = 1;
    ram_[trap_base] = 0xF4;
    if (mode_ == Mode::real) pc_.attach_cpu(this);
    map_bound_code();
    if (mode_ == Mode::real) install_vectors();
}

Cpu::~Cpu() {
    if (mode_ == Mode::real) {
        restore_vectors();
        pc_.detach_cpu(this);
    }
    uc_close(uc_);
}

// ---------------------------------------------------------------- registers and memory

uint32_t Cpu::read_reg(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Cpu::write_reg(int id, uint32_t v) {
    known_ = 0;
    uc_reg_write(uc_, id, &v);
}

// Several registers in one call into the emulator: each call costs more than the register.
void Cpu::read_regs(std::initializer_list<int> ids, uint32_t* out) const {
    int id[16];
    void* at[16];
    int n = 0;
    for (int r : ids) {
        out[n] = 0;
        id[n] = r;
        at[n] = &out[n];
        ++n;
    }
    uc_reg_read_batch(uc_, id, at, n);
}

void Cpu::write_regs(std::initializer_list<int> ids, const uint32_t* in) {
    known_ = 0;
    int id[16];
    void* at[16];
    int n = 0;
    for (int r : ids) {
        id[n] = r;
        at[n] = const_cast<uint32_t*>(&in[n]);
        ++n;
    }
    uc_reg_write_batch(uc_, id, at, n);
}

CpuRegs Cpu::regs() const {
    uint32_t v[16];
    read_regs({UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
               UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_DS,
               UC_X86_REG_ES, UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS},
              v);
    CpuRegs r;
    r.eax = v[0], r.ebx = v[1], r.ecx = v[2], r.edx = v[3], r.esi = v[4], r.edi = v[5], r.ebp = v[6], r.esp = v[7];
    r.eip = v[8], r.eflags = v[9];
    r.cs = uint16_t(v[10]), r.ds = uint16_t(v[11]), r.es = uint16_t(v[12]), r.ss = uint16_t(v[13]);
    r.fs = uint16_t(v[14]), r.gs = uint16_t(v[15]);
    shadow_ = r;
    known_ = all_registers;
    return r;
}

uint32_t Cpu::flags() const {
    if (known_ & reg_eflags) return shadow_.eflags;
    shadow_.eflags = read_reg(UC_X86_REG_EFLAGS);
    known_ |= reg_eflags;
    return shadow_.eflags;
}

void Cpu::set_ax(uint16_t ax) {
    if (!(known_ & reg_eax)) {
        shadow_.eax = read_reg(UC_X86_REG_EAX);
        known_ |= reg_eax;
    }
    CpuRegs r;
    r.eax = (shadow_.eax & 0xFFFF0000u) | ax;
    set_regs(r, reg_eax);
}

// The registers of `which` that differ from what the emulator holds (as last read or written
// here), in the order that loads segments before EIP.
void Cpu::set_regs(const CpuRegs& r, uint32_t which) {
    const bool real = mode_ == Mode::real;
    // In flat mode the segments keep the flat descriptors the emulator starts with; in real mode
    // loading one sets its base to the selector times 16.
    if (!real) which &= ~uint32_t(reg_cs | reg_ds | reg_es | reg_ss | reg_fs | reg_gs);
    uint32_t* const have[16] = {&shadow_.eax, &shadow_.ebx, &shadow_.ecx, &shadow_.edx, &shadow_.esi, &shadow_.edi,
                                &shadow_.ebp, &shadow_.esp, &shadow_.eflags, nullptr,       nullptr,       nullptr,
                                nullptr,      nullptr,      nullptr,          &shadow_.eip};
    uint16_t* const have_seg[6] = {&shadow_.cs, &shadow_.ds, &shadow_.es, &shadow_.ss, &shadow_.fs, &shadow_.gs};
    const uint32_t want[16] = {r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, r.esp, r.eflags | 0x0002,
                               r.cs,  r.ds,  r.es,  r.ss,  r.fs,  r.gs,  r.eip};
    static constexpr int ids[16] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                                    UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                                    UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                                    UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_EIP};
    int id[16];
    void* at[16];
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(which >> i & 1)) continue;
        uint32_t held = i >= 9 && i <= 14 ? *have_seg[i - 9] : *have[i];
        if ((known_ >> i & 1) && held == want[i]) continue;
        id[n] = ids[i];
        at[n] = const_cast<uint32_t*>(&want[i]);
        ++n;
        if (i >= 9 && i <= 14) *have_seg[i - 9] = uint16_t(want[i]);
        else *have[i] = want[i];
    }
    if (n) uc_reg_write_batch(uc_, id, at, n);
    known_ |= which;
}

// CS:IP, and the flags, of the code about to run.
Cpu::Where Cpu::where() const {
    uint32_t v[3];
    read_regs({UC_X86_REG_CS, UC_X86_REG_EIP, UC_X86_REG_EFLAGS}, v);
    Where w;
    w.cs = uint16_t(v[0]);
    w.ip = mode_ == Mode::real ? v[1] & 0xFFFF : v[1];
    w.flags = v[2];
    w.linear = mode_ == Mode::real ? (uint32_t(w.cs) << 4) + w.ip : w.ip;
    return w;
}

void Cpu::go_to(uint16_t cs, uint32_t ip) {
    const uint32_t v[2] = {cs, ip};
    if (mode_ == Mode::real)
        write_regs({UC_X86_REG_CS, UC_X86_REG_EIP}, v);
    else
        write_reg(UC_X86_REG_EIP, ip);
}

uint8_t Cpu::read8(uint32_t a) { return a < ram_size ? ram_[a] : 0; }
uint16_t Cpu::read16(uint32_t a) { return uint16_t(read8(a) | read8(a + 1) << 8); }
uint32_t Cpu::read32(uint32_t a) { return read16(a) | uint32_t(read16(a + 2)) << 16; }
void Cpu::write8(uint32_t a, uint8_t v) {
    if (a < ram_size) ram_[a] = v;
}
void Cpu::write16(uint32_t a, uint16_t v) {
    write8(a, uint8_t(v));
    write8(a + 1, uint8_t(v >> 8));
}
void Cpu::write32(uint32_t a, uint32_t v) {
    write16(a, uint16_t(v));
    write16(a + 2, uint16_t(v >> 16));
}

void Cpu::code_changed(uint32_t linear, uint32_t len) {
    uint64_t end = std::min<uint64_t>(uint64_t(linear) + len, ram_size);
    RunningOn running(own_code_);  // the emulator maps pages as it drops what it translated
    if (linear < end) uc_ctl_remove_cache(uc_, linear, end);
    note_code_changed(linear, len);
}

void Cpu::forget_code(uint32_t linear, uint32_t len) {
    code_changed(linear, len);
    sim::forget_code(own_code_, linear, len);
    for (Block& b : blocks_)
        if (b.linear - linear < len) b.linear = UINT32_MAX;
}

uint32_t Cpu::stack_top() const {
    if (mode_ == Mode::flat32) return read_reg(UC_X86_REG_ESP);
    uint32_t v[2];
    read_regs({UC_X86_REG_SS, UC_X86_REG_ESP}, v);
    return (v[0] << 4) + (v[1] & 0xFFFF);
}

// Returns from a far call or an interrupt of emulated code (real mode): CS:IP, and for an
// interrupt the low half of the flags, taken off the stack; `extra` more bytes removed after them.
void Cpu::return_far(bool interrupt, uint16_t extra) {
    uint32_t v[3];
    read_regs({UC_X86_REG_SS, UC_X86_REG_ESP, UC_X86_REG_EFLAGS}, v);
    uint32_t base = v[0] << 4, sp = v[1] & 0xFFFF;
    uint16_t ip = read16(base + sp), cs = read16(base + ((sp + 2) & 0xFFFF));
    sp = (sp + 4) & 0xFFFF;
    uint32_t flags = v[2];
    if (interrupt) {
        flags = (flags & 0xFFFF0000u) | read16(base + sp) | 0x0002;
        sp = (sp + 2) & 0xFFFF;
    }
    sp = (sp + extra) & 0xFFFF;
    const uint32_t out[4] = {sp, cs, ip, flags};
    if (interrupt)
        write_regs({UC_X86_REG_ESP, UC_X86_REG_CS, UC_X86_REG_EIP, UC_X86_REG_EFLAGS}, out);
    else
        write_regs({UC_X86_REG_ESP, UC_X86_REG_CS, UC_X86_REG_EIP}, out);
}

void Cpu::push32(uint32_t v) {
    uint32_t sp = read_reg(UC_X86_REG_ESP) - 4;
    write_reg(UC_X86_REG_ESP, sp);
    write32(sp, v);
}

uint32_t Cpu::pop32() {
    uint32_t sp = read_reg(UC_X86_REG_ESP);
    uint32_t v = read32(sp);
    write_reg(UC_X86_REG_ESP, sp + 4);
    return v;
}

// ---------------------------------------------------------------- traps and vectors

FarPtr Cpu::add_trap(TrapHandler handler, TrapReturn how, uint16_t pop_bytes) {
    if (traps_.size() >= max_traps) {
        std::fprintf(stderr, "emulated CPU: more than %u trap addresses\n", unsigned(max_traps));
        std::abort();
    }
    uint16_t off = uint16_t(trap_offset + traps_.size());
    traps_.push_back(Trap{std::move(handler), how, pop_bytes});
    trap_count_ = uint32_t(traps_.size());
    // Never run: the emulator stops before it. Should it ever run, the halt is reported.
    ram_[trap_base + (off - trap_offset)] = 0xF4;
    return FarPtr{off, trap_segment};
}

// The emulator stops before every instruction at a trap address or at host code bound with
// Pc::bind_code (a code hook looks): no exit addresses of the emulator's own, whose cost it pays
// again at every start. Counting by blocks, each piece of bound code has a code hook of its own.
void Cpu::map_bound_code() {
    std::fill(bound_map_.begin(), bound_map_.end(), 0);
    bound_any_ = false;
    for (uc_hook h : bound_hooks_) uc_hook_del(uc_, h);
    bound_hooks_.clear();
    if (mode_ != Mode::real) return;
    for (uint32_t lin : pc_.bound_code_addresses()) {
        if (lin >= ram_size) continue;
        bound_map_[lin >> 6] |= uint64_t(1) << (lin & 63);
        bound_any_ = true;
        if (counting_ == Counting::blocks) {
            uc_hook h;
            check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Cpu::hook_code), this, lin, lin),
                  "bound code hook");
            bound_hooks_.push_back(h);
        }
        // Code translated before does not have the hook.
        uc_ctl_remove_cache(uc_, lin, lin + 1);
    }
}

void Cpu::install_vectors() {
    auto take = [this](uint8_t vector, TrapHandler handler) {
        uint32_t old = read32(4u * vector);
        if ((old >> 16) != 0xF000) return;  // somebody hooked it: leave it alone
        FarPtr stub = add_trap(std::move(handler), TrapReturn::iret);
        write32(4u * vector, stub.packed());
        taken_vectors_.push_back(TakenVector{vector, old, stub.packed()});
    };
    for (uint8_t v : service_vectors) take(v, [v](Cpu& cpu) { cpu.service_trap(v); });
    // The BIOS's own handlers of the hardware interrupts that nobody hooked: end of interrupt to
    // the controllers the request went through.
    for (int irq = 0; irq < 16; ++irq) {
        uint8_t v = uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
        take(v, [irq](Cpu& cpu) { cpu.pc().default_interrupt(irq); });
    }
}

void Cpu::restore_vectors() {
    for (const TakenVector& t : taken_vectors_) {
        uint32_t now = read32(4u * t.vector);
        if ((now >> 16) == trap_segment && (now & 0xFFFF) >= trap_offset &&
            (now & 0xFFFF) < trap_offset + traps_.size())
            write32(4u * t.vector, t.old);
    }
}

// A BIOS or DOS service called by INT n: the PC's host service on the registers, with the carry
// and zero flags returned in the flags image that IRET takes back.
void Cpu::service_trap(uint8_t vector) {
    CpuRegs c = regs();
    uint32_t flags_at = (uint32_t(c.ss) << 4) + ((c.esp + 4) & 0xFFFF);
    uint16_t flags = read16(flags_at);
    Regs r;
    r.eax = c.eax, r.ebx = c.ebx, r.ecx = c.ecx, r.edx = c.edx, r.esi = c.esi, r.edi = c.edi;
    r.ds = c.ds, r.es = c.es;
    r.cf = flags & flag_cf;
    r.zf = flags & flag_zf;
    sync_time();
    pc_.service(vector, r);
    synced_ = count_;
    c.eax = r.eax, c.ebx = r.ebx, c.ecx = r.ecx, c.edx = r.edx, c.esi = r.esi, c.edi = r.edi;
    c.ds = r.ds, c.es = r.es;
    set_regs(c);
    flags = uint16_t((flags & ~(flag_cf | flag_zf)) | (r.cf ? flag_cf : 0) | (r.zf ? flag_zf : 0));
    write16(flags_at, flags);
}

// An interrupt taken by the code at `at` (real mode): flags, CS and IP pushed, interrupts and
// single steps off, on to the vector's handler.
void Cpu::take_interrupt(uint8_t vector, const Where& at) {
    uint32_t v[2];
    read_regs({UC_X86_REG_SS, UC_X86_REG_ESP}, v);
    uint32_t base = v[0] << 4, sp = v[1] & 0xFFFF;
    auto push = [&](uint16_t w) {
        sp = (sp - 2) & 0xFFFF;
        write16(base + sp, w);
    };
    push(uint16_t(at.flags));
    push(at.cs);
    push(uint16_t(at.ip));
    uint32_t target = read32(4u * vector);
    const uint32_t out[4] = {sp, at.flags & ~(flag_if | flag_tf), target >> 16, target & 0xFFFF};
    write_regs({UC_X86_REG_ESP, UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_EIP}, out);
}

bool Cpu::deliver_hardware_interrupt(const Where& at) {
    if (mode_ != Mode::real || !(at.flags & flag_if)) return false;
    int vector = pc_.acknowledge_interrupt();
    if (vector < 0) return false;
    if (pc_.tracing()) pc_.trace_event("cpu interrupt vector " + std::to_string(vector));
    take_interrupt(uint8_t(vector), at);
    return true;
}

void Cpu::enter_trap(uint32_t index) {
    Trap& t = traps_[index];
    sync_time();
    if (t.handler) {
        TrapHandler h = t.handler;  // the handler may add traps (and so move traps_)
        h(*this);
    }
    Trap& after = traps_[index];
    switch (after.how) {
        case TrapReturn::ret:
            if (mode_ == Mode::real) {
                return_far(false, after.pop_bytes);
            } else {
                uint32_t ip = pop32();
                write_reg(UC_X86_REG_ESP, read_reg(UC_X86_REG_ESP) + after.pop_bytes);
                write_reg(UC_X86_REG_EIP, ip);
            }
            break;
        case TrapReturn::iret:
            if (mode_ == Mode::real) {
                return_far(true, 0);
            } else {
                uint32_t ip = pop32();
                pop32();  // CS
                uint32_t flags = pop32();
                write_reg(UC_X86_REG_EFLAGS, flags | 0x0002);
                write_reg(UC_X86_REG_EIP, ip);
            }
            break;
        case TrapReturn::none: break;
    }
}

// ---------------------------------------------------------------- calls and the run loop

CpuRegs Cpu::call_far(FarPtr target, CpuRegs in, Back back, uint32_t load) {
    in.cs = target.seg;
    in.eip = target.off;
    return call(target.linear(), in, -1, back, load);
}

CpuRegs Cpu::call_near(uint32_t address, CpuRegs in) {
    in.eip = address;
    return call(address, in);
}

void Cpu::prepare_stack(CpuRegs& in) const {
    if (depth_ == 0) {
        in.ss = host_stack_segment;
        in.esp = host_stack_top;
    } else {
        if ((known_ & (reg_ss | reg_esp)) != (reg_ss | reg_esp)) {
            uint32_t v[2];
            read_regs({UC_X86_REG_SS, UC_X86_REG_ESP}, v);
            shadow_.ss = uint16_t(v[0]), shadow_.esp = v[1];
            known_ |= reg_ss | reg_esp;
        }
        in.ss = shadow_.ss;
        in.esp = shadow_.esp;
    }
}

bool Cpu::runs_emulated(uint32_t target) const {
    if (pc_.bound_code(FarPtr::from_packed(target))) return false;
    if ((target >> 16) != trap_segment) return true;
    uint32_t off = target & 0xFFFF;
    if (off < trap_offset || off >= trap_offset + traps_.size()) return false;  // the BIOS
    for (const TakenVector& t : taken_vectors_)
        if (t.stub == target) return false;  // a service of the PC
    return true;
}

void Cpu::interrupt(uint8_t vector, Regs& r, bool interrupts_on, bool hardware) {
    CpuRegs in;
    in.eax = r.eax, in.ebx = r.ebx, in.ecx = r.ecx, in.edx = r.edx, in.esi = r.esi, in.edi = r.edi;
    in.ds = r.ds, in.es = r.es;
    prepare_stack(in);
    uint32_t target = read32(4u * vector);
    in.cs = uint16_t(target >> 16);
    in.eip = target & 0xFFFF;
    uint16_t flags = uint16_t(0x0002 | (interrupts_on ? flag_if : 0) | (r.cf ? flag_cf : 0) | (r.zf ? flag_zf : 0));
    in.eflags = flags & ~flag_if;
    if (hardware) {
        call(FarPtr::from_packed(target).linear(), in, flags, Back::ax_and_stack, entry_registers);
        return;
    }
    CpuRegs out = call(FarPtr::from_packed(target).linear(), in, flags);
    r.eax = out.eax, r.ebx = out.ebx, r.ecx = out.ecx, r.edx = out.edx, r.esi = out.esi, r.edi = out.edi;
    r.ds = out.ds, r.es = out.es;
    r.cf = out.eflags & flag_cf;
    r.zf = out.eflags & flag_zf;
}

CpuRegs Cpu::call(uint32_t, CpuRegs in, int flags_image, Back back, uint32_t load) {
    CpuRegs saved;
    if (depth_ > 0) saved = regs();
    // The return address (after the flags image of an interrupt) goes on the stack before the
    // registers are loaded.
    if (mode_ == Mode::real) {
        uint32_t base = uint32_t(in.ss) << 4, sp = in.esp & 0xFFFF;
        auto push = [&](uint16_t w) {
            sp = (sp - 2) & 0xFFFF;
            write16(base + sp, w);
        };
        if (flags_image >= 0) push(uint16_t(flags_image));
        push(trap_segment);
        push(trap_offset);
        in.esp = sp;
    } else {
        in.esp -= 4;
        write32(in.esp, trap_base);
    }
    // The start sets IP (from CS and the linear start).
    set_regs(in, (load | reg_cs | reg_ss | reg_esp) & ~uint32_t(reg_eip));
    struct Depth {
        Cpu& cpu;
        bool faulted = false;
        explicit Depth(Cpu& c) : cpu(c) {
            if (cpu.depth_++ == 0) {
                // Emulated code takes the PC's interrupts itself, between slices.
                cpu.saved_pc_if_ = cpu.pc_.set_interrupt_flag(false);
                cpu.end_of_budget_ = cpu.count_ + cpu.limit_;
            }
        }
        ~Depth() {
            if (--cpu.depth_ == 0) {
                cpu.sync_time();
                // Leaving by a fault: what is pending waits for the host's next step.
                if (faulted) cpu.pc_.restore_interrupt_flag(cpu.saved_pc_if_);
                else cpu.pc_.set_interrupt_flag(cpu.saved_pc_if_);
            }
        }
    } depth(*this);
    Where start;
    start.cs = in.cs;
    start.ip = mode_ == Mode::real ? in.eip & 0xFFFF : in.eip;
    start.linear = mode_ == Mode::real ? (uint32_t(in.cs) << 4) + start.ip : in.eip;
    start.flags = in.eflags | 0x0002;
    try {
        run(&start);
    } catch (...) {
        depth.faulted = true;
        throw;
    }
    CpuRegs out;
    if (back == Back::all) {
        out = regs();
        // Stopped at the return trap, the emulator holds its linear address in IP.
        out.cs = trap_segment, out.eip = trap_offset;
        known_ &= ~uint32_t(reg_eip);
    } else {
        uint32_t v[3];
        read_regs({UC_X86_REG_EAX, UC_X86_REG_ESP, UC_X86_REG_SS}, v);
        out.eax = v[0], out.esp = v[1], out.ss = uint16_t(v[2]);
        shadow_.eax = out.eax, shadow_.esp = out.esp, shadow_.ss = out.ss;
        known_ = reg_eax | reg_esp | (mode_ == Mode::real ? uint32_t(reg_ss) : 0);
    }
    if (depth_ > 1) set_regs(saved);
    return out;
}

// Host code bound to CS:IP with Pc::bind_code: an interrupt handler of a host program, run as the
// PC runs it, then IRET.
bool Cpu::run_bound_code(uint16_t cs, uint32_t ip) {
    const std::function<void()>* bound = pc_.bound_code(FarPtr{uint16_t(ip), cs});
    if (!bound) return false;
    sync_time();
    std::function<void()> code = *bound;
    code();
    return_far(true, 0);
    return true;
}

void Cpu::sync_time() { sync_time_to(count_); }

void Cpu::sync_time_to(uint64_t count) {
    if (count > synced_) {
        pc_.advance((count - synced_) * instruction_time);
        synced_ = count;
    }
}

void Cpu::fault(const std::string& what, uint16_t cs, uint32_t ip) {
    sync_time();
    char where[32];
    if (mode_ == Mode::real)
        std::snprintf(where, sizeof where, "%04X:%04X", cs, ip & 0xFFFF);
    else
        std::snprintf(where, sizeof where, "%04X:%08X", cs, ip);
    throw CpuFault{"emulated CPU: " + what + " at " + where, cs, ip};
}

void Cpu::halt(uint16_t cs, uint32_t ip) {
    if (mode_ != Mode::real || !(read_reg(UC_X86_REG_EFLAGS) & flag_if))
        fault("HLT with interrupts disabled", cs, ip - 1);
    // Wait for the next device event; the interrupt it raises (if any) is taken next.
    sync_time();
    Nanos next = pc_.clock().next_event_time();
    if (next == UINT64_MAX) fault("HLT with nothing left to wake the CPU", cs, ip - 1);
    Nanos waited = next > pc_.now() ? next - pc_.now() : 0;
    pc_.advance(waited);
    // A halted CPU still counts against the runaway bound, as the instructions it could have run.
    count_ += waited / instruction_time;
    synced_ = count_;
}

bool Cpu::bound_at(uint32_t linear) const {
    return bound_any_ && linear < ram_size && (bound_map_[linear >> 6] >> (linear & 63) & 1);
}

// Host code at `at`: a trap (its handler runs; trap 0 is the return of the innermost call), or
// code bound there.
Cpu::HostCode Cpu::run_host_code(const Where& at) {
    if (at.linear - trap_base < trap_count_) {
        uint32_t index = at.linear - trap_base;
        if (index == 0) return HostCode::returned;
        enter_trap(index);
        return HostCode::ran;
    }
    if (mode_ == Mode::real && bound_at(at.linear) && run_bound_code(at.cs, at.ip)) return HostCode::ran;
    return HostCode::none;
}

void Cpu::run(const Where* first) {
    for (;;) {
        Where at = first ? *first : where();
        first = nullptr;
        if (HostCode h = run_host_code(at); h != HostCode::none) {
            if (h == HostCode::returned) return;
            continue;
        }
        if (deliver_hardware_interrupt(at)) continue;
        if (count_ >= end_of_budget_)
            fault("runaway: " + std::to_string(limit_) + " instructions without returning to the host", at.cs, at.ip);

        // With a request waiting and interrupts off, look again soon for the moment the code sets
        // the flag; less and less often while it keeps them off.
        uint64_t run_for = slice;
        if (mode_ == Mode::real && !(at.flags & flag_if) && pc_.pending_interrupt() >= 0) {
            run_for = short_run_;
            short_run_ = std::min<uint64_t>(short_run_ * 2, slice);
        } else {
            short_run_ = 3;
        }
        stop_at_ = std::min(count_ + run_for, end_of_budget_);
        stop_ = StopInfo{};
        first_block_ = true;
        block_ = nullptr;
        known_ = 0;
        RunningOn running(own_code_);
        uc_err err = uc_emu_start(uc_, at.linear, 0, 0, 0);

        switch (stop_.kind) {
            case Stop::host_error: {
                std::exception_ptr e = host_error_;
                host_error_ = nullptr;
                std::rethrow_exception(e);
            }
            case Stop::budget:
            case Stop::host_code: {
                // The emulator reports the linear address in IP after a stop from a hook in real
                // mode; put CS:IP back as the hook saw them.
                Where stopped;
                stopped.cs = stop_.cs;
                stopped.linear = stop_.linear;
                stopped.ip = stop_.linear - (mode_ == Mode::real ? uint32_t(stop_.cs) << 4 : 0);
                sync_time();
                // The return of the call: whoever looks at IP next sets it first.
                if (stop_.kind == Stop::host_code && stopped.linear == trap_base) return;
                go_to(stopped.cs, stopped.ip);
                if (stop_.kind == Stop::host_code && run_host_code(stopped) == HostCode::returned) return;
                continue;
            }
            case Stop::soft_int: {
                if (mode_ != Mode::real) {
                    char n[8];
                    std::snprintf(n, sizeof n, "%02Xh", stop_.vector);
                    fault(std::string("INT ") + n + " in 32-bit code", stop_.cs, stop_.ip - 2);
                }
                sync_time();
                Where from;
                from.cs = stop_.cs;
                from.ip = stop_.ip;
                from.flags = read_reg(UC_X86_REG_EFLAGS);
                take_interrupt(uint8_t(stop_.vector), from);
                continue;
            }
            case Stop::exception: fault(exception_name(stop_.vector), stop_.cs, stop_.ip);
            case Stop::none: break;
        }

        Where end = where();
        switch (err) {
            case UC_ERR_OK: break;
            case UC_ERR_INSN_INVALID: fault("invalid opcode", end.cs, end.ip);
            case UC_ERR_FETCH_UNMAPPED: fault("jump to memory that does not exist", end.cs, end.ip);
            case UC_ERR_READ_UNMAPPED: fault("read of memory that does not exist", end.cs, end.ip);
            case UC_ERR_WRITE_UNMAPPED: fault("write to memory that does not exist", end.cs, end.ip);
            default: fault(std::string("emulation stopped: ") + uc_strerror(err), end.cs, end.ip);
        }
        if (end.linear > 0 && read8(end.linear - 1) == 0xF4) {
            halt(end.cs, end.ip);
            continue;
        }
        fault("emulation stopped for no known reason", end.cs, end.ip);
    }
}

// ---------------------------------------------------------------- hooks (inside the emulator)
//
// Nothing may be thrown through the emulator: a host error is kept and rethrown by run().

void Cpu::hook_code(uc_struct* uc, uint64_t address, uint32_t size, void* self) {
    Cpu& c = *static_cast<Cpu*>(self);
    if (c.stop_.kind != Stop::none) return;  // stopping already; this instruction will not run
    // Host code (a trap, or code bound with Pc::bind_code) is reached: stop before it.
    bool host = address - trap_base < c.trap_count_ || c.bound_at(uint32_t(address));
    if (c.counting_ == Counting::instructions) {
        uint32_t page = uint32_t(address) >> 12;
        if (page != c.code_page_ || ((address + size - 1) >> 12) != page) {
            c.code_page_ = page;
            note_code_page(uint32_t(address), size);
        }
        if (c.count_ < c.stop_at_ && !host) {
            ++c.count_;
            return;
        }
    } else if (!host) {
        return;
    }
    // Or the slice is used up: stop before this instruction, which is counted when it runs.
    c.stop_.kind = host ? Stop::host_code : Stop::budget;
    c.stop_.linear = uint32_t(address);
    // Traps are reached by far transfers to their own segment (flat code has CS unchanged).
    bool trap = address - trap_base < c.trap_count_ && c.mode_ == Mode::real;
    c.stop_.cs = trap ? trap_segment : uint16_t(c.read_reg(UC_X86_REG_CS));
    uc_emu_stop(uc);
}

// Counting by blocks: a translated block begins. Its instructions are counted as it begins
// (each turn of a REP string instruction is a block of its own, as each turn of a loop is). A
// block that would go past the slice does not begin: the emulator stops before it (as before an
// instruction), unless it is the first of the start, which always runs.
void Cpu::hook_block(uc_struct* uc, uint64_t address, uint32_t size, void* self) {
    Cpu& c = *static_cast<Cpu*>(self);
    if (c.stop_.kind != Stop::none) return;
    uint32_t lin = uint32_t(address);
    if (lin - trap_base < c.trap_count_ || c.bound_at(lin)) return;  // the code hook stops before it
    uint32_t page = lin >> 12;
    if (page != c.code_page_ || ((lin + size - 1) >> 12) != page) {
        c.code_page_ = page;
        note_code_page(lin, size);
    }
    const Block& b = c.block_at(lin, size);
    if (!c.first_block_ && c.count_ + b.instructions > c.stop_at_) {
        c.stop_.kind = Stop::budget;
        c.stop_.linear = lin;
        c.stop_.cs = uint16_t(c.read_reg(UC_X86_REG_CS));
        uc_emu_stop(uc);
        return;
    }
    c.first_block_ = false;
    c.block_ = &b;
    c.block_start_ = c.count_;
    c.io_next_ = 0;
    c.count_ += b.instructions;
}

// The instructions of the block of `size` bytes at `linear`, decoded once and kept while its
// bytes stay as they were.
const Cpu::Block& Cpu::block_at(uint32_t linear, uint32_t size) {
    Block& b = blocks_[(linear ^ (linear >> 11)) & (block_cache_size - 1)];
    const uint8_t* code = linear < ram_size && size <= ram_size - linear ? ram_ + linear : nullptr;
    uint32_t last = linear + (size ? size - 1 : 0);
    auto generation = [this](uint32_t a) {
        return generations_ ? generations_[std::min<uint32_t>(a >> 12, ram_size >> 12)].load(std::memory_order_relaxed) : 0;
    };
    uint32_t g0 = generation(linear), g1 = generation(last);
    if (b.linear == linear && b.bytes.size() == size && code) {
        if (generations_ && g0 == b.generation[0] && g1 == b.generation[1]) return b;
        if (std::equal(b.bytes.begin(), b.bytes.end(), code)) {
            b.generation[0] = g0, b.generation[1] = g1;
            return b;
        }
    }
    b.linear = linear;
    b.generation[0] = g0, b.generation[1] = g1;
    note_code_bytes(own_code_, linear, size);
    b.io.clear();
    b.bytes.assign(code, code ? code + size : code);
    uint32_t at = 0, n = 0;
    while (code && at < size) {
        unsigned len = x86_instruction_length(code + at, size - at, mode_ == Mode::flat32);
        if (len == 0) break;
        ++n;
        if (x86_is_port_io(code + at, len)) b.io.push_back(uint16_t(n));
        at += len;
    }
    // A block the decoder cannot follow to its end counts each byte left as an instruction, so
    // that no time is lost; it is the block of an instruction that faults.
    b.instructions = n + (size - at);
    return b;
}

// Counting by blocks: how many instructions had begun when the block's next port access began.
uint64_t Cpu::count_at_io() {
    if (counting_ == Counting::instructions || !block_ || io_next_ >= block_->io.size()) return count_;
    return block_start_ + block_->io[io_next_++];
}

void Cpu::hook_intr(uc_struct* uc, uint32_t intno, void* self) {
    Cpu& c = *static_cast<Cpu*>(self);
    uint16_t cs = uint16_t(c.read_reg(UC_X86_REG_CS));
    uint32_t ip = c.read_reg(UC_X86_REG_EIP);
    if (c.mode_ == Mode::real) ip &= 0xFFFF;
    uint32_t base = c.mode_ == Mode::real ? uint32_t(cs) << 4 : 0;
    // For INT n the emulator reports the address after the instruction; for an exception, that of
    // the instruction that caused it. Tell them apart by the instruction bytes.
    uint32_t at = base + ip;
    bool soft = (at >= 2 && c.read8(at - 2) == 0xCD && c.read8(at - 1) == intno) ||
                (intno == 3 && at >= 1 && c.read8(at - 1) == 0xCC) || (intno == 4 && at >= 1 && c.read8(at - 1) == 0xCE);
    c.stop_.kind = soft ? Stop::soft_int : Stop::exception;
    c.stop_.cs = cs;
    c.stop_.ip = ip;
    c.stop_.vector = intno;
    uc_emu_stop(uc);
}

uint32_t Cpu::hook_in(uc_struct* uc, uint32_t port, int size, void* self) {
    Cpu& c = *static_cast<Cpu*>(self);
    if (c.stop_.kind == Stop::host_error) return 0xFFFFFFFFu;
    try {
        c.sync_time_to(c.count_at_io());
        switch (size) {
            case 1: return c.pc_.in8(uint16_t(port));
            case 2: return c.pc_.in16(uint16_t(port));
            default: return c.pc_.in32(uint16_t(port));
        }
    } catch (...) {
        c.host_error_ = std::current_exception();
        c.stop_.kind = Stop::host_error;
        uc_emu_stop(uc);
        return 0xFFFFFFFFu;
    }
}

void Cpu::hook_out(uc_struct* uc, uint32_t port, int size, uint32_t value, void* self) {
    Cpu& c = *static_cast<Cpu*>(self);
    if (c.stop_.kind == Stop::host_error) return;
    try {
        c.sync_time_to(c.count_at_io());
        switch (size) {
            case 1: c.pc_.out8(uint16_t(port), uint8_t(value)); break;
            case 2: c.pc_.out16(uint16_t(port), uint16_t(value)); break;
            default: c.pc_.out32(uint16_t(port), value); break;
        }
    } catch (...) {
        c.host_error_ = std::current_exception();
        c.stop_.kind = Stop::host_error;
        uc_emu_stop(uc);
    }
}

}  // namespace qiv::sim
