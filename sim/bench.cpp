/*
 * Turns a bench's TOML text into a Bench. BenchReader wraps one table and records each key a
 * getter asks for. The readers made for sub-tables share one error vector that keeps only the
 * first error, so the first problem found is the one reported. read_bench reads the top-level PC
 * keys, each [[pci]] table and then each family's own sections. It then calls finish to reject
 * unknown keys and, only if all went well, check_places to reject shared PCI places and
 * overlapping port ranges. The loaders wrap it for text, a file path and a user-given name.
 */
#include "sim/bench.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>


namespace qiv::sim {

// The ":line" part is left out when line is 0, so a missing file reads "a.toml: cannot read the
// bench file" and a bad key reads "a.toml:12: display: ...".
std::string BenchError::text() const {
    std::ostringstream s;
    s << file;
    if (line) s << ':' << line;
    s << ": " << reason;
    return s.str();
}

// Keeps a pointer to the table and a reference to the error vector, owning neither, so both must
// outlive this reader and every reader made from it by table() or tables().
BenchReader::BenchReader(const toml::table& table, const std::string& file, std::string path,
                         std::vector<BenchError>& errors)
    : table_(&table), file_(file), path_(std::move(path)), errors_(errors) {}

uint32_t BenchReader::line() const { return table_->source().begin.line; }

// Only the first error is stored and later ones are dropped; ok() tests the same vector, so one
// error anywhere in the tree makes every reader sharing it report not ok.
void BenchReader::error(uint32_t line, std::string reason) {
    if (errors_.empty()) errors_.push_back(BenchError{file_, line, std::move(reason)});
}

uint32_t BenchReader::key_line(std::string_view key) const {
    for (auto&& [k, v] : *table_) {
        if (k.str() == key) return k.source().begin.line ? k.source().begin.line : v.source().begin.line;
    }
    return line();
}

// Messages name the key by its dotted path, so key "io_base" in the reader for "pci[1]" gives
// "pci[1].io_base: must be a power of two".
void BenchReader::error(std::string_view key, std::string reason) {
    std::string name = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    error(key_line(key), name + ": " + reason);
}

bool BenchReader::has(std::string_view key) const { return table_->contains(key); }

// A present key is marked used even if its value later turns out to have the wrong type, so finish
// does not also call it unknown.
const toml::node* BenchReader::find(std::string_view key) {
    const toml::node* n = table_->get(key);
    if (n) used_.emplace_back(key);
    return n;
}

// An absent key gives the fallback without error; a wrong type or a value outside the inclusive
// range records an error and also gives the fallback, so reading can go on. For example, 700
// against 128 to 640 gives "value 700 is out of range (128 to 640)".
int64_t BenchReader::integer(std::string_view key, int64_t fallback, int64_t min, int64_t max) {
    const toml::node* n = find(key);
    if (!n) return fallback;
    auto v = n->value<int64_t>();
    if (!n->is_integer() || !v) {
        error(key, "expected an integer");
        return fallback;
    }
    if (*v < min || *v > max) {
        std::ostringstream s;
        s << "value " << *v << " is out of range (" << min << " to " << max << ")";
        error(key, s.str());
        return fallback;
    }
    return *v;
}

bool BenchReader::boolean(std::string_view key, bool fallback) {
    const toml::node* n = find(key);
    if (!n) return fallback;
    if (!n->is_boolean()) {
        error(key, "expected true or false");
        return fallback;
    }
    return *n->value<bool>();
}

std::string BenchReader::string(std::string_view key, std::string fallback) {
    const toml::node* n = find(key);
    if (!n) return fallback;
    if (!n->is_string()) {
        error(key, "expected a string");
        return fallback;
    }
    return *n->value<std::string>();
}

// Returns the matching index, so graphics = "vga" gives 1 from {"vesa", "vga", "none"}. A wrong
// type is already reported by string(), and ok() then returns the fallback without a second
// message.
int BenchReader::choice(std::string_view key, int fallback, const std::vector<std::string_view>& choices) {
    if (!has(key)) {
        find(key);
        return fallback;
    }
    std::string v = string(key, "");
    if (!ok()) return fallback;
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == v) return int(i);
    std::string list;
    for (auto c : choices) list += (list.empty() ? "" : ", ") + std::string("\"") + std::string(c) + "\"";
    // Lists every choice in quotes, e.g. "\"svga\" is not one of \"vesa\", \"vga\", \"none\"".
    error(key, "\"" + v + "\" is not one of " + list);
    return fallback;
}

