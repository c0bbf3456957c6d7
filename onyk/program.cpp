// Programming one adapter from the data file, reading it back, and advancing the data file.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/regs/regs.h"
#include "onyk/onyk.h"

namespace qiv::onyk {

using namespace platform;

namespace {

// The whole range a DOS file can have: every station locks the same bytes.
constexpr uint32_t lock_offset = 0;
constexpr uint32_t lock_length = 0xFFFFFFFFu;
// Between two tries for a data file another station holds.
constexpr uint32_t lock_retry_ms = 50;

constexpr int apc_fuse_bit = 0x08;    // index 0x07: cleared, then pulsed with bit 1, then cleared
constexpr int apc_load_bits = 0x0A;

// How the data file could be taken.
enum class Taken { ok, missing, not_regular, cannot_rewrite };

// Opens the data file by its full name and takes its lock, waiting as long as another station
// holds it. A lock is refused too when the name has meanwhile been given to the holder's new file:
// the handle is then opened again, so that the lock we end up with is on the file the name stands
// for. When the run is to advance the address, whether it can is settled here, before anything is
// programmed: the file must be writable, have no other name a replacement would leave behind,
// and its replacement, with its mode and owners, must be creatable beside it.
Taken acquire_data_file(Onyk& o, const char* path, bool rewrite, std::string& why) {
    bool told = false;
    for (;;) {
        if (dos_truename(o.p, path, o.real_path) != 0) return Taken::missing;
        const char* real = o.real_path.c_str();
        uint16_t h = 0;
        int e = dos_open(o.p, real, rewrite ? DosAccess::read_write : DosAccess::read, DosShare::deny_none, h);
        if (e == dos_error::access_denied && rewrite &&
            dos_open(o.p, real, DosAccess::read, DosShare::deny_none, h) == 0) {
            // A pipe or a device is no data file, whatever its permissions.
            Machine::FileInfo info;
            bool regular = dos_file_info(o.p, h, info) == 0 && info.regular;
            dos_close(o.p, h);
            if (!regular) return Taken::not_regular;
            why = "it is read-only";
            return Taken::cannot_rewrite;
        }
        if (e == dos_error::none) {
            Machine::FileInfo info;
            if (dos_file_info(o.p, h, info) != 0 || !info.regular) {
                dos_close(o.p, h);
                return Taken::not_regular;
            }
            e = dos_lock(o.p, h, lock_offset, lock_length, true);
            // A run that only reads may find the file read-only, and its handle then takes no
            // lock; it needs none, as the file is only ever replaced whole.
            if (e == dos_error::access_denied && !rewrite) e = dos_error::none;
            if (e == dos_error::none) {
                o.locked = true;
                o.lock_handle = h;
                if (!rewrite) return Taken::ok;
                if (info.links > 1) {
                    release_data_file(o);
                    why = "it has " + std::to_string(info.links) +
                          " names (hard links), and a new file would take only one of them";
                    return Taken::cannot_rewrite;
                }
                // Under the lock, a file of the temporary name is what a run that stopped half-way
                // left behind, or something planted: its name is removed (never written through).
                std::string tmp = temp_name(o.real_path);
                for (int attempt = 0; attempt < 3; ++attempt) {
                    e = dos_create_new(o.p, tmp.c_str(), h, o.temp_handle);
                    if (e != dos_error::file_exists || dos_delete(o.p, tmp.c_str()) != 0) break;
                }
                if (e != 0) {
                    release_data_file(o);
                    why = "a new file with its mode, owner and group cannot be made in its folder";
                    return Taken::cannot_rewrite;
                }
                o.temp_open = true;
                return Taken::ok;
            }
            dos_close(o.p, h);
        }
        if (e != dos_error::lock_violation && e != dos_error::sharing_violation) return Taken::missing;
        if (!told) {
            dos_printf(o.p, "  <<< Waiting: EEPROM data file is in use by another station ... >>>\n");
            told = true;
        }
        delay_ms(o.p, lock_retry_ms);
    }
}

// As much of the file as the readings can use: an endless or huge file costs no more.
int read_locked(Onyk& o, std::string& content) {
    uint32_t pos = 0;
    if (int e = dos_seek(o.p, o.lock_handle, 0, 0, pos)) return e;
    content.assign(read_limit, '\0');
    size_t have = 0;
    while (have < read_limit) {
        uint32_t got = 0;
        if (int e = dos_read(o.p, o.lock_handle, content.data() + have, uint32_t(read_limit - have), got)) return e;
        if (got == 0) break;
        have += got;
    }
    content.resize(have);
    return 0;
}

// The new text goes to the file made ready beside the data file, reaches the disk, and only then
// takes the data file's name: whenever the machine stops, the name stands for the old file or the
// new one, whole. Every link to the name sees the new file.
int replace_data_file(Onyk& o, const std::string& text) {
    if (!o.temp_open) return dos_error::invalid_handle;
    std::string tmp = temp_name(o.real_path);
    uint32_t done = 0;
    int e = dos_write(o.p, o.temp_handle, text.data(), uint32_t(text.size()), done);
    if (e == 0 && done != text.size()) e = dos_error::access_denied;  // the disk is full
    if (e == 0) e = dos_commit(o.p, o.temp_handle);
    int c = dos_close(o.p, o.temp_handle);
    o.temp_open = false;
    if (e == 0) e = c;
    if (e == 0) e = dos_rename(o.p, tmp.c_str(), o.real_path.c_str());
    if (e != 0) dos_delete(o.p, tmp.c_str());
    return e;
}

void apc_program(Onyk& o) {
    apc_open(o);
    for (int i = 0; i < 6; ++i) apc_write(o, uint8_t(regs::apc_mac + i), o.mac[i]);
    apc_write(o, regs::apc_control, uint8_t(apc_read(o, regs::apc_control) & ~apc_fuse_bit));
    apc_write(o, regs::apc_control, uint8_t(apc_read(o, regs::apc_control) | apc_load_bits));
    apc_write(o, regs::apc_control, uint8_t(apc_read(o, regs::apc_control) & ~apc_fuse_bit));
}

// Writing a known value into word 0 and reading it back is the only way to tell whether an EEPROM
// is fitted; the word is put back afterwards.
bool eeprom_present(Onyk& o) {
    uint16_t saved = eeprom_read(o, regs::ee_word_device);
    eeprom_write(o, regs::ee_word_device, family_qiva);
    uint16_t back = eeprom_read(o, regs::ee_word_device);
    eeprom_write(o, regs::ee_word_device, saved);
    return back == family_qiva;
}

void write_log(Onyk& o) {
    DosFile* f = dos_fopen(o.p, "onyk.log", "a");
    dos_printf(o.p, "MAC Address == ");
    if (f) dos_fprintf(f, "MAC Address == ");
    for (uint8_t b : o.mac) {
        dos_printf(o.p, " %2.2x ", b);
        if (f) dos_fprintf(f, " %2x ", b);
    }
    dos_printf(o.p, "\n");
    if (f) {
        dos_fprintf(f, "\n");
        dos_fclose(f);
    }
}

}  // namespace

std::string temp_name(const std::string& real_path) { return real_path + ".$$$"; }

// ---------------------------------------------------------------- EEPROM

uint16_t eeprom_read(Onyk& o, uint16_t addr) {
    uint16_t word = 0;
    regs::eeprom_read_word_polled(o.p, o.io_base, addr, 100, word);
    return word;
}

void eeprom_write(Onyk& o, uint16_t addr, uint16_t data) { regs::eeprom_write_word(o.p, o.io_base, addr, data); }

void eeprom_write_disable(Onyk& o) { regs::eeprom_write_disable(o.p, o.io_base, 1); }

// ---------------------------------------------------------------- APC bank

void apc_open(Onyk& o) {
    pci_cfg_update32_at(o.p, (o.QivPCINum + regs::sb_cfg_apc_gate) | 0x80000000u, ~regs::sb_apc_gate_bit, 0);
}

uint8_t apc_read(Onyk& o, uint8_t index) {
    port_out8(o.p, regs::APC_INDEX, index);
    return port_in8(o.p, regs::APC_DATA);
}

void apc_write(Onyk& o, uint8_t index, uint8_t value) {
    port_out8(o.p, regs::APC_INDEX, index);
    port_out8(o.p, regs::APC_DATA, value);
}

// ---------------------------------------------------------------- the three operations

int program_adapter(Onyk& o, const char* path) {
    std::string content, why;
    o.outcome.clear();
    Taken taken = acquire_data_file(o, path, !o.fixed_mac, why);
    o.outcome_line = 0;
    if (taken == Taken::not_regular) {
        dos_printf(o.p, "<<< Error: Bad EEPROM data file %s: not a regular file !! >>>\n", path);
        o.outcome = "not a regular file";
        return 1;
    }
    if (taken == Taken::cannot_rewrite) {
        dos_printf(o.p, "<<< Error: EEPROM data file %s cannot be rewritten: %s !! >>>\n", path, why.c_str());
        o.outcome = "cannot be rewritten: " + why;
        return 2;
    }
    if (taken != Taken::ok || read_locked(o, content) != 0) {
        release_data_file(o);
        dos_printf(o.p, "<<< Error: File not found !! >>>\n");
        o.outcome = "file not found";
        return 1;
    }
    DataFile df;
    DataFileError bad;
    if (!read_data_file(content, df, bad)) {
        dos_printf(o.p, "<<< Error: Bad EEPROM data file %s, line %d: %s !! >>>\n", path, bad.line,
                   bad.reason.c_str());
        o.outcome = "bad data file: " + bad.reason;
        o.outcome_line = bad.line;
        return 1;
    }

    dos_printf(o.p, " Current OUA == %lx", static_cast<unsigned long>(df.current_oua));
    dos_printf(o.p, "  END OUA == %lx\n", static_cast<unsigned long>(df.end_oua));
    if (df.end_oua < df.current_oua) {
        dos_printf(o.p, "<<< Error: Exceed address limit !! >>>\n");
        o.outcome = "address limit exceeded";
        return 1;
    }

    dos_printf(o.p, "Programing EEPROM/APC .");
    for (int i = 0; i < image_words; ++i) dos_printf(o.p, ".");
    dos_printf(o.p, "\n");
    df.image[0] = o.family_id;
    o.df = std::move(df);
    mac_from_image(o.df.image, o.mac);

    if (o.IsAPCload) {
        // Without the south bridge there is no bank to write, and the configuration address the
        // bank is opened through would name another device.
        if (o.QivPCINum == 0) {
            dos_printf(o.p, "<<< Error: South bridge not found, no APC to write !! >>>\n");
            o.outcome = "no south bridge";
            return 1;
        }
        if (eeprom_present(o)) {
            dos_printf(o.p, "**EEPROM exist! Are you sure to write APC?(y/n)");
            char c = 0;
            uint32_t got = 0;
            dos_read(o.p, dos_stdin, &c, 1, got);
            o.apc_permission = got == 1 && (c == 'Y' || c == 'y');
        }
        if (o.apc_permission) apc_program(o);
        else o.outcome = "APC write declined";
    } else {
        for (uint16_t w = 0; w < programmed_words; ++w) eeprom_write(o, w, o.df.image[w]);
        eeprom_write_disable(o);
    }

    if (o.log) write_log(o);
    if (o.outcome.empty()) o.outcome = "programmed";
    return 0;
}

int verify_adapter(Onyk& o) {
    bool mismatch = false;
    if (o.IsAPCload) {
        if (o.QivPCINum == 0) {
            dos_printf(o.p, "\n<<< Error: South bridge not found, no APC to read !! >>>\n\n");
            return 1;
        }
        apc_open(o);
        dos_printf(o.p, "\n  APC Mac Addr (09~0f) =");
        for (int i = 0; i < 6; ++i) {
            uint8_t v = apc_read(o, uint8_t(regs::apc_mac + i));
            dos_printf(o.p, " %2.2x", v);
            if (v != o.mac[i]) mismatch = true;
        }
        dos_printf(o.p, "\n");
    } else {
        for (int r = 0; r < 2; ++r) {
            char row[80];
            int n = std::snprintf(row, sizeof row, "%02x : ", r * 8);
            for (int w = r * 8; w < r * 8 + 8; ++w) {
                uint16_t v = eeprom_read(o, uint16_t(w));
                o.eeprom_dump[w] = v;
                if (v != o.df.image[w]) mismatch = true;
                n += std::snprintf(row + n, sizeof row - size_t(n), "%04x ", unsigned(v));
            }
            dos_printf(o.p, "%s\n", row);
        }
    }
    dos_printf(o.p, "\n");
    return mismatch ? 1 : 0;
}

int advance_address(Onyk& o, const char*) {
    if (advance_image(o.df.image)) dos_printf(o.p, "<<< Warning : You need another OUI !! >>>\n");
    return replace_data_file(o, data_file_text(o.df));
}

void release_data_file(Onyk& o) {
    if (o.temp_open) {
        dos_close(o.p, o.temp_handle);
        dos_delete(o.p, temp_name(o.real_path).c_str());
        o.temp_open = false;
    }
    if (!o.locked) return;
    dos_lock(o.p, o.lock_handle, lock_offset, lock_length, false);
    dos_close(o.p, o.lock_handle);
    o.locked = false;
}

}  // namespace qiv::onyk
