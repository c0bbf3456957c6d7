// The hardware support module: port access, DMA-reachable memory, far memory, PCI configuration
// space (configuration mechanism #1 and the PCI BIOS), delays and the millisecond clock, the
// interrupt controllers and vectors, the console, and the DOS services the programs use (files,
// formatted output, keys, video).
//
// Everything the suite's DOS programs do to the machine goes through here; this module reaches the
// machine only through Machine.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace qiv::platform {

struct DosFile;

// The module's state for one program run. It reaches the machine it was made with and owns what
// the module opens on the program's behalf (its streams), so that a run that ends early, with
// the machine stopped under it, leaves nothing behind.
class Platform {
public:
    explicit Platform(Machine& m);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    bool psp_recorded = false;
    uint16_t recorded_psp = 0;  // the DOS process of the first allocation

    // What irq_hook did to one IRQ.
    struct IrqHook {
        bool hooked = false;
        bool slave = false;  // its end of interrupt goes to the slave controller too
    };

private:
    friend struct PlatformAccess;

    Machine* machine_;
    std::array<IrqHook, 16> irqs_{};
    int last_hooked_ = -1;  // the IRQ of the last irq_hook, for pic_eoi without one
    std::vector<std::unique_ptr<DosFile>> streams_;
};

// ---- ports ----
uint8_t port_in8(Platform& p, uint16_t port);
uint16_t port_in16(Platform& p, uint16_t port);
uint32_t port_in32(Platform& p, uint16_t port);
void port_out8(Platform& p, uint16_t port, uint8_t value);
void port_out16(Platform& p, uint16_t port, uint16_t value);
void port_out32(Platform& p, uint16_t port, uint32_t value);
// String forms: `count` items between one port and far memory, ascending addresses.
void port_ins8(Platform& p, uint16_t port, FarPtr buf, uint16_t count);
void port_ins16(Platform& p, uint16_t port, FarPtr buf, uint16_t count);
void port_ins32(Platform& p, uint16_t port, FarPtr buf, uint16_t count);
void port_outs8(Platform& p, uint16_t port, FarPtr buf, uint16_t count);
void port_outs16(Platform& p, uint16_t port, FarPtr buf, uint16_t count);
void port_outs32(Platform& p, uint16_t port, FarPtr buf, uint16_t count);

// ---- memory ----
// DMA block header, laid out as the DMA services' descriptor: see mem_alloc.
inline constexpr uint16_t dma_header_size = 16;
// Allocates (size + 15) / 16 + 1 paragraphs; returns segment:0016, or a null pointer.
FarPtr mem_alloc(Platform& p, uint16_t size);
void mem_free(Platform& p, FarPtr ptr);
// A block the controller can reach by bus-master DMA; its physical address goes to `physical`.
FarPtr dma_lock(Platform& p, uint16_t size, uint32_t* physical);
void dma_unlock(Platform& p, FarPtr ptr);
void far_copy(Platform& p, FarPtr dst, FarPtr src, uint16_t n);
void far_zero(Platform& p, FarPtr ptr, uint16_t n);
constexpr uint32_t linear_addr(uint16_t offset, uint16_t segment) { return uint32_t(segment) * 16 + offset; }

// Little-endian access to far memory. Out-of-range addresses read as zero and are not written.
uint8_t peek8(Platform& p, FarPtr at);
uint16_t peek16(Platform& p, FarPtr at);
uint32_t peek32(Platform& p, FarPtr at);
void poke8(Platform& p, FarPtr at, uint8_t v);
void poke16(Platform& p, FarPtr at, uint16_t v);
void poke32(Platform& p, FarPtr at, uint32_t v);
// Host view of far memory (nullptr when out of range).
uint8_t* far_bytes(Platform& p, FarPtr at, uint32_t len);

