#pragma once
// CWin32WindowHost: the window host on the Win32 API. Each dialog is built at run time as an
// in-memory dialog template (Win32DialogTemplate.h) and created modeless; RunModal then runs a
// message loop of its own that goes on while the window is hidden, hands keyboard input to
// IsDialogMessageW (Tab, Space, Enter, Esc) and nests for the settings window and message boxes.
//
// Texts are UTF-8 inside the program and UTF-16 at the system's wide (W) calls, so the
// captions show on any Windows language; a field reads back the very bytes it was given
// while the operator has not changed it. The timers, notices and tray records are the base's;
// its one wake-up timer is a system timer on a message-only window of the host, and a thread
// that is not the user-interface thread wakes it with PostMessageW. Icons are the program's
// icon resources by number.
//
// Make the host on the thread that runs the windows.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "platform/WindowHostBase.h"

// The system's handle types, without pulling <windows.h> (and its macros) into every user.
struct HWND__;
struct HICON__;
struct HINSTANCE__;

class CWin32WindowHost : public CWindowHostBase {
public:
    // Icons come from the resources of this module (null: the program file).
    CWin32WindowHost(const char* applicationName, HINSTANCE__* module = nullptr);
    ~CWin32WindowHost() override;
    CWin32WindowHost(const CWin32WindowHost&) = delete;
    CWin32WindowHost& operator=(const CWin32WindowHost&) = delete;

    // The controls are the dialog's child windows, by id.
    CByteString ControlText(const CDialog& dialog, int controlId) override;
    void SetControlText(CDialog& dialog, int controlId, const char* text) override;
    int CheckState(const CDialog& dialog, int controlId) override;
    void SetCheckState(CDialog& dialog, int controlId, int state) override;
    void FocusControl(CDialog& dialog, int controlId) override;
    // A tool of the dialog's tooltip control, over the control's place in the dialog: a
    // disabled control takes no mouse input, its dialog does.
    void SetControlTip(CDialog& dialog, int controlId, const char* text) override;
    // Through the system's ShowWindow and the foreground rules. A restore brings back the
    // windows of the runs nested inside the dialog's run too, over it, the innermost in the
    // foreground.
    void ShowWindow(CDialog& dialog, ShowCommand command) override;
    // While runs are nested inside the dialog's run, the innermost of them is activated, and
    // while a box is open over that, the box.
    void FocusWindow(CDialog& dialog) override;
    void SetWindowIcon(CDialog& dialog, const IconImage& icon) override;
    bool TrayAvailable() override;

    // Called on the user-interface thread when Windows ends the session (log off, shut
    // down): the process may be ended as soon as this returns.
    void SetSessionEndHandler(std::function<void()> handler) { m_sessionEnd = std::move(handler); }

    // The window of a dialog in its modal run; null outside the run.
    HWND__* Window(const CDialog& dialog) const;
    // The dialog whose run owns this window, or null.
    CDialog* DialogOf(HWND__* window) const;

    // For the dialog procedure and the host window's procedure.
    intptr_t OnDialogMessage(HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);
    intptr_t OnHostMessage(HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);

protected:
    // A modeless dialog from the in-memory template, dispatched by a GetMessageW loop.
    bool MakeWindow(CDialog& dialog, CDialog* owner) override;
    void ShowAndDispatch(CDialog& dialog, bool focusFirstTabStop) override;
    void WakeRun(CDialog& dialog) override;
    void DestroyWindowOf(CDialog& dialog) override;
    // The system's MessageBoxW, modal to the owner's window and centred on it or, without an
    // owner, modal to the task.
    int RunBox(CDialog* owner, const char* text, const char* caption, BoxButtons buttons) override;
    void CancelOpenBoxes() override;
    // A system timer on the host's message-only window, counted in GetTickCount64; other
    // threads ask with PostMessageW.
    int64_t SteadyMs() const override;
    void StartWakeTimer(int delayMs) override;
    void StopWakeTimer() override;
    void PostWakeRequest() override;
    // The items of a COMBOBOX, added in order (the list is not sorted).
    void FillList(CDialog& dialog, int controlId, const std::vector<CByteString>& items) override;
    // Shell_NotifyIconW, on the dialog's window.
    bool ShowTrayIcon(TrayAction action, const TrayIconRecord& record) override;

private:
    struct WindowState {
        HWND__* window = nullptr;
        HWND__* owner = nullptr;
        bool disabledOwner = false;
        HWND__* tips = nullptr;  // made at the first tip; goes with the window it belongs to
        // What the program last set per control, as given and as shown: a text the operator
        // has not changed reads back as the very bytes that were set.
        std::map<int, std::pair<std::string, std::wstring>> texts;
    };
    WindowState* Find(const CDialog& dialog);
    const WindowState* Find(const CDialog& dialog) const;
    HWND__* ControlWindow(const CDialog& dialog, int controlId) const;
    void RunLoop(CDialog& dialog);
    void PlaceWindow(const CDialog& dialog, HWND__* window, HWND__* owner);
    void ActivateWindow(HWND__* window);
    void FocusFirstTabStop(const CDialog& dialog);
    bool ShellNotify(TrayAction action, const TrayIconRecord& record, HWND__* window);
    void ReAddTrayIcons(const CDialog& dialog);
    HICON__* IconFor(int iconId, int size);

    HINSTANCE__* m_module;
    unsigned long m_uiThread;
    HWND__* m_hostWindow = nullptr;
    unsigned m_taskbarCreated = 0;
    std::map<const CDialog*, WindowState> m_windows;
    std::map<std::pair<int, int>, HICON__*> m_icons;
    const CDialog* m_creating = nullptr;
    std::function<void()> m_sessionEnd;
};
