/*
 * Turns PROTOCOL.INI text into modules of keywords with typed parameters, works out the size of
 * their NDIS memory image, lays that image out, and reads such an image back from memory.
 * parse_protocol_ini walks the text line by line. It tracks whether it is inside a good section, a
 * rejected one or none, and records one problem for each line it drops. The chain param_size,
 * keyword_size and module_size is the only source of layout lengths. protocol_ini_image_size,
 * fit_protocol_ini_image and build_protocol_ini_image all use it, so the builder's offsets always
 * agree with the buffer it allocates. read_protocol_ini_image follows the far-pointer chains back,
 * checking bounds and loops.
 */
#include "sim/ndis/protocol_ini.h"

#include <cctype>
#include <set>

#include "standards/ndis2.h"

namespace qiv::sim::ndis {
namespace {

constexpr uint32_t module_header = NDIS_MOD_HEADER_SIZE;  // next, previous, name
constexpr uint32_t keyword_header = NDIS_KW_HEADER_SIZE;  // next, previous, keyword, count
constexpr uint32_t param_header = NDIS_PARAM_HEADER_SIZE;  // type, length

bool blank(char c) { return c == ' ' || c == '\t'; }

// The cast through unsigned char is needed because std::toupper on a negative char value is
// undefined behaviour.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only spaces and tabs count as blanks here; other control characters are rejected before a line
// is trimmed.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A number as the file writes it, or a reason why it is none.
bool parse_number(std::string_view s, uint32_t& value, std::string& why) {
    // The minus sign is taken off before the base is chosen, so "-0x10" is accepted and gives
    // 0xFFFFFFF0.
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    // "0x" needs at least two characters, so a lone "0" is read as decimal.
    bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) {
        s.remove_prefix(2);
        if (s.empty()) {
            why = "\"0x\" without hexadecimal digits";
            return false;
        }
        for (char c : s) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                why = "a hexadecimal number with the character '" + std::string(1, c) + "' in it";
                return false;
            }
            v = v * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
            // The check after each digit keeps v at most 0xFFFFFFFF before the next multiply, so v
            // * 16 + 15 can never overflow 64 bits.
            if (v > 0xFFFFFFFFull) {
                why = "a number too large for 32 bits";
                return false;
            }
        }
    } else {
        if (s.empty()) {
            why = "a minus sign without a number";
            return false;
        }
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                why = "a number with the character '" + std::string(1, c) +
                      "' in it (a string that starts with a digit goes in double quotes)";
                return false;
            }
            v = v * 10 + uint64_t(c - '0');
            if (v > 0xFFFFFFFFull) {
                why = "a number too large for 32 bits";
                return false;
            }
        }
    }
    if (negative) {
        // The magnitude may be as large as 2^31 because -2147483648 is allowed; it becomes
        // 0x80000000.
        if (v > 0x80000000ull) {
            why = "a negative number below -2147483648";
            return false;
        }
        // Two's complement is taken in 64 bits and then cut to 32. For example, -1 gives
        // 0xFFFFFFFF and -5 gives 0xFFFFFFFB.
        v = (~v + 1) & 0xFFFFFFFFull;
    }
    value = uint32_t(v);
    return true;
}

