// What the hardware support module's own files share: the way to the machine and the stream
// record.
#pragma once

#include <string>

#include "platform/platform.h"

namespace qiv::platform {

struct PlatformAccess {
    static Machine& machine(Platform& p) { return *p.machine_; }
    static std::vector<std::unique_ptr<DosFile>>& streams(Platform& p) { return p.streams_; }
    static std::array<Platform::IrqHook, 16>& irqs(Platform& p) { return p.irqs_; }
    static int& last_hooked(Platform& p) { return p.last_hooked_; }
};

inline Machine& machine(Platform& p) { return PlatformAccess::machine(p); }

struct DosFile {
    Platform* p = nullptr;
    uint16_t handle = 0;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
    std::string out;  // written, not yet handed to DOS
    char in[512];
    uint32_t in_pos = 0, in_len = 0;
};

}  // namespace qiv::platform
