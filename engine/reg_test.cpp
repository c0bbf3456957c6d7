// The register self-tests: configuration space, controller registers and PHY registers, bit by bit
// by their classes, with "regs.log" and the verdict lines on the screen.
#include <cstdarg>
#include <cstdio>

#include "chip/qiv_classes.h"
#include "engine/engine.h"
#include "engine/regs/regs.h"

namespace qiv::engine {

namespace {

constexpr const char* regs_log_file = "regs.log";

void regs_vlog(Engine& e, const char* mode, const char* fmt, va_list ap) {
    // Each call opens, writes and closes regs.log, so nothing is held between lines. Text longer
    // than 159 characters is cut to fit the 160-byte line.
    if (!e.regs_log) return;
    platform::DosFile* f = platform::dos_fopen(e.pf, regs_log_file, mode);
    if (!f) return;
    char line[160];
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    if (n > 0) platform::dos_fputs(f, std::string_view(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1));
    platform::dos_fclose(f);
}

__attribute__((format(printf, 2, 3))) void regs_log(Engine& e, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    regs_vlog(e, "a+", fmt, ap);
    va_end(ap);
}

// Mode w+ empties the log. pci_reg_test starts with it, and the MAC and PHY tests append after it.
void regs_log_fresh(Engine& e, const char* text) {
    if (!e.regs_log) return;
    if (platform::DosFile* f = platform::dos_fopen(e.pf, regs_log_file, "w+")) {
        platform::dos_fputs(f, text);
        platform::dos_fclose(f);
    }
}

void show(Engine& e, uint8_t row, const char* text) {
    // Nothing is shown without a show_line callback. Every verdict passes 11 as the first argument
    // together with its own row.
    if (e.show_line) e.show_line(11, row, text);
}

// The class table as printed: "\n %.2x-%.2xh : " and one "%2x" per bit, most significant first.
template <size_t Bits>
void log_row(Engine& e, unsigned first, unsigned last, const uint8_t (&classes)[Bits]) {
    // The header takes 11 characters and each byte-sized class 2, so a 16-bit row needs 44 bytes
    // with its terminator out of the 68 provided.
    char line[8 + 12 + 3 * Bits];
    int n = std::snprintf(line, sizeof line, "\n %.2x-%.2xh : ", first, last);
    for (size_t b = Bits; b-- > 0;) n += std::snprintf(line + n, sizeof line - size_t(n), "%2x", classes[b]);
    regs_log(e, "%s", line);
}

// What a test does to one register, whatever the register is.
struct Access {
    // Implemented by PciWord, MacReg and PhyReg, so BitTest runs the same steps on configuration
    // words, controller registers and PHY registers.
    virtual uint32_t read() = 0;
    virtual void write(uint32_t v) = 0;
    virtual ~Access() = default;
};

// skip stands for every class code that has no test; pci_kind, mac_kind and phy_kind map codes to
// these.
enum class Kind { skip, read_only, read_write, write_clear };

// Tests bit b of a register by its kind, with the test's delays after its writes (the write of the
// bit in the write-to-clear test has its own); false when the bit failed (its line logged).
struct BitTest {
    Engine& e;
    Access& reg;
    const char* prefix;
    unsigned offset;
    // Pauses in milliseconds. wait_rw follows each read-write write and its restore, wait_wc_set
    // follows writing 1 to a write-to-clear bit, and wait_other follows every other write. Zero
    // means no pause.
    uint32_t wait_rw = 0, wait_other = 0, wait_wc_set = 0;