// The parameters after the '=' of a keyword line; false with a reason for a malformed list.
bool parse_params(std::string_view s, std::vector<IniParam>& out, std::string& why) {
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < s.size() && blank(s[i])) ++i;
    };
    skip_blanks();
    // A line such as "BINDINGS =" or "BINDINGS = ; note" is valid and gives a keyword with no
    // parameters.
    if (i == s.size() || s[i] == ';') return true;  // a keyword without parameters
    for (;;) {
        skip_blanks();
        // A trailing or leading comma, as in "IRQ = 5," or "IRQ = ,5", lands here.
        if (i == s.size() || s[i] == ';' || s[i] == ',') {
            why = "an empty parameter";
            return false;
        }
        if (s[i] == '"') {
            // Quoted text is taken up to the next double quote with no case change, so it may
            // contain commas and semicolons.
            size_t close = s.find('"', i + 1);
            if (close == std::string_view::npos) {
                why = "a string without its closing double quote";
                return false;
            }
            out.push_back(IniParam::str(std::string(s.substr(i + 1, close - i - 1))));
            i = close + 1;
        } else {
            size_t end = i;
            while (end < s.size() && s[end] != ',' && s[end] != ';' && s[end] != '"') ++end;
            // An unquoted value stops at a quote only to reject it, for example IOBASE = 3"00.
            if (end < s.size() && s[end] == '"') {
                why = "a double quote inside a value";
                return false;
            }
            // This value is never empty: s[i] was neither a blank nor a delimiter, so value[0]
            // below can be read.
            std::string_view value = trim(s.substr(i, end - i));
            i = end;
            // Only the first one or two characters choose the type. "1ABC" is treated as a number
            // and fails in parse_number with the hint about quotes, while "-X" becomes the string
            // "-X".
            bool numeric = std::isdigit(static_cast<unsigned char>(value[0])) ||
                           (value[0] == '-' && value.size() > 1 && std::isdigit(static_cast<unsigned char>(value[1])));
            if (numeric) {
                uint32_t v = 0;
                if (!parse_number(value, v, why)) return false;
                out.push_back(IniParam::num(v));
            } else {
                out.push_back(IniParam::str(upper(value)));
            }
        }
        skip_blanks();
        if (i == s.size() || s[i] == ';') return true;
        // Unquoted values stop only at a comma, a semicolon or the end, so this branch is reached
        // only after a closing quote that is followed by other text, as in "AB"CD.
        if (s[i] != ',') {
            why = "something other than a comma after a quoted string";
            return false;
        }
        ++i;
    }
}

// The compare is done on the unsigned value, so bytes at 0x80 and above count as name characters,
// while space and all control characters do not.
bool name_char(char c) {
    return static_cast<unsigned char>(c) > ' ' && c != '[' && c != ']' && c != '=' && c != ',' && c != ';' &&
           c != '"';
}

// A string takes its text plus a NUL. For example, "NE2000" takes param_header + 7 bytes, and a
// number always takes param_header + NDIS_PARAM_NUMERIC_SIZE.
uint32_t param_size(const IniParam& p) {
    return param_header + (p.type == IniParam::Type::numeric ? NDIS_PARAM_NUMERIC_SIZE : uint32_t(p.text.size()) + 1);
}

uint32_t keyword_size(const IniKeyword& k) {
    uint32_t n = keyword_header;
    for (const IniParam& p : k.params) n += param_size(p);
    return n;
}

uint32_t module_size(const IniModule& m) {
    uint32_t n = module_header;
    for (const IniKeyword& k : m.keywords) n += keyword_size(k);
    return n;
}

// Writes little-endian into b at an offset the caller has already sized through the size helpers.
void put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    put16(b, at, uint16_t(v));
    put16(b, at + 2, uint16_t(v >> 16));
}
void put_name(std::vector<uint8_t>& b, uint32_t at, const std::string& name) {
    // Names longer than ini_name_max are cut off. The rest of the 16-byte field keeps the zeros
    // from the buffer's initial fill, and those zeros supply the NUL.
    for (size_t i = 0; i < name.size() && i < ini_name_max; ++i) b[at + i] = uint8_t(name[i]);
}

}  // namespace

std::string IniProblem::message() const { return "PROTOCOL.INI line " + std::to_string(line) + ": " + what; }

