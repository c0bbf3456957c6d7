/* winio_time: how long a port access through the port I/O library takes, for a Windows program run
 * by `qivsim winio` (under wine, with the bench's library beside this program). It reads the PCI
 * configuration space of bus 0, device 0 the way a program finds its adapter, and prints the wall
 * time of one call:
 *
 *   qivsim winio BENCH -- wine64 winio_time.exe [COUNT]
 *
 * A figure, not a test: it checks nothing but that every call succeeded. */
#include <windows.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "standards/pci.h"

typedef bool(WINAPI* InitializeFn)(void);
typedef void(WINAPI* ShutdownFn)(void);
typedef bool(WINAPI* GetPortFn)(WORD, PDWORD, BYTE);
typedef bool(WINAPI* SetPortFn)(WORD, DWORD, BYTE);

static double seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

int wmain(int argc, wchar_t** argv) {
    long count = argc > 1 ? wcstol(argv[1], NULL, 10) : 20000;
    if (count <= 0 || count > 100000000) {
        fputs("usage: winio_time [COUNT]\n", stderr);
        return 2;
    }
#if defined(_WIN64)
    HMODULE library = LoadLibraryW(L"WinIo64.dll");
#else
    HMODULE library = LoadLibraryW(L"WinIo32.dll");
#endif
    if (!library) {
        fputs("winio_time: no port I/O library beside the program\n", stderr);
        return 1;
    }
    InitializeFn initialize = (InitializeFn)(void*)GetProcAddress(library, "InitializeWinIo");
    ShutdownFn shutdown = (ShutdownFn)(void*)GetProcAddress(library, "ShutdownWinIo");
    GetPortFn get = (GetPortFn)(void*)GetProcAddress(library, "GetPortVal");
    SetPortFn set = (SetPortFn)(void*)GetProcAddress(library, "SetPortVal");
    if (!initialize || !shutdown || !get || !set || !initialize()) {
        fputs("winio_time: InitializeWinIo failed\n", stderr);
        return 1;
    }
    const WORD address = PCI_CONFIG_ADDRESS_PORT, data = PCI_CONFIG_DATA_PORT;
    const DWORD first_function = PCI_CONFIG_ADDRESS(0, PCI_DEVFN(0, 0), PCI_CFG_VENDOR);
    LARGE_INTEGER frequency, t0, t1, t2;
    QueryPerformanceFrequency(&frequency);
    DWORD value = 0;
    bool ok = set(address, first_function, 4);
    QueryPerformanceCounter(&t0);
    for (long n = 0; ok && n < count; ++n) ok = get(data, &value, 4);
    QueryPerformanceCounter(&t1);
    for (long n = 0; ok && n < count; ++n) ok = set(address, first_function, 4) && get(data, &value, 4);
    QueryPerformanceCounter(&t2);
    shutdown();
    if (!ok) {
        fputs("winio_time: a port access failed\n", stderr);
        return 1;
    }
    printf("GetPortVal:             %.1f us a call (%ld calls)\n", seconds(t0, t1, frequency) * 1e6 / (double)count,
           count);
    printf("SetPortVal, GetPortVal: %.1f us a pair (%ld pairs)\n", seconds(t1, t2, frequency) * 1e6 / (double)count,
           count);
    return 0;
}
