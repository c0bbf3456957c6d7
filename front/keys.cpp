/*
 * Converts keys into BIOS keyboard words (scan code in the high byte, character in the low byte)
 * from three sources: key names, typed characters and curses input. parse_key_script turns script
 * text into key and pause steps, recording each step's line for error reports.
 * KeyScriptSource::poll then plays those steps against the PC's clock, handing over at most one
 * key per call.
 */
#include "front/keys.h"

#include <curses.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "front/screen.h"

namespace qiv::front {

namespace {

struct Named {
    const char* name;
    uint16_t word;
};

// Extended keys carry 0 in the character byte; Enter 0x1C0D is scan 0x1C with carriage return
// 0x0D, and BS is another name for Backspace.
constexpr Named named_keys[] = {
    {"Enter", 0x1C0D}, {"Esc", 0x011B},   {"Tab", 0x0F09},    {"S-Tab", 0x0F00},  {"Backspace", 0x0E08},
    {"BS", 0x0E08},    {"Space", 0x3920}, {"Up", 0x4800},     {"Down", 0x5000},   {"Left", 0x4B00},
    {"Right", 0x4D00}, {"Home", 0x4700},  {"End", 0x4F00},    {"PgUp", 0x4900},   {"PgDn", 0x5100},
    {"Ins", 0x5200},   {"Del", 0x5300},   {"C-Home", 0x7700}, {"C-End", 0x7500},  {"F1", 0x3B00},
    {"F2", 0x3C00},    {"F3", 0x3D00},    {"F4", 0x3E00},     {"F5", 0x3F00},     {"F6", 0x4000},
    {"F7", 0x4100},    {"F8", 0x4200},    {"F9", 0x4300},     {"F10", 0x4400},
};

// US layout: the key (scan code) that types each printable ASCII character, shifted or not.
uint8_t scan_of_ascii(uint8_t c) {
    // A character at index i of row r has scan code first[r] + i; the number row differs because
    // its first character is the backquote.
    static const char* const rows[] = {
        "`1234567890-=",  // 0x29, 0x02..0x0D
        "qwertyuiop[]",   // 0x10..0x1B
        "asdfghjkl;'",    // 0x1E..0x28
        "zxcvbnm,./",     // 0x2C..0x35
    };
    static const char* const shifted[] = {"~!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2C};
    // Space, backslash and backquote sit outside the runs of the rows, so they are answered
    // directly.
    if (c == ' ') return 0x39;
    if (c == '\\' || c == '|') return 0x2B;
    if (c == '`' || c == '~') return 0x29;
    for (int r = 0; r < 4; ++r) {
        const char* p = std::strchr(rows[r], c);
        const char* q = std::strchr(shifted[r], c);
        int i = p ? int(p - rows[r]) : q ? int(q - shifted[r]) : -1;
        // strchr also finds the terminating null when c is 0, so 0 is excluded here.
        if (i < 0 || c == 0) continue;
        // In the number row index 0 is the backquote and the rest count from 0x01: '1' at index 1
        // gives 0x02, '=' at index 12 gives 0x0D.
        if (r == 0) return i == 0 ? 0x29 : uint8_t(0x01 + i);
        // For example 'd' at index 2 of the home row gives 0x1E + 2 = 0x20.
        return uint8_t(first[r] + i);
    }
    return 0;
}

// Equal length and ASCII case-insensitive, so "enter" and "ENTER" both match "Enter".
bool same_name(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

}  // namespace

std::optional<uint16_t> key_word_by_name(std::string_view name) {
    for (const Named& n : named_keys)
        if (same_name(name, n.name)) return n.word;
    return std::nullopt;
}

uint16_t key_word_for_char(uint8_t c) {
    switch (c) {
        // Backspace, Tab, line feed, carriage return and Esc have keys of their own, so they are
        // caught before the Ctrl+letter rule.
        case 8: return 0x0E08;
        case 9: return 0x0F09;
        case 10:
        case 13: return 0x1C0D;
        case 27: return 0x011B;
        default: break;
    }
    // Ctrl+C, code 3, takes the scan code of 'c', 0x2E, giving 0x2E03.
    if (c >= 1 && c <= 26) return uint16_t(scan_of_ascii(uint8_t('a' + c - 1)) << 8 | c);  // Ctrl+letter
    if (c >= 0x20 && c < 0x7F) return uint16_t(scan_of_ascii(c) << 8 | c);
    // Anything left (0, 0x7F, bytes from 0x80) gets scan code 0 and only its character byte.
    return c;
}

std::optional<uint8_t> unicode_to_cp437(char32_t c) {
    // Printable ASCII keeps its value; anything else is searched for in the upper half, so control
    // characters give nothing.
    if (c >= 0x20 && c < 0x7F) return uint8_t(c);
    for (int b = 0x80; b < 0x100; ++b)
        if (cp437_to_unicode(uint8_t(b)) == c) return uint8_t(b);
    return std::nullopt;
}

std::optional<uint16_t> terminal_key_word(int code, bool is_key) {
    if (!is_key) {
        if (code == 127) return uint16_t(0x0E08);  // most terminals send DEL for Backspace
        if (code >= 0 && code < 0x20) return key_word_for_char(uint8_t(code));
        auto b = unicode_to_cp437(char32_t(code));
        if (!b) return std::nullopt;
        return key_word_for_char(*b);
    }
    // Curses numbers F1..F10 consecutively, so F1 gives 0x3B00 and F10 gives 0x4400.
    if (code >= KEY_F(1) && code <= KEY_F(10)) return uint16_t((0x3B + code - KEY_F(1)) << 8);
    switch (code) {
        case KEY_UP: return uint16_t(0x4800);
        case KEY_DOWN: return uint16_t(0x5000);
        case KEY_LEFT: return uint16_t(0x4B00);
        case KEY_RIGHT: return uint16_t(0x4D00);
        case KEY_HOME: return uint16_t(0x4700);
        case KEY_END: return uint16_t(0x4F00);
        case KEY_PPAGE: return uint16_t(0x4900);
        case KEY_NPAGE: return uint16_t(0x5100);
        case KEY_IC: return uint16_t(0x5200);
        case KEY_DC: return uint16_t(0x5300);
        case KEY_BTAB: return uint16_t(0x0F00);
        case KEY_BACKSPACE: return uint16_t(0x0E08);
        case KEY_ENTER: return uint16_t(0x1C0D);
        case term_ctrl_home: return uint16_t(0x7700);
        case term_ctrl_end: return uint16_t(0x7500);
        default: return std::nullopt;
    }
}

// ---------------------------------------------------------------- scripts

std::string KeyScriptError::text() const { return "line " + std::to_string(line) + ": " + reason; }

namespace {

// Reads digits, an optional fraction and a unit with no space between: "1.5s" gives 1 s plus 5 * 1
// s / 10, and "500" with no unit is rejected.
std::optional<sim::Nanos> parse_duration(std::string_view t) {
    size_t i = 0;
    uint64_t whole = 0, frac = 0, frac_div = 1;
    bool digits = false;
    while (i < t.size() && std::isdigit(uint8_t(t[i]))) {
        whole = whole * 10 + uint64_t(t[i++] - '0');
        digits = true;
        // Keeps the whole part bounded before it is multiplied by the unit.
        if (whole > 100000000) return std::nullopt;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        // After nine fraction digits the rest are left in the unit text, which then matches no
        // unit and rejects the duration.
        while (i < t.size() && std::isdigit(uint8_t(t[i])) && frac_div < 1000000000) {
            frac = frac * 10 + uint64_t(t[i++] - '0');
            frac_div *= 10;
            digits = true;
        }
    }
    if (!digits) return std::nullopt;
    std::string_view unit = t.substr(i);
    sim::Nanos scale = unit == "us" ? sim::us : unit == "ms" ? sim::ms : unit == "s" ? sim::sec
                     : unit == "min" ? 60 * sim::sec : 0;
    if (!scale) return std::nullopt;
    return sim::Nanos(whole) * scale + sim::Nanos(frac * uint64_t(scale) / frac_div);
}

}  // namespace

// Tokens are separated by whitespace; "#" starts a comment running to the end of its line. On
// failure the result is empty and error holds the line and reason.
std::optional<std::vector<ScriptStep>> parse_key_script(std::string_view text, KeyScriptError& error) {
    std::vector<ScriptStep> steps;
    int line = 1;
    size_t i = 0;
    auto fail = [&](int at, std::string why) {
        error.line = at;
        error.reason = std::move(why);
        return std::nullopt;
    };
    auto key = [&](uint16_t w, int at) { steps.push_back({ScriptStep::Kind::key, w, 0, at}); };
    bool want_duration = false;
    int wait_line = 0;

    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(uint8_t(c))) {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // A quoted text right after "wait" is reported at the line of the "wait".
        if (want_duration && c == '"') return fail(wait_line, "\"wait\" needs a duration such as 500ms or 2s");
        if (c == '"') {
            int start_line = line;
            ++i;
            std::string lit;
            for (;;) {
                // An unclosed quote is reported at the line where it opened.
                if (i >= text.size()) return fail(start_line, "the quoted text is not closed");
                char d = text[i++];
                if (d == '"') break;
                // Only a quote or a backslash can follow a backslash as an escape; any other
                // backslash is kept as typed.
                if (d == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) d = text[i++];
                // Newlines inside the quotes still advance the line count, so later tokens report
                // the right line.
                if (d == '\n') ++line;
                lit.push_back(d);
            }
            // Quoted text is UTF-8; each character is typed as its code page 437 key.
            const uint8_t* p = reinterpret_cast<const uint8_t*>(lit.data());
            const uint8_t* end = p + lit.size();
            while (p < end) {
                char32_t u = *p++;
                // The leading byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx
                // one, 1110xxxx two, 11110xxx three; a stray continuation byte fails.
                int extra = u < 0x80 ? 0 : (u & 0xE0) == 0xC0 ? 1 : (u & 0xF0) == 0xE0 ? 2 : (u & 0xF8) == 0xF0 ? 3 : -1;
                if (extra < 0) return fail(start_line, "the quoted text is not UTF-8");
                // 0x3F >> extra keeps the payload bits of the leading byte; "é" as C3 A9 gives
                // 0x03 << 6 | 0x29 = 0xE9.
                if (extra) u &= 0x3F >> extra;
                for (int k = 0; k < extra; ++k) {
                    if (p >= end || (*p & 0xC0) != 0x80) return fail(start_line, "the quoted text is not UTF-8");
                    u = u << 6 | (*p++ & 0x3F);
                }
                auto b = unicode_to_cp437(u);
                // Control characters such as a newline inside the quotes are typed as themselves,
                // so a newline becomes Enter.
                if (!b && u < 0x20) b = uint8_t(u);
                if (!b) return fail(start_line, "a character in the quoted text has no code page 437 key");
                key(key_word_for_char(*b), start_line);
            }
            continue;
        }
        // A bare token runs to the next whitespace, so a "#" or quote inside it belongs to the
        // token.
        size_t start = i;
        while (i < text.size() && !std::isspace(uint8_t(text[i]))) ++i;
        std::string_view tok = text.substr(start, i - start);

        // The token after "wait" is always read as a duration, never as a key, and the pause keeps
        // the line of its "wait".
        if (want_duration) {
            auto d = parse_duration(tok);
            if (!d) return fail(line, "\"" + std::string(tok) + "\" is not a duration such as 500ms or 2s");
            steps.push_back({ScriptStep::Kind::pause, 0, *d, wait_line});
            want_duration = false;
            continue;
        }
        if (same_name(tok, "wait")) {
            want_duration = true;
            wait_line = line;
            continue;
        }
        // NAME*N repeats a key.
        int repeat = 1;
        // "Down*3" gives three Down keys; the star must neither start nor end the token and the
        // count must be 1..1000, or the token is kept whole.
        if (size_t star = tok.rfind('*'); star != std::string_view::npos && star > 0 && star + 1 < tok.size()) {
            int r = 0;
            auto [end, ec] = std::from_chars(tok.data() + star + 1, tok.data() + tok.size(), r);
            if (ec == std::errc() && end == tok.data() + tok.size() && r >= 1 && r <= 1000) {
                repeat = r;
                tok = tok.substr(0, star);
            }
        }
        std::optional<uint16_t> w;
        // A one-character token is typed as that character, so "*" or "#" inside a longer run is
        // still usable.
        if (tok.size() == 1) {
            w = key_word_for_char(uint8_t(tok[0]));
        } else if (tok.size() == 6 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
            unsigned v = 0;
            auto [end, ec] = std::from_chars(tok.data() + 2, tok.data() + tok.size(), v, 16);
            if (ec == std::errc() && end == tok.data() + tok.size()) w = uint16_t(v);
        } else {
            w = key_word_by_name(tok);
        }
        if (!w) return fail(line, "unknown key \"" + std::string(tok) + "\"");
        for (int r = 0; r < repeat; ++r) key(*w, line);
    }
    // A script ending in "wait" has no duration to read.
    if (want_duration) return fail(wait_line, "\"wait\" needs a duration such as 500ms or 2s");
    return steps;
}

// Steps are taken in order; a key step advances only once push_key accepts it, so a refused key is
// offered again on the next poll.
sim::KeySource::Poll KeyScriptSource::poll(sim::Pc& pc, bool) {
    while (next_ < steps_.size()) {
        const ScriptStep& s = steps_[next_];
        if (s.kind == ScriptStep::Kind::pause) {
            // The due time is set once, when the pause is first reached, so repeated polls do not
            // push it back.
            if (!pausing_) {
                pausing_ = true;
                due_ = pc.now() + s.pause;
            }
            if (pc.now() < due_) return {Status::later, due_};
            pausing_ = false;
            ++next_;
            continue;
        }
        if (pc.push_key(s.word)) ++next_;
        return {Status::ready, 0};
    }
    return {Status::exhausted, 0};
}

}  // namespace qiv::front
