/*
 * Carries out the hardware support module's services by turning each into Machine calls: port
 * reads and writes, far memory through host views of conventional memory, software interrupts with
 * a register set for the DOS, BIOS, PCI BIOS and DMA services, and PCI configuration cycles
 * through ports 0xCF8/0xCFC. Memory blocks come from DOS function 48h with a 16-byte header in
 * front, into which dma_lock puts the block's physical address, itself or through the DMA services
 * when the BIOS data area flags them. The Platform records the DOS process of the first
 * allocation, which mem_free uses, and each irq_hook's IRQ and controller, which pic_eoi reads
 * back. A Scratch block lives for the length of one BIOS call that must fill a buffer in
 * conventional memory.
 */
#include "platform/platform.h"

#include "platform/internal.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace qiv::platform {

namespace {

// Addresses in the BIOS data area: the flag byte whose 0x20 bit tells of the DMA services, and the
// timer tick count.
constexpr uint32_t bda_vds_flags = 0x47B;
constexpr uint8_t vds_present = 0x20;
constexpr uint32_t bda_timer_ticks = 0x46C;

// Runs the software interrupt on a copy of the registers and returns them as the handler left
// them.
Regs call(Platform& p, uint8_t vector, Regs r) {
    machine(p).intr(vector, r);
    return r;
}

bool vds_present_flag(Platform& p) {
    // One byte of the BIOS data area; an address out of range counts as no DMA services.
    uint8_t* b = machine(p).memory(bda_vds_flags, 1);
    return b && (*b & vds_present);
}

// Three reads of port 0x61 between a read and a write of a PIC mask register: I/O recovery time.
void io_recovery(Platform& p) {
    for (int i = 0; i < 3; ++i) machine(p).in8(0x61);
}

// A work area in conventional memory for a BIOS call that fills a caller's buffer: a DOS block
// for the length of the call, given back when it ends (also when the machine stops under it).
class Scratch {
public:
    Scratch(Platform& p, uint16_t bytes) : p_(p) {
        Regs r;
        r.set_ah(0x48);
        // The byte count is rounded up to whole 16-byte paragraphs.
        r.set_bx(uint16_t((uint32_t(bytes) + 15) / 16));
        r = call(p, 0x21, r);
        // On carry the pointer stays null, which at() shows to the caller and the destructor
        // skips.
        if (!r.cf) at_ = FarPtr{0, r.ax()};
    }
    ~Scratch() {
        if (at_.null()) return;
        Regs r;
        r.set_ah(0x49);
        r.es = at_.seg;
        // Function 49h frees the block whose segment is in ES.
        machine(p_).intr(0x21, r);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    FarPtr at() const { return at_; }

private:
    Platform& p_;
    FarPtr at_{};
};

}  // namespace

Platform::Platform(Machine& m) : machine_(&m) {}
Platform::~Platform() = default;

// ---------------------------------------------------------------- ports

uint8_t port_in8(Platform& p, uint16_t port) { return machine(p).in8(port); }
uint16_t port_in16(Platform& p, uint16_t port) { return machine(p).in16(port); }
uint32_t port_in32(Platform& p, uint16_t port) { return machine(p).in32(port); }
void port_out8(Platform& p, uint16_t port, uint8_t value) { machine(p).out8(port, value); }
void port_out16(Platform& p, uint16_t port, uint16_t value) { machine(p).out16(port, value); }
void port_out32(Platform& p, uint16_t port, uint32_t value) { machine(p).out32(port, value); }

void port_ins8(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) poke8(p, buf + i, machine(p).in8(port));
}
void port_ins16(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    // Items go to ascending addresses: 16-bit item i lands 2 * i bytes past buf, and an address
    // outside memory is skipped by the poke.
    for (uint16_t i = 0; i < count; ++i) poke16(p, buf + uint16_t(2 * i), machine(p).in16(port));
}
void port_ins32(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) poke32(p, buf + uint16_t(4 * i), machine(p).in32(port));
}
void port_outs8(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) machine(p).out8(port, peek8(p, buf + i));
}
void port_outs16(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) machine(p).out16(port, peek16(p, buf + uint16_t(2 * i)));
}
void port_outs32(Platform& p, uint16_t port, FarPtr buf, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) machine(p).out32(port, peek32(p, buf + uint16_t(4 * i)));
}

