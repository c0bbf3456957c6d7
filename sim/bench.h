// A bench: one TOML file describing one simulated PC, and the reader that turns it into a Bench.
//
// The reader stops at the first problem and reports the file, the line and what is wrong. Device
// families read their own sections through BenchReader, so that every key of a bench is known to
// exactly one place; the reader and the PC know a family only as a DeviceFamily it is given.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/device.h"

namespace toml {
inline namespace v3 {
class table;
class node;
}  // namespace v3
}  // namespace toml

namespace qiv::sim {

struct BenchError {
    std::string file;
    uint32_t line = 0;  // 0 when the problem has no line (a missing file)
    std::string reason;
    std::string text() const;  // "file:line: reason"
};

enum class Display : uint8_t {
    vga_colour,    // display combination code 8
    vga_mono,      // code 7: monochrome at segment 0xB000
    mono_on_b800,  // code 0x0B: monochrome scheme on segment 0xB800
    ega_colour,    // no display combination service; EGA information says colour
    ega_mono,      // the same, monochrome
};

// What the display offers beyond text modes.
enum class GraphicsOffer : uint8_t {
    vesa,  // the 640 x 480 x 256 mode of a VESA BIOS, and VGA's modes
    vga,   // plain VGA: the 640 x 480 x 16 mode 12h
    none,  // text modes only
};

struct PcConfig {
    Display display = Display::vga_colour;
    GraphicsOffer graphics = GraphicsOffer::vesa;  // what the display offers beyond text
    bool dbcs = false;                  // a double-byte text driver answers int 10h AX=9100h
    uint32_t dos_memory_kb = 640;       // conventional memory
    uint8_t dos_major = 6, dos_minor = 22;
    bool memory_manager = false;        // Virtual DMA Services present (BIOS data 0x47B bit 5)
    int32_t vds_refuse_after = -1;      // locks granted before the services refuse; -1 never
    uint32_t vds_physical_offset = 0;   // what a memory manager adds to linear addresses
    bool pci_bios = true;               // int 1Ah function group B1h present
    bool irq_routing = true;            // the PCI BIOS has an interrupt routing table
    uint64_t seed = 1;                  // fault injection generator
    int64_t start_time = 1798790400;    // calendar time at power-on (2027-01-01 08:00:00 UTC)
};

// A PCI function with nothing behind it but configuration space and an optional I/O window that
// reads as all ones: bridges, video cards and the like.
struct GenericPciConfig {
    uint32_t line = 0;
    PciAddress where;
    uint16_t vendor = 0, device = 0;
    uint32_t class_code = 0;
    uint8_t revision = 0;
    uint16_t subsystem_vendor = 0, subsystem = 0;
    uint16_t io_base = 0, io_size = 0;  // in BAR 0x10 when io_size is not 0
    uint8_t irq = 0;
    std::string name;
};

// One entry of the PCI BIOS interrupt routing table.
struct RoutingEntry {
    uint8_t bus = 0;
    uint8_t devfn = 0;  // device << 3
    uint8_t slot = 0;
    uint8_t irq = 0;
};

// Ports a bench's devices decode, for the overlap check.
struct BenchIoClaim {
    uint16_t base = 0;
    uint32_t size = 0;
    uint32_t line = 0;
    std::string what;
};

class Pc;

// What one family of devices read from a bench.
class FamilyBench {
public:
    virtual ~FamilyBench() = default;
    // The PCI places and I/O ports its devices take, each with its bench line.
    virtual void claims(std::vector<std::pair<PciAddress, uint32_t>>& places, std::vector<BenchIoClaim>& io) const = 0;
    // Adds its devices to a PC being built from the bench.
    virtual void install(Pc& pc) const = 0;
};

struct Bench {
    std::string file;                  // the path given, or "<built-in default bench>"
    std::filesystem::path state_dir;   // device contents that persist between runs
    PcConfig pc;
    std::vector<GenericPciConfig> pci;
    std::vector<RoutingEntry> routing;
    // What each device family given to the reader found, in the order of the families.
    std::vector<std::shared_ptr<const FamilyBench>> families;
};

class BenchReader;

// A family of devices a bench may describe: it reads its own sections of the bench's top table
// (and may add to what every family shares, such as the routing table).
struct DeviceFamily {
    std::string name;
    std::shared_ptr<const FamilyBench> (*read)(BenchReader& root, Bench& bench) = nullptr;
};
using DeviceFamilies = std::vector<DeviceFamily>;

// The families of this suite's benches: the Qiv controllers with their south bridge.
DeviceFamilies standard_families();

// Reads one table of a bench, remembering which keys were used so that unknown keys are errors.
// All getters report a wrong type or a value out of range as an error at the key's line.
class BenchReader {
public:
    BenchReader(const toml::table& table, const std::string& file, std::string path, std::vector<BenchError>& errors);

    bool ok() const { return errors_.empty(); }
    uint32_t line() const;  // line of the table itself
    const std::string& file() const { return file_; }
    void error(uint32_t line, std::string reason);
    void error(std::string_view key, std::string reason);  // at the key's line
    uint32_t key_line(std::string_view key) const;
    bool has(std::string_view key) const;

    int64_t integer(std::string_view key, int64_t fallback, int64_t min, int64_t max);
    bool boolean(std::string_view key, bool fallback);
    std::string string(std::string_view key, std::string fallback);
    // A string that must be one of `choices`; returns its index (or `fallback`).
    int choice(std::string_view key, int fallback, const std::vector<std::string_view>& choices);
    // "00:11:22:33:44:55" (also with '-'); 6 bytes.
    std::optional<std::array<uint8_t, 6>> mac(std::string_view key);
    // An array of integers each within [min, max].
    std::vector<int64_t> integers(std::string_view key, int64_t min, int64_t max);
    std::vector<std::string> strings(std::string_view key);
    // A sub-table (also an inline table); nullopt when absent.
    std::optional<BenchReader> table(std::string_view key);
    // An array of tables ([[key]] or an array of inline tables).
    std::vector<BenchReader> tables(std::string_view key);

    // Reports every key of the table that no getter asked for. Call once, last.
    void finish();

private:
    const toml::node* find(std::string_view key);

    const toml::table* table_;
    std::string file_;
    std::string path_;  // dotted name of the table, for messages
    std::vector<BenchError>& errors_;
    std::vector<std::string> used_;
};

// Reads a bench file. On failure returns nullopt and sets `error`.
std::optional<Bench> load_bench_file(const std::filesystem::path& path, BenchError& error,
                                     const DeviceFamilies& families = standard_families());
// Reads a bench from text; `name` stands for the file in messages, `state_dir` is taken as given.
std::optional<Bench> load_bench_text(std::string_view text, const std::string& name,
                                     const std::filesystem::path& state_dir, BenchError& error,
                                     const DeviceFamilies& families = standard_families());
// The built-in default bench (one QivB with a gigabit PHY, a loopback plug and a valid address).
// Its state lives in the user's state folder.
Bench default_bench();
// A state folder in the user's state folder: $XDG_STATE_HOME/qiv/NAME.state, or
// ~/.local/state/qiv/NAME.state.
std::filesystem::path user_state_dir(const std::string& name);
// The bench a user names (QIV_BENCH, a command line): a bench file, or, when there is no file of
// that name and the name has no folder in it, one of the suite's installed benches, NAME or
// NAME.toml in $QIV_DATA/benches. An installed bench keeps its state in the user's state folder
// (its own folder is not the user's to write); any other bench beside itself.
std::optional<Bench> load_named_bench(const std::string& name, BenchError& error);
std::string_view default_bench_text();

}  // namespace qiv::sim