IniFile parse_protocol_ini(std::string_view text) {
    IniFile file;
    // Everything after the first Ctrl-Z is dropped, even text later on the same line.
    if (size_t eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    // After a rejected section header, every line up to the next header is skipped silently,
    // because the header's report covers them.
    enum class In { nothing, section, bad_section } in = In::nothing;
    int line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Every line is counted, including blank lines and comments, so the reported numbers match
        // an editor's line numbers.
        ++line_no;
        // Accepts CRLF endings. A CR anywhere else in the line is then caught as a control
        // character.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        auto problem = [&](std::string what) { file.problems.push_back({line_no, std::move(what)}); };

        // The check runs on the untrimmed line, so a control character inside leading blanks or a
        // comment still rejects the whole line.
        bool control = false;
        for (char c : raw)
            if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == '\x7F') control = true;
        if (control) {
            problem("a control character in the line");
            continue;
        }
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';') continue;

        if (line.front() == '[') {
            size_t close = line.find(']');
            // The name between the brackets is trimmed, so "[ NE2000 ]" is accepted as NE2000.
            std::string_view name = close == std::string_view::npos ? std::string_view{} : trim(line.substr(1, close - 1));
            std::string_view after = close == std::string_view::npos ? std::string_view{} : trim(line.substr(close + 1));
            std::string why;
            // The first failing rule gives the reason. In the character loop, if there are several
            // bad characters, the last one is named.
            if (close == std::string_view::npos)
                why = "a section name without its closing bracket";
            else if (name.empty())
                why = "an empty section name";
            else if (name.size() > ini_name_max)
                why = "a section name longer than 15 characters";
            else if (!after.empty() && after.front() != ';')
                why = "text after the section name";
            else
                for (char c : name)
                    if (!name_char(c)) why = "a section name with the character '" + std::string(1, c) + "' in it";
            if (!why.empty()) {
                problem(why + "; the section is left out");
                in = In::bad_section;
                continue;
            }
            // Names are stored in capitals, and later keyword lines attach to modules.back().
            file.modules.push_back(IniModule{upper(name), {}, line_no});
            in = In::section;
            continue;
        }

        if (in == In::bad_section) continue;  // reported with its section's header
        if (in == In::nothing) {
            problem("a keyword before the first section");
            continue;
        }
        size_t k = 0;
        while (k < line.size() && name_char(line[k])) ++k;
        std::string_view keyword = line.substr(0, k);
        std::string_view rest = trim(line.substr(k));
        if (keyword.empty()) {
            problem("a line that starts with neither a keyword nor a section name");
            continue;
        }
        if (keyword.size() > ini_name_max) {
            problem("a keyword longer than 15 characters");
            continue;
        }
        // A keyword without '=' is allowed only when nothing or just a comment follows it.
        if (!rest.empty() && rest.front() == '=')
            rest.remove_prefix(1);
        else if (!rest.empty() && rest.front() != ';') {
            problem("no '=' after the keyword " + upper(keyword));
            continue;
        }
        IniKeyword entry{upper(keyword), {}, line_no};
        std::string why;
        if (!parse_params(rest, entry.params, why)) {
            problem(why);
            continue;
        }
        // modules.back() exists here because `in` becomes section only just after a push_back.
        file.modules.back().keywords.push_back(std::move(entry));
    }

    // A section without keywords cannot be shown in the image.
    std::vector<IniModule> kept;
    // Reports for dropped sections carry the header's line, so the sort below files them among the
    // line reports.
    for (IniModule& m : file.modules) {
        if (m.keywords.empty())
            file.problems.push_back({m.line, "section [" + m.name + "] has no keywords and is left out"});
        else
            kept.push_back(std::move(m));
    }
    file.modules = std::move(kept);
    // stable_sort keeps reports from the same line in the order they were made.
    std::stable_sort(file.problems.begin(), file.problems.end(),
                     [](const IniProblem& a, const IniProblem& b) { return a.line < b.line; });
    return file;
}

uint32_t protocol_ini_image_size(const IniFile& file) {
    uint32_t n = 0;
    for (const IniModule& m : file.modules) n += module_size(m);
    return n;
}

