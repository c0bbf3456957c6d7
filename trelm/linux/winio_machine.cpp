/*
 * Routes the four port I/O functions bearing the library's names to a Machine. Each WinIoBinding
 * makes itself the thread's current binding and restores the previous one when destroyed, so
 * bindings must end in reverse order. Ports are reached only while the current binding is open.
 */
#include "trelm/linux/winio_machine.h"

#include "trelm/winio.h"

namespace qiv::trelm {

namespace {
// The library's interface is four free functions, so the binding they use is per thread.
thread_local WinIoBinding* current = nullptr;
}  // namespace

WinIoBinding::WinIoBinding(Machine& machine, int refusals)
    : machine_(machine), refusals_(refusals), previous_(current) {
    current = this;
}

WinIoBinding::~WinIoBinding() { current = previous_; }

// Every call is counted and each refusal fails one call, so refusals = 2 opens on the third call.
bool winio_initialize() {
    if (!current) return false;
    ++current->initialize_calls_;
    if (current->refusals_ > 0) {
        --current->refusals_;
        return false;
    }
    current->open_ = true;
    return true;
}

void winio_shutdown() {
    if (current) current->open_ = false;
}

Machine* winio_machine() { return current && current->open_ ? &current->machine_ : nullptr; }

}  // namespace qiv::trelm

using qiv::trelm::winio_machine;

extern "C" {

bool InitializeWinIo() { return qiv::trelm::winio_initialize(); }

void ShutdownWinIo() { qiv::trelm::winio_shutdown(); }

// Sizes other than 1, 2 or 4 fail, and writes keep only the low bits of value.
bool GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    qiv::Machine* m = winio_machine();
    if (!m || !value) return false;
    switch (size) {
        case 1: *value = m->in8(port); return true;
        case 2: *value = m->in16(port); return true;
        case 4: *value = m->in32(port); return true;
        default: return false;
    }
}

bool SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    qiv::Machine* m = winio_machine();
    if (!m) return false;
    switch (size) {
        case 1: m->out8(port, uint8_t(value)); return true;
        case 2: m->out16(port, uint16_t(value)); return true;
        case 4: m->out32(port, value); return true;
        default: return false;
    }
}
}
