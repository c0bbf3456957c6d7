/*
 * Turns the bytes of a PE32 i386 file into an Image: sections, exported functions, imported DLL
 * names, HIGHLOW fixups and the first version resource. parse checks the headers and section table
 * against the file, lays the image out in a private buffer the way it will sit in memory, and
 * reads every data directory from that buffer through Bytes, which bounds-checks each read. map
 * then lays the same file out into the caller's memory and adds the load delta at each fixup. map
 * relies on the bounds that parse checked, so it must be given an Image that parse returned for
 * the same file.
 */
#include "sim/cpu/pe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "standards/mz.h"

namespace qiv::sim::pe {

namespace {

// Bigger images are refused: nothing that runs on the simulated PC comes near this.
constexpr uint32_t max_image_size = 8u << 20;
constexpr unsigned max_sections = 96;  // what the Windows loader accepts
constexpr uint32_t max_exports = 65536;
constexpr uint32_t max_imports = 4096;
constexpr size_t max_name = 4096;

// Little-endian reads from a byte range, each checked against its end.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> b) : b_(b) {}
    size_t size() const { return b_.size(); }
    // Compares len against what is left after off instead of computing off + len, so huge values
    // cannot wrap past the check.
    bool has(uint64_t off, uint64_t len) const { return off <= b_.size() && len <= b_.size() - off; }
    bool u16(uint64_t off, uint16_t& v) const {
        if (!has(off, 2)) return false;
        v = uint16_t(b_[off] | b_[off + 1] << 8);
        return true;
    }
    bool u32(uint64_t off, uint32_t& v) const {
        if (!has(off, 4)) return false;
        v = uint32_t(b_[off]) | uint32_t(b_[off + 1]) << 8 | uint32_t(b_[off + 2]) << 16 | uint32_t(b_[off + 3]) << 24;
        return true;
    }
    // A NUL-terminated string of at most max_name bytes.
    bool cstr(uint64_t off, std::string& s) const {
        s.clear();
        // Fails if there is no NUL before the end of the bytes or before max_name characters; a
        // name of exactly max_name bytes stops the loop before its NUL and so fails.
        for (uint64_t i = off; i < b_.size() && s.size() < max_name; ++i) {
            if (b_[i] == 0) return true;
            s.push_back(char(b_[i]));
        }
        return false;
    }
    const uint8_t* data() const { return b_.data(); }

private:
    std::span<const uint8_t> b_;
};

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// v & (v - 1) clears the lowest set bit, so only a single-bit value gives 0: 1000h passes, 1800h
// leaves 1000h and fails, and 0 is excluded explicitly.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// Version resource blocks and their values start on 32-bit boundaries.
uint64_t align(uint64_t at) { return (at + PE_VB_ALIGN - 1) & ~uint64_t(PE_VB_ALIGN - 1); }

// Lays headers and sections out at their RVAs in `dst` (zeroed first).
void lay_out(std::span<const uint8_t> file, const Image& img, std::span<uint8_t> dst) {
    // Bytes past each section's raw data stay zero, which is how uninitialised data gets its
    // zeros.
    std::memset(dst.data(), 0, img.size_of_image);
    std::memcpy(dst.data(), file.data(), std::min<size_t>(img.size_of_headers, file.size()));
    for (const Section& s : img.sections) {
        // A section with no virtual size spans its raw size; otherwise at most its virtual size is
        // copied, so raw padding past it is dropped (raw 200h, virtual 100h copies 100h bytes).
        uint32_t extent = s.virtual_size ? s.virtual_size : s.raw_size;
        uint32_t n = std::min(s.raw_size, extent);
        // parse has already checked that rva + extent fits the image and that these n bytes lie
        // inside the file.
        if (n) std::memcpy(dst.data() + s.rva, file.data() + s.raw_offset, n);
    }
}

bool read_exports(const Bytes& m, DataDirectory d, Image& img, std::string& error) {
    uint32_t base = 0, nfunc = 0, nnames = 0, afunc = 0, anames = 0, aords = 0;
    if (d.size < PE_EXP_SIZE || !m.u32(d.rva + PE_EXP_ORDINAL_BASE, base) || !m.u32(d.rva + PE_EXP_FUNCTION_COUNT, nfunc) ||
        !m.u32(d.rva + PE_EXP_NAME_COUNT, nnames) || !m.u32(d.rva + PE_EXP_FUNCTIONS, afunc) ||
        !m.u32(d.rva + PE_EXP_NAMES, anames) || !m.u32(d.rva + PE_EXP_NAME_ORDINALS, aords)) {
        error = "the export directory is cut short";
        return false;
    }
    // nnames may not exceed nfunc, and max_exports caps the size of the names vector built below.
    if (nfunc > max_exports || nnames > nfunc) {
        error = "the export directory has " + std::to_string(nfunc) + " functions and " + std::to_string(nnames) +
                " names";
        return false;
    }
    // Once all three tables are known to fit, the unchecked reads in the loops below cannot fail.
    if (!m.has(afunc, uint64_t(nfunc) * 4) || !m.has(anames, uint64_t(nnames) * 4) || !m.has(aords, uint64_t(nnames) * 2)) {
        error = "the export tables lie outside the image";
        return false;
    }
    // Names are stored by function slot; unnamed slots keep an empty name, which find_export never
    // matches. If two names point at one slot, the later one wins.
    std::vector<std::string> names(nfunc);
    for (uint32_t j = 0; j < nnames; ++j) {
        uint32_t name_rva = 0;
        uint16_t index = 0;
        m.u32(anames + 4ull * j, name_rva);
        m.u16(aords + 2ull * j, index);
        if (index >= nfunc) {
            error = "export name " + std::to_string(j) + " points at function " + std::to_string(index) + " of " +
                    std::to_string(nfunc);
            return false;
        }
        std::string name;
        if (!m.cstr(name_rva, name) || name.empty()) {
            error = "export name " + std::to_string(j) + " is not a string inside the image";
            return false;
        }
        names[index] = name;
    }
    for (uint32_t i = 0; i < nfunc; ++i) {
        uint32_t rva = 0;
        m.u32(afunc + 4ull * i, rva);
        // A zero RVA marks an unused slot, so ordinals can have gaps; the ordinal is base plus the
        // slot index.
        if (rva == 0) continue;
        if (rva >= img.size_of_image) {
            error = "export " + std::to_string(base + i) + " lies outside the image";
            return false;
        }
        img.exports.push_back(Export{names[i], base + i, rva});
    }
    return true;
}

// Walks the import descriptors until the first all-zero one and records only each DLL's name; at
// most max_imports descriptors are read, the terminator included.
bool read_imports(const Bytes& m, DataDirectory d, Image& img, std::string& error) {
    for (uint32_t i = 0;; ++i) {
        if (i == max_imports) {
            error = "the import directory does not end";
            return false;
        }
        uint64_t at = uint64_t(d.rva) + uint64_t(PE_IMP_SIZE) * i;
        uint32_t lookup = 0, name_rva = 0, iat = 0;
        if (!m.u32(at + PE_IMP_LOOKUP, lookup) || !m.u32(at + PE_IMP_NAME, name_rva) || !m.u32(at + PE_IMP_ADDRESSES, iat)) {
            error = "the import directory runs off the image";
            return false;
        }
        if (lookup == 0 && name_rva == 0 && iat == 0) return true;
        std::string name;
        if (!m.cstr(name_rva, name)) {
            error = "import " + std::to_string(i) + " has no name inside the image";
            return false;
        }
        img.imported_dlls.push_back(name);
    }
}

// Each block is a page RVA and a byte size, followed by 16-bit entries whose top bits give a type
// and whose low bits give an offset within the page. Trailing bytes too short for a block header
// are ignored.
bool read_relocations(const Bytes& m, DataDirectory d, Image& img, std::string& error) {
    uint64_t at = d.rva, end = uint64_t(d.rva) + d.size;
    while (at + PE_REL_ENTRIES <= end) {
        uint32_t page = 0, block = 0;
        m.u32(at + PE_REL_PAGE, page);
        m.u32(at + PE_REL_BLOCK_SIZE, block);
        // A size smaller than the header would stop the walk from moving forward, and a larger one
        // would run past the directory; a size equal to the header is an empty block.
        if (block < PE_REL_ENTRIES || block > end - at) {
            error = "a base relocation block at " + hex(uint32_t(at)) + " has a bad size";
            return false;
        }
        // An odd trailing byte at the end of a block is skipped.
        for (uint64_t e = at + PE_REL_ENTRIES; e + 2 <= at + block; e += 2) {
            uint16_t entry = 0;
            m.u16(e, entry);
            unsigned type = entry >> PE_REL_TYPE_SHIFT;
            uint64_t rva = uint64_t(page) + (entry & PE_REL_OFFSET_MASK);
            if (type == PE_REL_ABSOLUTE) continue;  // padding
            if (type != PE_REL_HIGHLOW) {
                error = "base relocation type " + std::to_string(type) + " is not one a 32-bit image uses";
                return false;
            }
            // The four bytes that map patches must lie inside the image; the sum is 64-bit, so
            // page + offset cannot wrap.
            if (rva + 4 > img.size_of_image) {
                error = "a base relocation at " + hex(uint32_t(rva)) + " lies outside the image";
                return false;
            }
            img.fixups.push_back(uint32_t(rva));
        }
        at += block;
    }
    return true;
}

// UTF-16 text as 8-bit text (characters beyond Latin-1 become '?'); stops at NUL or `end`.
std::string narrow(const Bytes& m, uint64_t at, uint64_t end, uint64_t& after) {
    std::string s;
    uint16_t c = 0;
    while (at + 2 <= end && m.u16(at, c)) {
        at += 2;
        if (c == 0) break;
        s.push_back(c < 0x100 ? char(c) : '?');
    }
    after = at;
    return s;
}

// A version-resource block: its length, value length, type, a UTF-16 key, then its value and its
// children, each starting on an aligned boundary.
struct Block {
    uint64_t start, end;  // the whole block
    std::string key;
    uint64_t value;       // where the value starts
    uint16_t value_length, type;
    uint64_t children;    // where the first child starts
};

// Fails if the length field is shorter than the header up to the key, or if the block runs past
// limit.
bool read_block(const Bytes& m, uint64_t at, uint64_t limit, Block& b) {
    uint16_t len;
    if (!m.u16(at + PE_VB_LENGTH, len) || len < PE_VB_KEY || at + len > limit ||
        !m.u16(at + PE_VB_VALUE_LENGTH, b.value_length) || !m.u16(at + PE_VB_TYPE, b.type))
        return false;
    b.start = at;
    b.end = at + len;
    uint64_t after;
    b.key = narrow(m, at + PE_VB_KEY, b.end, after);
    b.value = align(after);
    // A text value's length counts 16-bit characters, so its byte size is twice that; other types
    // count bytes.
    uint64_t value_bytes = b.type == PE_VB_TYPE_TEXT ? uint64_t(b.value_length) * 2 : b.value_length;
    b.children = align(b.value + value_bytes);
    // The value must start inside the block. Children may start past the block's end, in which
    // case the loops over them do not run.
    return b.value <= b.end;
}

// Needs the root key VS_VERSION_INFO and a fixed-info signature, then collects key/value pairs
// from every string table under each StringFileInfo child; other children are skipped. Any block
// that fails to read discards the whole result.
std::optional<VersionInfo> read_version_data(const Bytes& m, uint64_t at, uint64_t size) {
    uint64_t end = at + size;
    Block root;
    if (!read_block(m, at, end, root) || root.key != "VS_VERSION_INFO") return std::nullopt;
    VersionInfo v;
    uint32_t sig = 0;
    if (root.value_length < PE_FFI_SIZE || !m.u32(root.value + PE_FFI_SIGNATURE, sig) || sig != PE_FFI_MAGIC)
        return std::nullopt;
    m.u32(root.value + PE_FFI_FILE_VERSION_MS, v.file_version_ms);
    m.u32(root.value + PE_FFI_FILE_VERSION_LS, v.file_version_ls);
    m.u32(root.value + PE_FFI_PRODUCT_VERSION_MS, v.product_version_ms);
    m.u32(root.value + PE_FFI_PRODUCT_VERSION_LS, v.product_version_ls);
    // Each block is at least PE_VB_KEY bytes long, so each step moves forward; the walk stops once
    // no further block header fits.
    for (uint64_t c = root.children; c + PE_VB_KEY <= root.end;) {
        Block info;
        if (!read_block(m, c, root.end, info)) return std::nullopt;
        if (info.key == "StringFileInfo") {
            for (uint64_t t = info.children; t + PE_VB_KEY <= info.end;) {
                Block table;
                if (!read_block(m, t, info.end, table)) return std::nullopt;
                for (uint64_t s = table.children; s + PE_VB_KEY <= table.end;) {
                    Block str;
                    if (!read_block(m, s, table.end, str)) return std::nullopt;
                    uint64_t after;
                    // A zero value length gives an empty value; otherwise the text runs to its NUL
                    // or to the block's end.
                    std::string value = str.value_length ? narrow(m, str.value, str.end, after) : std::string();
                    v.strings.emplace_back(str.key, value);
                    s = align(str.end);
                }
                t = align(table.end);
            }
        }
        c = align(info.end);
    }
    return v;
}

// The first version resource: type 16, its first name, its first language.
std::optional<VersionInfo> read_version(const Bytes& m, DataDirectory d) {
    uint64_t root = d.rva, end = uint64_t(d.rva) + d.size;
    // One level of the resource tree: the entry with `id` (or the first when id is 0), as the
    // offset of what it points at and whether that is a subdirectory.
    auto find = [&](uint64_t dir, uint32_t id, uint64_t& target, bool& subdir) {
        uint16_t named = 0, ids = 0;
        if (dir + PE_RSRC_ENTRIES > end || !m.u16(dir + PE_RSRC_NAMED_COUNT, named) || !m.u16(dir + PE_RSRC_ID_COUNT, ids))
            return false;
        uint32_t n = uint32_t(named) + ids;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t name = 0, off = 0;
            uint64_t e = dir + PE_RSRC_ENTRIES + uint64_t(PE_RSRC_ENTRY_SIZE) * i;
            if (e + PE_RSRC_ENTRY_SIZE > end || !m.u32(e + PE_RSRC_ENTRY_NAME, name) || !m.u32(e + PE_RSRC_ENTRY_TARGET, off))
                return false;
            if (id != 0 && name != id) continue;
            subdir = off & PE_RSRC_SUBDIRECTORY;
            // Directory offsets are relative to the start of the resource directory, and the high
            // bit marks a subdirectory; only the start of the target is checked to lie inside it.
            target = root + (off & ~uint32_t(PE_RSRC_SUBDIRECTORY));
            return target < end;
        }
        return false;
    };
    uint64_t names = 0, langs = 0, data = 0;
    bool sub = false;
    // The type and name levels must lead to subdirectories, and the language level must lead to a
    // data entry.
    if (!find(root, PE_RT_VERSION, names, sub) || !sub) return std::nullopt;
    if (!find(names, 0, langs, sub) || !sub) return std::nullopt;
    if (!find(langs, 0, data, sub) || sub) return std::nullopt;
    uint32_t data_rva = 0, size = 0;
    // Unlike the directory offsets, the data entry holds an RVA relative to the image.
    if (data + PE_RSRC_DATA_ENTRY_SIZE > end || !m.u32(data + PE_RSRC_DATA_RVA, data_rva) ||
        !m.u32(data + PE_RSRC_DATA_SIZE, size) || !m.has(data_rva, size))
        return std::nullopt;
    return read_version_data(m, data_rva, size);
}

}  // namespace

