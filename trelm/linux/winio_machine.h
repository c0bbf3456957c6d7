// The port I/O library's stand-in on Linux: the four functions reach the PC given to a binding.
#pragma once

#include "machine/machine.h"

namespace qiv::trelm {

// While it lives, the WinIo functions of this thread reach `machine`. `refusals` makes the first
// that many InitializeWinIo calls fail, as on a PC where the library's driver will not load.
class WinIoBinding {
public:
    explicit WinIoBinding(Machine& machine, int refusals = 0);
    ~WinIoBinding();
    WinIoBinding(const WinIoBinding&) = delete;
    WinIoBinding& operator=(const WinIoBinding&) = delete;

    bool open() const { return open_; }
    int initialize_calls() const { return initialize_calls_; }

private:
    friend bool winio_initialize();
    friend void winio_shutdown();
    friend Machine* winio_machine();
    Machine& machine_;
    int refusals_;
    int initialize_calls_ = 0;
    bool open_ = false;
    WinIoBinding* previous_;
};

}  // namespace qiv::trelm
