#include "sim/pc.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "sim/chips.h"
#include "sim/dos_files.h"
#include "sim/qiv/install.h"

namespace qiv::sim {

namespace {

constexpr uint32_t ram_size = 0x100000;

// BIOS data area.
constexpr uint32_t bda = 0x400;
constexpr uint32_t bda_equipment = 0x410;
constexpr uint32_t bda_memory_kb = 0x413;
constexpr uint32_t bda_kbd_head = 0x41A;
constexpr uint32_t bda_kbd_tail = 0x41C;
constexpr uint16_t kbd_start = 0x1E;  // offsets within segment 0x40
constexpr uint16_t kbd_end = 0x3E;
constexpr uint32_t bda_video_mode = 0x449;
constexpr uint32_t bda_columns = 0x44A;
constexpr uint32_t bda_page_size = 0x44C;
constexpr uint32_t bda_cursor_pos = 0x450;
constexpr uint32_t bda_cursor_shape = 0x460;
constexpr uint32_t bda_crtc_port = 0x463;
constexpr uint32_t bda_timer_ticks = 0x46C;
constexpr uint32_t bda_vds_flags = 0x47B;
constexpr uint32_t bda_kbd_buf_start = 0x480;
constexpr uint32_t bda_kbd_buf_end = 0x482;
constexpr uint32_t bda_rows = 0x484;
constexpr uint32_t bda_char_height = 0x485;

// Where every vector points before anyone hooks it: an IRET in the BIOS.
constexpr FarPtr bios_iret{0xFF53, 0xF000};

// DOS memory: the program's block (its PSP first) ends right below segment 0x2000, so the first
// block a program allocates starts there.
constexpr uint16_t first_mcb = 0x0700;
constexpr uint16_t program_psp = 0x0701;
constexpr uint16_t free_mcb = 0x1FFF;

constexpr uint8_t mcb_middle = 'M';
constexpr uint8_t mcb_last = 'Z';

// DOS error codes of the memory functions.
constexpr uint16_t dos_arena_trashed = 7;
constexpr uint16_t dos_out_of_memory = 8;
constexpr uint16_t dos_bad_block = 9;

uint8_t width_bits(unsigned width) { return uint8_t(width * 8); }

// A PCI function of a bench with nothing behind it but configuration space and an I/O window that
// reads as all ones.
class GenericFunction final : public PciFunction, public IoDevice {
public:
    GenericFunction(const GenericPciConfig& c) : PciFunction(c.where), c_(c) {
        ConfigSpace& s = config();
        s.set16(0x00, c.vendor);
        s.set16(0x02, c.device);
        s.set32(0x08, (c.class_code << 8) | c.revision);
        s.set16(0x2C, c.subsystem_vendor);
        s.set16(0x2E, c.subsystem);
        s.set8(0x3C, c.irq);
        s.set8(0x3D, c.irq ? 1 : 0);
        s.set16(0x04, c.io_size ? 0x0001 : 0x0000);
        s.declare(0x04, 0x0000FFFF & 0x0547);
        if (c.io_size) {
            s.set32(0x10, uint32_t(c.io_base) | 1);
            s.declare(0x10, 0x0000FFFF & ~uint32_t(c.io_size - 1) & ~3u);
        }
        s.declare(0x3C, 0x000000FF);
    }
    void io_windows(std::vector<IoWindow>& out) override {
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

Pc::Pc(const Bench& bench)
    : bench_(bench), rng_(bench.pc.seed), ram_(ram_size, 0), pic_(std::make_unique<Pic>()),
      pit_(std::make_unique<Pit>(clock_)), files_(std::make_unique<DosFiles>()) {
    console_ = [](uint16_t handle, std::string_view text) {
        int fd = handle == dos_stderr ? 2 : 1;
        size_t off = 0;
        while (off < text.size()) {
            ssize_t n = ::write(fd, text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
    };
    init_memory();
    for (const GenericPciConfig& g : bench_.pci) add_pci_function(std::make_unique<GenericFunction>(g));
    install_qiv_devices(*this);
}

Pc::~Pc() = default;

void Pc::init_memory() {
    uint8_t* m = ram_.data();
    // Vector table: every vector at the BIOS IRET.
    for (int v = 0; v < 256; ++v) {
        std::memcpy(m + 4 * v, &bios_iret.off, 2);
        std::memcpy(m + 4 * v + 2, &bios_iret.seg, 2);
    }
    m[bios_iret.linear()] = 0xCF;  // IRET

    auto w16 = [m](uint32_t a, uint16_t v) {
        m[a] = uint8_t(v);
        m[a + 1] = uint8_t(v >> 8);
    };
    const PcConfig& pc = bench_.pc;
    bool mono = pc.display == Display::vga_mono || pc.display == Display::ega_mono;
    uint8_t mode = mono ? 7 : 3;
    w16(bda_equipment, uint16_t(mono ? 0x0030 : 0x0020) | 0x0002);
    w16(bda_memory_kb, uint16_t(pc.dos_memory_kb));
    w16(bda_kbd_head, kbd_start);
    w16(bda_kbd_tail, kbd_start);
    w16(bda_kbd_buf_start, kbd_start);
    w16(bda_kbd_buf_end, kbd_end);
    m[bda_video_mode] = mode;
    w16(bda_columns, 80);
    w16(bda_page_size, 4096);
    w16(bda_cursor_shape, 0x0607);
    w16(bda_crtc_port, mono ? 0x3B4 : 0x3D4);
    m[bda_rows] = 24;
    m[bda_char_height] = 16;
    if (pc.memory_manager) m[bda_vds_flags] |= 0x20;
    uint32_t vbase = video_base();
    for (uint32_t i = 0; i < 80 * 25; ++i) w16(vbase + 2 * i, 0x0720);

    // DOS memory arena: the program's block, then one free block up to the top of memory.
    uint16_t top = uint16_t(pc.dos_memory_kb * 64);
    auto mcb = [&](uint16_t seg, uint8_t type, uint16_t owner, uint16_t size) {
        uint32_t a = uint32_t(seg) * 16;
        m[a] = type;
        w16(a + 1, owner);
        w16(a + 3, size);
        std::memset(m + a + 5, 0, 11);
    };
    mcb(first_mcb, mcb_middle, program_psp, uint16_t(free_mcb - program_psp));
    std::memcpy(m + first_mcb * 16 + 8, "QIVPROG", 7);
    mcb(free_mcb, mcb_last, 0, uint16_t(top - free_mcb - 1));
    // The program's PSP: INT 20h, and the first segment beyond its memory.
    uint32_t psp = uint32_t(program_psp) * 16;
    m[psp] = 0xCD;
    m[psp + 1] = 0x20;
    w16(psp + 2, top);
    current_psp_ = program_psp;
}

PciFunction& Pc::add_pci_function(std::unique_ptr<PciFunction> fn) {
    PciFunction* raw = fn.get();
    pci_.push_back(std::move(fn));
    std::sort(pci_.begin(), pci_.end(),
              [](const auto& a, const auto& b) { return a->address().bdf() < b->address().bdf(); });
    io_map_dirty_ = true;
    return *raw;
}

void Pc::add_device(std::unique_ptr<IoDevice> dev) { devices_.push_back(std::move(dev)); }

void Pc::claim_ports(uint16_t base, uint16_t size, IoDevice* dev) {
    claims_.push_back(Claim{base, size, dev});
    io_map_dirty_ = true;
}

PciFunction* Pc::pci_function(PciAddress where) { return find_function(where.bus, where.device, where.function); }

PciFunction* Pc::find_function(uint8_t bus, uint8_t dev, uint8_t fn) {
    for (auto& f : pci_) {
        PciAddress a = f->address();
        if (a.bus == bus && a.device == dev && a.function == fn) return f.get();
    }
    return nullptr;
}

void Pc::rebuild_io_map() {
    io_map_.clear();
    for (const Claim& c : claims_) io_map_.push_back(IoWindow{c.base, c.size, c.device});
    for (auto& f : pci_) f->io_windows(io_map_);
    io_map_dirty_ = false;
}

// ---------------------------------------------------------------- time and trace

void Pc::tick() {
    // BIOS timer tick: 18.2 Hz (the interval timer's 65536 counts).
    uint32_t ticks = uint32_t(scale(clock_.now(), Pit::hz, 65536ull * sec));
    std::memcpy(&ram_[bda_timer_ticks], &ticks, 4);
    if (interrupt_flag_ && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
}

void Pc::deliver_interrupts() {
    int irq;
    while (interrupt_flag_ && !in_interrupt_ && (irq = pic_->pending()) >= 0) {
        uint8_t vector = pic_->acknowledge(irq);
        uint32_t packed;
        std::memcpy(&packed, &ram_[4 * vector], 4);
        auto it = code_.find(packed);
        if (it == code_.end()) {
            // Nobody hooked it: the BIOS default handler acknowledges the interrupt.
            if (irq >= 8) pic_->write(1, false, 0x20);
            pic_->write(0, false, 0x20);
            continue;
        }
        if (tracing()) trace_event("interrupt " + std::to_string(irq));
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

[[noreturn]] void Pc::stop(StopReason reason, std::string detail) {
    if (tracing()) {
        static const char* names[] = {"no more keys", "reset", "power off"};
        trace_event(std::string("machine stopped: ") + names[int(reason)]);
    }
    files_->close_all();
    throw MachineStopped{reason, std::move(detail)};
}

// ---------------------------------------------------------------- ports

uint32_t Pc::port_read(uint16_t port, unsigned width) {
    clock_.advance(port_cost);
    tick();
    uint32_t v = dispatch_read(port, width);
    if (tracing()) trace_port(TraceRecord::Kind::in, width, port, v);
    return v;
}

void Pc::port_write(uint16_t port, unsigned width, uint32_t value) {
    clock_.advance(port_cost);
    tick();
    if (tracing()) trace_port(TraceRecord::Kind::out, width, port, value);
    dispatch_write(port, width, value);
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
    if (port != 0x61) {
        for (uint64_t i = 0; i < count; ++i) in8(port);
        return;
    }
    // The delay loops: only time passes (and the refresh bit toggles count times). The trace
    // gives the whole loop one line with its count, so that a trace of a run with seconds of
    // waiting stays readable.
    if (tracing()) {
        TraceRecord r;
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
    clock_.advance(port_cost * count);
    port61_reads_ += count;
    tick();
}

uint32_t Pc::dispatch_read(uint16_t port, unsigned width) {
    switch (port) {
        case 0x20: case 0xA0: return pic_->read(port == 0xA0, false);
        case 0x21: case 0xA1: return pic_->read(port == 0xA1, true);
        case 0x40: case 0x41: case 0x42: return pit_->read(port - 0x40);
        case 0x43: return 0xFF;
        case 0x60: return 0x00;
        case 0x61:
            // Bit 4 toggles with every memory refresh cycle; software may watch it.
            ++port61_reads_;
            return uint8_t((port61_ & 0x0F) | ((port61_reads_ & 1) << 4));
        case 0x64: return 0x1C;  // input buffer empty, system flag set
        case 0xCF8:
            if (width == 4) return config_address_;
            break;
        default: break;
    }
    if (port >= 0xCFC && port <= 0xCFF) {
        if (!(config_address_ & 0x80000000u)) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        uint8_t reg = uint8_t((config_address_ & 0xFC) + (port - 0xCFC));
        return cfg_read(uint8_t(config_address_ >> 16), (config_address_ >> 11) & 31, (config_address_ >> 8) & 7,
                        reg, width);
    }
    if (io_map_dirty_) rebuild_io_map();
    for (const IoWindow& w : io_map_)
        if (w.contains(port)) return w.device->io_read(port, width);
    return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void Pc::dispatch_write(uint16_t port, unsigned width, uint32_t value) {
    switch (port) {
        case 0x20: case 0xA0: pic_->write(port == 0xA0, false, uint8_t(value)); return;
        case 0x21: case 0xA1: pic_->write(port == 0xA1, true, uint8_t(value)); return;
        case 0x40: case 0x41: case 0x42: pit_->write(port - 0x40, uint8_t(value)); return;
        case 0x43: pit_->write_command(uint8_t(value)); return;
        case 0x61: port61_ = uint8_t(value); return;
        case 0x64:
            if (uint8_t(value) == 0xFE) stop(StopReason::reset, "the keyboard controller reset the machine");
            return;
        case 0xCF8:
            if (width == 4) {
                config_address_ = value & 0x80FFFFFCu;
                return;
            }
            break;
        default: break;
    }
    if (port >= 0xCFC && port <= 0xCFF) {
        if (!(config_address_ & 0x80000000u)) return;
        uint8_t reg = uint8_t((config_address_ & 0xFC) + (port - 0xCFC));
        cfg_write(uint8_t(config_address_ >> 16), (config_address_ >> 11) & 31, (config_address_ >> 8) & 7, reg,
                  width, value);
        return;
    }
    if (io_map_dirty_) rebuild_io_map();
    for (const IoWindow& w : io_map_)
        if (w.contains(port)) {
            w.device->io_write(port, width, value);
            return;
        }
}

// ---------------------------------------------------------------- PCI configuration space

uint32_t Pc::cfg_read(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width) {
    PciFunction* f = find_function(bus, dev, fn);
    uint32_t ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    if (!f) return ones;
    uint32_t v = f->cfg_read32(reg & 0xFC) >> (8 * (reg & 3));
    return v & ones;
}

void Pc::cfg_write(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, unsigned width, uint32_t value) {
    PciFunction* f = find_function(bus, dev, fn);
    if (!f) return;
    unsigned shift = 8 * (reg & 3);
    uint32_t mask = (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1) << shift;
    f->cfg_write32(reg & 0xFC, value << shift, mask);
    uint8_t r = reg & 0xFC;
    if (r == 0x04 || (r >= 0x10 && r <= 0x24)) io_map_dirty_ = true;
}

// ---------------------------------------------------------------- memory and DMA

uint8_t* Pc::memory(uint32_t linear, uint32_t len) {
    if (linear > ram_size || len > ram_size - linear) return nullptr;
    return ram_.data() + linear;
}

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

void Pc::set_irq_line(int irq, bool asserted) {
    pic_->set_line(irq, asserted);
    if (interrupt_flag_ && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
}

bool Pc::set_interrupt_flag(bool enabled) {
    bool was = interrupt_flag_;
    interrupt_flag_ = enabled;
    if (enabled && !in_interrupt_ && pic_->pending() >= 0) deliver_interrupts();
    return was;
}

void Pc::bind_code(FarPtr where, std::function<void()> code) { code_[where.packed()] = std::move(code); }

// ---------------------------------------------------------------- keyboard

int Pc::keys_buffered() const {
    uint16_t head, tail;
    std::memcpy(&head, &ram_[bda_kbd_head], 2);
    std::memcpy(&tail, &ram_[bda_kbd_tail], 2);
    int n = (int(tail) - int(head)) / 2;
    if (n < 0) n += (kbd_end - kbd_start) / 2;
    return n;
}

bool Pc::push_key(uint16_t key) {
    uint16_t head, tail;
    std::memcpy(&head, &ram_[bda_kbd_head], 2);
    std::memcpy(&tail, &ram_[bda_kbd_tail], 2);
    uint16_t next = uint16_t(tail + 2);
    if (next == kbd_end) next = kbd_start;
    if (next == head) return false;  // full: one slot always stays empty, so 15 keys fit
    std::memcpy(&ram_[bda + tail], &key, 2);
    std::memcpy(&ram_[bda_kbd_tail], &next, 2);
    return true;
}

uint16_t Pc::take_key() {
    uint16_t head, key;
    std::memcpy(&head, &ram_[bda_kbd_head], 2);
    std::memcpy(&key, &ram_[bda + head], 2);
    head = uint16_t(head + 2);
    if (head == kbd_end) head = kbd_start;
    std::memcpy(&ram_[bda_kbd_head], &head, 2);
    return key;
}

bool Pc::wait_key(bool blocking) {
    for (;;) {
        if (keys_buffered() > 0) return true;
        if (host_hook_) host_hook_();
        if (keys_buffered() > 0) return true;
        KeySource::Poll p;
        if (key_source_) p = key_source_->poll(*this, blocking);
        switch (p.status) {
            case KeySource::Status::ready:
                keys_exhausted_ = false;
                if (keys_buffered() > 0) return true;
                if (!blocking) return false;
                continue;
            case KeySource::Status::later:
                keys_exhausted_ = false;
                if (!blocking) return false;
                clock_.advance_to(std::max(p.at, clock_.now()));
                tick();
                continue;
            case KeySource::Status::live:
                keys_exhausted_ = false;
                if (!blocking) return false;
                continue;
            case KeySource::Status::exhausted:
                break;
        }
        if (blocking) stop(StopReason::no_more_keys, "the program waits for a key and no key can come any more");
        if (!keys_exhausted_) {
            keys_exhausted_ = true;
            keys_exhausted_at_ = clock_.now();
        } else if (clock_.now() - keys_exhausted_at_ > idle_key_limit_) {
            stop(StopReason::no_more_keys, "the program keeps polling for a key and no key can come any more");
        }
        return false;
    }
}

// ---------------------------------------------------------------- video

uint8_t Pc::video_mode() const { return ram_[bda_video_mode]; }
uint32_t Pc::video_base() const { return video_mode() == 7 ? 0xB0000 : 0xB8000; }
uint8_t Pc::cursor_col() const { return ram_[bda_cursor_pos]; }
uint8_t Pc::cursor_row() const { return ram_[bda_cursor_pos + 1]; }
bool Pc::cursor_visible() const {
    uint8_t start = ram_[bda_cursor_shape + 1];
    return (start & 0x20) == 0 && (start & 0x1F) <= 0x0F && cursor_row() < 25 && cursor_col() < 80;
}

void Pc::int10(Regs& r) {
    const PcConfig& pc = bench_.pc;
    bool vga = pc.display == Display::vga_colour || pc.display == Display::vga_mono ||
               pc.display == Display::mono_on_b800;
    switch (r.ah()) {
        case 0x00: {  // set mode
            uint8_t mode = r.al() & 0x7F;
            ram_[bda_video_mode] = mode;
            uint16_t crtc = mode == 7 ? 0x3B4 : 0x3D4;
            std::memcpy(&ram_[bda_crtc_port], &crtc, 2);
            std::memset(&ram_[bda_cursor_pos], 0, 16);
            if (!(r.al() & 0x80)) {
                uint32_t base = video_base();
                for (uint32_t i = 0; i < 80 * 25; ++i) {
                    ram_[base + 2 * i] = ' ';
                    ram_[base + 2 * i + 1] = 0x07;
                }
            }
            return;
        }
        case 0x01:  // cursor shape
            ram_[bda_cursor_shape] = r.cl();
            ram_[bda_cursor_shape + 1] = r.ch();
            return;
        case 0x02:  // cursor position
            ram_[bda_cursor_pos + 2 * (r.bh() & 7)] = r.dl();
            ram_[bda_cursor_pos + 2 * (r.bh() & 7) + 1] = r.dh();
            return;
        case 0x03:
            r.set_dl(ram_[bda_cursor_pos + 2 * (r.bh() & 7)]);
            r.set_dh(ram_[bda_cursor_pos + 2 * (r.bh() & 7) + 1]);
            r.set_cl(ram_[bda_cursor_shape]);
            r.set_ch(ram_[bda_cursor_shape + 1]);
            return;
        case 0x0F:
            r.set_al(video_mode());
            r.set_ah(80);
            r.set_bh(0);
            return;
        case 0x12:
            if (r.bl() == 0x10) {
                bool mono = pc.display == Display::vga_mono || pc.display == Display::ega_mono;
                r.set_bh(mono ? 1 : 0);
                r.set_bl(3);  // 256 KiB
                r.set_cx(0x0009);
            }
            return;
        case 0x1A:
            if (r.al() == 0x00 && vga) {
                r.set_al(0x1A);
                r.set_bl(pc.display == Display::vga_mono ? 0x07 : pc.display == Display::mono_on_b800 ? 0x0B : 0x08);
                r.set_bh(0x00);
            }
            return;
        case 0x91:
            // Double-byte check: a DBCS text driver changes AX; a plain BIOS leaves it alone.
            if (r.al() == 0x00 && pc.dbcs) r.set_ax(0x0001);
            return;
        default: return;
    }
}

// ---------------------------------------------------------------- keyboard services

void Pc::int16(Regs& r) {
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            wait_key(true);
            r.set_ax(take_key());
            return;
        case 0x01:
        case 0x11:
            if (wait_key(false)) {
                uint16_t head, key;
                std::memcpy(&head, &ram_[bda_kbd_head], 2);
                std::memcpy(&key, &ram_[bda + head], 2);
                r.set_ax(key);
                r.zf = false;
            } else {
                r.zf = true;
            }
            return;
        case 0x02:
            r.set_al(0);
            return;
        case 0x05:
            r.set_al(push_key(r.cx()) ? 0 : 1);
            return;
        default: return;
    }
}

// ---------------------------------------------------------------- PCI BIOS

void Pc::int1a(Regs& r) {
    if (r.ah() == 0x00) {  // time of day
        uint32_t ticks;
        std::memcpy(&ticks, &ram_[bda_timer_ticks], 4);
        r.set_cx(uint16_t(ticks >> 16));
        r.set_dx(uint16_t(ticks));
        r.set_al(0);
        return;
    }
    if (r.ah() != 0xB1 || !bench_.pc.pci_bios) {
        r.set_ah(0x81);  // function not supported
        r.cf = true;
        return;
    }
    auto fail = [&](uint8_t code) {
        r.set_ah(code);
        r.cf = true;
    };
    auto succeed = [&] {
        r.set_ah(0);
        r.cf = false;
    };
    auto bdf_function = [&](uint16_t bdf) { return find_function(uint8_t(bdf >> 8), (bdf >> 3) & 31, bdf & 7); };
    switch (r.al()) {
        case 0x01: {  // installation check
            uint8_t last = 0;
            for (auto& f : pci_) last = std::max(last, f->address().bus);
            r.edx = 0x20494350;  // "PCI "
            r.set_al(0x01);      // configuration mechanism #1
            r.set_bx(0x0210);
            r.set_cl(last);
            succeed();
            return;
        }
        case 0x02: {  // find device
            if (r.dx() == 0xFFFF) return fail(0x83);
            uint16_t n = 0;
            for (auto& f : pci_) {
                if (f->vendor_id() == r.dx() && f->device_id() == r.cx() && n++ == r.si()) {
                    r.set_bx(f->address().bdf());
                    return succeed();
                }
            }
            return fail(0x86);
        }
        case 0x03: {  // find class code
            uint16_t n = 0;
            for (auto& f : pci_) {
                if (f->class_code() == (r.ecx & 0xFFFFFF) && n++ == r.si()) {
                    r.set_bx(f->address().bdf());
                    return succeed();
                }
            }
            return fail(0x86);
        }
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: {
            unsigned width = (r.al() == 0x08 || r.al() == 0x0B) ? 1 : (r.al() == 0x09 || r.al() == 0x0C) ? 2 : 4;
            uint16_t reg = r.di();
            if (reg > 0xFF || (reg & (width - 1))) return fail(0x87);
            PciFunction* f = bdf_function(r.bx());
            uint8_t bus = uint8_t(r.bx() >> 8), dev = (r.bx() >> 3) & 31, fn = r.bx() & 7;
            if (r.al() <= 0x0A) {
                uint32_t v = f ? cfg_read(bus, dev, fn, uint8_t(reg), width) : 0xFFFFFFFFu;
                if (width == 1) r.set_cl(uint8_t(v));
                else if (width == 2) r.set_cx(uint16_t(v));
                else r.ecx = v;
            } else if (f) {
                cfg_write(bus, dev, fn, uint8_t(reg), width, width == 4 ? r.ecx : width == 2 ? r.cx() : r.cl());
            }
            return succeed();
        }
        case 0x0E: {  // interrupt routing options
            if (!bench_.pc.irq_routing) return fail(0x81);
            uint32_t desc = uint32_t(r.es) * 16 + r.di();
            uint8_t* d = memory(desc, 6);
            if (!d) return fail(0x89);
            uint16_t size;
            uint16_t off, seg;
            std::memcpy(&size, d, 2);
            std::memcpy(&off, d + 2, 2);
            std::memcpy(&seg, d + 4, 2);
            uint16_t need = uint16_t(bench_.routing.size() * 16);
            uint16_t bitmap = 0;
            for (const RoutingEntry& e : bench_.routing) bitmap |= uint16_t(1u << (e.irq & 15));
            if (size < need) {
                std::memcpy(d, &need, 2);
                return fail(0x89);
            }
            uint8_t* out = memory(uint32_t(seg) * 16 + off, need);
            if (!out && need) return fail(0x89);
            for (size_t i = 0; i < bench_.routing.size(); ++i) {
                const RoutingEntry& e = bench_.routing[i];
                uint8_t* en = out + 16 * i;
                std::memset(en, 0, 16);
                en[0] = e.bus;
                en[1] = e.devfn;
                for (int pin = 0; pin < 4; ++pin) {
                    en[2 + 3 * pin] = uint8_t(0x41 + ((e.slot + pin) & 3));  // link values
                    uint16_t map = 0xDEB8;
                    std::memcpy(en + 3 + 3 * pin, &map, 2);
                }
                en[14] = e.slot;
            }
            std::memcpy(d, &need, 2);
            r.set_bx(bitmap);
            return succeed();
        }
        default: return fail(0x81);
    }
}

// ---------------------------------------------------------------- DMA services

void Pc::int4b(Regs& r) {
    if (!bench_.pc.memory_manager || r.ah() != 0x81) {
        r.cf = true;
        r.set_al(0x0F);  // function not supported
        return;
    }
    uint32_t at = uint32_t(r.es) * 16 + r.di();
    uint8_t* dds = memory(at, 16);
    if (!dds) {
        r.cf = true;
        r.set_al(0x10);  // invalid parameters
        return;
    }
    switch (r.al()) {
        case 0x03: {  // lock DMA region
            if (bench_.pc.vds_refuse_after >= 0 && vds_locks_ >= uint32_t(bench_.pc.vds_refuse_after)) {
                r.cf = true;
                r.set_al(0x03);  // unable to lock pages
                return;
            }
            uint32_t size, offset;
            uint16_t seg;
            std::memcpy(&size, dds, 4);
            std::memcpy(&offset, dds + 4, 4);
            std::memcpy(&seg, dds + 8, 2);
            uint32_t linear = uint32_t(seg) * 16 + offset;
            if (linear + size > ram_size) {
                r.cf = true;
                r.set_al(0x01);  // region not contiguous
                return;
            }
            uint32_t phys = linear + bench_.pc.vds_physical_offset;
            uint16_t id = 0;
            std::memcpy(dds + 10, &id, 2);
            std::memcpy(dds + 12, &phys, 4);
            ++vds_locks_;
            r.cf = false;
            return;
        }
        case 0x04:  // unlock DMA region
            r.cf = false;
            return;
        case 0x02:  // version
            r.set_ax(0x0100);
            r.cf = false;
            return;
        default:
            r.cf = true;
            r.set_al(0x0F);
            return;
    }
}

// ---------------------------------------------------------------- DOS

void Pc::console_write(uint16_t handle, std::string_view text) {
    if (console_) console_(handle, text);
}

void Pc::set_stdin_text(std::string text) {
    stdin_text_ = std::move(text);
    stdin_from_text_ = true;
}

void Pc::set_dos_dir(const std::filesystem::path& dir) { files_->set_dir(dir); }
const std::filesystem::path& Pc::dos_dir() const { return files_->dir(); }

uint16_t Pc::dos_alloc(uint16_t paragraphs, uint16_t& largest, int& error) {
    largest = 0;
    error = 0;
    uint16_t seg = first_mcb;
    for (int guard = 0; guard < 0x10000; ++guard) {
        uint8_t* m = &ram_[uint32_t(seg) * 16];
        if (m[0] != mcb_middle && m[0] != mcb_last) {
            error = dos_arena_trashed;
            return 0;
        }
        uint16_t owner, size;
        std::memcpy(&owner, m + 1, 2);
        std::memcpy(&size, m + 3, 2);
        if (owner == 0) {
            // Merge the free blocks that follow, as DOS does when it walks the chain.
            while (m[0] == mcb_middle) {
                uint8_t* n = &ram_[(uint32_t(seg) + 1 + size) * 16];
                uint16_t nowner, nsize;
                std::memcpy(&nowner, n + 1, 2);
                std::memcpy(&nsize, n + 3, 2);
                if (nowner != 0 || (n[0] != mcb_middle && n[0] != mcb_last)) break;
                m[0] = n[0];
                size = uint16_t(size + 1 + nsize);
                std::memcpy(m + 3, &size, 2);
            }
            if (size >= paragraphs) {
                if (size > paragraphs) {
                    uint8_t* n = &ram_[(uint32_t(seg) + 1 + paragraphs) * 16];
                    std::memset(n, 0, 16);
                    n[0] = m[0];
                    uint16_t rest = uint16_t(size - paragraphs - 1);
                    std::memcpy(n + 3, &rest, 2);
                    m[0] = mcb_middle;
                    std::memcpy(m + 3, &paragraphs, 2);
                }
                std::memcpy(m + 1, &current_psp_, 2);
                return uint16_t(seg + 1);
            }
            largest = std::max(largest, size);
        }
        if (m[0] == mcb_last) break;
        seg = uint16_t(seg + 1 + size);
    }
    error = dos_out_of_memory;
    return 0;
}

int Pc::dos_free(uint16_t segment) {
    if (segment == 0) return dos_bad_block;
    uint8_t* m = &ram_[(uint32_t(segment) - 1) * 16];
    if (m[0] != mcb_middle && m[0] != mcb_last) return dos_bad_block;
    uint16_t owner;
    std::memcpy(&owner, m + 1, 2);
    if (owner == 0) return dos_bad_block;
    m[1] = m[2] = 0;
    return 0;
}

int Pc::dos_resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    uint8_t* m = &ram_[(uint32_t(segment) - 1) * 16];
    if (m[0] != mcb_middle && m[0] != mcb_last) return dos_bad_block;
    uint16_t size;
    std::memcpy(&size, m + 3, 2);
    // Merge free followers first.
    while (m[0] == mcb_middle) {
        uint8_t* n = &ram_[(uint32_t(segment) + size) * 16];
        uint16_t nowner, nsize;
        std::memcpy(&nowner, n + 1, 2);
        std::memcpy(&nsize, n + 3, 2);
        if (nowner != 0) break;
        m[0] = n[0];
        size = uint16_t(size + 1 + nsize);
        std::memcpy(m + 3, &size, 2);
    }
    if (paragraphs > size) {
        largest = size;
        return dos_out_of_memory;
    }
    if (paragraphs < size) {
        uint8_t* n = &ram_[(uint32_t(segment) + paragraphs) * 16];
        std::memset(n, 0, 16);
        n[0] = m[0];
        uint16_t rest = uint16_t(size - paragraphs - 1);
        std::memcpy(n + 3, &rest, 2);
        m[0] = mcb_middle;
        std::memcpy(m + 3, &paragraphs, 2);
    }
    return 0;
}

void Pc::int21(Regs& r) {
    r.cf = false;
    switch (r.ah()) {
        case 0x02: {
            char c = char(r.dl());
            console_write(dos_stdout, std::string_view(&c, 1));
            r.set_al(r.dl());
            return;
        }
        case 0x06:
            if (r.dl() != 0xFF) {
                char c = char(r.dl());
                console_write(dos_stdout, std::string_view(&c, 1));
                return;
            }
            if (pending_scan_) {
                r.set_al(pending_scan_);
                pending_scan_ = 0;
                r.zf = false;
                return;
            }
            if (!wait_key(false)) {
                r.zf = true;
                r.set_al(0);
                return;
            }
            [[fallthrough]];
        case 0x07:
        case 0x08: {
            if (pending_scan_) {
                r.set_al(pending_scan_);
                pending_scan_ = 0;
                r.zf = false;
                return;
            }
            wait_key(true);
            uint16_t k = take_key();
            uint8_t ascii = uint8_t(k);
            if (ascii == 0 || ascii == 0xE0) {
                ascii = 0;
                pending_scan_ = uint8_t(k >> 8);
            }
            r.set_al(ascii);
            r.zf = false;
            return;
        }
        case 0x09: {
            uint32_t a = uint32_t(r.ds) * 16 + r.dx();
            std::string s;
            while (a < ram_size && ram_[a] != '$' && s.size() < 65536) s.push_back(char(ram_[a++]));
            console_write(dos_stdout, s);
            return;
        }
        case 0x0B:
            r.set_al(pending_scan_ || wait_key(false) ? 0xFF : 0x00);
            return;
        case 0x25: {
            uint32_t a = 4u * r.al();
            uint16_t off = r.dx(), seg = r.ds;
            std::memcpy(&ram_[a], &off, 2);
            std::memcpy(&ram_[a + 2], &seg, 2);
            return;
        }
        case 0x35: {
            uint32_t a = 4u * r.al();
            uint16_t off, seg;
            std::memcpy(&off, &ram_[a], 2);
            std::memcpy(&seg, &ram_[a + 2], 2);
            r.set_bx(off);
            r.es = seg;
            return;
        }
        case 0x2A:
        case 0x2C: {
            time_t t = time_t(bench_.pc.start_time + int64_t(clock_.now() / sec));
            struct tm tm {};
            gmtime_r(&t, &tm);
            if (r.ah() == 0x2A) {
                r.set_cx(uint16_t(tm.tm_year + 1900));
                r.set_dh(uint8_t(tm.tm_mon + 1));
                r.set_dl(uint8_t(tm.tm_mday));
                r.set_al(uint8_t(tm.tm_wday));
            } else {
                r.set_ch(uint8_t(tm.tm_hour));
                r.set_cl(uint8_t(tm.tm_min));
                r.set_dh(uint8_t(tm.tm_sec));
                r.set_dl(uint8_t((clock_.now() % sec) / (10 * ms)));
            }
            return;
        }
        case 0x30:
            r.set_al(bench_.pc.dos_major);
            r.set_ah(bench_.pc.dos_minor);
            r.set_bx(0xFF00);
            r.set_cx(0);
            return;
        case 0x48: {
            uint16_t largest = 0;
            int error = 0;
            uint16_t seg = dos_alloc(r.bx(), largest, error);
            if (error) {
                r.cf = true;
                r.set_ax(uint16_t(error));
                r.set_bx(largest);
            } else {
                r.set_ax(seg);
            }
            return;
        }
        case 0x49:
            if (int e = dos_free(r.es)) {
                r.cf = true;
                r.set_ax(uint16_t(e));
            }
            return;
        case 0x4A: {
            uint16_t largest = 0;
            if (int e = dos_resize(r.es, r.bx(), largest)) {
                r.cf = true;
                r.set_ax(uint16_t(e));
                r.set_bx(largest);
            }
            return;
        }
        case 0x50:
            current_psp_ = r.bx();
            return;
        case 0x51:
        case 0x62:
            r.set_bx(current_psp_);
            return;
        default:
            r.set_al(0);
            return;
    }
}

void Pc::intr(uint8_t vector, Regs& r) {
    clock_.advance(intr_cost);
    tick();
    switch (vector) {
        case 0x10: int10(r); break;
        case 0x16: int16(r); break;
        case 0x1A: int1a(r); break;
        case 0x21: int21(r); break;
        case 0x4B: int4b(r); break;
        default: r.cf = true; break;
    }
}

// ---------------------------------------------------------------- DOS files

int Pc::dos_create(std::string_view name, uint16_t& handle) {
    clock_.advance(intr_cost);
    return files_->create(name, handle);
}

int Pc::dos_open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) {
    clock_.advance(intr_cost);
    return files_->open(name, access, share, handle);
}

int Pc::dos_close(uint16_t handle) {
    clock_.advance(intr_cost);
    if (handle < 5 && !files_->is_file(handle)) return dos_error::none;
    return files_->close(handle);
}

int Pc::dos_read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    clock_.advance(intr_cost);
    if (handle == dos_stdin && !files_->is_file(handle)) {
        done = 0;
        if (stdin_from_text_) {
            done = uint32_t(std::min<size_t>(count, stdin_text_.size() - stdin_pos_));
            std::memcpy(buffer, stdin_text_.data() + stdin_pos_, done);
            stdin_pos_ += done;
            return dos_error::none;
        }
        ssize_t n = ::read(0, buffer, count);
        done = n > 0 ? uint32_t(n) : 0;
        return dos_error::none;
    }
    return files_->read(handle, buffer, count, done);
}

int Pc::dos_write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    clock_.advance(intr_cost);
    if ((handle == dos_stdout || handle == dos_stderr) && !files_->is_file(handle)) {
        console_write(handle, std::string_view(static_cast<const char*>(buffer), count));
        done = count;
        return dos_error::none;
    }
    return files_->write(handle, buffer, count, done);
}

int Pc::dos_seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) {
    clock_.advance(intr_cost);
    return files_->seek(handle, offset, whence, position);
}

int Pc::dos_commit(uint16_t handle) {
    clock_.advance(intr_cost);
    return files_->commit(handle);
}

int Pc::dos_rename(std::string_view from, std::string_view to) {
    clock_.advance(intr_cost);
    return files_->rename(from, to);
}

int Pc::dos_delete(std::string_view name) {
    clock_.advance(intr_cost);
    return files_->remove(name);
}

int Pc::dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) {
    clock_.advance(intr_cost);
    return files_->lock(handle, offset, length, lock);
}

}  // namespace qiv::sim
