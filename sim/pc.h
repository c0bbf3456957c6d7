// The simulated PC: a deterministic, single-threaded model of one DOS machine driven by virtual
// time. It implements Machine for the software above, and offers the host side (devices, front
// ends, tests, the CPU emulator) what they need to plug in and look inside.
//
// The PC itself is the clock, the memory and the wiring: port accesses go to the devices that
// claimed the ports (the motherboard's in sim/board/, the PCI functions through their BARs),
// interrupt lines go to the 8259 pair, software interrupts to the services behind the vectors
// (the BIOS in sim/bios/, DOS in sim/dos/).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "sim/bench.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/dos/host_driver.h"
#include "sim/ram.h"
#include "sim/wire/wire.h"

namespace qiv::sim {

class Bios;
class Cpu;
class Dos;
class KeyboardController;
class PciHostBridge;
class Pic;
class Pit;
class SystemControlPort;
class VideoCard;
class GraphicsDisplay;

// Why a run ended without its program returning.
enum class StopReason {
    no_more_keys,  // the program waits for a key that can never come
    reset,         // the keyboard controller reset the machine (0xFE to port 0x64)
    power_off,     // the south bridge put the machine into S5
    signal,        // the host asked the run to end (SIGINT, SIGTERM, SIGHUP)
};

// Thrown through the program when the machine stops under it; the host runner catches it.
struct MachineStopped {
    StopReason reason;
    std::string detail;
    int signal = 0;  // StopReason::signal: which
};

// Where keys come from when the BIOS keyboard buffer is empty: a key script, a terminal, or both.
class KeySource {
public:
    enum class Status {
        ready,      // keys were pushed into the buffer
        later,      // nothing yet; the next key comes at `at` (virtual time)
        live,       // nothing yet; a person may still type (poll again)
        exhausted,  // no key will ever come
    };
    struct Poll {
        Status status = Status::exhausted;
        Nanos at = 0;
    };
    virtual ~KeySource() = default;
    // Called when the program looks at the keyboard and the buffer is empty. `waiting` is true
    // when the program blocks for a key: a live source may then wait in real time for a while.
    virtual Poll poll(class Pc& pc, bool waiting) = 0;
};

// One port access or device event, as the trace records it.
struct TraceRecord {
    Nanos time = 0;
    enum class Kind : uint8_t { in, out, event } kind = Kind::event;
    uint8_t width = 0;  // bits: 8, 16, 32
    uint16_t port = 0;
    uint32_t value = 0;
    uint64_t repeat = 1;  // a delay loop's reads of one port, whose values nobody looks at
    std::string text;     // events only
};

// What a PC is given beside its bench. A PC alone needs none of it.
struct PcSetup {
    // Names this PC among several built from one bench in one process (the stations of a
    // two-station test): its persistent state then lives in its own subfolder of the bench's state
    // folder. A PC without a station name is the bench's own machine; building it again is the
    // same machine powered on again, with the state its last run left.
    std::string station;
    // Where the wires its bench names are found: PCs that are to meet on a wire share one space.
    // None: a space of this PC's own.
    std::shared_ptr<WireSpace> wires;
    // The built-in drivers CONFIG.SYS may name (more may be added before the PC boots).
    HostDrivers drivers;
};

class Pc final : public Machine {
public:
    Pc(const Bench& bench, PcSetup setup);
    explicit Pc(const Bench& bench, std::string station = {});
    ~Pc() override;
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // ---- Machine ----
    uint8_t in8(uint16_t port) override;
    uint16_t in16(uint16_t port) override;
    uint32_t in32(uint16_t port) override;
    void out8(uint16_t port, uint8_t value) override;
    void out16(uint16_t port, uint16_t value) override;
    void out32(uint16_t port, uint32_t value) override;
    void in8_repeat(uint16_t port, uint64_t count) override;
    uint8_t* memory(uint32_t linear, uint32_t len) override;
    void intr(uint8_t vector, Regs& r) override;
    bool set_interrupt_flag(bool enabled) override;
    // The flag alone, without taking what is pending: a call that leaves by an exception gives
    // the flag back so (an interrupt handler run then could only throw through the unwinding).
    void restore_interrupt_flag(bool enabled) { interrupt_flag_ = enabled; }
    void bind_code(FarPtr where, std::function<void()> code) override;
    int dos_create(std::string_view name, uint16_t& handle) override;
    int dos_open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) override;
    int dos_close(uint16_t handle) override;
    int dos_read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) override;
    int dos_write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) override;
    int dos_seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) override;
    int dos_commit(uint16_t handle) override;
    int dos_rename(std::string_view from, std::string_view to) override;
    int dos_delete(std::string_view name) override;
    int dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) override;
    int dos_create_new(std::string_view name, uint16_t like, uint16_t& handle) override;
    int dos_truename(std::string_view name, std::string& full) override;
    int dos_file_info(uint16_t handle, FileInfo& info) override;
    void video_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text) override;
    void run_fact(const RunFact& fact) override;

    // ---- host side ----
    const Bench& bench() const { return bench_; }
    const std::string& station() const { return station_; }
    WireSpace& wires() { return *wires_; }
    HostDrivers& host_drivers() { return host_drivers_; }
    Clock& clock() { return clock_; }
    Nanos now() const { return clock_.now(); }
    // Moves virtual time forward to `t` (events fire, the BIOS tick follows, pending interrupts
    // are delivered).
    void advance_to(Nanos t);
    std::mt19937_64& rng() { return rng_; }

    // Virtual time of one port access, and of one software interrupt call.
    static constexpr Nanos port_cost = 500;
    static constexpr Nanos intr_cost = 5 * us;

    // Devices. The PC owns them; PCI functions are found by configuration cycles, fixed port
    // ranges by claim.
    PciFunction& add_pci_function(std::unique_ptr<PciFunction> fn);
    void add_device(std::unique_ptr<IoDevice> dev);  // kept alive, no ports
    void claim_ports(uint16_t base, uint16_t size, IoDevice* dev);
    // Call when a function's I/O decoding may have changed (a BAR or the command register).
    void io_map_changed() { io_map_dirty_ = true; }
    PciFunction* pci_function(PciAddress where);
    const std::vector<std::unique_ptr<PciFunction>>& pci_functions() const;

    // The motherboard and the services, for the host side that extends them.
    Pic& pic() { return *pic_; }
    PciHostBridge& pci_host() { return *pci_host_; }
    VideoCard& video() { return *video_; }
    Bios& bios() { return *bios_; }
    Dos& dos() { return *dos_; }

    // Interrupt request line `irq` (0..15) of the 8259 pair, level as the device drives it.
    void set_irq_line(int irq, bool asserted);

    // Bus-master access by devices to physical addresses (translated by the memory manager's
    // offset). False when any byte lies outside memory; nothing is then transferred.
    bool dma_read(uint32_t phys, void* dst, uint32_t len);
    bool dma_write(uint32_t phys, const void* src, uint32_t len);

    // Little-endian host access to memory the PC's own services keep (the vector table, the BIOS
    // data area); addresses outside memory read as zero and are not written.
    std::span<uint8_t> memory_span() { return ram_; }
    uint8_t peek8(uint32_t linear) const;
    uint16_t peek16(uint32_t linear) const;
    uint32_t peek32(uint32_t linear) const;
    void poke8(uint32_t linear, uint8_t v);
    void poke16(uint32_t linear, uint16_t v);
    void poke32(uint32_t linear, uint32_t v);

    // A BIOS or DOS call the model does not implement fails as DOS and the BIOS fail one (carry
    // set, AX = 1), and the trace names it.
    void unimplemented_call(uint8_t vector, Regs& r);
    // Only the trace line, for services that fail with their own code.
    void trace_unimplemented(uint8_t vector, const Regs& r);

    // The machine stops under the program (never returns): see MachineStopped.
    [[noreturn]] void stop(StopReason reason, std::string detail = {}, int signal = 0);

    // Keyboard: pushes a BIOS key word (scan code << 8 | ASCII) into the BIOS buffer; false when
    // the buffer (15 keys) is full.
    bool push_key(uint16_t key);
    int keys_buffered() const;
    void set_key_source(KeySource* source);
    // How long a program may poll an empty keyboard, doing nothing else, after every key source
    // has run dry before the run is ended as waiting for a key (virtual time).
    void set_idle_key_limit(Nanos limit);
    // What the program has done with the machine so far, beyond waiting: a count of its port
    // accesses to devices other than the keyboard controller, the timer, port 0x61 and the
    // interrupt controllers, and of its DOS file calls (not those of interrupt handlers). A program
    // that only polls the keyboard and waits leaves it as it stands.
    uint64_t device_traffic() const { return device_traffic_; }

    // The text screen as the video BIOS keeps it.
    uint32_t video_base() const;  // 0xB8000 or 0xB0000
    uint8_t video_mode() const;
    uint8_t cursor_row() const;
    uint8_t cursor_col() const;
    bool cursor_visible() const;
    // The graphics side of the display (modes, video memory window, palette, pictures).
    GraphicsDisplay& graphics();
    // A front end that wants to hear about key polls (to refresh a screen, to read a terminal).
    void set_host_hook(std::function<void()> hook);

    // Where the program's facts for the run record go (a front end that keeps the record); none:
    // they are dropped.
    void set_run_facts(std::function<void(const RunFact&)> sink) { run_facts_ = std::move(sink); }

    // DOS console and standard input. By default standard output and error go to the host's
    // descriptors 1 and 2 and standard input comes from descriptor 0.
    void set_console(std::function<void(uint16_t handle, std::string_view text)> sink);
    void set_stdin_text(std::string text);
    // The DOS current directory (a host directory); the host's current directory by default.
    void set_dos_dir(const std::filesystem::path& dir);
    const std::filesystem::path& dos_dir() const;

    // Where devices keep what must survive the run (EEPROMs, the address bank): the bench's state
    // folder, or the station's subfolder of it.
    const std::filesystem::path& state_dir() const { return state_dir_; }

    // Trace of port accesses and device events.
    void set_trace_file(std::FILE* file) { trace_file_ = file; }
    void set_trace_sink(std::function<void(const TraceRecord&)> sink) { trace_sink_ = std::move(sink); }
    bool tracing() const { return trace_file_ != nullptr || trace_sink_ != nullptr; }
    void trace_event(std::string text);

    // For an emulated CPU: virtual time moves on by `dt` (what its instructions took), and the
    // interrupt acknowledge cycle, which puts the highest-priority pending request in service and
    // returns its vector (-1 when none is pending). While emulated code runs, the CPU keeps the
    // interrupt flag of this PC clear and takes interrupts itself through this call.
    void advance(Nanos dt);
    int acknowledge_interrupt();
    int pending_interrupt() const;  // the request that would be taken, or -1

    // The DOS process (PSP segment) that is current.
    uint16_t current_psp() const;

    // Boots DOS: processes CONFIG.SYS in the DOS current directory (its DEVICE= lines load device
    // drivers). Call after set_dos_dir, before the program runs.
    void boot();

    // The PC's real-mode CPU, made on first use and kept for the PC's life: resident emulated code
    // keeps running on it (its interrupt handlers are taken while host code runs), and from then
    // on the interval timer raises IRQ 0 at the rate channel 0 is programmed for (18.2 Hz by
    // default), the BIOS's default handler advancing the tick count.
    Cpu& cpu();
    bool has_cpu() const { return real_cpu_ != nullptr; }
    // Called by a real-mode Cpu on this PC when it is made and destroyed.
    void attach_cpu(Cpu* cpu);
    void detach_cpu(Cpu* cpu);

    // The BIOS and DOS services themselves, whatever the vector table says (Pc::intr goes through
    // the vector table first).
    void service(uint8_t vector, Regs& r);
    // What the BIOS's default handler of hardware interrupt `irq` does: end of interrupt, and for
    // IRQ 0 the tick count.
    void default_interrupt(int irq);
    // Host code bound with bind_code at `where`, or nullptr; the linear addresses of all of it.
    const std::function<void()>* bound_code(FarPtr where) const;
    std::vector<uint32_t> bound_code_addresses() const;