// Keeps the longest leading run of modules that fits, stopping at the first one that does not.
// With room 100 and module sizes 60, 50 and 30, only the first is kept, 60 is returned and two
// reports are added. These reports are appended after parse's sort, so they follow it rather than
// the line order.
uint32_t fit_protocol_ini_image(IniFile& file, uint32_t room) {
    uint32_t used = 0;
    size_t fits = 0;
    for (; fits < file.modules.size(); ++fits) {
        uint32_t n = module_size(file.modules[fits]);
        if (used + n > room) break;
        used += n;
    }
    for (size_t i = fits; i < file.modules.size(); ++i)
        file.problems.push_back({file.modules[i].line, "no room for section [" + file.modules[i].name +
                                                           "] in the protocol manager's memory; it is left out"});
    file.modules.resize(fits);
    return used;
}

std::vector<uint8_t> build_protocol_ini_image(const IniFile& file, FarPtr at) {
    // The buffer is zero-filled, which supplies every name's and string's NUL, the zero next
    // pointer that ends each chain and the zero previous pointer of each first entry.
    std::vector<uint8_t> b(protocol_ini_image_size(file), 0);
    // The offset is added within `at`'s segment as a 16-bit value, which is why the header
    // requires the whole image to lie below the segment's end.
    auto ptr = [&](uint32_t offset) { return (at + uint16_t(offset)).packed(); };
    uint32_t pos = 0;
    uint32_t prev_module = 0;
    for (size_t mi = 0; mi < file.modules.size(); ++mi) {
        const IniModule& m = file.modules[mi];
        uint32_t here = pos;
        uint32_t next = here + module_size(m);
        put32(b, here + NDIS_MOD_NEXT, mi + 1 < file.modules.size() ? ptr(next) : 0);
        put32(b, here + NDIS_MOD_PREVIOUS, mi ? ptr(prev_module) : 0);
        put_name(b, here + NDIS_MOD_NAME, m.name);
        // The first keyword entry sits directly after the module header. No pointer leads to it,
        // so a module with no keywords would have no valid layout.
        pos = here + module_header;
        uint32_t prev_keyword = 0;
        for (size_t ki = 0; ki < m.keywords.size(); ++ki) {
            const IniKeyword& k = m.keywords[ki];
            uint32_t kw = pos;
            put32(b, kw + NDIS_KW_NEXT, ki + 1 < m.keywords.size() ? ptr(kw + keyword_size(k)) : 0);
            put32(b, kw + NDIS_KW_PREVIOUS, ki ? ptr(prev_keyword) : 0);
            put_name(b, kw + NDIS_KW_NAME, k.name);
            put16(b, kw + NDIS_KW_PARAM_COUNT, uint16_t(k.params.size()));
            pos = kw + keyword_header;
            for (const IniParam& p : k.params) {
                put16(b, pos + NDIS_PARAM_TYPE, uint16_t(p.type));
                if (p.type == IniParam::Type::numeric) {
                    put16(b, pos + NDIS_PARAM_LENGTH, NDIS_PARAM_NUMERIC_SIZE);
                    put32(b, pos + NDIS_PARAM_VALUE, p.number);
                } else {
                    // The length counts the NUL, which is the zero already in the buffer after the
                    // copied text.
                    put16(b, pos + NDIS_PARAM_LENGTH, uint16_t(p.text.size() + 1));
                    for (size_t i = 0; i < p.text.size(); ++i) b[pos + NDIS_PARAM_VALUE + i] = uint8_t(p.text[i]);
                }
                // The position advances by param_size, so it stays in step with the keyword_size
                // used for the next pointers.
                pos += param_size(p);
            }
            prev_keyword = kw;
        }
        prev_module = here;
    }
    return b;
}