// ---- PCI configuration space ----
constexpr uint32_t pci_config_address(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
    return 0x80000000u | (uint32_t(bus) << 16) | (uint32_t(dev) << 11) | (uint32_t(fn) << 8) | reg;
}
constexpr uint16_t pci_bdf(uint8_t bus, uint8_t dev, uint8_t fn) { return uint16_t((bus << 8) | (dev << 3) | fn); }
// Mechanism #1 (ports 0xCF8/0xCFC).
uint32_t pci_cfg_read32(Platform& p, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg);
void pci_cfg_write32(Platform& p, uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint32_t value);
// The same with a ready-made configuration address (0x80000000 | ...).
uint32_t pci_cfg_read32_at(Platform& p, uint32_t address);
void pci_cfg_write32_at(Platform& p, uint32_t address, uint32_t value);
// Read-modify-write under one address cycle: (value AND keep) OR set. Returns the value read.
uint32_t pci_cfg_update32_at(Platform& p, uint32_t address, uint32_t keep, uint32_t set);

// PCI BIOS (int 1Ah, AH = B1h). All return the BIOS status (0 = successful).
inline constexpr uint8_t pci_ok = 0x00;
inline constexpr uint8_t pci_device_not_found = 0x86;
inline constexpr uint8_t pci_buffer_too_small = 0x89;
uint8_t pci_bios_present(Platform& p, uint8_t* last_bus = nullptr);
uint8_t pci_bios_find_device(Platform& p, uint16_t vendor, uint16_t device, uint16_t index, uint16_t* bdf);
uint8_t pci_bios_find_class(Platform& p, uint32_t class_code, uint16_t index, uint16_t* bdf);
uint8_t pci_bios_read8(Platform& p, uint16_t bdf, uint16_t reg, uint8_t* value);
uint8_t pci_bios_read16(Platform& p, uint16_t bdf, uint16_t reg, uint16_t* value);
uint8_t pci_bios_read32(Platform& p, uint16_t bdf, uint16_t reg, uint32_t* value);
uint8_t pci_bios_write8(Platform& p, uint16_t bdf, uint16_t reg, uint8_t value);
uint8_t pci_bios_write16(Platform& p, uint16_t bdf, uint16_t reg, uint16_t value);
uint8_t pci_bios_write32(Platform& p, uint16_t bdf, uint16_t reg, uint32_t value);

// The interrupt routing table: 128 bytes, up to 8 entries of 16 (byte 0 bus, byte 1 device << 3,
// byte 14 slot). The buffer is zero-filled first; the BIOS status is returned for those who look.
inline constexpr uint16_t irq_routing_size = 128;
uint8_t pci_irq_routing_query(Platform& p, uint8_t (&buffer)[irq_routing_size]);

// ---- time ----
void delay_ms(Platform& p, uint32_t n);     // n units of 2000 reads of port 0x61
void delay_short(Platform& p, uint32_t n);  // n units of 500 reads
uint32_t tick_ms(Platform& p);              // low 16 bits of the BIOS tick count x 55

// ---- interrupts ----
// Points the vector of `irq` at `handler` and opens (or closes) its mask bit; IRQ 2 is taken as
// IRQ 9, where its devices arrive. Returns the vector's previous handler.
FarPtr irq_hook(Platform& p, int irq, bool enable, FarPtr handler);
// End of interrupt for `irq`: to the slave controller first when the IRQ is on it, then to the
// master. Without an IRQ, for the IRQ of the last irq_hook.
void pic_eoi(Platform& p, int irq);
void pic_eoi(Platform& p);
FarPtr vector_set(Platform& p, uint8_t n, FarPtr handler);
FarPtr vector_get(Platform& p, uint8_t n);