// Parses six pairs of hex digits, each pair after the first preceded by ':' or '-' (the two may be
// mixed). It succeeds only when the sixth pair ends exactly at the string's end.
// "00-11-22-33-44-55" ends at position 17, which equals its length, while a single-digit byte or a
// seventh byte breaks out to the error.
std::optional<std::array<uint8_t, 6>> BenchReader::mac(std::string_view key) {
    if (!has(key)) return std::nullopt;
    std::string v = string(key, "");
    if (!ok()) return std::nullopt;
    std::array<uint8_t, 6> out{};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= v.size() || (v[pos] != ':' && v[pos] != '-')) break;
            ++pos;
        }
        if (pos + 2 > v.size() || !isxdigit(uint8_t(v[pos])) || !isxdigit(uint8_t(v[pos + 1]))) break;
        out[i] = uint8_t(std::stoi(v.substr(pos, 2), nullptr, 16));
        pos += 2;
        if (i == 5 && pos == v.size()) return out;
    }
    error(key, "\"" + v + "\" is not a station address such as 00:11:22:33:44:55");
    return std::nullopt;
}

// An element of the wrong type or range is reported at the element's own line, and the whole array
// is dropped rather than returning a partial list.
std::vector<int64_t> BenchReader::integers(std::string_view key, int64_t min, int64_t max) {
    std::vector<int64_t> out;
    const toml::node* n = find(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) {
        error(key, "expected an array of integers");
        return out;
    }
    for (auto&& e : *a) {
        auto v = e.value<int64_t>();
        if (!e.is_integer() || !v) {
            error(e.source().begin.line, std::string(key) + ": expected an array of integers");
            return {};
        }
        if (*v < min || *v > max) {
            std::ostringstream s;
            s << key << ": value " << *v << " is out of range (" << min << " to " << max << ")";
            error(e.source().begin.line, s.str());
            return {};
        }
        out.push_back(*v);
    }
    return out;
}

// Like integers: one element that is not a string drops the whole array.
std::vector<std::string> BenchReader::strings(std::string_view key) {
    std::vector<std::string> out;
    const toml::node* n = find(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) {
        error(key, "expected an array of strings");
        return out;
    }
    for (auto&& e : *a) {
        if (!e.is_string()) {
            error(e.source().begin.line, std::string(key) + ": expected an array of strings");
            return {};
        }
        out.push_back(*e.value<std::string>());
    }
    return out;
}

// The child reader shares the file name and error vector but keeps its own used keys, so the
// caller must call finish on it too.
std::optional<BenchReader> BenchReader::table(std::string_view key) {
    const toml::node* n = find(key);
    if (!n) return std::nullopt;
    const toml::table* t = n->as_table();
    if (!t) {
        error(key, "expected a table");
        return std::nullopt;
    }
    return BenchReader(*t, file_, path_.empty() ? std::string(key) : path_ + "." + std::string(key), errors_);
}