private:
    uint32_t port_read(uint16_t port, unsigned width);
    void port_write(uint16_t port, unsigned width, uint32_t value);
    IoDevice* decoder(uint16_t port);
    void trace_port(TraceRecord::Kind kind, unsigned width, uint16_t port, uint32_t value);
    bool keeps_time_or_keys(const IoDevice* d) const;  // the keyboard, the clock and their interrupts
    void tick();  // after time moved: BIOS tick, pending interrupts
    void rebuild_io_map();
    void deliver_interrupts();
    void power_on();
    void timer_interrupt();

    Bench bench_;
    std::string station_;
    std::shared_ptr<WireSpace> wires_;
    HostDrivers host_drivers_;
    std::filesystem::path state_dir_;
    Clock clock_;
    std::mt19937_64 rng_;
    Ram ram_;

    // The motherboard.
    std::unique_ptr<Pic> pic_;
    std::unique_ptr<Pit> pit_;
    std::unique_ptr<SystemControlPort> system_port_;
    std::unique_ptr<KeyboardController> keyboard_controller_;
    std::unique_ptr<PciHostBridge> pci_host_;
    std::unique_ptr<VideoCard> video_;
    std::vector<std::unique_ptr<IoDevice>> devices_;
    struct Claim {
        uint16_t base, size;
        IoDevice* device;
    };
    std::vector<Claim> claims_;
    std::vector<IoWindow> io_map_;
    bool io_map_dirty_ = true;

    bool interrupt_flag_ = true;
    bool in_interrupt_ = false;
    uint64_t device_traffic_ = 0;
    std::map<uint32_t, std::function<void()>> code_;

    // The services.
    std::unique_ptr<Bios> bios_;
    std::unique_ptr<Dos> dos_;

    std::FILE* trace_file_ = nullptr;
    std::function<void(const TraceRecord&)> trace_sink_;
    std::function<void(const RunFact&)> run_facts_;

    // The CPU (last: it gives the vectors back to memory when it goes).
    Cpu* real_cpu_ = nullptr;
    bool timer_interrupts_ = false;
    std::unique_ptr<Cpu> cpu_;
};

}  // namespace qiv::sim