// ---------------------------------------------------------------- far memory

uint8_t* far_bytes(Platform& p, FarPtr at, uint32_t len) { return machine(p).memory(at.linear(), len); }

uint8_t peek8(Platform& p, FarPtr at) {
    uint8_t* b = far_bytes(p, at, 1);
    return b ? b[0] : 0;
}
uint16_t peek16(Platform& p, FarPtr at) {
    uint8_t* b = far_bytes(p, at, 2);
    // Low byte first: bytes 34h then 12h read as 1234h.
    return b ? uint16_t(b[0] | (b[1] << 8)) : 0;
}
uint32_t peek32(Platform& p, FarPtr at) {
    uint8_t* b = far_bytes(p, at, 4);
    return b ? uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24) : 0;
}
void poke8(Platform& p, FarPtr at, uint8_t v) {
    if (uint8_t* b = far_bytes(p, at, 1)) b[0] = v;
}
void poke16(Platform& p, FarPtr at, uint16_t v) {
    if (uint8_t* b = far_bytes(p, at, 2)) {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    }
}
void poke32(Platform& p, FarPtr at, uint32_t v) {
    if (uint8_t* b = far_bytes(p, at, 4))
        for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

void far_copy(Platform& p, FarPtr dst, FarPtr src, uint16_t n) {
    if (n == 0) return;
    // Both ranges must lie within memory, or nothing is copied.
    uint8_t* d = far_bytes(p, dst, n);
    uint8_t* s = far_bytes(p, src, n);
    if (!d || !s) return;
    // Four bytes at a time, then the remaining 0..3, ascending like a forward string move.
    uint16_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint8_t t[4];
        std::memcpy(t, s + i, 4);
        std::memcpy(d + i, t, 4);
    }
    for (; i < n; ++i) d[i] = s[i];
}

void far_zero(Platform& p, FarPtr ptr, uint16_t n) {
    if (uint8_t* d = far_bytes(p, ptr, n)) std::memset(d, 0, n);
}

FarPtr mem_alloc(Platform& p, uint16_t size) {
    // The DOS process current at the first allocation (function 51h) is recorded once, for
    // mem_free.
    if (!p.psp_recorded) {
        Regs r;
        r.set_ah(0x51);
        r = call(p, 0x21, r);
        p.recorded_psp = r.bx();
        p.psp_recorded = true;
    }
    Regs r;
    r.set_ah(0x48);
    // One extra paragraph holds the header: a 100-byte request takes (100 + 15) / 16 + 1 = 8
    // paragraphs, and the data starts at offset 16 of the block's segment.
    r.set_bx(uint16_t((uint32_t(size) + 15) / 16 + 1));
    r = call(p, 0x21, r);
    if (r.cf) return FarPtr{};
    uint16_t seg = r.ax();
    // The header: region size at 0, the data's offset (16) at 4, its segment at 8, a zero word at
    // 10, and at 12 a zero dword that dma_lock replaces with the physical address.
    FarPtr header{0, seg};
    poke32(p, header, size);  // region size
    poke32(p, header + 4, dma_header_size);
    poke16(p, header + 8, seg);
    poke16(p, header + 10, 0);
    poke32(p, header + 12, 0);
    return FarPtr{dma_header_size, seg};
}