std::optional<std::vector<IniModule>> read_protocol_ini_image(std::span<const uint8_t> memory, FarPtr first,
                                                              std::string& error, size_t max_entries) {
    // This is written as a subtraction so that linear + len cannot overflow 32 bits.
    auto fits = [&](uint32_t linear, uint32_t len) { return linear <= memory.size() && len <= memory.size() - linear; };
    auto get16 = [&](uint32_t a) { return uint16_t(memory[a] | memory[a + 1] << 8); };
    auto get32 = [&](uint32_t a) { return uint32_t(get16(a)) | uint32_t(get16(a + 2)) << 16; };
    auto name_at = [&](uint32_t a) {
        std::string s;
        // A name ends at a NUL or after NDIS_NAME_SIZE bytes, whichever comes first.
        for (uint32_t i = 0; i < NDIS_NAME_SIZE && memory[a + i]; ++i) s.push_back(char(memory[a + i]));
        return s;
    };
    std::vector<IniModule> out;
    // Modules and keywords share one set of linear addresses and one counter, so max_entries
    // limits both together.
    std::set<uint32_t> seen;
    size_t entries = 0;
    auto visit = [&](uint32_t linear, const char* what) {
        if (++entries > max_entries) {
            error = "more records than the reader takes";
            return false;
        }
        if (!seen.insert(linear).second) {
            error = std::string("a ") + what + " chain that loops";
            return false;
        }
        return true;
    };
    for (FarPtr m = first; !m.null();) {
        uint32_t a = m.linear();
        // Checks the module header together with the first keyword header, because that keyword
        // lies inline right after it.
        if (!fits(a, module_header + keyword_header)) {
            error = "a module configuration outside memory";
            return std::nullopt;
        }
        if (!visit(a, "module")) return std::nullopt;
        IniModule mod{name_at(a + NDIS_MOD_NAME), {}, 0};
        // The first keyword comes from the module's own offset plus module_header in the same
        // segment, not from a stored pointer.
        for (FarPtr k = FarPtr{uint16_t(m.off + module_header), m.seg}; !k.null();) {
            uint32_t ka = k.linear();
            if (!fits(ka, keyword_header)) {
                error = "a keyword entry outside memory";
                return std::nullopt;
            }
            if (!visit(ka, "keyword")) return std::nullopt;
            IniKeyword kw{name_at(ka + NDIS_KW_NAME), {}, 0};
            uint16_t count = get16(ka + NDIS_KW_PARAM_COUNT);
            uint32_t p = ka + keyword_header;
            for (uint16_t i = 0; i < count; ++i) {
                if (!fits(p, param_header)) {
                    error = "a parameter outside memory";
                    return std::nullopt;
                }
                uint16_t type = get16(p + NDIS_PARAM_TYPE), len = get16(p + NDIS_PARAM_LENGTH);
                // The value's length is checked against memory before any byte of it is read.
                if (!fits(p + param_header, len)) {
                    error = "a parameter outside memory";
                    return std::nullopt;
                }
                // Any other combination, such as a numeric parameter of length 2 or an unknown
                // type, refuses the whole image.
                if (type == NDIS_PARAM_NUMERIC && len == NDIS_PARAM_NUMERIC_SIZE) {
                    kw.params.push_back(IniParam::num(get32(p + NDIS_PARAM_VALUE)));
                } else if (type == NDIS_PARAM_STRING && len >= 1 && memory[p + param_header + len - 1] == 0) {
                    kw.params.push_back(IniParam::str(
                        std::string(reinterpret_cast<const char*>(&memory[p + param_header]), len - 1)));
                } else {
                    error = "a parameter of type " + std::to_string(type) + " and length " + std::to_string(len);
                    return std::nullopt;
                }
                p += param_header + len;
            }
            mod.keywords.push_back(std::move(kw));
            k = FarPtr::from_packed(get32(ka + NDIS_KW_NEXT));
        }
        out.push_back(std::move(mod));
        m = FarPtr::from_packed(get32(a + NDIS_MOD_NEXT));
    }
    return out;
}

}  // namespace qiv::sim::ndis
