// Permissions as a user meets them, also when the tests run as root (as CI does): a thread that
// has given up the power to read and write past the permission bits.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace qiv::test {

// Takes from the calling thread (only) the power to read and write whatever the permissions say:
// root then meets read-only files and folders as any user does. True when the thread has no such
// power (also when it never had it).
inline bool drop_permission_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` on a thread of its own that keeps to the permission bits; false when the thread
// could not give up its power (the body then does not run).
inline bool as_plain_user(const std::function<void()>& body) {
    bool dropped = false;
    std::thread t([&] {
        dropped = drop_permission_override();
        if (dropped) body();
    });
    t.join();
    return dropped;
}

}  // namespace qiv::test
