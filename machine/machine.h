// The PC as the suite's software sees it: port I/O, real-mode memory, the BIOS and DOS services
// reached through software interrupts, DOS files, the CPU interrupt flag, what the graphics
// library tells the display about the text it drew, and what a program tells of its run for the
// record the host keeps.
//
// Every operation is for each implementation to answer: a wrapper that passes calls on passes on
// all of them.
//
// Everything above this interface (the hardware support module and what is built on it) runs the
// same way on the simulated PC (sim::Pc) and on any other implementation. Nothing above it includes
// a header from sim/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qiv {

// A real-mode far pointer. The vector table stores the offset first, then the segment.
struct FarPtr {
    uint16_t off = 0;
    uint16_t seg = 0;

    constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
    constexpr bool null() const { return off == 0 && seg == 0; }
    constexpr uint32_t packed() const { return (uint32_t(seg) << 16) | off; }
    static constexpr FarPtr from_packed(uint32_t v) { return FarPtr{uint16_t(v), uint16_t(v >> 16)}; }
    constexpr FarPtr operator+(uint16_t n) const { return FarPtr{uint16_t(off + n), seg}; }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

// The register file of a software interrupt call (int 10h, 16h, 1Ah, 21h, 4Bh, ...).
struct Regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    uint16_t ds = 0, es = 0;
    bool cf = false;  // carry flag on return: set on failure by most services
    bool zf = false;  // zero flag on return (keyboard status services)

    uint16_t ax() const { return uint16_t(eax); }
    uint16_t bx() const { return uint16_t(ebx); }
    uint16_t cx() const { return uint16_t(ecx); }
    uint16_t dx() const { return uint16_t(edx); }
    uint16_t si() const { return uint16_t(esi); }
    uint16_t di() const { return uint16_t(edi); }
    uint8_t al() const { return uint8_t(eax); }
    uint8_t ah() const { return uint8_t(eax >> 8); }
    uint8_t bl() const { return uint8_t(ebx); }
    uint8_t bh() const { return uint8_t(ebx >> 8); }
    uint8_t cl() const { return uint8_t(ecx); }
    uint8_t ch() const { return uint8_t(ecx >> 8); }
    uint8_t dl() const { return uint8_t(edx); }
    uint8_t dh() const { return uint8_t(edx >> 8); }

