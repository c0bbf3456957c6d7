// 32-bit Windows images (PE32): reading the headers, exports, imports, relocations and version
// resource of a DLL, mapping it into memory the way the Windows loader does, and loading one into
// the simulated PC to call an export on the emulated CPU.
//
// Every read is bounds-checked against the file; a malformed image is refused with a message that
// says what is wrong, never read beyond its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "standards/pe.h"

namespace qiv::sim {

class Cpu;
class Pc;

namespace pe {

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

enum Directory : unsigned {
    dir_export = PE_DIR_EXPORT,
    dir_import = PE_DIR_IMPORT,
    dir_resource = PE_DIR_RESOURCE,
    dir_basereloc = PE_DIR_BASERELOC,
    dir_iat = 12
};

struct Section {
    std::string name;
    uint32_t rva = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
};

struct Export {
    std::string name;  // empty when exported by ordinal only
    uint32_t ordinal = 0;
    uint32_t rva = 0;
};

struct VersionInfo {
    uint32_t file_version_ms = 0, file_version_ls = 0;
    uint32_t product_version_ms = 0, product_version_ls = 0;
    // The StringFileInfo strings in file order (key, value), e.g. ("OriginalFilename", "X.DLL").
    std::vector<std::pair<std::string, std::string>> strings;
    std::optional<std::string> string(const std::string& key) const;
};

struct Image {
    uint16_t machine = 0;
    uint16_t characteristics = 0;  // file header: 0x2000 DLL, 0x0001 relocations stripped
    uint32_t image_base = 0;
    uint32_t entry_rva = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint16_t subsystem = 0;
    std::vector<DataDirectory> directories;  // as many as the header has (up to 16)
    std::vector<Section> sections;
    std::vector<Export> exports;
    std::vector<std::string> imported_dlls;
    std::vector<uint32_t> fixups;  // RVAs of the 32-bit words that the base relocations fix
    std::optional<VersionInfo> version;

    DataDirectory directory(unsigned index) const { return index < directories.size() ? directories[index] : DataDirectory{}; }
    const Export* find_export(const std::string& name) const;
};

inline constexpr uint16_t machine_i386 = PE_MACHINE_I386;
inline constexpr uint16_t file_dll = PE_FILE_DLL;
inline constexpr uint16_t file_relocs_stripped = PE_FILE_RELOCS_STRIPPED;

// Reads the image in `file`. On failure returns nullopt and says why in `error`.
std::optional<Image> parse(std::span<const uint8_t> file, std::string& error);

// Lays the image out in `dst` (at least size_of_image bytes, which it fills) as it lies in memory at
// `load_address`: headers, sections, zeroed rest, base relocations applied for the difference
// between `load_address` and the preferred base. An image that must move and has had its
// relocations stripped is refused.
bool map(std::span<const uint8_t> file, const Image& image, std::span<uint8_t> dst, uint32_t load_address,
         std::string& error);

// A DLL loaded into the simulated PC's memory (from DOS memory it allocates), ready for its exports
// to be called in 32-bit flat mode.
struct LoadedDll {
    Image image;
    uint32_t load_address = 0;
    uint32_t stack_top = 0;
};

bool load(Pc& pc, std::span<const uint8_t> file, LoadedDll& out, std::string& error);

// Calls an export that takes no arguments with the standard-call convention on `cpu` (a flat
// 32-bit CPU of the same PC) and returns EAX. Fails when the export is missing or when the
// function did not return with the stack as a no-argument standard call leaves it.
bool call_stdcall0(Cpu& cpu, const LoadedDll& dll, const std::string& name, uint32_t& result, std::string& error);

}  // namespace pe
}  // namespace qiv::sim