void mem_free(Platform& p, FarPtr ptr) {
    if (ptr.null()) return;
    Regs r;
    r.set_ah(0x51);
    // DOS frees a block for the current process, so the process recorded at the first allocation
    // is made current for function 49h and the one found here is put back after; with nothing
    // recorded, the current process serves throughout.
    uint16_t previous = call(p, 0x21, r).bx();
    r = Regs{};
    r.set_ah(0x50);
    r.set_bx(p.psp_recorded ? p.recorded_psp : previous);
    call(p, 0x21, r);
    r = Regs{};
    r.set_ah(0x49);
    // Only the segment matters: it is the block DOS handed out, whatever the pointer's offset.
    r.es = ptr.seg;
    call(p, 0x21, r);
    r = Regs{};
    r.set_ah(0x50);
    r.set_bx(previous);
    call(p, 0x21, r);
}

FarPtr dma_lock(Platform& p, uint16_t size, uint32_t* physical) {
    FarPtr data = mem_alloc(p, size);
    if (data.null()) return data;
    FarPtr header{0, data.seg};
    // Without the DMA services the physical address is taken as the linear one, segment * 16 + 16;
    // with them, the lock call reads the header as its descriptor and writes the address into it
    // at offset 12.
    if (!vds_present_flag(p)) {
        poke32(p, header + 12, linear_addr(dma_header_size, data.seg));
    } else {
        Regs r;
        r.set_ax(0x8103);
        r.set_dx(0x0006);  // copy into a buffer if one is used, never allocate one
        r.es = header.seg;
        r.set_di(header.off);
        r = call(p, 0x4B, r);
        // The block stays allocated: the caller reports the failure and the program ends.
        if (r.cf) return FarPtr{};
    }
    // Read back from the header on either path.
    if (physical) *physical = peek32(p, header + 12);
    return data;
}

void dma_unlock(Platform& p, FarPtr ptr) {
    if (ptr.null()) return;
    // The descriptor handed to the unlock call sits 16 bytes before the data pointer.
    if (vds_present_flag(p)) {
        Regs r;
        r.set_ax(0x8104);
        r.set_dx(0);
        r.es = ptr.seg;
        r.set_di(uint16_t(ptr.off - dma_header_size));
        call(p, 0x4B, r);
    }
    mem_free(p, ptr);
}

// ---------------------------------------------------------------- PCI

uint32_t pci_cfg_read32_at(Platform& p, uint32_t address) {
    // The address goes to 0xCF8 and the data through 0xCFC; another address written between the
    // two would point the data port elsewhere.
    machine(p).out32(0xCF8, address);
    return machine(p).in32(0xCFC);
}

void pci_cfg_write32_at(Platform& p, uint32_t address, uint32_t value) {
    machine(p).out32(0xCF8, address);
    machine(p).out32(0xCFC, value);
}

uint32_t pci_cfg_update32_at(Platform& p, uint32_t address, uint32_t keep, uint32_t set) {
    machine(p).out32(0xCF8, address);
    uint32_t v = machine(p).in32(0xCFC);
    // One address write serves both the read and the write: with keep = ~0x4 and set = 0, bit 2 is
    // cleared and every other bit kept.
    machine(p).out32(0xCFC, (v & keep) | set);
    return v;
}

uint32_t pci_cfg_read32(Platform& p, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
    return pci_cfg_read32_at(p, pci_config_address(bus, dev, fn, reg));
}

void pci_cfg_write32(Platform& p, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint32_t value) {
    pci_cfg_write32_at(p, pci_config_address(bus, dev, fn, reg), value);
}

uint8_t pci_bios_present(Platform& p, uint8_t* last_bus) {
    Regs r;
    r.set_ax(0xB101);
    r = call(p, 0x1A, r);
    // Success needs carry clear and the expected signature in EDX; otherwise AH's status, or 0x81
    // when AH is zero.
    if (r.cf || r.edx != 0x20494350) return r.ah() ? r.ah() : 0x81;
    // CL holds the number of the last bus.
    if (last_bus) *last_bus = r.cl();
    return pci_ok;
}

uint8_t pci_bios_find_device(Platform& p, uint16_t vendor, uint16_t device, uint16_t index, uint16_t* bdf) {
    Regs r;
    r.set_ax(0xB102);
    r.set_cx(device);
    r.set_dx(vendor);
    r.set_si(index);
    r = call(p, 0x1A, r);
    if (!r.cf && bdf) *bdf = r.bx();
    // bdf is written only on success; a carry with AH zero still reports pci_device_not_found.
    return r.cf ? (r.ah() ? r.ah() : pci_device_not_found) : pci_ok;
}