    // prefix is a format taking the offset and the bit number; the ending is appended and the
    // whole line logged. Returning false lets callers assign ok in one step.
    bool fail(unsigned b, const char* ending) {
        char line[96];
        int n = std::snprintf(line, sizeof line, prefix, offset, int(b));
        std::snprintf(line + n, sizeof line - size_t(n), "%s", ending);
        regs_log(e, "%s", line);
        return false;
    }
    void write(uint32_t v, uint32_t wait) {
        reg.write(v);
        if (wait) platform::delay_ms(e.pf, wait);
    }
    // Reads the register first and writes that value back at the end, whatever the outcome. Each
    // write sets the whole register, so the other bits are 0 during the checks.
    bool run(Kind kind, unsigned b) {
        if (kind == Kind::skip) return true;
        uint32_t bit = 1u << b;
        uint32_t r0 = reg.read();
        bool ok = true;
        uint32_t restore_wait = wait_other;
        switch (kind) {
            case Kind::skip: return true;
            case Kind::read_only: {
                // Writes the inverse of the bit's current value, and the bit fails if it took it.
                // Example: bit 3 reads 1, so 0 is written, and reading 0 back is a failure.
                uint32_t written = (r0 & bit) ^ bit;
                write(written, wait_other);
                if ((reg.read() & bit) == written) ok = fail(b, "RO Fail !! \n");
                break;
            }
            case Kind::read_write:
                restore_wait = wait_rw;
                write(bit, wait_rw);
                if (!(reg.read() & bit)) ok = fail(b, "R/W ( W:1 ) Fail !! \n");
                write(0, wait_rw);
                if (reg.read() & bit) ok = fail(b, "R/W ( W:0 ) Fail !! \n");
                break;
            case Kind::write_clear:
                // Writing 0 must leave the bit as it was, and writing 1 must clear it.
                write(0, wait_other);
                if ((reg.read() & bit) != (r0 & bit)) ok = fail(b, "WC ( W:0 ) Fail !! \n");
                write(bit, wait_wc_set);
                if (reg.read() & bit) ok = fail(b, "WC ( W:1 ) Fail !! \n");
                break;
        }
        write(r0, restore_wait);
        return ok;
    }
};

// A 16-bit configuration word of the device at bdf, read and written through the PCI BIOS.
struct PciWord final : Access {
    Engine& e;
    uint16_t bdf, offset;
    PciWord(Engine& en, uint16_t b, uint16_t o) : e(en), bdf(b), offset(o) {}
    uint32_t read() override {
        uint16_t v = 0;
        platform::pci_bios_read16(e.pf, bdf, offset, &v);
        return v;
    }
    void write(uint32_t v) override { platform::pci_bios_write16(e.pf, bdf, offset, uint16_t(v)); }
};

// A 32-bit controller register at offset, accessed through reg_read and reg_write.
struct MacReg final : Access {
    Engine& e;
    uint16_t offset;
    MacReg(Engine& en, uint16_t o) : e(en), offset(o) {}
    uint32_t read() override { return reg_read(e, offset); }
    void write(uint32_t v) override { reg_write(e, offset, v); }
};

// A 16-bit PHY register accessed through mii_read and mii_write; writes keep the low 16 bits.
struct PhyReg final : Access {
    Engine& e;
    ADAPTER& a;
    uint8_t phy, reg;
    PhyReg(Engine& en, ADAPTER& ad, uint8_t p, uint8_t r) : e(en), a(ad), phy(p), reg(r) {}
    uint32_t read() override { return mii_read(e, a, phy, reg); }
    void write(uint32_t v) override { mii_write(e, a, phy, reg, uint16_t(v)); }
};

// Class codes other than 1, 2 and 3 are not tested.
Kind pci_kind(uint8_t c) {
    switch (c) {
        case 1: return Kind::read_only;
        case 2: return Kind::read_write;
        case 3: return Kind::write_clear;
        default: return Kind::skip;
    }
}

// Codes 3, 5, 6 and 8 are all tested as write-to-clear; mac_reg_test additionally switches on test
// mode for code 8.
Kind mac_kind(uint8_t c) {
    switch (c) {
        case 1: return Kind::read_only;
        case 2: return Kind::read_write;
        case 3:
        case 5:
        case 6:
        case 8: return Kind::write_clear;
        default: return Kind::skip;
    }
}

// Codes 1 and 5 are both tested as read-only.
Kind phy_kind(uint8_t c) {
    switch (c) {
        case 1:
        case 5: return Kind::read_only;
        case 2: return Kind::read_write;
        case 3: return Kind::write_clear;
        default: return Kind::skip;
    }
}

// Example: mask 0x0005 with class 2 marks bits 0 and 2 as read-write and leaves the rest
// unchanged.
template <size_t Bits>
void set_classes(uint8_t (&row)[Bits], uint32_t mask, uint8_t cls) {
    for (size_t b = 0; b < Bits; ++b)
        if (mask & (1u << b)) row[b] = cls;
}

// regs::device_qiva always uses the 10/100 table; other devices use it when their PHY ids are
// listed in QIV_PHYD_CLASSES_10_100.
bool uses_10_100_table(uint16_t device, uint16_t id1, uint16_t id2) {
    return device == regs::device_qiva || phy_has(id1, id2, QIV_PHYD_CLASSES_10_100);
}

uint16_t pci_command(Engine& e) {
    uint16_t v = 0;
    platform::pci_bios_read16(e.pf, e.cur.pci_address, regs::cfg_command, &v);
    return v;
}

}  // namespace

// MAC rows are 32-bit registers, so a change at offset 0x18 edits row 6. Every change listed for
// this revision applies in table order, so later ones override earlier ones on the same bits.
void adjust_mac_classes(Engine& e, uint8_t revision) {
    for (const qiv_class_change& c : qiv_revision_class_changes)
        if (c.revision == revision) set_classes(e.classes.mac[c.offset / 4], c.mask, c.cls);
}

// A change applies when id1 matches, the model bits of id2 match, and its revision set holds the
// low four bits of id2. A device of 0 matches any device.
void adjust_phy_classes(Engine& e, uint16_t id1, uint16_t id2, uint16_t device) {
    for (const qiv_phy_class_change& c : qiv_phy_class_changes) {
        if (c.id1 != id1 || c.id2 != (id2 & QIV_PHY_ID2_MODEL) || !(c.revisions & QIV_PHY_REV(id2 & 0x000Fu))) continue;
        if (c.device && c.device != device) continue;
        if (c.table == QIV_PHY_CLASSES_GIGABIT)
            set_classes(e.classes.phy_gigabit[c.reg], c.mask, c.cls);
        else
            set_classes(e.classes.phy_10_100[c.reg], c.mask, c.cls);
    }
}

// Saves the command and status words at 0x04 and 0x06 and starts a fresh log. It then tests the 36
// words from 0x00 to 0x46, bits 15 down to 0.
void pci_reg_test(Engine& e) {
    uint16_t bdf = e.cur.pci_address;
    uint16_t saved_command = 0, saved_status = 0;
    platform::pci_bios_read16(e.pf, bdf, 0x04, &saved_command);
    platform::pci_bios_read16(e.pf, bdf, 0x06, &saved_status);
    regs_log_fresh(e, "=========== **  PCI   Registers  Test  ** =========== \n");

    bool pass = true;
    for (unsigned i = 0; i < 36; ++i) {
        uint16_t offset = uint16_t(2 * i);
        PciWord reg(e, bdf, offset);
        BitTest t{e, reg, " PCI Offset = 0x%.2x, Bit = %.2d , ", offset};
        // Only read-write tests pause, 10 ms after each write; the other waits stay 0.
        t.wait_rw = 10;
        // The base address registers are tested with decoding off, so that no window moves
        // under a live device.
        bool bars = offset >= 0x10 && offset <= 0x16;
        for (unsigned b = 16; b-- > 0;) {
            Kind k = pci_kind(e.classes.pci[i][b]);
            if (k == Kind::skip) continue;
            // Command and status are zeroed before each bit of 0x10 to 0x16. The saved values are
            // written back only after each bit of 0x16, so from 0x10 to 0x14 they stay zero
            // between bits.
            if (bars) {
                platform::pci_bios_write16(e.pf, bdf, 0x04, 0);
                platform::pci_bios_write16(e.pf, bdf, 0x06, 0);
            }
            if (!t.run(k, b)) pass = false;
            if (offset == 0x16) {
                platform::pci_bios_write16(e.pf, bdf, 0x04, saved_command);
                platform::pci_bios_write16(e.pf, bdf, 0x06, saved_status);
            }
        }
    }

    regs_log(e, "%s", "\n 0:don't test   1:RO  2:R/W  3:WC   \n");
    // One log row per word, labelled with its two byte offsets.
    for (unsigned i = 0; i < 36; ++i) log_row(e, 2 * i, 2 * i + 1, e.classes.pci[i]);
    regs_log(e, "%s", pass ? "\n\n ===>   PCI Registers Test   : Pass !\n\n\n" : "\n\n ===>   PCI Registers Test   : Fail !\n\n\n");
    show(e, 11, pass ? "PCI Registers    : Pass !" : "PCI Registers    : Fail !");
}

void mac_reg_test(Engine& e) {
    // The controller is reset and the register-test bit set in the PCI command word before any
    // register is touched; the bit is cleared again at the end.
    regs::reset_pulse(e.pf, e.cur.io_base);
    platform::pci_bios_write16(e.pf, e.cur.pci_address, regs::cfg_command, uint16_t(pci_command(e) | regs::cmd_register_test));
    regs_log(e, "%s", "=========== **  MAC   Registers  Test  ** =========== \n");

    bool pass = true;
    for (unsigned i = 0; i < 32; ++i) {
        uint16_t offset = uint16_t(4 * i);
        // REG2C is left out here and tested as a whole below.
        if (offset == regs::REG2C) continue;
        MacReg reg(e, offset);
        BitTest t{e, reg, " MAC Offset = 0x%.2x, Bit = %.2d , ", offset};
        t.wait_rw = t.wait_other = t.wait_wc_set = 1;
        for (unsigned b = 32; b-- > 0;) {
            uint8_t c = e.classes.mac[i][b];
            Kind k = mac_kind(c);
            if (k == Kind::skip) continue;
            // Class 8 bits only behave as write-to-clear in the controller's test mode.
            if (c == 8) {
                reg_write(e, regs::CHIPCTL, regs::chipctl_test_mode);
                platform::delay_ms(e.pf, 1);
            }
            if (!t.run(k, b)) pass = false;
            if (c == 8) {
                reg_write(e, regs::CHIPCTL, 0);
                platform::delay_ms(e.pf, 1);
            }
        }
    }

    reg_read(e, regs::REG2C);
    // REG2C passes when writing all ones does not read back as all ones; otherwise all 32 bits are
    // logged as read-only failures.
    reg_write(e, regs::REG2C, 0xFFFFFFFF);
    platform::delay_ms(e.pf, 1);
    if (reg_read(e, regs::REG2C) == 0xFFFFFFFF) {
        pass = false;
        for (unsigned b = 32; b-- > 0;)
            regs_log(e, " MAC Offset = 0x%.2x, Bit = %.2d , RO  Fail !! \n", unsigned(regs::REG2C), int(b));
    }
    platform::pci_bios_write16(e.pf, e.cur.pci_address, regs::cfg_command, uint16_t(pci_command(e) & ~regs::cmd_register_test));

    regs_log(e, "%s", "\n 0/7:don't test  1:RO  2:R/W  3/5/6/8:WC   \n");
    for (unsigned i = 0; i < 32; ++i) {
        // The log shows REG2C as read-only in every bit, matching how it was tested, in place of
        // its table row.
        if (4 * i == regs::REG2C) {
            uint8_t ones[32];
            for (uint8_t& c : ones) c = 1;
            log_row(e, 4 * i, 4 * i + 3, ones);
        } else {
            log_row(e, 4 * i, 4 * i + 3, e.classes.mac[i]);
        }
    }
    regs_log(e, "%s",
             pass ? "\n\n ===>   MAC OP Registers Test    : Pass !\n\n\n" : "\n\n ===>   MAC OP Registers Test    : Fail !\n\n\n");
    show(e, 12, pass ? "MAC OP Registers : Pass !" : "MAC OP Registers : Fail !");
}

void phy_reg_test(Engine& e, ADAPTER& a) {
    // An out-of-range phy_selected falls back to entry 0.
    const PhyEntry& p = a.phy[a.phy_selected < max_phys ? a.phy_selected : 0];
    uint8_t phy = uint8_t(p.address);
    auto& table = uses_10_100_table(a.device, p.id1, p.id2) ? e.classes.phy_10_100 : e.classes.phy_gigabit;
    regs_log(e, "%s", "=========== **  PHY   Registers  Test  ** =========== \n");

    bool pass = true;
    // Registers 0 to 20, bits 15 down to 0 of each.
    for (unsigned i = 0; i < 21; ++i) {
        PhyReg reg(e, a, phy, uint8_t(i));
        BitTest t{e, reg, " PHY Offset = 0x%.2x, Bit = %.2d , ", i};
        t.wait_rw = t.wait_other = 1;
        // Write-to-clear bits get 100 ms after the write of 1, and every other write gets 1 ms.
        t.wait_wc_set = 100;
        for (unsigned b = 16; b-- > 0;)
            if (!t.run(phy_kind(table[i][b]), b)) pass = false;
    }

    regs_log(e, "%s", "\n 0:don't test  1:RO  2:R/W  3:WC   \n");
    // Only rows 0 to 5 of the table are logged, each labelled with the offset pair 2i and 2i+1.
    for (unsigned i = 0; i < 6; ++i) log_row(e, 2 * i, 2 * i + 1, table[i]);
    regs_log(e, "%s", pass ? "\n\n ===>   MII Registers Test   : Pass !\n\n\n" : "\n\n ===>   MII Registers Test   : Fail !\n\n\n");
    show(e, 13, pass ? "MII Registers    : Pass !" : "MII Registers    : Fail !");
}

}  // namespace qiv::engine
