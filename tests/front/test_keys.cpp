/*
 * Tests key input from three sides. parse_key_script turns a text script of key names, characters,
 * quoted text, repeats, comments and pauses into steps holding BIOS key words or pause lengths,
 * and on an error it reports the line and the reason. A KeyScriptSource feeds those steps to a
 * simulated PC, where the platform's BIOS key reads see one key at a time and pauses pass in
 * virtual time. terminal_key_word maps curses key codes and characters to the same words.
 */
#include <curses.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "front/keys.h"
#include "sim/bench.h"
#include "sim/pc.h"

namespace qiv::front {
namespace {

// Parses the script and fails the test with the error text on a parse error; it keeps only key
// steps, dropping pauses, and returns an empty vector when parsing fails.
std::vector<uint16_t> words(const std::string& script) {
    KeyScriptError e;
    auto steps = parse_key_script(script, e);
    EXPECT_TRUE(steps) << e.text();
    std::vector<uint16_t> w;
    if (steps)
        for (const ScriptStep& s : *steps)
            if (s.kind == ScriptStep::Kind::key) w.push_back(s.word);
    return w;
}

TEST(KeyScript, NamesCharactersQuotedTextAndRepeats) {
    EXPECT_EQ(words("Enter Esc Tab S-Tab Backspace Space"),
              (std::vector<uint16_t>{0x1C0D, 0x011B, 0x0F09, 0x0F00, 0x0E08, 0x3920}));
    EXPECT_EQ(words("Up Down Left Right Home End PgUp PgDn Ins Del C-Home C-End"),
              (std::vector<uint16_t>{0x4800, 0x5000, 0x4B00, 0x4D00, 0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300,
                                     0x7700, 0x7500}));
    EXPECT_EQ(words("F1 F10 f2 ENTER"), (std::vector<uint16_t>{0x3B00, 0x4400, 0x3C00, 0x1C0D}));
    // Each word is scan code in the high byte and character in the low byte: 'a' and 'A' share
    // 0x1E and differ only in 0x61 and 0x41.
    EXPECT_EQ(words("a A 1 !"), (std::vector<uint16_t>{0x1E61, 0x1E41, 0x0231, 0x0221}));
    // Quoted text gives one key per character, the space included.
    EXPECT_EQ(words("\"ab c\""), (std::vector<uint16_t>{0x1E61, 0x3062, 0x3920, 0x2E63}));
    EXPECT_EQ(words(R"("say \"hi\" \\")"), words("s a y Space 0x2822 h i 0x2822 Space \\"));
    // UTF-8 characters become their code page 437 codes, with a zero scan code.
    EXPECT_EQ(words("\"é░\""), (std::vector<uint16_t>{0x0082, 0x00B0}));  // code page 437 keys
    // *N repeats the preceding key N times.
    EXPECT_EQ(words("Down*3 x*2"), (std::vector<uint16_t>{0x5000, 0x5000, 0x5000, 0x2D78, 0x2D78}));
    // A lone * is the asterisk key 0x092A, and # comments out the rest of its line, so that Enter
    // is skipped and Esc on the next line follows.
    EXPECT_EQ(words("0x4800 * #comment Enter\nEsc"), (std::vector<uint16_t>{0x4800, 0x092A, 0x011B}));
}

TEST(KeyScript, PausesAndMistakes) {
    KeyScriptError e;
    auto s = parse_key_script("a wait 500ms b\nwait 2s wait 1.5s WAIT 20us", e);
    ASSERT_TRUE(s);
    // Pauses count as steps: a, pause, b, pause, pause, pause makes 6, and the upper-case WAIT is
    // accepted too.
    ASSERT_EQ(s->size(), 6u);
    EXPECT_EQ((*s)[1].kind, ScriptStep::Kind::pause);
    EXPECT_EQ((*s)[1].pause, 500 * sim::ms);
    EXPECT_EQ((*s)[3].pause, 2 * sim::sec);
    EXPECT_EQ((*s)[4].pause, 1500 * sim::ms);
    EXPECT_EQ((*s)[5].pause, 20 * sim::us);

    struct {
        const char* script;
        int line;
        const char* says;
    } bad[] = {
        {"Enter\nEntr", 2, "unknown key \"Entr\""},
        {"a\n\nwait", 3, "needs a duration"},
        {"wait 5 x", 1, "not a duration"},
        {"wait 5h", 1, "not a duration"},
        {"x \"abc", 1, "not closed"},
        {"\"\xe2\x82\xac\"", 1, "no code page 437 key"},
    };
    for (auto& b : bad) {
        EXPECT_FALSE(parse_key_script(b.script, e)) << b.script;
        EXPECT_EQ(e.line, b.line) << b.script;
        EXPECT_NE(e.reason.find(b.says), std::string::npos) << e.reason;
    }
}

// The fixture owns the source because the PC is given only a raw pointer to it; each feed replaces
// it.
class ScriptOnPc : public ::testing::Test {
protected:
    ScriptOnPc() : pc(sim::default_bench()), pf(pc) {}
    void feed(const std::string& script) {
        KeyScriptError e;
        // The parse result is dereferenced unchecked, so feed takes only valid scripts.
        source = std::make_unique<KeyScriptSource>(*parse_key_script(script, e));
        pc.set_key_source(source.get());
    }
    sim::Pc pc;
    platform::Platform pf;
    std::unique_ptr<KeyScriptSource> source;
};

TEST_F(ScriptOnPc, BlockingReadWaitsOutAPauseInVirtualTime) {
    feed("a wait 2s b");
    sim::Nanos t0 = pc.now();
    // The first key arrives in under 1 ms; the second only after the 2 s pause in virtual time,
    // and no more than 1 ms past it.
    EXPECT_EQ(platform::bios_read_key(pf), 0x1E61);
    EXPECT_LT(pc.now() - t0, 1 * sim::ms);
    EXPECT_EQ(platform::bios_read_key(pf), 0x3062);
    EXPECT_GE(pc.now() - t0, 2 * sim::sec);
    EXPECT_LT(pc.now() - t0, 2 * sim::sec + 1 * sim::ms);
    // Once the script is spent, a blocking read throws MachineStopped instead of waiting forever.
    EXPECT_THROW(platform::bios_read_key(pf), sim::MachineStopped);
}

TEST_F(ScriptOnPc, PollingLoopSeesTheKeyAfterThePause) {
    feed("wait 500ms Esc");
    int polls = 0;
    uint16_t k = 0;
    // Each poll sleeps 1 ms of virtual time, and the key appears once 500 ms have passed; the
    // limit stops a loop that would never end.
    while (!platform::bios_key_waiting(pf, &k)) {
        platform::delay_ms(pf, 1);
        ++polls;
        ASSERT_LT(polls, 10000);
    }
    EXPECT_EQ(k, 0x011B);
    EXPECT_GE(polls, 495);  // each poll costs a little time of its own besides the 1 ms
    EXPECT_LE(polls, 500);
}

TEST_F(ScriptOnPc, KeysAreFedOneAtATimeSoALongScriptNeverOverflows) {
    feed("x*40");
    for (int i = 0; i < 40; ++i) {
        // At most one key sits in the BIOS buffer at any time, so 40 repeats cannot overflow it.
        EXPECT_LE(pc.keys_buffered(), 1);
        ASSERT_EQ(platform::bios_read_key(pf), 0x2D78) << i;
    }
    EXPECT_TRUE(source->done());
}

TEST(TerminalKeys, CursesKeysBecomeBiosWords) {
    struct {
        int code;
        bool is_key;
        uint16_t word;
    } cases[] = {
        {KEY_UP, true, 0x4800},        {KEY_DOWN, true, 0x5000},  {KEY_LEFT, true, 0x4B00},
        {KEY_RIGHT, true, 0x4D00},     {KEY_HOME, true, 0x4700},  {KEY_END, true, 0x4F00},
        {KEY_PPAGE, true, 0x4900},     {KEY_NPAGE, true, 0x5100}, {KEY_IC, true, 0x5200},
        {KEY_DC, true, 0x5300},        {KEY_BTAB, true, 0x0F00},  {KEY_BACKSPACE, true, 0x0E08},
        {KEY_ENTER, true, 0x1C0D},     {KEY_F(1), true, 0x3B00},  {KEY_F(10), true, 0x4400},
        {term_ctrl_home, true, 0x7700}, {term_ctrl_end, true, 0x7500},
        {'\r', false, 0x1C0D},         {'\n', false, 0x1C0D},     {27, false, 0x011B},
        {127, false, 0x0E08},          {8, false, 0x0E08},        {'\t', false, 0x0F09},
        {' ', false, 0x3920},          {'q', false, 0x1071},      {'Q', false, 0x1051},
        {'/', false, 0x352F},          {'?', false, 0x353F},      {'~', false, 0x297E},
        {1, false, 0x1E01},            {0xE9, false, 0x0082},     {0x2592, false, 0x00B1},
    };
    for (auto c : cases) {
        // is_key says whether the code is a curses key code or a character; character codes above
        // 0x7F are Unicode, so 0xE9 becomes 0x0082 and Ctrl-A (1) gets A's scan code, 0x1E01.
        auto w = terminal_key_word(c.code, c.is_key);
        ASSERT_TRUE(w) << c.code;
        EXPECT_EQ(*w, c.word) << std::hex << c.code;
    }
    // F11, mouse events and characters with no code page 437 form give no word.
    EXPECT_FALSE(terminal_key_word(KEY_F(11), true));
    EXPECT_FALSE(terminal_key_word(KEY_MOUSE, true));
    EXPECT_FALSE(terminal_key_word(0x20AC, false));  // no euro sign in code page 437
}

}  // namespace
}  // namespace qiv::front
