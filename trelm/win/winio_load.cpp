// The port I/O library, loaded when the program first asks for port access. It is taken from the
// program's own folder only (the library's kernel driver lives beside it there), never from the
// current directory or the search path, so that no other DLL of that name can stand in for it.
#include <windows.h>

#include <string>

#include "trelm/winio.h"

namespace {

using InitializeFn = bool(WINAPI*)();
using ShutdownFn = void(WINAPI*)();
using GetPortFn = bool(WINAPI*)(WORD, PDWORD, BYTE);
using SetPortFn = bool(WINAPI*)(WORD, DWORD, BYTE);

struct Library {
    bool tried = false;
    HMODULE module = nullptr;
    InitializeFn initialize = nullptr;
    ShutdownFn shutdown = nullptr;
    GetPortFn get = nullptr;
    SetPortFn set = nullptr;
};

#if defined(_WIN64)
const wchar_t* const names[] = {L"WinIo64.dll"};
#else
const wchar_t* const names[] = {L"WinIo32.dll", L"WinIo.dll"};
#endif

std::wstring program_folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring p(path, n);
    size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1);
}

template <typename F>
F entry(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

Library& library() {
    static Library lib;
    if (lib.tried) return lib;
    lib.tried = true;
    std::wstring folder = program_folder();
    if (folder.empty()) return lib;
    for (const wchar_t* name : names) {
        std::wstring path = folder + name;
        HMODULE m = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!m) continue;
        Library found{true, m, entry<InitializeFn>(m, "InitializeWinIo"), entry<ShutdownFn>(m, "ShutdownWinIo"),
                      entry<GetPortFn>(m, "GetPortVal"), entry<SetPortFn>(m, "SetPortVal")};
        if (found.initialize && found.shutdown && found.get && found.set) {
            lib = found;
            break;
        }
        FreeLibrary(m);
    }
    return lib;
}

}  // namespace

extern "C" {

bool TRELM_WINIO_CALL InitializeWinIo() {
    Library& l = library();
    return l.initialize && l.initialize();
}

void TRELM_WINIO_CALL ShutdownWinIo() {
    Library& l = library();
    if (l.shutdown) l.shutdown();
}

bool TRELM_WINIO_CALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size) {
    Library& l = library();
    if (!l.get || !value) return false;
    DWORD v = 0;
    bool ok = l.get(port, &v, size);
    *value = v;
    return ok;
}

bool TRELM_WINIO_CALL SetPortVal(uint16_t port, uint32_t value, uint8_t size) {
    Library& l = library();
    return l.set && l.set(port, value, size);
}
}
