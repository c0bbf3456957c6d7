// PROTOCOL.INI: the text the user writes, and the memory image the protocol manager builds from it
// for the modules that ask for their configuration.
//
// The text: sections headed by a module name in brackets, then `KEYWORD = value[, value...]` lines.
// Module names and keywords have at most 15 characters and are kept in capitals. A value that
// starts with a digit (or a minus sign and a digit) is a number, decimal or hexadecimal with "0x";
// a value in double quotes is a string kept as written; any other value is a string in capitals.
// A semicolon starts a comment (outside quotes); blank lines are ignored; a DOS end-of-file mark
// (Ctrl-Z) ends the text. A line that breaks these rules is reported with its line number and
// left out; the rest of the file still counts.
//
// The image: one module configuration per section, chained by far pointers, each holding its
// keyword entries (chained too), each holding its parameters:
//
//   module:    +0 next module (far, 0 ends), +4 previous (far), +8 name[16], +24 first keyword
//   keyword:   +0 next keyword (far, 0 ends), +4 previous (far), +8 keyword[16],
//              +24 parameter count (16-bit), +26 parameters
//   parameter: +0 type (0 numeric, 1 string), +2 length (4 for a number; a string's length with its
//              NUL), +4 the 32-bit number or the string and its NUL
//
// A section without any keyword has no place in the image (its first keyword entry would be
// missing) and is left out with a report.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "standards/ndis2.h"

namespace qiv::sim::ndis {

inline constexpr size_t ini_name_max = NDIS_NAME_SIZE - 1;  // characters of a module name or keyword (16 with NUL)

struct IniParam {
    enum class Type : uint16_t { numeric = 0, string = 1 };
    Type type = Type::numeric;
    uint32_t number = 0;  // numeric: the value (negative numbers in two's complement)
    std::string text;     // string

    static IniParam num(uint32_t v) { return IniParam{Type::numeric, v, {}}; }
    static IniParam str(std::string s) { return IniParam{Type::string, 0, std::move(s)}; }
    friend bool operator==(const IniParam&, const IniParam&) = default;
};

struct IniKeyword {
    std::string name;
    std::vector<IniParam> params;
    int line = 0;  // 0 when read back from an image
    bool operator==(const IniKeyword& o) const { return name == o.name && params == o.params; }
};

struct IniModule {
    std::string name;
    std::vector<IniKeyword> keywords;
    int line = 0;
    bool operator==(const IniModule& o) const { return name == o.name && keywords == o.keywords; }
};

// A line that was left out, and why.
struct IniProblem {
    int line = 0;
    std::string what;
    // "PROTOCOL.INI line 7: <what>"
    std::string message() const;
};

struct IniFile {
    std::vector<IniModule> modules;
    std::vector<IniProblem> problems;
};

IniFile parse_protocol_ini(std::string_view text);

// Bytes of the image of `file`.
uint32_t protocol_ini_image_size(const IniFile& file);
// Leaves out the last sections until the image fits in `room` bytes, with a report for each; the
// image's size.
uint32_t fit_protocol_ini_image(IniFile& file, uint32_t room);
// The image of `file` as it lies at `at`: every pointer in it is `at`'s segment with an offset in
// it, so it must fit between at.off and the end of that segment. No modules: no bytes.
std::vector<uint8_t> build_protocol_ini_image(const IniFile& file, FarPtr at);

// Reads an image back from `memory` (the PC's memory from linear address 0), starting at the
// module configuration `first`. Every record is checked to lie inside memory, and a chain that
// loops or runs past `max_entries` records is refused: nullopt with the reason in `error`.
std::optional<std::vector<IniModule>> read_protocol_ini_image(std::span<const uint8_t> memory, FarPtr first,
                                                              std::string& error, size_t max_entries = 65536);

}  // namespace qiv::sim::ndis
