/*
 * Keeps the first of SIGINT, SIGTERM or SIGHUP in a flag that the run reads through stop_signal at
 * its own pace. signal_name turns a signal number into text for the run's messages.
 */
#include "front/stop_signals.h"

#include <csignal>
#include <cstdio>
#include <initializer_list>

namespace qiv::front {

namespace {

volatile std::sig_atomic_t requested = 0;

void note_signal(int sig) {
    // Only the first signal is kept, so a later one never changes the status the run reports.
    if (!requested) requested = sig;
}

}  // namespace

void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int stop_signal() { return requested; }

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: {
            // The buffer is static: each call for an unnamed signal overwrites the text an earlier
            // call returned.
            static char text[24];
            std::snprintf(text, sizeof text, "signal %d", sig);
            return text;
        }
    }
}

}  // namespace qiv::front