    void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
    void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
    void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
    void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
    void set_si(uint16_t v) { esi = (esi & 0xFFFF0000u) | v; }
    void set_di(uint16_t v) { edi = (edi & 0xFFFF0000u) | v; }
    void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
    void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
    void set_bh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_cl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
    void set_ch(uint8_t v) { ecx = (ecx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
    void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
    void set_dh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
};

// DOS open modes (int 21h function 3Dh, AL bits 0..2 and 4..6).
enum class DosAccess : uint8_t { read = 0, write = 1, read_write = 2 };
enum class DosShare : uint8_t { compat = 0, deny_all = 1, deny_write = 2, deny_read = 3, deny_none = 4 };

// DOS error codes returned by the file services.
namespace dos_error {
inline constexpr int none = 0;
inline constexpr int invalid_function = 1;
inline constexpr int file_not_found = 2;
inline constexpr int path_not_found = 3;
inline constexpr int too_many_open_files = 4;
inline constexpr int access_denied = 5;
inline constexpr int invalid_handle = 6;
inline constexpr int not_same_device = 0x11;
inline constexpr int sharing_violation = 0x20;
inline constexpr int lock_violation = 0x21;
inline constexpr int file_exists = 0x50;
}  // namespace dos_error

// Standard DOS handles.
inline constexpr uint16_t dos_stdin = 0;
inline constexpr uint16_t dos_stdout = 1;
inline constexpr uint16_t dos_stderr = 2;

// One fact a program tells of its own run, for the record of the run: what it tested or
// programmed, on which adapter, and how that went. The host keeps the record (on the simulated PC,
// one JSON line per run appended to the file QIV_RECORD names, with the station, the times and
// the exit status once the run has ended); a machine that keeps no record drops the facts. Facts
// come in the order things happened; the text fields are copied by the host before the call
// returns.
struct RunFact {
    enum class Kind : uint8_t {
        program,     // the run is of a program whose runs are recorded: `text` is its name
        adapter,     // an adapter the program works on: `pci_address`, `device` (0: not read), `address`
        test,        // a test of the adapter as it was judged: `text` its name, the counts, `limit`,
                     // `link`, `passed`
        verdict,     // the adapter's verdict: `passed`; `text` what became of a failure ("failid")
        programmed,  // onyk: `address` written to the adapter (when `has_address`), `text` the data
                     // file, `detail` the outcome, `line` a line of the data file that is wrong,
                     // `passed` whether the adapter holds it
    };
    Kind kind = Kind::program;
    int adapter = 0;  // index among the adapters the program found, from 0
    uint16_t pci_address = 0;  // (bus << 8) | (device << 3) | function
    uint16_t device = 0;
    bool has_address = false;
    uint8_t address[6] = {};
    std::string_view text;
    std::string_view detail;
    uint32_t loops = 0;  // frames sent
    uint32_t lost = 0, data_errors = 0, tx_errors = 0;
    int32_t limit = 0;  // the error limit as the command line gave it (-1: none)
    bool link = true;   // false: the port had no link
    bool passed = false;
    int line = 0;
};

class Machine {
public:
    virtual ~Machine() = default;

    // CPU port I/O. Every access takes the time of one I/O cycle.
    virtual uint8_t in8(uint16_t port) = 0;
    virtual uint16_t in16(uint16_t port) = 0;
    virtual uint32_t in32(uint16_t port) = 0;
    virtual void out8(uint16_t port, uint8_t value) = 0;
    virtual void out16(uint16_t port, uint16_t value) = 0;
    virtual void out32(uint16_t port, uint32_t value) = 0;

    // `count` reads of one port whose values are thrown away: what a busy-wait delay loop does.
    // Costs the time of `count` accesses; an implementation may take it in one step.
    virtual void in8_repeat(uint16_t port, uint64_t count) = 0;

    // Host view of `len` bytes of real-mode memory at linear address `linear`, or nullptr when the
    // range leaves the 1 MiB space. Valid until the machine is destroyed.
    virtual uint8_t* memory(uint32_t linear, uint32_t len) = 0;

    // Software interrupt `vector` with the registers in `r` (BIOS video 10h, keyboard 16h, PCI BIOS
    // 1Ah, DOS 21h for console, memory, process, time and version, DMA services 4Bh).
    virtual void intr(uint8_t vector, Regs& r) = 0;

    // The CPU interrupt flag (cli/sti); returns its previous state.
    virtual bool set_interrupt_flag(bool enabled) = 0;

    // Binds host code to a far address, so that a vector that points there runs it when the
    // interrupt is taken. This is how resident code is "loaded".
    virtual void bind_code(FarPtr where, std::function<void()> code) = 0;

    // DOS file services (int 21h 3Ch..42h, 56h, 5Ch, 68h) with host-side buffers. Names are
    // relative to the DOS current directory. Every call returns 0 or a dos_error code.
    virtual int dos_create(std::string_view name, uint16_t& handle) = 0;
    virtual int dos_open(std::string_view name, DosAccess access, DosShare share, uint16_t& handle) = 0;
    virtual int dos_close(uint16_t handle) = 0;
    virtual int dos_read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) = 0;
    virtual int dos_write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual int dos_seek(uint16_t handle, int32_t offset, int whence, uint32_t& position) = 0;
    // Commits the file's data to the disk (function 68h).
    virtual int dos_commit(uint16_t handle) = 0;
    // Renames a file; an existing file of the new name is replaced.
    virtual int dos_rename(std::string_view from, std::string_view to) = 0;
    virtual int dos_delete(std::string_view name) = 0;
    // Locks (lock = true) or unlocks a byte range of an open file (function 5Ch). A lock that
    // overlaps another handle's lock fails with lock_violation at once.
    virtual int dos_lock(uint16_t handle, uint32_t offset, uint32_t length, bool lock) = 0;

    // Creates a new file (function 5Bh): file_exists when the name is taken by anything, a link
    // included; a link is never followed. When `like` is an open file handle, the new file gets
    // that file's host mode, owner and group, or is not created (access_denied).
    virtual int dos_create_new(std::string_view name, uint16_t like, uint16_t& handle) = 0;
    // The full name of a file, with every link on the way resolved (function 60h).
    virtual int dos_truename(std::string_view name, std::string& full) = 0;
    // What the host knows of an open file: whether it is a plain file (not a device or a pipe),
    // and how many names (hard links) it has.
    struct FileInfo {
        bool regular = false;
        uint32_t links = 0;
    };
    virtual int dos_file_info(uint16_t handle, FileInfo& info) = 0;

    // The graphics library has drawn `text` in one of its own fonts, its top-left corner at pixel
    // (x, y), in palette colour `colour`. The pixels are already in video memory; this only names
    // them, for a display that keeps a text view of its graphics screen (a terminal shows a
    // graphics screen as text). A display without one has nothing to do.
    virtual void video_text_drawn(uint16_t x, uint16_t y, uint8_t colour, std::string_view text) = 0;

    // A fact of the program's run for the run record (see RunFact).
    virtual void run_fact(const RunFact& fact) = 0;
};

}  // namespace qiv
