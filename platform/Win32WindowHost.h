#pragma once
// CWin32WindowHost: the window host on the Win32 API. Each dialog is built at run time as an
// in-memory dialog template (DS_SETFONT, "MS Sans Serif" 8 pt, so that dialog units are the
// system's own) and created modeless; RunModal then runs a message loop of its own that goes
// on while the window is hidden, hands keyboard input to IsDialogMessageW (Tab, Space, Enter,
// Esc) and nests for the settings window and message boxes.
//
// Texts are UTF-8 inside the program and UTF-16 at the system's wide (W) calls, so the
// captions show on any Windows language; a field reads back the very bytes it was given
// while the operator has not changed it. Timers are deadlines in a CTimerTable that any
// thread may arm; one system timer on a message-only window of the host wakes the
// user-interface thread for the next deadline, and a thread that is not the user-interface
// thread wakes it with PostMessageW. Icons are the program's icon resources by number.
//
// Make the host on the thread that runs the windows.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/TimerTable.h"
#include "platform/WindowHost.h"

// The system's handle types, without pulling <windows.h> (and its macros) into every user.
struct HWND__;
struct HICON__;
struct HINSTANCE__;

// The dialog template in the system's binary form (DLGTEMPLATE with DS_SETFONT and its
// DLGITEMTEMPLATE records), as WORDs; CreateDialogIndirectParamW takes it as it is.
std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

class CWin32WindowHost : public IWindowHost {
public:
    // Icons come from the resources of this module (null: the program file).
    CWin32WindowHost(const char* applicationName, HINSTANCE__* module = nullptr);
    ~CWin32WindowHost() override;
    CWin32WindowHost(const CWin32WindowHost&) = delete;
    CWin32WindowHost& operator=(const CWin32WindowHost&) = delete;

    int RunModal(CDialog& dialog) override;
    void EndModal(CDialog& dialog, int result) override;
    CByteString ControlText(const CDialog& dialog, int controlId) override;
    void SetControlText(CDialog& dialog, int controlId, const char* text) override;
    int CheckState(const CDialog& dialog, int controlId) override;
    void SetCheckState(CDialog& dialog, int controlId, int state) override;
    void FocusControl(CDialog& dialog, int controlId) override;
    void ShowWindow(CDialog& dialog, ShowCommand command) override;
    void FocusWindow(CDialog& dialog) override;
    void SetWindowIcon(CDialog& dialog, const IconImage& icon) override;
    bool SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) override;
    void KillTimer(CDialog& dialog, int timerId) override;
    void PostNotice(CDialog& dialog, int code) override;
    int MessageBox(CDialog* owner, const char* text, const char* caption,
                   BoxButtons buttons) override;
    int TrayNotify(TrayAction action, const TrayIconRecord& record) override;
    bool TrayAvailable() override;
    int64_t CalendarSeconds() override;
    const char* ApplicationName() override { return m_applicationName.Text(); }

    // Ends every run above the outermost one, innermost first, as Cancel would: message
    // boxes and nested dialogs. For a program that has been told to end.
    void CancelNestedRuns();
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

private:
    struct WindowState {
        HWND__* window = nullptr;
        bool ended = false;
        int result = -1;
        uint64_t serial = 0;
        // What the program last set per control, as given and as shown: a text the operator
        // has not changed reads back as the very bytes that were set.
        std::map<int, std::pair<std::string, std::wstring>> texts;
    };
    struct TrayState {
        TrayIconRecord record;
    };
    struct Notice {
        const CDialog* dialog;
        uint64_t serial;
        int code;
    };
    using TrayKey = std::pair<const CDialog*, uint32_t>;

    WindowState* Find(const CDialog& dialog);
    const WindowState* Find(const CDialog& dialog) const;
    CDialog* LiveDialog(const void* owner, uint64_t serial = 0) const;
    HWND__* OwnerWindow(const CDialog& dialog) const;
    HWND__* ControlWindow(const CDialog& dialog, int controlId) const;
    bool OnUserInterfaceThread() const;
    void RunLoop(WindowState& state);
    void PlaceWindow(const CDialog& dialog, HWND__* window, HWND__* owner);
    void FocusFirstTabStop(const CDialog& dialog);
    bool ShellNotify(TrayAction action, const TrayIconRecord& record, HWND__* window);
    void RemoveTrayIcons(const CDialog& dialog);
    void ReAddTrayIcons(const CDialog& dialog);
    HICON__* IconFor(int iconId, int size);
    void Wake();
    void RescheduleWake();
    void OnWake();
    void DeliverNotices();

    CByteString m_applicationName;
    HINSTANCE__* m_module;
    unsigned long m_uiThread;
    HWND__* m_hostWindow = nullptr;
    unsigned m_taskbarCreated = 0;
    std::map<const CDialog*, WindowState> m_windows;
    std::vector<CDialog*> m_modalStack;
    std::map<TrayKey, TrayState> m_trayIcons;
    std::map<std::pair<int, int>, HICON__*> m_icons;
    CTimerTable m_timers;
    std::mutex m_noticeMutex;
    std::vector<Notice> m_notices;
    uint64_t m_nextSerial = 0;
    const CDialog* m_creating = nullptr;
    std::function<void()> m_sessionEnd;
};
