// trelm_drive: starts trelm.exe and works its dialog the way a person would, from another process:
// answers its message boxes, reads its labels, presses its buttons (or Enter), reads the list box,
// takes a picture of the dialog (where the action "picture" stands, else at the end) and closes it. Prints what it saw in the form of the Linux `trelm`
// command, so that the two can be compared line for line.
//
//   trelm_drive [--picture FILE.bmp] [--close exit|escape|closebox] [--timeout SECONDS]
//               PROGRAM [enter|cable|link-speed|skew|swap|polarity|picture]...
//
// Exit status: 0 when the dialog came up, every action ran and the program ended on closing; 1 when
// the program ended before showing its dialog (after its message boxes); 2 usage; 3 a time-out or
// a dialog that did not behave (the program is stopped then).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int list_id = 1000;
const int msgbox_text_id = 0xFFFF;

DWORD deadline = 0;
PROCESS_INFORMATION program{};

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

void out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "trelm_drive: %s\n", what);
    if (program.hProcess) TerminateProcess(program.hProcess, 99);
    std::exit(3);
}

DWORD remaining_ms() {
    DWORD now = GetTickCount();
    if (int32_t(deadline - now) <= 0) return 0;
    return deadline - now;
}

LRESULT send(HWND w, UINT m, WPARAM wp, LPARAM lp, const char* what) {
    DWORD_PTR result = 0;
    DWORD wait = remaining_ms();
    if (!wait || !SendMessageTimeoutW(w, m, wp, lp, SMTO_NORMAL, wait, &result)) fail(what);
    return LRESULT(result);
}

std::wstring window_text(HWND w) {
    int n = int(send(w, WM_GETTEXTLENGTH, 0, 0, "timed out reading a window's text"));
    std::wstring s(size_t(n) + 1, L'\0');
    n = int(send(w, WM_GETTEXT, WPARAM(s.size()), LPARAM(s.data()), "timed out reading a window's text"));
    s.resize(size_t(n));
    return s;
}

std::wstring class_name(HWND w) {
    wchar_t c[64];
    int n = GetClassNameW(w, c, 64);
    return std::wstring(c, size_t(n > 0 ? n : 0));
}

struct Found {
    HWND dialog = nullptr;      // the main dialog (it has the list box), visible
    HWND message_box = nullptr;
};

BOOL CALLBACK look(HWND w, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != program.dwProcessId || !IsWindowVisible(w) || class_name(w) != L"#32770") return TRUE;
    Found& f = *reinterpret_cast<Found*>(lp);
    if (GetDlgItem(w, list_id)) f.dialog = w;
    else if (GetDlgItem(w, msgbox_text_id)) f.message_box = w;
    return TRUE;
}

bool program_ended() { return WaitForSingleObject(program.hProcess, 0) == WAIT_OBJECT_0; }

std::vector<std::string> list_lines(HWND list) {
    std::vector<std::string> lines;
    int n = int(send(list, LB_GETCOUNT, 0, 0, "timed out reading the list box"));
    for (int i = 0; i < n; ++i) {
        int len = int(send(list, LB_GETTEXTLEN, WPARAM(i), 0, "timed out reading the list box"));
        std::wstring s(size_t(len > 0 ? len : 0) + 1, L'\0');
        len = int(send(list, LB_GETTEXT, WPARAM(i), LPARAM(s.data()), "timed out reading the list box"));
        s.resize(size_t(len > 0 ? len : 0));
        lines.push_back(utf8(s));
    }
    return lines;
}

void print_report(HWND dialog, int button) {
    out("");
    out("[" + utf8(window_text(GetDlgItem(dialog, button))) + "]");
    for (const std::string& l : list_lines(GetDlgItem(dialog, list_id))) out(l);
}

// A key as the keyboard would deliver it to the window that has the focus in the dialog's thread.
void press_key(HWND dialog, UINT vk, UINT scan) {
    GUITHREADINFO gti{sizeof gti};
    HWND target = dialog;
    if (GetGUIThreadInfo(program.dwThreadId, &gti) && gti.hwndFocus) target = gti.hwndFocus;
    PostMessageW(target, WM_KEYDOWN, vk, LPARAM(1 | scan << 16));
    PostMessageW(target, WM_KEYUP, vk, LPARAM(1 | scan << 16 | 3u << 30));
}

