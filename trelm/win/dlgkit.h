// A thin layer over the Win32 dialog manager: a modal dialog run from a resource template, command
// handlers bound to control identifiers, message boxes, and static labels drawn in a label style of
// their own (colour, font, background).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace qiv::winui {

// How the labels of a dialog look: text colour, a font (with the dialog's font as the fallback),
// and the button-face colour behind the text, painted with a brush of that colour.
struct LabelStyle {
    COLORREF colour = RGB(0, 0, 0);
    const wchar_t* face = nullptr;  // nullptr: the dialog's font
    int points = 0;                 // 0: the dialog font's size
    int weight = FW_NORMAL;
};

class DialogWindow {
public:
    DialogWindow(HINSTANCE instance, int template_id);
    virtual ~DialogWindow();
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // Runs the dialog until it ends; its result, or -1 when the template could not be used.
    INT_PTR run_modal(HWND owner = nullptr);
    void end(INT_PTR result);

    HWND hwnd() const { return hwnd_; }
    HINSTANCE instance() const { return instance_; }
    HWND item(int id) const { return GetDlgItem(hwnd_, id); }
    void set_item_text(int id, const std::wstring& text);
    // A modal message box owned by the dialog, with the program's title.
    int message_box(const std::wstring& text, UINT type = MB_OK | MB_ICONEXCLAMATION);

    // Control `id` is drawn in the label style from now on.
    void make_label(int id);
    void set_label_style(const LabelStyle& style) { label_style_ = style; }
    // Whether the label style's own font face was found (otherwise the labels use the dialog's).
    bool label_face_found() const { return label_face_found_; }

protected:
    // Command `id` (a button's click, a menu item, Enter on the default button) runs `handler`.
    void on_command(int id, std::function<void()> handler) { commands_[id] = std::move(handler); }

    // WM_INITDIALOG; true to let the dialog manager set the focus.
    virtual bool on_init() { return true; }
    // WM_DESTROY, before the standard destruction.
    virtual void on_destroy() {}
    // WM_PAINT; true when the handler painted, false for the standard painting.
    virtual bool on_paint() { return false; }
    // The icon shown while the minimised window is dragged; nullptr for the standard one.
    virtual HICON drag_icon() { return nullptr; }
    // WM_SYSCOMMAND; true when handled, false for the standard processing.
    virtual bool on_system_command(WPARAM) { return false; }

private:
    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
    INT_PTR handle(UINT message, WPARAM wp, LPARAM lp);
    void make_label_resources();
    void free_label_resources();

    HINSTANCE instance_;
    int template_id_;
    HWND hwnd_ = nullptr;
    std::map<int, std::function<void()>> commands_;
    LabelStyle label_style_;
    std::set<int> labels_;
    HFONT label_font_ = nullptr;
    HBRUSH label_brush_ = nullptr;
    bool label_face_found_ = false;
};

// The title of the program: its file name without the extension, for message box captions.
std::wstring program_title();

// Text in the system's ANSI code page to UTF-16.
std::wstring widen(const std::string& text);

}  // namespace qiv::winui