// Each element gets an indexed path such as "pci[0]", "pci[1]" for messages; a non-table element
// abandons the whole array.
std::vector<BenchReader> BenchReader::tables(std::string_view key) {
    std::vector<BenchReader> out;
    const toml::node* n = find(key);
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) {
        error(key, "expected an array of tables");
        return out;
    }
    int i = 0;
    for (auto&& e : *a) {
        const toml::table* t = e.as_table();
        if (!t) {
            error(e.source().begin.line, std::string(key) + ": expected a table");
            return {};
        }
        std::string name = (path_.empty() ? std::string(key) : path_ + "." + std::string(key)) + "[" +
                           std::to_string(i++) + "]";
        out.emplace_back(*t, file_, name, errors_);
    }
    return out;
}

// Does nothing once an error exists, and reports only the first unused key in the table's
// iteration order.
void BenchReader::finish() {
    if (!ok()) return;
    for (auto&& [k, v] : *table_) {
        if (std::find(used_.begin(), used_.end(), k.str()) == used_.end()) {
            std::string name = path_.empty() ? std::string(k.str()) : path_ + "." + std::string(k.str());
            uint32_t l = k.source().begin.line ? k.source().begin.line : v.source().begin.line;
            error(l, "unknown key \"" + name + "\"");
            return;
        }
    }
}

