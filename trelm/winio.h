// The port I/O library Trelm is built on. Every port access of the program goes through these four
// functions; on Windows they come from the library, on Linux from a stand-in that reaches the
// simulated PC.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TRELM_WINIO_CALL __stdcall
#else
#define TRELM_WINIO_CALL
#endif

extern "C" {
// True when port access is available.
bool TRELM_WINIO_CALL InitializeWinIo();
void TRELM_WINIO_CALL ShutdownWinIo();
// Size is 1, 2 or 4 bytes; Trelm always uses 4.
bool TRELM_WINIO_CALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size);
bool TRELM_WINIO_CALL SetPortVal(uint16_t port, uint32_t value, uint8_t size);
}