uint8_t pci_bios_find_class(Platform& p, uint32_t class_code, uint16_t index, uint16_t* bdf) {
    Regs r;
    r.set_ax(0xB103);
    // The class code goes whole into ECX.
    r.ecx = class_code;
    r.set_si(index);
    r = call(p, 0x1A, r);
    if (!r.cf && bdf) *bdf = r.bx();
    return r.cf ? (r.ah() ? r.ah() : pci_device_not_found) : pci_ok;
}

namespace {
// One shape for every configuration call: function in AL, bus/device/function in BX, register in
// DI, value for writes in ECX.
Regs bios_cfg(Platform& p, uint8_t fn, uint16_t bdf, uint16_t reg, uint32_t value) {
    Regs r;
    r.set_ah(0xB1);
    r.set_al(fn);
    r.set_bx(bdf);
    r.set_di(reg);
    r.ecx = value;
    return call(p, 0x1A, r);
}
// A carry with AH zero becomes 0x87, so a failed call never reads as pci_ok.
uint8_t status(const Regs& r) { return r.cf ? (r.ah() ? r.ah() : 0x87) : pci_ok; }
}  // namespace

uint8_t pci_bios_read8(Platform& p, uint16_t bdf, uint16_t reg, uint8_t* value) {
    Regs r = bios_cfg(p, 0x08, bdf, reg, 0);
    // The byte, word and dword reads take CL, CX and ECX; on failure the caller's value is left as
    // it was.
    if (!r.cf && value) *value = r.cl();
    return status(r);
}
uint8_t pci_bios_read16(Platform& p, uint16_t bdf, uint16_t reg, uint16_t* value) {
    Regs r = bios_cfg(p, 0x09, bdf, reg, 0);
    if (!r.cf && value) *value = r.cx();
    return status(r);
}
uint8_t pci_bios_read32(Platform& p, uint16_t bdf, uint16_t reg, uint32_t* value) {
    Regs r = bios_cfg(p, 0x0A, bdf, reg, 0);
    if (!r.cf && value) *value = r.ecx;
    return status(r);
}
uint8_t pci_bios_write8(Platform& p, uint16_t bdf, uint16_t reg, uint8_t value) {
    return status(bios_cfg(p, 0x0B, bdf, reg, value));
}
uint8_t pci_bios_write16(Platform& p, uint16_t bdf, uint16_t reg, uint16_t value) {
    return status(bios_cfg(p, 0x0C, bdf, reg, value));
}
uint8_t pci_bios_write32(Platform& p, uint16_t bdf, uint16_t reg, uint32_t value) {
    return status(bios_cfg(p, 0x0D, bdf, reg, value));
}

uint8_t pci_irq_routing_query(Platform& p, uint8_t (&buffer)[irq_routing_size]) {
    std::memset(buffer, 0, sizeof buffer);
    // The descriptor (size, far pointer) and the buffer the BIOS fills.
    Scratch scratch(p, 16 + irq_routing_size);
    // Without conventional memory the result is pci_buffer_too_small, with the caller's buffer all
    // zeros.
    if (scratch.at().null()) return pci_buffer_too_small;
    FarPtr desc = scratch.at();
    // 16 + 128 = 144 bytes, 9 paragraphs: the descriptor at offset 0, the buffer from offset 16.
    FarPtr data = desc + 16;
    far_zero(p, data, irq_routing_size);
    // The descriptor: the buffer size as a word, then the buffer's far pointer, offset before
    // segment.
    poke16(p, desc, irq_routing_size);
    poke16(p, desc + 2, data.off);
    poke16(p, desc + 4, data.seg);
    Regs r;
    r.set_ax(0xB10E);
    r.set_bx(0);
    r.ds = 0xF000;
    r.es = desc.seg;
    r.set_di(desc.off);
    r = call(p, 0x1A, r);
    // Copied back whatever the status, so after a failure the caller sees what the BIOS wrote, or
    // zeros.
    if (uint8_t* b = far_bytes(p, data, irq_routing_size)) std::memcpy(buffer, b, irq_routing_size);
    return r.cf ? (r.ah() ? r.ah() : 0x81) : pci_ok;
}