namespace {

// Each key falls back to the value already in pc, so absent keys keep PcConfig's defaults.
void read_pc(BenchReader& r, PcConfig& pc) {
    pc.display = Display(r.choice("display", int(pc.display),
                                  {"vga-colour", "vga-mono", "mono-on-b800", "ega-colour", "ega-mono"}));
    pc.graphics = GraphicsOffer(r.choice("graphics", int(pc.graphics), {"vesa", "vga", "none"}));
    pc.dbcs = r.boolean("dbcs", pc.dbcs);
    pc.dos_memory_kb = uint32_t(r.integer("dos_memory_kb", pc.dos_memory_kb, 128, 640));
    std::string ver = r.string("dos_version", "6.22");
    unsigned major = 0, minor = 0;
    char dot = 0;
    std::istringstream vs(ver);
    // "6.22" reads as major 6, '.', minor 22; "7" fails for lack of a dot, and "6.5" gives minor
    // 5, not 50.
    if (!(vs >> major >> dot >> minor) || dot != '.' || major > 9 || minor > 99) {
        r.error("dos_version", "\"" + ver + "\" is not a DOS version such as \"6.22\"");
    } else {
        pc.dos_major = uint8_t(major);
        pc.dos_minor = uint8_t(minor);
    }
    pc.memory_manager = r.boolean("memory_manager", pc.memory_manager);
    // The lower bound -1 admits the "never refuse" value noted in PcConfig.
    pc.vds_refuse_after = int32_t(r.integer("vds_refuse_after", pc.vds_refuse_after, -1, 1000000));
    pc.vds_physical_offset = uint32_t(r.integer("vds_physical_offset", pc.vds_physical_offset, 0, 0x7FF00000));
    // The low 12 bits must be zero: 0x1000 passes, 0x1800 is an error.
    if (pc.vds_physical_offset & 0xFFF) r.error("vds_physical_offset", "must be a multiple of 4096");
    pc.pci_bios = r.boolean("pci_bios", pc.pci_bios);
    pc.irq_routing = r.boolean("irq_routing", pc.irq_routing);
    // Bounded by INT64_MAX because TOML integers are signed 64-bit, although the field is
    // unsigned.
    pc.seed = uint64_t(r.integer("seed", int64_t(pc.seed), 0, INT64_MAX));
    pc.start_time = r.integer("start_time", pc.start_time, 0, 4102444800);
}

void read_pci(BenchReader& r, GenericPciConfig& f) {
    // The table's line is kept for the place and overlap messages that check_places produces
    // later.
    f.line = r.line();
    f.where.bus = uint8_t(r.integer("bus", 0, 0, 255));
    f.where.device = uint8_t(r.integer("device", 0, 0, 31));
    f.where.function = uint8_t(r.integer("function", 0, 0, 7));
    // The upper bound leaves out 0xFFFF, the vendor value an empty PCI place reads as.
    f.vendor = uint16_t(r.integer("vendor", 0x8086, 0, 0xFFFE));
    f.device = uint16_t(r.integer("device_id", 0, 0, 0xFFFF));
    f.class_code = uint32_t(r.integer("class", 0, 0, 0xFFFFFF));
    f.revision = uint8_t(r.integer("revision", 0, 0, 255));
    f.subsystem_vendor = uint16_t(r.integer("subsystem_vendor", 0, 0, 0xFFFF));
    f.subsystem = uint16_t(r.integer("subsystem", 0, 0, 0xFFFF));
    f.io_size = uint16_t(r.integer("io_size", 0, 0, 0x8000));
    // x & (x - 1) is zero only for 0 and powers of two: 0x20 & 0x1F is 0, but 0x30 & 0x2F is 0x20.
    // A size of 0 means no window.
    if (f.io_size & (f.io_size - 1)) r.error("io_size", "must be a power of two");
    f.io_base = uint16_t(r.integer("io_base", 0, 0, 0xFFFF));
    // The base must be aligned to the size: with size 0x20, base 0x1010 leaves 0x10 and is
    // rejected.
    if (f.io_size && (f.io_base == 0 || (f.io_base & (f.io_size - 1))))
        r.error("io_base", "must be a non-zero multiple of io_size");
    if (!f.io_size && r.has("io_base")) r.error("io_base", "needs io_size");
    f.irq = uint8_t(r.integer("irq", 0, 0, 15));
    f.name = r.string("name", "");
}

// Gathers places and port ranges from the generic PCI entries and from every family. Each pair is
// compared, and only the first clash is reported, at the later entry's line, or at the root
// table's line when that entry has none.
void check_places(const Bench& b, BenchReader& r) {
    std::vector<std::pair<PciAddress, uint32_t>> places;
    std::vector<BenchIoClaim> io;
    for (auto& f : b.pci) {
        places.emplace_back(f.where, f.line);
        if (f.io_size) io.push_back({f.io_base, f.io_size, f.line, "I/O window"});
    }
    for (const auto& family : b.families) family->claims(places, io);
    for (size_t i = 0; i < places.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (places[i].first == places[j].first) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "two functions at PCI place %02x:%02x.%x", places[i].first.bus,
                              places[i].first.device, places[i].first.function);
                r.error(places[i].second ? places[i].second : r.line(), buf);
                return;
            }
    for (size_t i = 0; i < io.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const BenchIoClaim& a = io[i];
            const BenchIoClaim& c = io[j];
            // Ranges are half-open [base, base + size): 0x1000/0x20 overlaps 0x1010/0x10 but not
            // 0x1020/0x10. The sums are computed in 32 bits, so they cannot wrap.
            if (a.base < c.base + c.size && c.base < a.base + a.size) {
                char buf[160];
                std::snprintf(buf, sizeof buf, "%s at ports 0x%04x-0x%04x overlaps %s at 0x%04x-0x%04x",
                              a.what.c_str(), a.base, unsigned(a.base + a.size - 1), c.what.c_str(), c.base,
                              unsigned(c.base + c.size - 1));
                r.error(a.line ? a.line : r.line(), buf);
                return;
            }
        }
}

// Order matters: the pci tables and every family read their top-level keys before r.finish, so
// those keys count as used. "name" is read only to mark it used. Only the first collected error is
// returned.
std::optional<Bench> read_bench(const toml::table& root, const std::string& name, const std::filesystem::path& state,
                                BenchError& error, const DeviceFamilies& families) {
    std::vector<BenchError> errors;
    Bench b;
    b.file = name;
    b.state_dir = state;
    BenchReader r(root, name, "", errors);
    r.string("name", "");
    read_pc(r, b.pc);
    for (auto& t : r.tables("pci")) {
        GenericPciConfig f;
        read_pci(t, f);
        t.finish();
        b.pci.push_back(f);
    }
    for (const DeviceFamily& family : families) b.families.push_back(family.read(r, b));
    r.finish();
    if (r.ok()) check_places(b, r);
    if (!errors.empty()) {
        error = errors.front();
        return std::nullopt;
    }
    return b;
}

}  // namespace

