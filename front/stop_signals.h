// The signals that end a run from outside: SIGINT (Ctrl+C), SIGTERM, and SIGHUP (the terminal
// went away). The handler only notes which one came; the run looks at the note at its next step
// (a clock step, a key poll, a wait that the signal cut short) and ends as a user expects: the
// terminal given back, captures and the trace whole, the other stations of its wires told, its
// sockets removed, and the status 128 + the signal.
#pragma once

namespace qiv::front {

// Installs the handlers, without SA_RESTART, so that a wait in progress ends at once.
void catch_stop_signals();
// The signal that asked the run to end, or 0.
int stop_signal();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* signal_name(int sig);

}  // namespace qiv::front
