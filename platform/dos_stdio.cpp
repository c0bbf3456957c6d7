// Buffered streams over DOS file handles, in the manner of a DOS C library's stdio. Files are
// written as they are given (no line-end translation): the suite's files are host text files.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

#include <algorithm>

#include "platform/internal.h"

namespace qiv::platform {


namespace {

// Hands the whole pending output to DOS in one write and empties the buffer whatever the result; 0
// when empty or written, -1 on a DOS error. An append stream first seeks to the end (whence 2), so
// every flush lands after whatever the file holds by then.
int flush_out(DosFile* f) {
    if (f->out.empty()) return 0;
    Machine& m = machine(*f->p);
    uint32_t pos = 0, done = 0;
    if (f->append) m.dos_seek(f->handle, 0, 2, pos);
    int e = m.dos_write(f->handle, f->out.data(), uint32_t(f->out.size()), done);
    f->out.clear();
    return e == 0 ? 0 : -1;
}

// Gives back what was read ahead, so that the DOS position is the stream's position.
void drop_in(DosFile* f) {
    if (f->in_pos < f->in_len) {
        uint32_t pos = 0;
        // Seeks back from the current position (whence 1) by the unread count: after a 512-byte
        // read with 100 bytes taken, the seek is -412.
        machine(*f->p).dos_seek(f->handle, -int32_t(f->in_len - f->in_pos), 1, pos);
    }
    f->in_pos = f->in_len = 0;
}

}  // namespace

// Only the first mode letter picks the DOS call, and a '+' anywhere adds the other direction. 'a'
// opens for writing and creates the file only when DOS reports it missing. The record is owned by
// the Platform's list, so the pointer stays valid until dos_fclose or the Platform's end.
DosFile* dos_fopen(Platform& p, const char* name, const char* mode) {
    char kind = mode[0];
    bool plus = std::strchr(mode, '+') != nullptr;
    Machine& m = machine(p);
    uint16_t h = 0;
    int e = 0;
    switch (kind) {
        case 'r':
            e = m.dos_open(name, plus ? DosAccess::read_write : DosAccess::read, DosShare::compat, h);
            break;
        case 'w':
            e = m.dos_create(name, h);
            break;
        case 'a':
            e = m.dos_open(name, plus ? DosAccess::read_write : DosAccess::write, DosShare::compat, h);
            if (e == dos_error::file_not_found) e = m.dos_create(name, h);
            break;
        default: return nullptr;
    }
    if (e) return nullptr;
    auto& streams = PlatformAccess::streams(p);
    DosFile* f = streams.emplace_back(std::make_unique<DosFile>()).get();
    f->p = &p;
    f->handle = h;
    f->append = kind == 'a';
    // 'r' reads, 'w' and 'a' write, '+' gives both: "w" can only write, "a+" can do both.
    f->can_read = kind == 'r' || plus;
    f->can_write = kind != 'r' || plus;
    return f;
}

int dos_fflush(DosFile* f) { return flush_out(f); }

int dos_fclose(DosFile* f) {
    if (!f) return -1;
    int r = flush_out(f);
    if (machine(*f->p).dos_close(f->handle) != 0) r = -1;
    auto& streams = PlatformAccess::streams(*f->p);
    // Erasing the owning pointer destroys the record, so f must not be used afterwards; -1 when
    // the flush or the close failed.
    streams.erase(std::find_if(streams.begin(), streams.end(), [f](const auto& s) { return s.get() == f; }));
    return r;
}

int dos_fputs(DosFile* f, std::string_view text) {
    if (!f->can_write) return -1;
    // Read-ahead is given back first, so the text goes at the stream's logical position rather
    // than after the buffered input.
    drop_in(f);
    f->out.append(text);
    // Output gathers until 4096 bytes, then goes in one DOS write.
    if (f->out.size() >= 4096) return flush_out(f);
    return 0;
}

int dos_fprintf(DosFile* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    // The first pass on a copy only measures; the text is then formatted into a string one byte
    // longer for the terminator, which is dropped.
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        va_end(ap);
        return -1;
    }
    std::string s(size_t(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    va_end(ap);
    s.pop_back();
    return dos_fputs(f, s) == 0 ? n : -1;
}

int dos_fgetc(DosFile* f) {
    if (!f->can_read) return -1;
    // Pending output goes out first so the read sees it and starts from the right position.
    if (!f->out.empty()) flush_out(f);
    if (f->in_pos == f->in_len) {
        uint32_t got = 0;
        if (machine(*f->p).dos_read(f->handle, f->in, sizeof f->in, got) != 0 || got == 0) return -1;
        f->in_pos = 0;
        f->in_len = got;
    }
    return uint8_t(f->in[f->in_pos++]);
}

bool dos_fgets(DosFile* f, char* buf, int n) {
    // The terminator always has room: with n = 1 nothing is read and the result is false.
    if (n <= 0) return false;
    int i = 0;
    while (i < n - 1) {
        int c = dos_fgetc(f);
        if (c < 0) break;
        buf[i++] = char(c);
        if (c == '\n') break;
    }
    buf[i] = '\0';
    return i > 0;
}

uint16_t dos_fhandle(DosFile* f) { return f->handle; }

}  // namespace qiv::platform
