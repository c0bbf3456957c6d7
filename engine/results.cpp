// Result files: the log set, one line at a time, the fail list and its lock.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engine/engine.h"

namespace qiv::engine {

int create_log_set(Engine& e) {
    static constexpr struct {
        const char* name;
        const char* message;
    } logs[] = {
        {"regs.log", "Can't open reg.log\n"},
        {"loop.log", "Can't open loop.log\n"},
        {"morvo.log", "Can't open morvo.log\n"},
        {"pelto.log", "Can't open pelto.log\n"},
    };
    for (const auto& log : logs) {
        platform::DosFile* f = platform::dos_fopen(e.pf, log.name, "w");
        if (!f) {
            platform::dos_printf(e.pf, "%s", log.message);
            return exit_log_set;
        }
        platform::dos_fclose(f);
    }
    return 0;
}

void log_append(Engine& e, const char* file, const char* fmt, ...) {
    platform::DosFile* f = platform::dos_fopen(e.pf, file, "a+");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < sizeof small) {
        platform::dos_fputs(f, std::string_view(small, size_t(n)));
    } else if (n > 0) {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        big.pop_back();
        platform::dos_fputs(f, big);
    }
    va_end(ap);
    platform::dos_fclose(f);
}

void write_failid(Engine& e, ADAPTER& a) {
    char line[3 * 6 + 2];
    int n = 0;
    for (uint8_t b : a.perm_addr) n += std::snprintf(line + n, sizeof line - size_t(n), "%02X ", b);
    std::snprintf(line + n, sizeof line - size_t(n), "\n");
    platform::DosFile* f = platform::dos_fopen(e.pf, failid_file, "at");
    if (!f) return;
    platform::dos_fprintf(f, "%s", line);
    platform::dos_fclose(f);
}

int lock_open(Engine& e, uint16_t& handle) {
    int r = platform::dos_open(e.pf, lock_file, DosAccess::read_write, DosShare::deny_write, handle);
    if (r == dos_error::file_not_found) {
        uint16_t created = 0;
        if (platform::dos_create(e.pf, lock_file, created) == dos_error::none) platform::dos_close(e.pf, created);
        r = platform::dos_open(e.pf, lock_file, DosAccess::read_write, DosShare::deny_write, handle);
    }
    return r;
}

void lock_close(Engine& e, uint16_t handle) { platform::dos_close(e.pf, handle); }

void record_failed_adapter(Engine& e, ADAPTER& a, const std::function<void()>& waiting) {
    uint16_t handle = 0;
    while (lock_open(e, handle) != dos_error::none)
        if (waiting) waiting();
    write_failid(e, a);
    lock_close(e, handle);
}

}  // namespace qiv::engine
