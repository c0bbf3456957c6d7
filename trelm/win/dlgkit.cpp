/*
 * Runs a modal dialog from a resource template and routes its messages to a C++ object. run_modal
 * passes the object's pointer to DialogBoxParamW, and procedure stores it in the window's
 * DWLP_USER slot at WM_INITDIALOG. Later messages then reach handle, which dispatches to the
 * command map, the label colouring and the virtual hooks. The first make_label call creates the
 * label font and brush, which needs a live dialog window, and the destructor frees them.
 */
#include "trelm/win/dlgkit.h"

#include <vector>

namespace qiv::winui {

namespace {

// Sets the bool passed through the LPARAM and returns 0, which stops the enumeration at the first
// match.
int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// Whether a font family of that name is installed; Windows would otherwise hand out a look-alike
// under the name asked for.
bool face_installed(HDC dc, const wchar_t* face) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    // With DEFAULT_CHARSET every character set of the named family is enumerated, so the callback
    // runs only if the family exists in some form.
    EnumFontFamiliesExW(dc, &lf, face_found, reinterpret_cast<LPARAM>(&found), 0);
    return found;
}

}  // namespace

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call, with no buffer, returns the length in wide characters; an explicit length
    // means no terminator is counted. On failure n is 0 and the result is empty.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

std::wstring program_title() {
    // A path longer than MAX_PATH is truncated, and n is then the buffer size. Example:
    // "C:\tools\trelm.exe" becomes "trelm", then "Trelm".
    std::vector<wchar_t> path(MAX_PATH);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    std::wstring name(path.data(), n);
    size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    // Only the first character is upper-cased.
    if (!name.empty()) CharUpperBuffW(name.data(), 1);
    return name;
}

DialogWindow::DialogWindow(HINSTANCE instance, int template_id) : instance_(instance), template_id_(template_id) {}

DialogWindow::~DialogWindow() { free_label_resources(); }

// The call blocks until EndDialog, so the object outlives the dialog it receives as the
// WM_INITDIALOG lp.
INT_PTR DialogWindow::run_modal(HWND owner) {
    return DialogBoxParamW(instance_, MAKEINTRESOURCEW(template_id_), owner, procedure,
                           reinterpret_cast<LPARAM>(this));
}

// hwnd_ is set only between WM_INITDIALOG and WM_NCDESTROY.
void DialogWindow::end(INT_PTR result) { EndDialog(hwnd_, result); }

void DialogWindow::set_item_text(int id, const std::wstring& text) { SetDlgItemTextW(hwnd_, id, text.c_str()); }

int DialogWindow::message_box(const std::wstring& text, UINT type) {
    return MessageBoxW(hwnd_, text.c_str(), program_title().c_str(), type);
}

void DialogWindow::make_label(int id) {
    // The resources need hwnd_ for the dialog font and a DC, so make_label must run after
    // WM_INITDIALOG. They are built from the label style as it is at this first call.
    if (!label_brush_) make_label_resources();
    labels_.insert(id);
    // If the control is absent or font creation failed, the id still stays in labels_ and keeps
    // the colour.
    if (HWND h = item(id); h && label_font_) SendMessageW(h, WM_SETFONT, WPARAM(label_font_), TRUE);
}

void DialogWindow::make_label_resources() {
    label_brush_ = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    LOGFONTW lf{};
    HFONT dialog_font = reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    // A dialog in the system font answers WM_GETFONT with null, so DEFAULT_GUI_FONT supplies the
    // base attributes.
    if (!dialog_font || !GetObjectW(dialog_font, sizeof lf, &lf)) GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    HDC dc = GetDC(hwnd_);
    if (label_style_.face && face_installed(dc, label_style_.face)) {
        lstrcpynW(lf.lfFaceName, label_style_.face, LF_FACESIZE);
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
        label_face_found_ = true;
    }
    // Negative height means character height in pixels. Example: 10 points at 96 dpi gives
    // MulDiv(10, 96, 72) = 13, so lfHeight is -13. When points is 0 the dialog font's height is
    // kept.
    if (label_style_.points) lf.lfHeight = -MulDiv(label_style_.points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    lf.lfWidth = 0;
    lf.lfWeight = label_style_.weight;
    ReleaseDC(hwnd_, dc);
    label_font_ = CreateFontIndirectW(&lf);
}

void DialogWindow::free_label_resources() {
    if (label_font_) DeleteObject(label_font_);
    if (label_brush_) DeleteObject(label_brush_);
    label_font_ = nullptr;
    label_brush_ = nullptr;
}

INT_PTR CALLBACK DialogWindow::procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        // Stored before handle runs, so every later message finds the object. Messages arriving
        // before WM_INITDIALOG see a null self and get default processing.
        SetWindowLongPtrW(hwnd, DWLP_USER, lp);
        reinterpret_cast<DialogWindow*>(lp)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    INT_PTR result = self->handle(message, wp, lp);
    // Cleared only after handle, so WM_NCDESTROY still reaches the object.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
    }
    return result;
}

INT_PTR DialogWindow::handle(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
        case WM_INITDIALOG: return on_init() ? TRUE : FALSE;
        case WM_COMMAND: {
            auto it = commands_.find(LOWORD(wp));
            if (it == commands_.end()) return FALSE;
            // Buttons and menus only: a control's other notifications carry no command.
            if (lp && HIWORD(wp) != BN_CLICKED) return FALSE;
            it->second();
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            // Returning the brush makes the dialog manager paint the control's background with it.
            // Controls not in labels_ return FALSE and keep the default look.
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lp));
            if (!labels_.count(id)) return FALSE;
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, label_style_.colour);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<INT_PTR>(label_brush_);
        }
        case WM_PAINT: return on_paint() ? TRUE : FALSE;
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(drag_icon());
        case WM_SYSCOMMAND:
            if (!on_system_command(wp)) return FALSE;
            // A dialog procedure hands back a message's result through DWLP_MSGRESULT; TRUE says
            // the message was handled.
            SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
            return TRUE;
        // Returns FALSE so the standard destruction still follows the hook.
        case WM_DESTROY: on_destroy(); return FALSE;
        default: return FALSE;
    }
}

}  // namespace qiv::winui