// ---------------------------------------------------------------- time

void delay_ms(Platform& p, uint32_t n) { machine(p).in8_repeat(0x61, 2000ull * n); }
// 500 reads per unit, a quarter of delay_ms; the product is formed in 64 bits, so 10,000,000 units
// (5,000,000,000 reads) do not wrap.
void delay_short(Platform& p, uint32_t n) { machine(p).in8_repeat(0x61, 500ull * n); }

uint32_t tick_ms(Platform& p) {
    // Only the low word of the tick count is read, so the result wraps after 65536 ticks; each
    // tick counts 55 ms, so 18 ticks give 990.
    uint8_t* b = machine(p).memory(bda_timer_ticks, 2);
    uint16_t ticks = b ? uint16_t(b[0] | (b[1] << 8)) : 0;
    return uint32_t(ticks) * 55u;
}

// ---------------------------------------------------------------- interrupts

FarPtr vector_get(Platform& p, uint8_t n) { return FarPtr::from_packed(peek32(p, FarPtr{uint16_t(4 * n), 0})); }

FarPtr vector_set(Platform& p, uint8_t n, FarPtr handler) {
    // Interrupts are held off while the four bytes change, so none arrives through a half-written
    // vector; the flag then goes back to its earlier state, not simply on.
    bool was = machine(p).set_interrupt_flag(false);
    FarPtr old = vector_get(p, n);
    poke32(p, FarPtr{uint16_t(4 * n), 0}, handler.packed());
    machine(p).set_interrupt_flag(was);
    return old;
}

FarPtr irq_hook(Platform& p, int irq, bool enable, FarPtr handler) {
    if (irq == 2) irq = 9;  // IRQ 2 is the cascade: its devices arrive on IRQ 9
    if (irq < 0 || irq > 15) return FarPtr{};
    Machine& m = machine(p);
    // A slave IRQ reaches the processor only through the master's cascade input, whose mask bit
    // (0x04) is cleared here as well; this is done for IRQ 9 alone.
    if (irq == 9) {
        uint8_t mask = m.in8(0x21);
        io_recovery(p);
        m.out8(0x21, uint8_t(mask & ~0x04));
    }
    bool slave = irq >= 8;
    uint16_t mask_port = slave ? 0xA1 : 0x21;
    // Slave IRQs use vectors 70h..77h, master ones 08h..0Fh: IRQ 11 takes vector 73h and bit 08h
    // of port A1h, IRQ 5 vector 0Dh and bit 20h of port 21h.
    uint8_t vector = slave ? uint8_t(0x70 + irq - 8) : uint8_t(0x08 + irq);
    uint8_t bit = uint8_t(1u << (irq & 7));
    // Recorded for pic_eoi; closing an IRQ records it as not hooked but keeps its controller.
    PlatformAccess::irqs(p)[size_t(irq)] = Platform::IrqHook{enable, slave};
    PlatformAccess::last_hooked(p) = irq;
    uint8_t mask = m.in8(mask_port);
    io_recovery(p);
    // Clearing the bit opens the IRQ, setting it closes it.
    m.out8(mask_port, enable ? uint8_t(mask & ~bit) : uint8_t(mask | bit));
    // The vector is pointed at the handler whether the IRQ was opened or closed.
    return vector_set(p, vector, handler);
}