bool save_picture(HWND dialog, const char* path) {
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    send(dialog, WM_NULL, 0, 0, "timed out before the picture");
    // The dialog's thread hands what it painted to the display as it goes back to waiting for
    // input, so the picture is taken once it waits.
    if (WaitForInputIdle(program.hProcess, remaining_ms()) != 0) fail("timed out before the picture");
    RECT r;
    GetWindowRect(dialog, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;  // bottom-up, as a BMP file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    DWORD stride = (DWORD(w) * 3 + 3) & ~3u;
    DWORD size = stride * DWORD(h);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + size;
    bi.bmiHeader.biSizeImage = size;
    bool ok = false;
    if (std::FILE* f = std::fopen(path, "wb")) {
        ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, 1, size, f) == size;
        ok = std::fclose(f) == 0 && ok;
    }
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

int button_of(const std::wstring& action) {
    if (action == L"cable") return 1;
    if (action == L"link-speed") return 3;
    if (action == L"swap") return 4;
    if (action == L"polarity") return 6;
    if (action == L"skew") return 7;
    return 0;
}

const char usage[] =
    "usage: trelm_drive [--picture FILE.bmp] [--close exit|escape|closebox] [--timeout SECONDS]\n"
    "                   PROGRAM [enter|cable|link-speed|skew|swap|polarity|picture]...\n";

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::string picture;
    std::wstring close = L"exit";
    int seconds = 120;
    int i = 1;
    for (; i < argc && argv[i][0] == L'-'; ++i) {
        std::wstring a = argv[i];
        if (i + 1 >= argc) break;
        if (a == L"--picture") picture = utf8(argv[++i]);
        else if (a == L"--close") close = argv[++i];
        else if (a == L"--timeout") seconds = _wtoi(argv[++i]);
        else break;
    }
    if (i >= argc || seconds <= 0 || (close != L"exit" && close != L"escape" && close != L"closebox")) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<std::wstring> actions(argv + i + 1, argv + argc);
    for (const std::wstring& a : actions)
        if (a != L"enter" && a != L"picture" && !button_of(a)) {
            std::fputs(usage, stderr);
            return 2;
        }
    deadline = GetTickCount() + DWORD(seconds) * 1000;

    std::wstring command = L"\"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si{sizeof si};
    if (!CreateProcessW(argv[i], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &program)) {
        std::fprintf(stderr, "trelm_drive: cannot start %s (error %lu)\n", utf8(argv[i]).c_str(), GetLastError());
        return 3;
    }

    // Until the dialog shows: answer each message box, in order.
    bool titled = false;
    HWND dialog = nullptr;
    while (!dialog) {
        if (program_ended()) {
            std::fprintf(stderr, "trelm_drive: the program ended before showing its dialog\n");
            return 1;
        }
        if (!remaining_ms()) fail("timed out waiting for the dialog");
        Found f;
        EnumWindows(look, LPARAM(&f));
        HWND owner = f.message_box ? GetWindow(f.message_box, GW_OWNER) : f.dialog;
        if (owner && !titled) {
            out(utf8(window_text(owner)));
            titled = true;
        }
        if (f.message_box) {
            out("[message] " + utf8(window_text(GetDlgItem(f.message_box, msgbox_text_id))));
            send(GetDlgItem(f.message_box, IDOK), BM_CLICK, 0, 0, "timed out answering a message box");
            while (IsWindow(f.message_box) && remaining_ms()) Sleep(10);
        } else if (f.dialog) {
            dialog = f.dialog;
        } else {
            Sleep(20);
        }
    }
    WaitForInputIdle(program.hProcess, remaining_ms());

    static const struct {
        int id;
        const char* name;
    } labels[] = {{1009, "NIC-number"}, {1012, "PhyID"}, {1013, "MemBaseAddr"}, {1015, "IOBaseAddr"}, {1014, "IRQ"}};
    for (const auto& l : labels) {
        std::string name = l.name;
        name.resize(12, ' ');
        out(name + utf8(window_text(GetDlgItem(dialog, l.id))));
    }

    HWND list = GetDlgItem(dialog, list_id);
    bool pictured = false;
    for (const std::wstring& a : actions) {
        if (a == L"picture") {
            if (!picture.empty() && !save_picture(dialog, picture.c_str())) fail("cannot write the picture");
            pictured = true;
        } else if (a == L"enter") {
            // Enter runs the default button. Its handler fills the list box, and the dialog's thread
            // answers nothing from outside until the handler has returned.
            if (send(list, LB_GETCOUNT, 0, 0, "timed out reading the list box") != 0)
                fail("\"enter\" is only told apart from what came before on an empty list box");
            LRESULT def = send(dialog, DM_GETDEFID, 0, 0, "timed out asking for the default button");
            if (HIWORD(def) != DC_HASDEFID) fail("the dialog has no default button");
            press_key(dialog, VK_RETURN, 0x1C);
            while (send(list, LB_GETCOUNT, 0, 0, "timed out waiting for the list box") == 0) {
                if (!remaining_ms()) fail("timed out waiting for Enter's report");
                Sleep(20);
            }
            print_report(dialog, LOWORD(def));
        } else {
            int id = button_of(a);
            send(GetDlgItem(dialog, id), BM_CLICK, 0, 0, "timed out waiting for a button's handler");
            print_report(dialog, id);
        }
    }
    if (!pictured && !picture.empty() && !save_picture(dialog, picture.c_str())) fail("cannot write the picture");

    if (close == L"exit") PostMessageW(GetDlgItem(dialog, 2), BM_CLICK, 0, 0);
    else if (close == L"escape") press_key(dialog, VK_ESCAPE, 0x01);
    else PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(program.hProcess, remaining_ms()) != WAIT_OBJECT_0) fail("the program did not end on closing");
    return 0;
}