// Syntax errors arrive as toml::parse_error and are turned into a BenchError carrying the parser's
// line.
std::optional<Bench> load_bench_text(std::string_view text, const std::string& name,
                                     const std::filesystem::path& state_dir, BenchError& error,
                                     const DeviceFamilies& families) {
    try {
        toml::table root = toml::parse(text, name);
        return read_bench(root, name, state_dir, error, families);
    } catch (const toml::parse_error& e) {
        error = BenchError{name, e.source().begin.line, std::string(e.description())};
        return std::nullopt;
    }
}

namespace {

// A folder gets its own message; in.bad() after copying catches a read that fails partway.
std::optional<Bench> load_bench_file_with_state(const std::filesystem::path& path, const std::filesystem::path& state,
                                                BenchError& error, const DeviceFamilies& families) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = BenchError{path.string(), 0, "is a folder, not a bench file"};
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = BenchError{path.string(), 0, "cannot read the bench file"};
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = BenchError{path.string(), 0, "cannot read the bench file"};
        return std::nullopt;
    }
    return load_bench_text(ss.str(), path.string(), state, error, families);
}

}  // namespace

// The state folder sits beside the bench, with its extension swapped: "rigs/a.toml" gives
// "rigs/a.state".
std::optional<Bench> load_bench_file(const std::filesystem::path& path, BenchError& error,
                                     const DeviceFamilies& families) {
    std::filesystem::path state = path;
    state.replace_extension(".state");
    return load_bench_file_with_state(path, state, error, families);
}

// Tries XDG_STATE_HOME, then HOME, then the temporary folder, treating an empty variable as unset.
// With HOME=/h and name "default" the result is /h/.local/state/qiv/default.state.
std::filesystem::path user_state_dir(const std::string& name) {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "qiv" / (name + ".state");
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "state" / "qiv" / (name + ".state");
    return std::filesystem::temp_directory_path() / ("qiv-" + name + ".state");
}

// Without QIV_DATA the name is simply a path. A plain name that does not exist in the current
// folder is looked up under $QIV_DATA/benches, so "lab" can become .../benches/lab.toml. The bench
// counts as installed only when its canonical parent folder equals the canonical installed folder;
// any error while resolving either path keeps the state beside the file.
std::optional<Bench> load_named_bench(const std::string& name, BenchError& error) {
    namespace fs = std::filesystem;
    const char* data = std::getenv("QIV_DATA");
    if (!data || !*data) return load_bench_file(name, error);
    fs::path installed = fs::path(data) / "benches";
    fs::path path = name;
    std::error_code ec;
    bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
    if (plain && !fs::exists(path, ec)) {
        fs::path candidate = installed / name;
        if (candidate.extension() != ".toml" && !fs::exists(candidate, ec)) candidate += ".toml";
        if (fs::is_regular_file(candidate, ec)) path = candidate;
    }
    std::error_code a, b, c;
    fs::path folder = fs::weakly_canonical(fs::absolute(path, a).parent_path(), b);
    if (!a && !b && folder == fs::weakly_canonical(installed, c) && !c)
        return load_bench_file_with_state(path, user_state_dir(path.stem().string()), error, standard_families());
    return load_bench_file(path, error);
}

Bench default_bench() {
    // The built-in bench keeps its state under the name "default" in the user's state folder.
    std::filesystem::path state = user_state_dir("default");
    BenchError err;
    auto b = load_bench_text(default_bench_text(), "<built-in default bench>", state, err);
    if (!b) {
        // The built-in bench is part of the program; a broken one is a build fault.
        std::fprintf(stderr, "%s\n", err.text().c_str());
        std::abort();
    }
    return *b;
}

}  // namespace qiv::sim