void pic_eoi(Platform& p, int irq) {
    if (irq == 2) irq = 9;
    if (irq < 0 || irq > 15) return;
    const Platform::IrqHook& hook = PlatformAccess::irqs(p)[size_t(irq)];
    // A hooked IRQ uses the controller irq_hook recorded; otherwise the IRQ number decides.
    bool slave = hook.hooked ? hook.slave : irq >= 8;
    if (slave) machine(p).out8(0xA0, 0x20);
    machine(p).out8(0x20, 0x20);
}

void pic_eoi(Platform& p) {
    int last = PlatformAccess::last_hooked(p);
    // With no irq_hook yet (last is -1) only the master is told.
    bool slave = last >= 0 && PlatformAccess::irqs(p)[size_t(last)].slave;
    if (slave) machine(p).out8(0xA0, 0x20);
    machine(p).out8(0x20, 0x20);
}

// ---------------------------------------------------------------- console and DOS

void console_putc(Platform& p, char c) {
    Regs r;
    r.set_ah(0x02);
    r.set_dl(uint8_t(c));
    call(p, 0x21, r);
}

void console_puts(Platform& p, const char* s) {
    while (*s) console_putc(p, *s++);
}

void dos_write_stdout(Platform& p, std::string_view text) {
    uint32_t done = 0;
    machine(p).dos_write(dos_stdout, text.data(), uint32_t(text.size()), done);
}

void dos_write_stderr(Platform& p, std::string_view text) {
    uint32_t done = 0;
    machine(p).dos_write(dos_stderr, text.data(), uint32_t(text.size()), done);
}

void run_fact(Platform& p, const RunFact& fact) { machine(p).run_fact(fact); }

void dos_vprintf(Platform& p, const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    // Formatted first from a copy into 512 bytes; when the text and its terminator fit (n below
    // 512) it is written from there, otherwise the untouched ap formats it again into a heap
    // string of n + 1 bytes.
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        dos_write_stdout(p, std::string_view(small, size_t(n)));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.pop_back();
    dos_write_stdout(p, big);
}

void dos_printf(Platform& p, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    dos_vprintf(p, fmt, ap);
    va_end(ap);
}

uint16_t dos_version(Platform& p) {
    Regs r;
    r.set_ah(0x30);
    r = call(p, 0x21, r);
    // DOS gives the major version in AL and the minor in AH: major 5, minor 0 comes back as
    // 0x0500.
    return uint16_t((r.al() << 8) | r.ah());
}

int64_t dos_time(Platform& p) {
    Regs d;
    d.set_ah(0x2A);
    d = call(p, 0x21, d);
    Regs t;
    t.set_ah(0x2C);
    t = call(p, 0x21, t);
    // Date from function 2Ah (year CX, month DH, day DL), time from 2Ch (hour CH, minute CL,
    // second DH, hundredths dropped); timegm reads the fields as UTC, so no time zone is applied.
    struct tm tm {};
    tm.tm_year = d.cx() - 1900;
    tm.tm_mon = d.dh() - 1;
    tm.tm_mday = d.dl();
    tm.tm_hour = t.ch();
    tm.tm_min = t.cl();
    tm.tm_sec = t.dh();
    return int64_t(timegm(&tm));
}

uint8_t dos_getch(Platform& p) {
    Regs r;
    r.set_ah(0x08);
    return call(p, 0x21, r).al();
}

// ---------------------------------------------------------------- BIOS keyboard and video

uint16_t bios_read_key(Platform& p) {
    Regs r;
    r.set_ah(0x00);
    return call(p, 0x16, r).ax();
}

bool bios_key_waiting(Platform& p, uint16_t* key) {
    Regs r;
    r.set_ah(0x01);
    r = call(p, 0x16, r);
    // ZF set means the buffer is empty; a waiting key is only looked at, not taken out.
    if (r.zf) return false;
    if (key) *key = r.ax();
    return true;
}

bool bios_push_key(Platform& p, uint16_t key) {
    Regs r;
    r.set_ah(0x05);
    r.set_cx(key);
    // AL zero means the key went in.
    return call(p, 0x16, r).al() == 0;
}

