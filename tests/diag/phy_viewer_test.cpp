// The PHY register grid: item numbers and registers, the edit form, what is read and written.
#include <algorithm>

#include "tests/diag/diag_support.h"

namespace qiv::diag::test {
namespace {

// Column and row of grid item n (1..36).
int item_col(int n) { return 7 + 6 * ((n - 1) % 9); }
int item_row(int n) { return 11 + (n - 1) / 9; }

// The MII part of a trace event ("mii write phy 1 reg 7 <- 0x2001").
std::vector<std::string> mii(const DiagRun& r, const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& e : r.events_with(what)) out.push_back(e.substr(e.find("mii ")));
    return out;
}

TEST(DiagPhyGrid, ShowsTheThirtyTwoRegistersWithRowLabels) {
    DiagRun r = run_diag(keys::grid);
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().ch(6, 10), 0xDA);
    EXPECT_NE(r.screen().line(10).find(" MII Value "), std::string::npos);
    const char* labels[] = {"00 : ", "08 : ", "10 : ", "18 : "};
    for (int row = 0; row < 4; ++row) EXPECT_EQ(r.text(7, 11 + row, 5), labels[row]);
    EXPECT_EQ(r.text(item_col(4), 11, 5), "001c ");  // register 2
    EXPECT_EQ(r.text(item_col(5), 11, 5), "c912 ");  // register 3
    for (int n = 2; n <= 36; ++n) {
        if ((n - 1) % 9 == 0) continue;
        std::string cell = r.text(item_col(n), item_row(n), 5);
        EXPECT_EQ(cell.find_first_not_of("0123456789abcdef"), 4u) << "item " << n << ": " << cell;
    }
    EXPECT_EQ(r.attr(7, 11), colours(7, 0));  // the bar starts on the first item
    EXPECT_EQ(r.screen().ch(6, 15), 0xC0);
}

TEST(DiagPhyGrid, ItemsMapToRegistersAndTheFormShowsTheRegister) {
    struct Case {
        const char* keys;
        const char* form;  // label and field
    };
    const Case cases[] = {
        {"Right", "Offset 0 "},       {"Right*3", "Offset 2 001c"}, {"Right*4", "Offset 3 c912"},
        {"Right*8", "Offset 7 "},     {"Down Right", "Offset 8 "},  {"Down*3 Right*3", "Offset 1a "},
        {"Left", "Offset 1f "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        DiagRun r = run_diag(keys::grid + c.keys + " Enter");
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        std::string form = c.form;
        EXPECT_EQ(r.text(32, 13, int(form.size())), form);
        std::string value = r.text(32 + int(form.find(' ', 7)) + 1, 13, 4);
        EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
    }
}

TEST(DiagPhyGrid, RowLabelDoesNothingAndTheGridStaysOpen) {
    DiagRun r = run_diag(keys::grid + "Down Enter", {.trace = true});  // item 10, the label of row 08
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    EXPECT_EQ(r.screen().text().find("Offset"), std::string::npos);
    EXPECT_EQ(r.attr(7, 12), colours(7, 0));
    EXPECT_EQ(r.text(7, 12, 5), "08 : ");
    // Only the start-up, the test menu, the register test and the one grid build touched the PHY
    // registers: the grid was not read again.
    std::vector<std::string> reads = mii(r, "mii read phy 1 reg 31 ");
    EXPECT_EQ(reads.size(), 1u);
}

TEST(DiagPhyGrid, EnterWithoutTypingWritesTheShownValueBackAndRereadsTheGrid) {
    DiagRun r = run_diag(keys::grid + "Right*8 Enter Enter", {.trace = true});  // register 7
    ASSERT_EQ(r.status(), front::exit_no_more_keys);
    std::string shown = r.text(item_col(9), item_row(9), 4);
    std::vector<std::string> all = mii(r, "mii ");
    // The register test wrote register 7 too: the grid's write is the last one.
    std::vector<std::string> writes = mii(r, "mii write phy 1 reg 7 ");
    DiagRun unedited = run_diag(keys::grid + "Right*8 Enter", {.trace = true});
    ASSERT_EQ(writes.size(), mii(unedited, "mii write phy 1 reg 7 ").size() + 1);
    EXPECT_EQ(writes.back(), "mii write phy 1 reg 7 <- 0x" + shown);
    // The edit form read the register, then came the write, then all 32 registers in order.
    auto at = std::find(all.rbegin(), all.rend(), writes.back()).base() - 1;
    ASSERT_EQ(*at, writes.back());
    ASSERT_EQ(all.end() - at, 33);
    EXPECT_EQ(at[-1].substr(0, 22), "mii read phy 1 reg 7 -");
    for (int reg = 0; reg < 32; ++reg)
        EXPECT_EQ(at[1 + reg].substr(0, 22 + (reg > 9)), "mii read phy 1 reg " + std::to_string(reg) + " -");
    // The new grid starts again at its first item.
    EXPECT_EQ(r.attr(7, 11), colours(7, 0));
    EXPECT_EQ(r.screen().text().find("Offset"), std::string::npos);
}

TEST(DiagPhyGrid, TypedTextIsWrittenAsHexAndEscWritesNothing) {
    struct Case {
        const char* typed;
        const char* end;
        const char* written;  // nullptr: nothing
        const char* shown;
    };
    const Case cases[] = {
        {"000a", "Enter", "0x000a", "000a"},
        {"BeEf", "Enter", "0xbeef", "beef"},
        {"zz", "Enter", "0x0000", "0000"},  // not hexadecimal: parsed as 0
        {"1234", "Esc", nullptr, "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Register 0x1a (item 31), a vendor register that keeps what is written.
        DiagRun r = run_diag(keys::grid + "Down*3 Right*3 Enter \"" + c.typed + "\" " + c.end, {.trace = true});
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        std::vector<std::string> writes = mii(r, "mii write phy 1 reg 26 ");
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u);
            EXPECT_EQ(writes[0], std::string("mii write phy 1 reg 26 <- ") + c.written);
        } else {
            EXPECT_TRUE(writes.empty());
        }
        EXPECT_EQ(r.text(item_col(31), item_row(31), 4), c.shown);
    }
}

