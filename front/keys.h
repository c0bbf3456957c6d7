// Keys: BIOS key words (scan code << 8 | ASCII) for named keys, characters and terminal keys, and
// the key script that feeds the simulated keyboard (QIV_KEYS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/clock.h"
#include "sim/pc.h"

namespace qiv::front {

// The BIOS key word of a named key ("Enter", "Esc", "Tab", "S-Tab", "Backspace", "Space", "Up",
// "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins", "Del", "C-Home", "C-End",
// "F1".."F10"); names are not case-sensitive.
std::optional<uint16_t> key_word_by_name(std::string_view name);
// The key word that types a character: code page 437 byte with the US layout's scan code for
// printable ASCII and control characters, scan code 0 for the rest (as Alt+keypad gives them).
uint16_t key_word_for_char(uint8_t cp437);
// The code page 437 byte of a Unicode character, if the code page has it.
std::optional<uint8_t> unicode_to_cp437(char32_t c);

// Key codes for terminal keys that curses has no constant for; the terminal front end binds the
// escape sequences of Ctrl+Home and Ctrl+End to them.
inline constexpr int term_ctrl_home = 0777 + 100;
inline constexpr int term_ctrl_end = 0777 + 101;

// The BIOS key word for what the terminal delivered: `code` is a curses key code when `is_key`,
// else a Unicode character. Nothing for keys the PC keyboard has no word for.
std::optional<uint16_t> terminal_key_word(int code, bool is_key);

// ---- key scripts ----

struct ScriptStep {
    enum class Kind : uint8_t { key, pause } kind = Kind::key;
    uint16_t word = 0;     // key
    sim::Nanos pause = 0;  // pause, virtual time
    int line = 0;
};

struct KeyScriptError {
    int line = 0;
    std::string reason;
    std::string text() const;  // "line N: reason"
};

// Parses a key script (syntax in front/README.md). Returns nullopt and sets `error` on a mistake.
std::optional<std::vector<ScriptStep>> parse_key_script(std::string_view text, KeyScriptError& error);

// Feeds a parsed script to the keyboard: one key each time the program finds the buffer empty; a
// pause holds the keys after it back until that much virtual time has passed since the program
// first looked at the keyboard with the pause next in line.
class KeyScriptSource final : public sim::KeySource {
public:
    explicit KeyScriptSource(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}
    Poll poll(sim::Pc& pc, bool waiting) override;
    bool done() const { return next_ >= steps_.size(); }

private:
    std::vector<ScriptStep> steps_;
    size_t next_ = 0;
    bool pausing_ = false;
    sim::Nanos due_ = 0;
};

}  // namespace qiv::front