uint8_t video_get_mode(Platform& p, uint8_t* columns) {
    Regs r;
    r.set_ah(0x0F);
    r = call(p, 0x10, r);
    // AH gives the column count, AL the mode.
    if (columns) *columns = r.ah();
    return r.al();
}

void video_set_mode(Platform& p, uint8_t mode) {
    Regs r;
    r.set_ah(0x00);
    r.set_al(mode);
    call(p, 0x10, r);
}

void video_set_cursor(Platform& p, uint8_t row, uint8_t col) {
    Regs r;
    r.set_ah(0x02);
    r.set_bh(0);
    r.set_dh(row);
    r.set_dl(col);
    call(p, 0x10, r);
}

void video_get_cursor(Platform& p, uint8_t* row, uint8_t* col, uint16_t* shape) {
    Regs r;
    r.set_ah(0x03);
    r.set_bh(0);
    r = call(p, 0x10, r);
    if (row) *row = r.dh();
    if (col) *col = r.dl();
    if (shape) *shape = r.cx();
}

void video_set_cursor_shape(Platform& p, uint16_t shape) {
    Regs r;
    r.set_ah(0x01);
    r.set_cx(shape);
    call(p, 0x10, r);
}

bool video_display_combination(Platform& p, uint8_t* active_code) {
    Regs r;
    r.set_ax(0x1A00);
    r = call(p, 0x10, r);
    // AL comes back as 1Ah only when the service exists.
    if (r.al() != 0x1A) return false;
    if (active_code) *active_code = r.bl();
    return true;
}

bool video_ega_info(Platform& p, bool* mono) {
    Regs r;
    r.set_ah(0x12);
    r.set_bl(0x10);
    r = call(p, 0x10, r);
    // BL still 10h means no EGA answered.
    if (r.bl() == 0x10) return false;
    if (mono) *mono = r.bh() != 0;
    return true;
}

bool video_dbcs_check(Platform& p) {
    Regs r;
    r.set_ax(0x9100);
    r = call(p, 0x10, r);
    // AX still 9100h means no driver answered.
    return r.ax() != 0x9100;
}

void video_text_drawn(Platform& p, uint16_t x, uint16_t y, uint8_t colour, std::string_view text) {
    machine(p).video_text_drawn(x, y, colour, text);
}

void bios_call(Platform& p, uint8_t vector, Regs& r) { machine(p).intr(vector, r); }

// ---------------------------------------------------------------- DOS files by handle

int dos_create(Platform& p, const char* name, uint16_t& handle) { return machine(p).dos_create(name, handle); }
// These hand each request straight to Machine and return its dos_error code unchanged.
int dos_open(Platform& p, const char* name, DosAccess access, DosShare share, uint16_t& handle) {
    return machine(p).dos_open(name, access, share, handle);
}
int dos_close(Platform& p, uint16_t handle) { return machine(p).dos_close(handle); }
int dos_read(Platform& p, uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    return machine(p).dos_read(handle, buffer, count, done);
}
int dos_write(Platform& p, uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    return machine(p).dos_write(handle, buffer, count, done);
}
int dos_seek(Platform& p, uint16_t handle, int32_t offset, int whence, uint32_t& position) {
    return machine(p).dos_seek(handle, offset, whence, position);
}
int dos_commit(Platform& p, uint16_t handle) { return machine(p).dos_commit(handle); }
int dos_rename(Platform& p, const char* from, const char* to) { return machine(p).dos_rename(from, to); }
int dos_delete(Platform& p, const char* name) { return machine(p).dos_delete(name); }
int dos_create_new(Platform& p, const char* name, uint16_t like, uint16_t& handle) {
    return machine(p).dos_create_new(name, like, handle);
}
int dos_truename(Platform& p, const char* name, std::string& full) { return machine(p).dos_truename(name, full); }
int dos_file_info(Platform& p, uint16_t handle, Machine::FileInfo& info) { return machine(p).dos_file_info(handle, info); }
int dos_lock(Platform& p, uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
    return machine(p).dos_lock(handle, offset, length, lock);
}

}  // namespace qiv::platform
