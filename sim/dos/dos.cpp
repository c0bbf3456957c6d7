/*
 * Serves int 21h for the simulated PC: call dispatches on AH to per-group handlers, which read and
 * set Regs and reach the PC's memory, keyboard BIOS and clock. Handle I/O is routed in a fixed
 * order. A handle bound to a resident character device goes to its driver, in pieces, through the
 * transfer buffer. A standard handle not taken by a file goes to the console sink or standard
 * input, and every other handle goes to DosFiles. The arena and current_psp_ are shared state:
 * load_resident may follow a moved program PSP, and memory allocations are owned by the current
 * PSP.
 */
#include "sim/dos/dos.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <time.h>
#include <unistd.h>

#include "sim/bios/bios.h"
#include "sim/pc.h"

namespace qiv::sim {

namespace {

// Standard error goes to host descriptor 2 and every other handle to 1. Partial writes are retried
// from the offset reached, while an error or a zero-byte write drops the rest of the text
// silently.
void host_console(uint16_t handle, std::string_view text) {
    int fd = handle == dos_stderr ? 2 : 1;
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
}

}  // namespace

// current_psp_ is read from arena_, so arena_ must be constructed first, which its earlier
// declaration in the class ensures; console_ defaults to the host descriptors.
Dos::Dos(Pc& pc, KeyboardBios& keyboard, uint16_t top_segment)
    : pc_(pc), keyboard_(keyboard), arena_(pc.memory_span(), top_segment), current_psp_(arena_.program_psp()),
      console_(host_console) {
    // The round trip of a refusal takes its time on the PC's clock too, so that a program's own
    // measure of how long it has been refused moves on; the host sleeps through it first.
    files_.set_refusal_pause([this] {
        // The host sleeps for the round trip first, then the PC clock is advanced by the same
        // amount.
        struct timespec ts {0, DosFiles::refusal_round_trip_ns};
        nanosleep(&ts, nullptr);
        pc_.advance(Nanos(DosFiles::refusal_round_trip_ns));
    });
}

uint16_t Dos::load_resident(std::string_view name, uint16_t paragraphs) {
    // When the program was the current process, the program PSP is read again after a successful
    // load, since the arena may report a different one; a PSP set through 50h is left as it was.
    bool program_current = current_psp_ == arena_.program_psp();
    uint16_t seg = arena_.load_resident(name, paragraphs);
    if (seg && program_current) current_psp_ = arena_.program_psp();
    // Once the room below the program is taken (drivers that keep their buffers), above it.
    if (!seg) seg = arena_.load_resident_above(name, paragraphs);
    return seg;
}

// ---------------------------------------------------------------- console and standard input

void Dos::console_write(uint16_t handle, std::string_view text) {
    if (console_) console_(handle, text);
}

void Dos::set_stdin_text(std::string text) {
    stdin_text_ = std::move(text);
    stdin_pos_ = 0;
    stdin_from_text_ = true;
}

int Dos::close(uint16_t handle) {
    if (const DosDevice* d = device_of(handle)) {
        int e = device_open_close(*d, dev_command::close);
        device_handles_.erase(handle);
        files_.release_handle(handle);
        return e;
    }
    // Handles 0..4 that no file or device holds close successfully without doing anything, so the
    // standard devices stay usable.
    if (handle < 5 && !files_.is_file(handle)) return dos_error::none;
    return files_.close(handle);
}

int Dos::read(uint16_t handle, void* buffer, uint32_t count, uint32_t& done) {
    if (const DosDevice* d = device_of(handle)) {
        // Through DOS's transfer buffer, a piece at a time.
        done = 0;
        while (done < count) {
            // Each piece is at most transfer_size (4096) bytes: a count of 10000 goes as 4096,
            // 4096 and 1808.
            uint16_t piece = uint16_t(std::min<uint32_t>(count - done, transfer_size)), got = 0;
            if (int e = device_io(*d, dev_command::input, transfer_area, piece, got)) return e;
            std::memcpy(static_cast<uint8_t*>(buffer) + done, pc_.memory(transfer_area, got), got);
            done += got;
            // A short piece means the device has nothing more, so done holds only what was
            // actually moved.
            if (got < piece) break;
        }
        return dos_error::none;
    }
    if (handle == dos_stdin && !files_.is_file(handle)) {
        done = 0;
        if (stdin_from_text_) {
            // Text input gives what remains without waiting, and 0 bytes once it is used up.
            done = uint32_t(std::min<size_t>(count, stdin_text_.size() - stdin_pos_));
            std::memcpy(buffer, stdin_text_.data() + stdin_pos_, done);
            stdin_pos_ += done;
            return dos_error::none;
        }
        // A host read error and end of input both report 0 bytes and no DOS error.
        ssize_t n = ::read(0, buffer, count);
        done = n > 0 ? uint32_t(n) : 0;
        return dos_error::none;
    }
    return files_.read(handle, buffer, count, done);
}

int Dos::write(uint16_t handle, const void* buffer, uint32_t count, uint32_t& done) {
    if (const DosDevice* d = device_of(handle)) {
        done = 0;
        while (done < count) {
            uint16_t piece = uint16_t(std::min<uint32_t>(count - done, transfer_size)), put = 0;
            // The piece is copied into the transfer area before the OUTPUT request, and done
            // counts only what the driver reports as written.
            std::memcpy(pc_.memory(transfer_area, piece), static_cast<const uint8_t*>(buffer) + done, piece);
            if (int e = device_io(*d, dev_command::output, transfer_area, piece, put)) return e;
            done += put;
            if (put < piece) break;
        }
        return dos_error::none;
    }
    if ((handle == dos_stdout || handle == dos_stderr) && !files_.is_file(handle)) {
        console_write(handle, std::string_view(static_cast<const char*>(buffer), count));
        // The full count is reported as written whatever the console sink does with it.
        done = count;
        return dos_error::none;
    }
    return files_.write(handle, buffer, count, done);
}

// ---------------------------------------------------------------- int 21h

void Dos::call(Regs& r) {
    // Carry is cleared on entry, and handlers set it only on failure.
    r.cf = false;
    switch (r.ah()) {
        case 0x02: case 0x06: case 0x07: case 0x08: case 0x0B: return character_io(r);
        case 0x09: return print_string(r);
        case 0x25: case 0x35: return vectors(r);
        case 0x2A: case 0x2C: return date_and_time(r);
        case 0x3D: case 0x3E: case 0x3F: case 0x40: case 0x42: return handles(r);
        case 0x44: return ioctl(r);
        case 0x30:
            // AL gets the major version and AH the minor, both taken from the bench configuration.
            r.set_al(pc_.bench().pc.dos_major);
            r.set_ah(pc_.bench().pc.dos_minor);
            r.set_bx(0xFF00);
            r.set_cx(0);
            return;
        case 0x48: case 0x49: case 0x4A: return memory(r);
        case 0x50: case 0x51: case 0x62: return process(r);
        default: pc_.unimplemented_call(0x21, r); return;
    }
}

void Dos::character_io(Regs& r) {
    switch (r.ah()) {
        case 0x02: {  // display character
            char c = char(r.dl());
            console_write(dos_stdout, std::string_view(&c, 1));
            r.set_al(r.dl());
            return;
        }
        case 0x06:  // direct console I/O: DL = FFh reads without waiting
            if (r.dl() != 0xFF) {
                char c = char(r.dl());
                console_write(dos_stdout, std::string_view(&c, 1));
                return;
            }
            // A pending scan code counts as a waiting key; with none, ZF is set and AL is 0 rather
            // than blocking.
            if (!pending_scan_ && !keyboard_.wait_key(false)) {
                r.zf = true;
                r.set_al(0);
                return;
            }
            return read_console_key(r);
        case 0x07:  // read key without echo
        case 0x08:
            return read_console_key(r);
        case 0x0B:  // key waiting
            r.set_al(pending_scan_ || keyboard_.wait_key(false) ? 0xFF : 0x00);
            return;
    }
}

// A key without an ASCII code comes as 0, then its scan code on the next read.
void Dos::read_console_key(Regs& r) {
    if (pending_scan_) {
        r.set_al(pending_scan_);
        pending_scan_ = 0;
        r.zf = false;
        return;
    }
    keyboard_.wait_key(true);
    uint16_t k = keyboard_.take_key();
    uint8_t ascii = uint8_t(k);
    // Both 0 and E0h are taken as extended keys. For k = 0x4800, this call returns AL 0 and the
    // next read returns 48h.
    if (ascii == 0 || ascii == 0xE0) {
        ascii = 0;
        pending_scan_ = uint8_t(k >> 8);
    }
    r.set_al(ascii);
    r.zf = false;
}

void Dos::print_string(Regs& r) {
    // Real-mode linear address: DS 1234h with DX 0010h gives 12350h. The scan stops at '$', at
    // unreadable memory, or after 65536 bytes.
    uint32_t a = uint32_t(r.ds) * 16 + r.dx();
    std::string s;
    while (s.size() < 65536) {
        const uint8_t* b = pc_.memory(a++, 1);
        if (!b || *b == '$') break;
        s.push_back(char(*b));
    }
    console_write(dos_stdout, s);
}

void Dos::vectors(Regs& r) {
    // Each vector takes 4 bytes from address 0, with the offset at a and the segment at a+2: AL
    // 21h gives 84h.
    uint32_t a = 4u * r.al();
    if (r.ah() == 0x25) {  // set vector
        pc_.poke16(a, r.dx());
        pc_.poke16(a + 2, r.ds);
        return;
    }
    r.set_bx(pc_.peek16(a));  // get vector
    r.es = pc_.peek16(a + 2);
}

void Dos::date_and_time(Regs& r) {
    Nanos now = pc_.now();
    // The time is start_time plus the whole seconds of the PC clock, so the date follows the
    // simulated clock rather than the host's; gmtime_r reads it as UTC.
    time_t t = time_t(pc_.bench().pc.start_time + int64_t(now / sec));
    struct tm tm {};
    gmtime_r(&t, &tm);
    if (r.ah() == 0x2A) {
        r.set_cx(uint16_t(tm.tm_year + 1900));
        r.set_dh(uint8_t(tm.tm_mon + 1));
        r.set_dl(uint8_t(tm.tm_mday));
        r.set_al(uint8_t(tm.tm_wday));
    } else {
        r.set_ch(uint8_t(tm.tm_hour));
        r.set_cl(uint8_t(tm.tm_min));
        r.set_dh(uint8_t(tm.tm_sec));
        // Hundredths come from the sub-second part: 237 ms gives 23.
        r.set_dl(uint8_t((now % sec) / (10 * ms)));
    }
}

void Dos::memory(Regs& r) {
    uint16_t largest = 0;
    switch (r.ah()) {
        case 0x48: {  // allocate
            int error = 0;
            // The block is owned by the current PSP. On failure AX holds the error and BX the
            // largest size available.
            uint16_t seg = arena_.alloc(r.bx(), current_psp_, largest, error);
            if (error) {
                r.cf = true;
                r.set_ax(uint16_t(error));
                r.set_bx(largest);
            } else {
                r.set_ax(seg);
            }
            return;
        }
        case 0x49:  // free
            if (int e = arena_.free(r.es)) {
                r.cf = true;
                r.set_ax(uint16_t(e));
            }
            return;
        case 0x4A:  // resize
            if (int e = arena_.resize(r.es, r.bx(), largest)) {
                r.cf = true;
                r.set_ax(uint16_t(e));
                r.set_bx(largest);
            }
            return;
    }
}

void Dos::process(Regs& r) {
    // 50h takes BX without checking it; later allocations use the new owner.
    if (r.ah() == 0x50) current_psp_ = r.bx();  // set PSP
    else r.set_bx(current_psp_);                // get PSP (51h, 62h)
}

}  // namespace qiv::sim