// Linear search; the first string with this key wins.
std::optional<std::string> VersionInfo::string(const std::string& key) const {
    for (const auto& [k, v] : strings)
        if (k == key) return v;
    return std::nullopt;
}

// Linear search over the exports; unnamed exports are skipped, so an empty name is never found.
const Export* Image::find_export(const std::string& name) const {
    for (const Export& e : exports)
        if (!e.name.empty() && e.name == name) return &e;
    return nullptr;
}

std::optional<Image> parse(std::span<const uint8_t> file, std::string& error) {
    Bytes f(file);
    Image img;
    uint16_t mz = 0;
    uint32_t pe_at = 0, sig = 0;
    // The word at MZ_NEW_HEADER gives the file offset of the PE signature.
    if (!f.u16(MZ_SIGNATURE, mz) || mz != MZ_MAGIC || !f.u32(MZ_NEW_HEADER, pe_at)) {
        error = "not an executable image (no MZ header)";
        return std::nullopt;
    }
    if (!f.u32(pe_at, sig) || sig != PE_SIGNATURE) {
        error = "no PE header where the MZ header points (" + hex(pe_at) + ")";
        return std::nullopt;
    }
    uint16_t nsections = 0, opt_size = 0;
    // The file header follows the 4-byte signature directly.
    uint64_t fh = uint64_t(pe_at) + PE_SIGNATURE_SIZE;
    if (!f.u16(fh + PE_FH_MACHINE, img.machine) || !f.u16(fh + PE_FH_SECTIONS, nsections) ||
        !f.u16(fh + PE_FH_OPTIONAL_SIZE, opt_size) || !f.u16(fh + PE_FH_CHARACTERISTICS, img.characteristics)) {
        error = "the file header is cut short";
        return std::nullopt;
    }
    if (img.machine != machine_i386) {
        error = "not a 32-bit x86 image (machine " + hex(img.machine) + ")";
        return std::nullopt;
    }
    if (nsections == 0 || nsections > max_sections) {
        error = "the image has " + std::to_string(nsections) + " sections";
        return std::nullopt;
    }
    uint64_t oh = fh + PE_FH_SIZE;
    uint16_t magic = 0;
    uint32_t ndirs = 0;
    // The optional header must reach the data directories and lie wholly inside the file.
    if (opt_size < PE_OH_DIRECTORIES || !f.has(oh, opt_size) || !f.u16(oh + PE_OH_MAGIC, magic)) {
        error = "the optional header is cut short";
        return std::nullopt;
    }
    if (magic != PE_OH_MAGIC_PE32) {
        error = "not a PE32 image (optional header magic " + hex(magic) + ")";
        return std::nullopt;
    }
    f.u32(oh + PE_OH_ENTRY, img.entry_rva);
    f.u32(oh + PE_OH_IMAGE_BASE, img.image_base);
    f.u32(oh + PE_OH_SECTION_ALIGNMENT, img.section_alignment);
    f.u32(oh + PE_OH_FILE_ALIGNMENT, img.file_alignment);
    f.u32(oh + PE_OH_SIZE_OF_IMAGE, img.size_of_image);
    f.u32(oh + PE_OH_SIZE_OF_HEADERS, img.size_of_headers);
    f.u16(oh + PE_OH_SUBSYSTEM, img.subsystem);
    f.u32(oh + PE_OH_DIRECTORY_COUNT, ndirs);
    if (!power_of_two(img.section_alignment) || !power_of_two(img.file_alignment)) {
        error = "the section or file alignment is not a power of two";
        return std::nullopt;
    }
    if (img.size_of_image == 0 || img.size_of_image > max_image_size) {
        error = "the image size " + hex(img.size_of_image) + " is out of range";
        return std::nullopt;
    }
    // Headers that fit both the image and the file let lay_out copy them without further checks.
    if (img.size_of_headers == 0 || img.size_of_headers > img.size_of_image || img.size_of_headers > file.size()) {
        error = "the headers' size " + hex(img.size_of_headers) + " does not fit the image or the file";
        return std::nullopt;
    }
    // Directories beyond PE_DIRECTORY_MAX are ignored, but those that are kept must still fit
    // within the declared optional-header size.
    if (ndirs > PE_DIRECTORY_MAX) ndirs = PE_DIRECTORY_MAX;
    if (PE_OH_DIRECTORIES + uint64_t(PE_DD_ENTRY_SIZE) * ndirs > opt_size) {
        error = "the data directories run past the optional header";
        return std::nullopt;
    }
    for (uint32_t i = 0; i < ndirs; ++i) {
        DataDirectory d;
        uint64_t at = oh + PE_OH_DIRECTORIES + uint64_t(PE_DD_ENTRY_SIZE) * i;
        f.u32(at + PE_DD_RVA, d.rva);
        f.u32(at + PE_DD_SIZE, d.size);
        // The security directory holds a file offset, not an address in the image.
        if (i != PE_DIR_SECURITY && (d.rva || d.size) && uint64_t(d.rva) + d.size > img.size_of_image) {
            error = "data directory " + std::to_string(i) + " lies outside the image";
            return std::nullopt;
        }
        img.directories.push_back(d);
    }
    if (img.entry_rva >= img.size_of_image) {
        error = "the entry point lies outside the image";
        return std::nullopt;
    }

    // The section table begins where the declared optional-header size ends, not after the fields
    // read here.
    uint64_t st = oh + opt_size;
    if (!f.has(st, uint64_t(PE_SH_SIZE) * nsections)) {
        error = "the section table runs past the end of the file";
        return std::nullopt;
    }
    // Sections must start after the headers, appear in ascending RVA order and not overlap.
    // Example: headers of 400h and a section at 1000h spanning 2345h leave next_free at 3345h, so
    // a next section at 3000h is refused and one at 4000h is accepted.
    uint64_t next_free = img.size_of_headers;
    for (unsigned i = 0; i < nsections; ++i) {
        uint64_t e = st + uint64_t(PE_SH_SIZE) * i;
        Section s;
        const char* n = reinterpret_cast<const char*>(f.data() + e + PE_SH_NAME);
        // A name that fills all its bytes has no NUL, so strnlen bounds it.
        s.name.assign(n, strnlen(n, PE_SH_NAME_SIZE));
        f.u32(e + PE_SH_VIRTUAL_SIZE, s.virtual_size);
        f.u32(e + PE_SH_RVA, s.rva);
        f.u32(e + PE_SH_RAW_SIZE, s.raw_size);
        f.u32(e + PE_SH_RAW_OFFSET, s.raw_offset);
        f.u32(e + PE_SH_CHARACTERISTICS, s.characteristics);
        uint64_t extent = s.virtual_size ? s.virtual_size : s.raw_size;
        // Only the bytes that lay_out will copy are checked against the file.
        if (s.raw_size && !f.has(s.raw_offset, std::min<uint64_t>(s.raw_size, extent))) {
            error = "section " + s.name + " lies outside the file";
            return std::nullopt;
        }
        if (s.rva < next_free || s.rva + extent > img.size_of_image) {
            error = "section " + s.name + " overlaps another part of the image or runs past its end";
            return std::nullopt;
        }
        next_free = s.rva + extent;
        img.sections.push_back(s);
    }

    // Everything else is read from the image as it lies in memory, as the Windows loader does.
    std::vector<uint8_t> mem(img.size_of_image);
    lay_out(file, img, mem);
    Bytes m(mem);
    if (img.directory(dir_export).size && !read_exports(m, img.directory(dir_export), img, error)) return std::nullopt;
    if (img.directory(dir_import).size && !read_imports(m, img.directory(dir_import), img, error)) return std::nullopt;
    if (img.directory(dir_basereloc).size && !read_relocations(m, img.directory(dir_basereloc), img, error))
        return std::nullopt;
    // A missing or malformed version resource is not an error; version simply stays empty.
    if (img.directory(dir_resource).size) img.version = read_version(m, img.directory(dir_resource));
    return img;
}

// Lays the image out in dst and moves each fixup by load_address minus the image base.
bool map(std::span<const uint8_t> file, const Image& img, std::span<uint8_t> dst, uint32_t load_address,
         std::string& error) {
    if (dst.size() < img.size_of_image) {
        error = "no room for the image";
        return false;
    }
    // The subtraction wraps modulo 2^32, and so does the addition below: with base 10000000h and
    // load 13000h, 10001234h becomes 14234h.
    uint32_t delta = load_address - img.image_base;
    // An image without relocations can still be loaded at its own base, where the delta is 0.
    if (delta && (img.characteristics & file_relocs_stripped)) {
        error = "the image cannot move from its base " + hex(img.image_base) + ": its relocations were stripped";
        return false;
    }
    lay_out(file, img, dst);
    // read_relocations kept every fixup at least four bytes before the end of the image, and dst
    // holds the whole image.
    for (uint32_t rva : img.fixups) {
        uint8_t* p = dst.data() + rva;
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        v += delta;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
    }
    return true;
}

}  // namespace qiv::sim::pe