TEST(DiagPhyGrid, LeavingTheGridGoesBackToTheRegisterTestWindow) {
    for (const char* key : {"Esc", "Esc 1"}) {
        SCOPED_TRACE(key);
        DiagRun r = run_diag(keys::grid + key);
        ASSERT_EQ(r.status(), front::exit_no_more_keys);
        bool reopened = std::string(key).size() > 3;
        EXPECT_EQ(r.screen().line(10).find(" MII Value ") != std::string::npos, reopened);
        if (!reopened) {
            EXPECT_EQ(r.text(11, 11, 25), "PCI Registers    : Pass !");
        }
    }
}

// ---------------------------------------------------------------- the beep of a refused key

// Counts the bell characters written through the video BIOS, passing everything else on.
class BellCounter final : public Machine {
public:
    explicit BellCounter(Machine& m) : m_(m) {}
    int bells = 0;

    uint8_t in8(uint16_t p) override { return m_.in8(p); }
    uint16_t in16(uint16_t p) override { return m_.in16(p); }
    uint32_t in32(uint16_t p) override { return m_.in32(p); }
    void out8(uint16_t p, uint8_t v) override { m_.out8(p, v); }
    void out16(uint16_t p, uint16_t v) override { m_.out16(p, v); }
    void out32(uint16_t p, uint32_t v) override { m_.out32(p, v); }
    void in8_repeat(uint16_t p, uint64_t n) override { m_.in8_repeat(p, n); }
    uint8_t* memory(uint32_t a, uint32_t n) override { return m_.memory(a, n); }
    void intr(uint8_t vector, Regs& r) override {
        if (vector == 0x10 && r.ah() == 0x0E && r.al() == 0x07) ++bells;
        m_.intr(vector, r);
    }
    bool set_interrupt_flag(bool e) override { return m_.set_interrupt_flag(e); }
    void bind_code(FarPtr at, std::function<void()> code) override { m_.bind_code(at, std::move(code)); }
    int dos_create(std::string_view n, uint16_t& h) override { return m_.dos_create(n, h); }
    int dos_open(std::string_view n, DosAccess a, DosShare s, uint16_t& h) override { return m_.dos_open(n, a, s, h); }
    int dos_close(uint16_t h) override { return m_.dos_close(h); }
    int dos_read(uint16_t h, void* b, uint32_t c, uint32_t& d) override { return m_.dos_read(h, b, c, d); }
    int dos_write(uint16_t h, const void* b, uint32_t c, uint32_t& d) override { return m_.dos_write(h, b, c, d); }
    int dos_seek(uint16_t h, int32_t o, int w, uint32_t& p) override { return m_.dos_seek(h, o, w, p); }
    int dos_commit(uint16_t h) override { return m_.dos_commit(h); }
    int dos_rename(std::string_view f, std::string_view t) override { return m_.dos_rename(f, t); }
    int dos_delete(std::string_view n) override { return m_.dos_delete(n); }
    int dos_lock(uint16_t h, uint32_t o, uint32_t l, bool k) override { return m_.dos_lock(h, o, l, k); }
    int dos_create_new(std::string_view n, uint16_t l, uint16_t& h) override { return m_.dos_create_new(n, l, h); }
    int dos_truename(std::string_view n, std::string& f) override { return m_.dos_truename(n, f); }
    int dos_file_info(uint16_t h, FileInfo& i) override { return m_.dos_file_info(h, i); }
    void video_text_drawn(uint16_t x, uint16_t y, uint8_t c, std::string_view t) override {
        m_.video_text_drawn(x, y, c, t);
    }
    void run_fact(const RunFact& f) override { m_.run_fact(f); }

private:
    Machine& m_;
};

// The program entry is a plain function: the count comes back through the exit status.
int bells_of_diag(Machine& m, int argc, char** argv) {
    BellCounter counter(m);
    try {
        diag_main(counter, argc, argv);
    } catch (...) {
        // The run ends when the key script is used up; what counts is what rang before.
    }
    return counter.bells;
}

TEST(DiagPhyGrid, RefusedKeyBeepsInTheEditFormOnly) {
    front::ProgramSetup setup;
    setup.bench = tree_bench("default");
    // F1 is refused by the edit form (beeps) and, later, by the loopback count form (silent).
    setup.keys = keys::grid + "Right Enter F1 F1 Esc Esc Esc Down Enter Enter F1";
    EXPECT_EQ(front::run_in_process(bells_of_diag, setup).status, 2);
    setup.keys = keys::tests + "Down Enter Enter F1";
    EXPECT_EQ(front::run_in_process(bells_of_diag, setup).status, 0);
}

}  // namespace
}  // namespace qiv::diag::test