// ---- console and DOS ----
void console_putc(Platform& p, char c);
void console_puts(Platform& p, const char* s);
// Formatted output to DOS standard output.
void dos_printf(Platform& p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void dos_vprintf(Platform& p, const char* fmt, va_list ap);
void dos_write_stdout(Platform& p, std::string_view text);
// To DOS standard error: what the operator must hear of even when standard output goes to a file.
void dos_write_stderr(Platform& p, std::string_view text);
// DOS version as major << 8 | minor.
uint16_t dos_version(Platform& p);
// Calendar time in seconds (DOS date and time services).
int64_t dos_time(Platform& p);
// Reads one key from the console without echo (int 21h 08h): the ASCII code, or 0 followed by
// the scan code on the next call for keys without one.
uint8_t dos_getch(Platform& p);

// DOS file services by handle (int 21h 3Ch..42h, 56h, 5Ch, 68h): 0 or a dos_error code. Names are
// relative to the DOS current directory.
int dos_create(Platform& p, const char* name, uint16_t& handle);
int dos_open(Platform& p, const char* name, DosAccess access, DosShare share, uint16_t& handle);
int dos_close(Platform& p, uint16_t handle);
int dos_read(Platform& p, uint16_t handle, void* buffer, uint32_t count, uint32_t& done);
int dos_write(Platform& p, uint16_t handle, const void* buffer, uint32_t count, uint32_t& done);
int dos_seek(Platform& p, uint16_t handle, int32_t offset, int whence, uint32_t& position);
int dos_commit(Platform& p, uint16_t handle);
int dos_rename(Platform& p, const char* from, const char* to);
int dos_delete(Platform& p, const char* name);
int dos_lock(Platform& p, uint16_t handle, uint32_t offset, uint32_t length, bool lock);
// Function 5Bh: a new file, never through a link; `like` (0 for none) gives it its mode and owners.
int dos_create_new(Platform& p, const char* name, uint16_t like, uint16_t& handle);
// Function 60h: the full name with links resolved.
int dos_truename(Platform& p, const char* name, std::string& full);
int dos_file_info(Platform& p, uint16_t handle, Machine::FileInfo& info);

// A buffered stream over a DOS file handle, opened with the C library's mode letters ("r", "w",
// "a", "r+", "w+", "a+", with "t" or "b" accepted and ignored). Files are opened in compatibility
// sharing mode. The stream belongs to the Platform: dos_fclose ends it, and whatever is still open
// when the Platform goes is released with it (the DOS handle is closed by the machine's own
// end of run).
DosFile* dos_fopen(Platform& p, const char* name, const char* mode);
int dos_fclose(DosFile* f);
int dos_fputs(DosFile* f, std::string_view text);
int dos_fprintf(DosFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Reads up to n - 1 characters, stopping after a line feed; returns false at end of file.
bool dos_fgets(DosFile* f, char* buf, int n);
int dos_fgetc(DosFile* f);  // -1 at end of file
int dos_fflush(DosFile* f);
uint16_t dos_fhandle(DosFile* f);

// ---- BIOS keyboard and video ----
// Key word (scan code << 8 | ASCII); waits for a key.
uint16_t bios_read_key(Platform& p);
// True when a key is waiting (it stays in the buffer); its word goes to `key` when given.
bool bios_key_waiting(Platform& p, uint16_t* key = nullptr);
// Pushes a key word into the BIOS buffer; false when it is full.
bool bios_push_key(Platform& p, uint16_t key);

// Video BIOS (int 10h).
uint8_t video_get_mode(Platform& p, uint8_t* columns = nullptr);
void video_set_mode(Platform& p, uint8_t mode);
void video_set_cursor(Platform& p, uint8_t row, uint8_t col);
void video_get_cursor(Platform& p, uint8_t* row, uint8_t* col, uint16_t* shape = nullptr);
void video_set_cursor_shape(Platform& p, uint16_t shape);  // start line << 8 | end line
// Display combination (AX = 1A00h): false when the service is missing.
bool video_display_combination(Platform& p, uint8_t* active_code);
// EGA information (AH = 12h, BL = 10h): false without an EGA; `mono` true for a monochrome one.
bool video_ega_info(Platform& p, bool* mono);
// True when a double-byte text driver answers AX = 9100h (AX changes).
bool video_dbcs_check(Platform& p);
// Names the text the graphics library drew at pixel (x, y) in `colour` (Machine::video_text_drawn).
void video_text_drawn(Platform& p, uint16_t x, uint16_t y, uint8_t colour, std::string_view text);

// Any other software interrupt.
void bios_call(Platform& p, uint8_t vector, Regs& r);

// ---- the run record ----
// Tells the host a fact of the run (Machine::run_fact).
void run_fact(Platform& p, const RunFact& fact);

}  // namespace qiv::platform
