/*
 * Assembles a simulated PC and routes work between its parts. It holds RAM, the interrupt
 * controller, the interval timer, the keyboard controller, the system control port, the PCI host
 * bridge and the video card, with BIOS and DOS services on top. Port accesses reach devices
 * through decoder, which rebuilds io_map_ from fixed claims and PCI windows whenever io_map_dirty_
 * is set. Port accesses, software interrupts and DOS calls each advance the shared clock by a
 * fixed cost; tick then refreshes the BIOS tick count and delivers pending IRQs when the interrupt
 * flag allows it. An interrupt reaches host code bound with bind_code, resident emulated code on
 * the attached CPU, or the BIOS default handler.
 */
#include "sim/pc.h"

#include <algorithm>
#include <cstring>

#include "sim/bios/bios.h"
#include "sim/bios/data_area.h"
#include "sim/board/keyboard_controller.h"
#include "sim/board/pci_host.h"
#include "sim/board/pic.h"
#include "sim/board/pit.h"
#include "sim/board/system_port.h"
#include "sim/board/video.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"

namespace qiv::sim {

namespace {

// The full 1 MiB real-mode address space. Accesses beyond it read zero or are dropped.
constexpr uint32_t ram_size = 0x100000;

// Where every vector points before anyone hooks it: an IRET in the BIOS.
constexpr FarPtr bios_iret{0xFF53, 0xF000};

uint8_t width_bits(unsigned width) { return uint8_t(width * 8); }

// Width 4 is handled separately because shifting 1u by 32 is undefined. For width 2 this gives
// 0xFFFF.
uint32_t all_ones(unsigned width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// A PCI function of a bench with nothing behind it but configuration space and an I/O window that
// reads as all ones.
class GenericFunction final : public PciFunction, public IoDevice {
public:
    // The fields go to their standard PCI configuration-space offsets: vendor and device IDs,
    // class code with revision, subsystem IDs, interrupt line, and interrupt pin (pin 1 when an
    // IRQ is given, none otherwise).
    GenericFunction(const GenericPciConfig& c) : PciFunction(c.where), c_(c) {
        ConfigSpace& s = config();
        s.set16(0x00, c.vendor);
        s.set16(0x02, c.device);
        s.set32(0x08, (c.class_code << 8) | c.revision);
        s.set16(0x2C, c.subsystem_vendor);
        s.set16(0x2E, c.subsystem);
        s.set8(0x3C, c.irq);
        s.set8(0x3D, c.irq ? 1 : 0);
        // The command register's I/O-space enable bit is set only when there is an I/O window.
        s.set16(0x04, c.io_size ? 0x0001 : 0x0000);
        s.declare(0x04, 0x0000FFFF & 0x0547);
        if (c.io_size) {
            // Bit 0 of the base address register marks it as an I/O BAR.
            s.set32(0x10, uint32_t(c.io_base) | 1);
            // The mask keeps only the bits above the window size, within 16 bits. For io_size 0x20
            // it is 0xFFE0.
            s.declare(0x10, 0x0000FFFF & ~uint32_t(c.io_size - 1) & ~3u);
        }
        s.declare(0x3C, 0x000000FF);
    }
    void io_windows(std::vector<IoWindow>& out) override {
        // The window follows whatever base address register 0x10 holds at the time, so a rewrite
        // of the BAR moves it.
        if (c_.io_size) add_io_bar_window(out, 0x10, c_.io_size, this);
    }
    std::string device_name() const override {
        if (!c_.name.empty()) return c_.name;
        char buf[32];
        std::snprintf(buf, sizeof buf, "Device %04x", c_.device);
        return buf;
    }
    uint32_t io_read(uint16_t, unsigned width) override { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }
    void io_write(uint16_t, unsigned, uint32_t) override {}
    void cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) override { config().write32(reg, value, mask); }

private:
    GenericPciConfig c_;
};

}  // namespace

// ---------------------------------------------------------------- construction

Pc::Pc(const Bench& bench, std::string station) : Pc(bench, PcSetup{std::move(station), nullptr, {}}) {}

// The order matters. The devices exist before their ports are claimed, the BIOS before DOS, and
// both before power_on, which calls bios_->power_on. PCI functions and families are added last,
// onto a machine that is already powered.
Pc::Pc(const Bench& bench, PcSetup setup)
    : bench_(bench), station_(std::move(setup.station)),
      wires_(setup.wires ? std::move(setup.wires) : std::make_shared<InProcessWires>()),
      host_drivers_(std::move(setup.drivers)),
      state_dir_(station_.empty() ? bench_.state_dir : bench_.state_dir / station_), rng_(bench.pc.seed),
      ram_(ram_size) {
    pic_ = std::make_unique<Pic>();
    pit_ = std::make_unique<Pit>(clock_);
    system_port_ = std::make_unique<SystemControlPort>();
    // A reset from the keyboard controller stops the machine by throwing MachineStopped from
    // inside the port write.
    keyboard_controller_ = std::make_unique<KeyboardController>(
        [this] { stop(StopReason::reset, "the keyboard controller reset the machine"); });
    // Any change the bridge reports marks the port map for rebuilding on the next decode.
    pci_host_ = std::make_unique<PciHostBridge>([this] { io_map_dirty_ = true; });
    video_ = std::make_unique<VideoCard>(bench_.pc.display, bench_.pc.graphics, std::span<uint8_t>(ram_));
    claim_ports(0x20, 2, pic_.get());
    claim_ports(0xA0, 2, pic_.get());
    claim_ports(0x40, 4, pit_.get());
    claim_ports(0x60, 1, keyboard_controller_.get());
    claim_ports(SystemControlPort::port, 1, system_port_.get());
    claim_ports(0x64, 1, keyboard_controller_.get());
    claim_ports(0xCF8, 8, pci_host_.get());
    claim_ports(0x3B4, 2, video_.get());
    claim_ports(0x3D4, 2, video_.get());
    claim_ports(0x3C4, 2, video_.get());  // sequencer (map mask)
    claim_ports(0x3C7, 3, video_.get());  // DAC
    claim_ports(0x3CE, 2, video_.get());  // graphics controller (read map)

    bios_ = std::make_unique<Bios>(*this, *video_, *pci_host_);
    // The size is passed as a count of 16-byte units: 64 per KB, so 640 KB gives 40960 (0xA000).
    dos_ = std::make_unique<Dos>(*this, bios_->keyboard, uint16_t(bench_.pc.dos_memory_kb * 64));
    power_on();
    for (const GenericPciConfig& g : bench_.pci) add_pci_function(std::make_unique<GenericFunction>(g));
    for (const auto& family : bench_.families) family->install(*this);
}

// The CPU is destroyed explicitly first, while every other part of the PC it was built on still
// exists.
Pc::~Pc() { cpu_.reset(); }

void Pc::power_on() {
    // Vector table: every vector at the BIOS IRET.
    for (int v = 0; v < 256; ++v) poke32(4 * v, bios_iret.packed());
    // F000:FF53 is linear 0xFFF53. Every vector starts out pointing at this single IRET.
    poke8(bios_iret.linear(), 0xCF);  // IRET
    poke16(bda::memory_kb, uint16_t(bench_.pc.dos_memory_kb));
    if (bench_.pc.memory_manager) poke8(bda::vds_flags, peek8(bda::vds_flags) | bda::vds_present);
    bios_->power_on();
}

PciFunction& Pc::add_pci_function(std::unique_ptr<PciFunction> fn) { return pci_host_->add(std::move(fn)); }

const std::vector<std::unique_ptr<PciFunction>>& Pc::pci_functions() const { return pci_host_->functions(); }

void Pc::add_device(std::unique_ptr<IoDevice> dev) { devices_.push_back(std::move(dev)); }

void Pc::claim_ports(uint16_t base, uint16_t size, IoDevice* dev) {
    claims_.push_back(Claim{base, size, dev});
    io_map_dirty_ = true;
}

PciFunction* Pc::pci_function(PciAddress where) { return pci_host_->find(where.bus, where.device, where.function); }

void Pc::rebuild_io_map() {
    io_map_.clear();
    for (const Claim& c : claims_) io_map_.push_back(IoWindow{c.base, c.size, c.device});
    for (auto& f : pci_host_->functions()) f->io_windows(io_map_);
    io_map_dirty_ = false;
}

IoDevice* Pc::decoder(uint16_t port) {
    // The rebuild happens lazily, on the first decode after a claim or a bridge change.
    if (io_map_dirty_) rebuild_io_map();
    // The first window that matches wins. Fixed claims are listed before PCI windows, so a BAR
    // placed over a claimed port never sees it.
    for (const IoWindow& w : io_map_)
        if (w.contains(port)) return w.device;
    return nullptr;
}

// ---------------------------------------------------------------- time and trace

void Pc::advance_to(Nanos t) {
    clock_.advance_to(t);
    tick();
}

void Pc::tick() {
    // BIOS timer tick: 18.2 Hz (the interval timer's 65536 counts). Once the PC has its CPU the
    // timer interrupt keeps it instead.
    if (!timer_interrupts_) poke32(bda::timer_ticks, uint32_t(scale(clock_.now(), Pit::hz, 65536ull * sec)));
    // Interrupts are delivered only when enabled and not already inside a handler, so handlers
    // never nest.
    if (interrupt_flag_ && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
}

void Pc::deliver_interrupts() {
    int irq;
    while (interrupt_flag_ && !in_interrupt_ && (irq = pic_->pending()) >= 0) {
        uint8_t vector = pic_->acknowledge(irq);
        uint32_t target = peek32(4u * vector);
        auto it = code_.find(target);
        // An unbound vector is checked for resident emulated code before falling back to the BIOS
        // default, so a driver's hooked IRQ handler runs.
        if (it == code_.end()) {
            if (real_cpu_ && real_cpu_->runs_emulated(target)) {
                // A handler of resident emulated code. (A fault in it ends the run; the flags
                // still come back as IRET would leave them.)
                if (tracing()) trace_event("interrupt " + std::to_string(irq) + " to emulated code");
                // RAII guard so that the flags are restored even if the emulated handler throws.
                struct InHandler {
                    Pc& pc;
                    explicit InHandler(Pc& p) : pc(p) { pc.in_interrupt_ = true, pc.interrupt_flag_ = false; }
                    ~InHandler() { pc.interrupt_flag_ = true, pc.in_interrupt_ = false; }
                } in_handler(*this);
                Regs r;
                real_cpu_->interrupt(vector, r, true, true);
                continue;
            }
            // Nobody hooked it: the BIOS default handler.
            default_interrupt(irq);
            continue;
        }
        if (tracing()) trace_event("interrupt " + std::to_string(irq));
        // In and out of bound host code the flags change the same way as around emulated code, but
        // without a guard.
        in_interrupt_ = true;
        interrupt_flag_ = false;
        it->second();
        interrupt_flag_ = true;  // IRET restores the flags of the interrupted code
        in_interrupt_ = false;
    }
}

void Pc::advance(Nanos dt) {
    clock_.advance(dt);
    tick();
}

int Pc::pending_interrupt() const { return pic_->pending(); }

int Pc::acknowledge_interrupt() {
    int irq = pic_->pending();
    return irq < 0 ? -1 : pic_->acknowledge(irq);
}

void Pc::trace_port(TraceRecord::Kind kind, unsigned width, uint16_t port, uint32_t value) {
    TraceRecord r;
    r.time = clock_.now();
    r.kind = kind;
    r.width = width_bits(width);
    r.port = port;
    r.value = value;
    if (trace_file_)
        std::fprintf(trace_file_, "%llu %s %u 0x%04x 0x%0*x\n", (unsigned long long)r.time,
                     kind == TraceRecord::Kind::in ? "in" : "out", r.width, port, int(width * 2), value);
    if (trace_sink_) trace_sink_(r);
}

void Pc::trace_event(std::string text) {
    if (!tracing()) return;
    TraceRecord r;
    r.time = clock_.now();
    r.kind = TraceRecord::Kind::event;
    r.text = std::move(text);
    if (trace_file_) std::fprintf(trace_file_, "%llu event %s\n", (unsigned long long)r.time, r.text.c_str());
    if (trace_sink_) trace_sink_(r);
}

void Pc::trace_unimplemented(uint8_t vector, const Regs& r) {
    if (!tracing()) return;
    char text[64];
    std::snprintf(text, sizeof text, "unimplemented int %02Xh function %02Xh (AX=%04Xh)", vector, r.ah(), r.ax());
    trace_event(text);
}

void Pc::unimplemented_call(uint8_t vector, Regs& r) {
    trace_unimplemented(vector, r);
    r.cf = true;
    r.set_ax(1);  // invalid function
}

[[noreturn]] void Pc::stop(StopReason reason, std::string detail, int signal) {
    if (tracing()) {
        static const char* names[] = {"no more keys", "reset", "power off", "signal"};
        trace_event(std::string("machine stopped: ") + names[int(reason)]);
    }
    dos_->close_all();
    throw MachineStopped{reason, std::move(detail), signal};
}

// ---------------------------------------------------------------- ports

bool Pc::keeps_time_or_keys(const IoDevice* d) const {
    return d == keyboard_controller_.get() || d == system_port_.get() || d == pit_.get() || d == pic_.get();
}

uint32_t Pc::port_read(uint16_t port, unsigned width) {
    // Time passes and due interrupts are taken before the port is decoded, so a device reads at
    // the time after the access cost.
    clock_.advance(port_cost);
    tick();
    IoDevice* d = decoder(port);
    // Only accesses outside interrupt handlers, to devices other than the timer, PIC, keyboard
    // controller and system port, count as device traffic.
    if (d && !in_interrupt_ && !keeps_time_or_keys(d)) ++device_traffic_;
    // An unclaimed port reads as all ones, for example 0xFF for a byte read.
    uint32_t v = d ? d->io_read(port, width) : all_ones(width);
    if (tracing()) trace_port(TraceRecord::Kind::in, width, port, v);
    return v;
}

void Pc::port_write(uint16_t port, unsigned width, uint32_t value) {
    clock_.advance(port_cost);
    tick();
    if (tracing()) trace_port(TraceRecord::Kind::out, width, port, value);
    if (IoDevice* d = decoder(port)) {
        if (!in_interrupt_ && !keeps_time_or_keys(d)) ++device_traffic_;
        d->io_write(port, width, value);
    }
    // A write such as an end-of-interrupt to the PIC can leave an IRQ pending; it is delivered
    // right after the write.
    if (interrupt_flag_ && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
}

uint8_t Pc::in8(uint16_t port) { return uint8_t(port_read(port, 1)); }
uint16_t Pc::in16(uint16_t port) { return uint16_t(port_read(port, 2)); }
uint32_t Pc::in32(uint16_t port) { return port_read(port, 4); }
void Pc::out8(uint16_t port, uint8_t value) { port_write(port, 1, value); }
void Pc::out16(uint16_t port, uint16_t value) { port_write(port, 2, value); }
void Pc::out32(uint16_t port, uint32_t value) { port_write(port, 4, value); }

void Pc::in8_repeat(uint16_t port, uint64_t count) {
    if (count == 0) return;
    if (port != SystemControlPort::port) {
        for (uint64_t i = 0; i < count; ++i) in8(port);
        return;
    }
    // The delay loops: only time passes (and the refresh bit toggles count times). The trace
    // gives the whole loop one line with its count, so that a trace of a run with seconds of
    // waiting stays readable.
    if (tracing()) {
        TraceRecord r;
        // This is stamped with the time the first single read would have carried, because
        // port_read advances the clock before it traces.
        r.time = clock_.now() + port_cost;
        r.kind = TraceRecord::Kind::in;
        r.width = 8;
        r.port = port;
        r.repeat = count;
        if (trace_file_)
            std::fprintf(trace_file_, "%llu in 8 0x%04x x%llu\n", (unsigned long long)r.time, port,
                         (unsigned long long)count);
        if (trace_sink_) trace_sink_(r);
    }
    // The clock advances by the whole loop at once and tick runs only once, so interrupts due in
    // the middle of the loop are delivered only at its end.
    clock_.advance(port_cost * count);
    system_port_->idle_reads(count);
    tick();
}

// ---------------------------------------------------------------- memory and DMA

uint8_t* Pc::memory(uint32_t linear, uint32_t len) {
    // Written so that linear + len cannot overflow. A zero-length request at exactly ram_size gets
    // a pointer one past the end.
    if (linear > ram_size || len > ram_size - linear) return nullptr;
    return ram_.data() + linear;
}

uint8_t Pc::peek8(uint32_t linear) const { return linear < ram_size ? ram_[linear] : 0; }
// A 16- or 32-bit read that runs past the end gets zeros for the bytes outside RAM.
uint16_t Pc::peek16(uint32_t linear) const { return uint16_t(peek8(linear) | (peek8(linear + 1) << 8)); }
uint32_t Pc::peek32(uint32_t linear) const { return uint32_t(peek16(linear)) | (uint32_t(peek16(linear + 2)) << 16); }
void Pc::poke8(uint32_t linear, uint8_t v) {
    if (linear < ram_size) ram_[linear] = v;
}
void Pc::poke16(uint32_t linear, uint16_t v) {
    poke8(linear, uint8_t(v));
    poke8(linear + 1, uint8_t(v >> 8));
}
void Pc::poke32(uint32_t linear, uint32_t v) {
    poke16(linear, uint16_t(v));
    poke16(linear + 2, uint16_t(v >> 16));
}

// The device address is the linear address plus vds_physical_offset. With an offset of 0x10000000,
// phys 0x10001000 reads linear 0x1000; anything below the offset or outside RAM fails with nothing
// copied.
bool Pc::dma_read(uint32_t phys, void* dst, uint32_t len) {
    uint32_t off = bench_.pc.vds_physical_offset;
    if (phys < off) return false;
    uint8_t* p = memory(phys - off, len);
    if (!p) return false;
    std::memcpy(dst, p, len);
    return true;
}

bool Pc::dma_write(uint32_t phys, const void* src, uint32_t len) {
    uint32_t off = bench_.pc.vds_physical_offset;
    if (phys < off) return false;
    uint8_t* p = memory(phys - off, len);
    if (!p) return false;
    std::memcpy(p, src, len);
    return true;
}

// ---------------------------------------------------------------- interrupts

void Pc::set_irq_line(int irq, bool asserted) {
    pic_->set_line(irq, asserted);
    if (interrupt_flag_ && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
}

// Returns the previous state so that a caller can restore it. Enabling delivers anything already
// pending.
bool Pc::set_interrupt_flag(bool enabled) {
    bool was = interrupt_flag_;
    interrupt_flag_ = enabled;
    if (enabled && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
    return was;
}

void Pc::bind_code(FarPtr where, std::function<void()> code) {
    // An empty function removes the binding. Either way the attached CPU is told, because a bound
    // address changes what it runs.
    if (code) code_[where.packed()] = std::move(code);
    else code_.erase(where.packed());
    if (real_cpu_) real_cpu_->bound_code_changed();
}

const std::function<void()>* Pc::bound_code(FarPtr where) const {
    auto it = code_.find(where.packed());
    return it == code_.end() ? nullptr : &it->second;
}

std::vector<uint32_t> Pc::bound_code_addresses() const {
    std::vector<uint32_t> out;
    for (auto& [packed, code] : code_) out.push_back(FarPtr::from_packed(packed).linear());
    return out;
}

void Pc::default_interrupt(int irq) {
    pic_->default_eoi(irq);
    // The count is incremented here only once timer interrupts are running; before that, tick
    // derives it from the clock.
    if (irq == 0 && timer_interrupts_) {
        // The tick count wraps at midnight (1800B0h ticks) and sets the midnight flag.
        uint32_t ticks = peek32(bda::timer_ticks) + 1;
        // 0x1800B0 is 1573040 ticks. The byte just after the count is set as the midnight flag.
        if (ticks >= 0x1800B0) {
            ticks = 0;
            poke8(bda::timer_ticks + 4, 1);
        }
        poke32(bda::timer_ticks, ticks);
    }
}

// Software interrupts go through the vector table: to resident emulated code that hooked the
// vector when there is any, else to the service that owns it.
void Pc::intr(uint8_t vector, Regs& r) {
    clock_.advance(intr_cost);
    tick();
    // Emulated code that hooked the vector takes precedence over the built-in BIOS and DOS
    // services.
    if (real_cpu_ && real_cpu_->runs_emulated(peek32(4u * vector))) {
        real_cpu_->interrupt(vector, r, interrupt_flag_);
        return;
    }
    service(vector, r);
}

void Pc::service(uint8_t vector, Regs& r) {
    // The BIOS gets the first chance; INT 21h goes to DOS only if the BIOS does not take it.
    if (bios_->call(vector, r)) return;
    if (vector == 0x21) return dos_->call(r);
    if (vector == 0x2F) {
        // The multiplex interrupt: nobody owns a function here, so an installation check (AL = 0)
        // answers "not installed" and everything else comes back unchanged.
        if (r.al() == 0) r.set_al(0);
        return;
    }
    // Any other vector fails with the carry flag set and AX = 1.
    unimplemented_call(vector, r);
}

// ---------------------------------------------------------------- the CPU and the timer

Cpu& Pc::cpu() {
    if (!real_cpu_) cpu_ = std::make_unique<Cpu>(*this, Cpu::Mode::real);
    // Returns the attached CPU, which is not necessarily the one held in cpu_.
    return *real_cpu_;
}

void Pc::attach_cpu(Cpu* cpu) {
    // Only the first CPU attaches. The timer chain starts only once, and timer_interrupts_ stays
    // set after a detach.
    if (real_cpu_) return;  // the first one is the PC's
    real_cpu_ = cpu;
    if (!timer_interrupts_) {
        timer_interrupts_ = true;
        clock_.schedule_in(pit_->period(), [this] { timer_interrupt(); });
    }
}

void Pc::detach_cpu(Cpu* cpu) {
    if (real_cpu_ == cpu) real_cpu_ = nullptr;
}

// Channel 0 of the interval timer (a square wave) starts a period: its output rises, which is
// IRQ 0, and falls half a period later (a request not taken by then is lost, as on the 8259). The
// next period has the length channel 0 is programmed for then.
void Pc::timer_interrupt() {
    // The period is read at each rise, so a reprogrammed channel 0 takes effect from the next
    // period. With a 10 ms period, the line drops after 5 ms and rises again after 10 ms.
    Nanos period = pit_->period();
    clock_.schedule_in(period / 2, [this] { pic_->set_line(0, false); });
    clock_.schedule_in(period, [this] { timer_interrupt(); });
    // The line is raised last, after the next events are scheduled, because raising it may run a
    // handler at once.
    set_irq_line(0, true);
}

void Pc::boot() { dos_->boot(); }

// ---------------------------------------------------------------- keyboard and video

bool Pc::push_key(uint16_t key) { return bios_->keyboard.push_key(key); }
int Pc::keys_buffered() const { return bios_->keyboard.keys_buffered(); }
void Pc::set_key_source(KeySource* source) { bios_->keyboard.set_key_source(source); }
void Pc::set_idle_key_limit(Nanos limit) { bios_->keyboard.set_idle_key_limit(limit); }
void Pc::set_host_hook(std::function<void()> hook) { bios_->keyboard.set_host_hook(std::move(hook)); }

uint8_t Pc::video_mode() const { return bios_->video.mode(); }
uint32_t Pc::video_base() const { return video_->text_base(); }
GraphicsDisplay& Pc::graphics() { return video_->graphics(); }
uint8_t Pc::cursor_col() const { return bios_->video.cursor_col(); }
uint8_t Pc::cursor_row() const { return bios_->video.cursor_row(); }
bool Pc::cursor_visible() const { return bios_->video.cursor_visible(); }

void Pc::video_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text) {
    // The report takes the time a graphics library on DOS spends handing a text to its display:
    // a DOS block for the text, a video BIOS call, and the block given back (four calls), six
    // software interrupts in all. Runs, their traces and their captures keep those timings.
    constexpr int calls = 6;
    clock_.advance(calls * intr_cost);
    tick();
    video_->graphics().font_text_drawn(x, y, colour, text);
}

void Pc::run_fact(const RunFact& fact) {
    // Telling costs nothing on the PC's clock: a run with a record takes the time one without takes.
    if (run_facts_) run_facts_(fact);
}

// ---------------------------------------------------------------- DOS

void Pc::set_console(std::function<void(uint16_t, std::string_view)> sink) { dos_->set_console(std::move(sink)); }
void Pc::set_stdin_text(std::string text) { dos_->set_stdin_text(std::move(text)); }
void Pc::set_dos_dir(const std::filesystem::path& dir) { dos_->set_dir(dir); }
const std::filesystem::path& Pc::dos_dir() const { return dos_->dir(); }
uint16_t Pc::current_psp() const { return dos_->current_psp(); }

int Pc::dos_create(std::string_view name, uint16_t& handle) {
    // Each DOS call costs one software interrupt and counts as device traffic even inside a
    // handler. Unlike port accesses, it does not call tick, so no interrupt is delivered during
    // it.
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->create(name, handle);
}

int Pc::dos_open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->open(name, access, share, handle);
}

int Pc::dos_close(uint16_t handle) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->close(handle);
}

int Pc::dos_read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->read(handle, buffer, count, done);
}

int Pc::dos_write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->write(handle, buffer, count, done);
}

int Pc::dos_seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->seek(handle, offset, whence, position);
}

int Pc::dos_commit(uint16_t handle) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->commit(handle);
}

int Pc::dos_rename(std::string_view from, std::string_view to) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->rename(from, to);
}

int Pc::dos_delete(std::string_view name) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->remove(name);
}

int Pc::dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->lock(handle, offset, length, lock);
}

int Pc::dos_create_new(std::string_view name, uint16_t like, uint16_t& handle) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->create_new(name, like, handle);
}

int Pc::dos_truename(std::string_view name, std::string& full) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->truename(name, full);
}

int Pc::dos_file_info(uint16_t handle, FileInfo& info) {
    clock_.advance(intr_cost);
    ++device_traffic_;
    return dos_->file_info(handle, info);
}

}  // namespace qiv::sim
