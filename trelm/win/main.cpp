// trelm.exe: the cable diagnostic dialog. At start it gains port access, finds the first adapter
// and checks its PHY; "Cable Diag" (also Enter) runs the cable test, and the two hidden buttons the
// link speed and skew reports. Everything runs on the dialog's thread.
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "trelm/dialog.h"
#include "trelm/win/dlgkit.h"
#include "trelm/win/resource.h"

namespace {

using qiv::winui::widen;
using Lines = std::vector<std::string>;

// Ignores the context pointer and sends each trace line to the debugger output.
void trace_to_debugger(void*, const char* line) { OutputDebugStringA(line); }

class TrelmDialog : public qiv::winui::DialogWindow {
public:
    explicit TrelmDialog(HINSTANCE instance) : DialogWindow(instance, IDD_TRELM) {
        logic_.engine.trace_sink = trace_to_debugger;
        // The style must be in place before on_init calls make_label, since the label font and
        // brush are built from it then.
        set_label_style({RGB(0, 0, 255), L"Comic Sans MS", 10, FW_BOLD});
        // Handlers go into the map now, before the window exists. The identifiers are only looked
        // up when WM_COMMAND arrives.
        on_command(IDC_CABLE_DIAG, [this] { report([this] { return qiv::trelm::cable_diag(logic_); }); });
        on_command(IDC_LINK_SPEED, [this] { report([this] { return qiv::trelm::link_speed_report(logic_); }); });
        on_command(IDC_CHECK_SKEW, [this] { report([this] { return qiv::trelm::skew_report(logic_); }); });
        on_command(IDC_EXIT, [this] { end(IDCANCEL); });
    }

private:
    bool on_init() override {
        wchar_t about[128];
        // The About item is added to the system menu only when its string resource loads.
        if (LoadStringW(instance(), IDS_ABOUTBOX, about, 128) > 0) {
            if (HMENU menu = GetSystemMenu(hwnd(), FALSE)) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
            }
        }
        // Icons loaded with LR_SHARED are owned by the system and are not destroyed here.
        icon_ = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0,
                                              LR_DEFAULTSIZE | LR_SHARED));
        HICON small = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                    LR_SHARED));
        SendMessageW(hwnd(), WM_SETICON, ICON_BIG, LPARAM(icon_));
        SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, LPARAM(small));
        // Makes Cable Diag the default button, so Enter runs it.
        SendMessageW(hwnd(), DM_SETDEFID, IDC_CABLE_DIAG, 0);

        // dialog_start fills labels and messages. When it returns false, the messages are still
        // shown and the dialog then ends with IDABORT.
        bool keep = qiv::trelm::dialog_start(logic_);
        for (const qiv::trelm::Label& l : logic_.labels) {
            make_label(l.id);
            set_item_text(l.id, widen(l.text));
        }
        for (const std::string& m : logic_.messages) message_box(widen(m));
        if (!keep) end(IDABORT);
        return true;
    }

    // Runs on every way out, IDABORT included.
    void on_destroy() override { qiv::trelm::dialog_end(logic_); }

    bool on_paint() override {
        if (!IsIconic(hwnd())) return false;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd(), &ps);
        SendMessageW(hwnd(), WM_ICONERASEBKGND, WPARAM(dc), 0);
        RECT r;
        GetClientRect(hwnd(), &r);
        // Centres the icon in the minimised window. Example: a client width of 36 and an icon
        // width of 32 give (36 - 32 + 1) / 2 = 2.
        int x = (r.right - r.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        int y = (r.bottom - r.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, icon_);
        EndPaint(hwnd(), &ps);
        return true;
    }

    HICON drag_icon() override { return icon_; }

    // The list box is emptied and shown empty while the command runs (the dialog does not repaint
    // until it ends); then each line goes in at its index.
    void report(const std::function<Lines()>& command) {
        HWND list = item(IDC_REPORT);
        SendMessageW(list, LB_RESETCONTENT, 0, 0);
        UpdateWindow(list);
        HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // The command runs on the dialog's thread, so the window stays blank until it returns. The
        // wait cursor is shown meanwhile and then restored.
        Lines lines = command();
        SetCursor(before);
        // The widened temporary lives until the end of the full expression, so its pointer stays
        // valid during SendMessageW.
        for (size_t i = 0; i < lines.size(); ++i)
            SendMessageW(list, LB_INSERTSTRING, WPARAM(i), LPARAM(widen(lines[i]).c_str()));
    }

    qiv::trelm::Dialog logic_;
    HICON icon_ = nullptr;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    // Window classes are registered before the dialog is created. run_modal's result is ignored
    // and the program exits with 0.
    InitCommonControlsEx(&controls);
    TrelmDialog dialog(instance);
    dialog.run_modal();
    return 0;
}
