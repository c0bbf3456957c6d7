// Result files: the log set, one line at a time, the fail list and its lock.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string>

#include "engine/engine.h"

namespace qiv::engine {

// Opening each log with "w" creates it empty, and it is closed again at once. The first file that
// cannot be opened prints its message and returns `exit_log_set`; the logs after it are not
// touched, and 0 means all four were made.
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
    // The file is opened and closed around every call; if it cannot be opened, the line is dropped
    // without any report.
    platform::DosFile* f = platform::dos_fopen(e.pf, file, "a+");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    // vsnprintf uses up the va_list it is given, so the first try gets a copy and `ap` stays
    // available for a second pass.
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

int write_failid(Engine& e, ADAPTER& a) {
    // Six "XX " groups make 18 characters, plus the newline and the terminator; address 00 1A 2B
    // 3C 4D 5E gives "00 1A 2B 3C 4D 5E \n".
    char line[3 * 6 + 2];
    int n = 0;
    for (uint8_t b : a.perm_addr) n += std::snprintf(line + n, sizeof line - size_t(n), "%02X ", b);
    std::snprintf(line + n, sizeof line - size_t(n), "\n");
    platform::DosFile* f = platform::dos_fopen(e.pf, failid_file, "at");
    if (!f) return -1;
    int written = platform::dos_fprintf(f, "%s", line);
    // The line reaches DOS when the file is closed: only then is it known to be on the disk.
    int closed = platform::dos_fclose(f);
    return written < 0 || closed != 0 ? -1 : 0;
}

namespace {

// lock_open, telling also whether a refusal came when the missing file was to be made.
int lock_try(Engine& e, uint16_t& handle, bool& creating) {
    creating = false;
    int r = platform::dos_open(e.pf, lock_file, DosAccess::read_write, DosShare::deny_write, handle);
    // Only a missing file leads on to creating it; any other result, success included, is returned
    // as it is.
    if (r != dos_error::file_not_found) return r;
    creating = true;
    uint16_t created = 0;
    if (int c = platform::dos_create(e.pf, lock_file, created)) return c;
    platform::dos_close(e.pf, created);
    // The flag is cleared before the reopen, so a refusal there counts as not writable rather than
    // not creatable.
    creating = false;
    return platform::dos_open(e.pf, lock_file, DosAccess::read_write, DosShare::deny_write, handle);
}

// Milliseconds on the BIOS tick count, which wraps every hour.
uint32_t ms_since(Platform& pf, uint32_t start) {
    constexpr uint32_t wrap = 65536u * 55u;
    // wrap is 3604480 ms; adding it before the subtraction keeps the difference unsigned across a
    // wrap: start 3604000 and now 500 give 980.
    return (platform::tick_ms(pf) + wrap - start) % wrap;
}

}  // namespace

int lock_open(Engine& e, uint16_t& handle) {
    bool creating = false;
    return lock_try(e, handle, creating);
}

void lock_close(Engine& e, uint16_t handle) { platform::dos_close(e.pf, handle); }

int record_failed_adapter(Engine& e, ADAPTER& a, const LockWaiting& waiting) {
    uint16_t handle = 0;
    LockRefusal trouble = LockRefusal::held;
    uint32_t trouble_since = 0;
    // The loop has no bound and no delay of its own; `waiting` is the only place where a pause or
    // a message can happen.
    for (;;) {
        bool creating = false;
        int r = lock_try(e, handle, creating);
        if (r == dos_error::none) break;
        LockRefusal why = r == dos_error::sharing_violation ? LockRefusal::held
                          : creating                        ? LockRefusal::not_creatable
                                                            : LockRefusal::not_writable;
        // A station that holds the lock will give it back; anything else is told once it lasts.
        if (why != trouble) {
            trouble = why;
            // A change in the kind of refusal restarts the clock, so `lock_trouble_ms` is measured
            // from when that kind was first seen.
            trouble_since = platform::tick_ms(e.pf);
        }
        bool lasting = why != LockRefusal::held && ms_since(e.pf, trouble_since) >= lock_trouble_ms;
        if (waiting) waiting(lasting ? why : LockRefusal::held);
    }
    // The fail line is written while the lock is held, and the result of that write is what the
    // caller gets.
    int written = write_failid(e, a);
    lock_close(e, handle);
    return written;
}

void tell_adapter(Engine& e, int index) {
    const ADAPTER& a = e.adapters[index];
    RunFact f;
    f.kind = RunFact::Kind::adapter;
    f.adapter = index;
    // `index` selects both the adapter and its table entry, so both arrays must have an entry at
    // that index.
    f.pci_address = e.table[index].pci_address;
    f.device = e.table[index].device;
    f.has_address = true;
    std::copy(std::begin(a.perm_addr), std::end(a.perm_addr), f.address);
    platform::run_fact(e.pf, f);
}

void tell_test(Engine& e, int index, const TestResult& t) {
    RunFact f;
    f.kind = RunFact::Kind::test;
    f.adapter = index;
    f.text = t.name;
    f.loops = t.sent;
    f.lost = t.lost;
    f.data_errors = t.data_errors;
    f.tx_errors = t.tx_errors;
    f.limit = t.limit;
    f.link = t.link;
    f.passed = t.passed;
    platform::run_fact(e.pf, f);
}

void tell_verdict(Engine& e, int index, bool passed, const char* failid) {
    RunFact f;
    f.kind = RunFact::Kind::verdict;
    f.adapter = index;
    f.passed = passed;
    // With a null `failid`, `text` keeps the value it had when RunFact was constructed.
    if (failid) f.text = failid;
    platform::run_fact(e.pf, f);
}

}  // namespace qiv::engine
