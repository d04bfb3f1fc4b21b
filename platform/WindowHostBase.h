#pragma once
// CWindowHostBase: the part of a window host that speaks to no toolkit, shared by the Qt host
// and the Win32 host: the modal runs and their stack, the timer table and its one wake-up
// timer, notices from other threads, the lookup of a dialog that is still in its run, and the
// tray icons' records. A host adds the windows, the event loop, the boxes and the toolkit's
// wake-up through the hooks below.
//
// The user-interface thread is the one that makes the host.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/TimerTable.h"
#include "platform/WindowHost.h"

class CWindowHostBase : public IWindowHost {
public:
    explicit CWindowHostBase(const char* applicationName);
    ~CWindowHostBase() override = default;
    CWindowHostBase(const CWindowHostBase&) = delete;
    CWindowHostBase& operator=(const CWindowHostBase&) = delete;

    int RunModal(CDialog& dialog) override;
    void EndModal(CDialog& dialog, int result) override;
    bool SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) override;
    void KillTimer(CDialog& dialog, int timerId) override;
    void PostNotice(CDialog& dialog, int code) override;
    int TrayNotify(TrayAction action, const TrayIconRecord& record) override;
    // Keeps the text shown around the toolkit's FillList.
    void SetControlItems(CDialog& dialog, int controlId,
                         const std::vector<CByteString>& items) override;
    int64_t CalendarSeconds() override;
    const char* ApplicationName() override { return m_applicationName.Text(); }
    // The toolkit's box (RunBox), its text kept while it is open; once new runs are refused,
    // no box opens: its text goes to standard error and it answers as Esc would.
    int MessageBox(CDialog* owner, const char* text, const char* caption, BoxButtons buttons) final;

    // Ends every run above the outermost one, innermost first, as Cancel would: message
    // boxes and nested dialogs. For a program that has been told to end: the operator will
    // not read the boxes that are open, so their texts go to standard error first.
    void CancelNestedRuns();

    // The wait until a deadline as a toolkit's timer takes it: never below 0, and a wait
    // longer than the toolkit can count (INT_MAX ms, about 24 days) is cut to that, never
    // truncated into a short or negative one; the table is looked at again then.
    static int WakeDelayMs(int64_t deadline, int64_t now);

protected:
    // --- the toolkit's part of a run
    // Makes the dialog's window from its template, not yet shown, owned by the owner's window
    // (the owner may be null). False when the toolkit refused.
    virtual bool MakeWindow(CDialog& dialog, CDialog* owner) = 0;
    // Shows the window that OnInitDialog has filled (focusing the first tab stop when asked)
    // and dispatches until the run has ended.
    virtual void ShowAndDispatch(CDialog& dialog, bool focusFirstTabStop) = 0;
    // The run has ended: its loop, when it waits, is to return.
    virtual void WakeRun(CDialog& dialog) = 0;
    virtual void DestroyWindowOf(CDialog& dialog) = 0;
    // A modal box with only the buttons asked for and no icon, centred on the owner's window
    // (a null owner: a box of its own); IDOK or IDCANCEL.
    virtual int RunBox(CDialog* owner, const char* text, const char* caption,
                       BoxButtons buttons) = 0;
    // Ends the message boxes that are open, innermost first, as Esc would.
    virtual void CancelOpenBoxes() = 0;
    // Replaces the list of the dialog's combo box (a control of that kind in its template);
    // what the field then shows does not matter, the base sets it again.
    virtual void FillList(CDialog& dialog, int controlId,
                          const std::vector<CByteString>& items) = 0;
    // A new run is not to start: it ends at once with IDCANCEL.
    virtual bool RefusesNewRuns() const { return false; }

    // --- the toolkit's wake-up
    // Milliseconds of a steady clock, the one the toolkit's timer counts in.
    virtual int64_t SteadyMs() const;
    // (Re)starts the toolkit's one timer, due once in delayMs; OnWakeTimer when it fires.
    virtual void StartWakeTimer(int delayMs) = 0;
    virtual void StopWakeTimer() = 0;
    // From any thread: asks the user-interface thread to call OnWakeRequest.
    virtual void PostWakeRequest() = 0;

    // --- the toolkit's tray
    // Shows, changes or removes the icon, as the record says (for a change, the record after
    // it); false when the toolkit refused.
    virtual bool ShowTrayIcon(TrayAction action, const TrayIconRecord& record) = 0;

    // For the hosts' event handlers.
    void OnWakeTimer();
    void OnWakeRequest();
    bool OnUserInterfaceThread() const;
    // The dialog, while a run of it has its window (and, for a serial other than 0, while it
    // is that run); else null.
    CDialog* LiveDialog(const void* owner, uint64_t serial = 0) const;
    bool HasEnded(const CDialog& dialog) const;
    // The dialogs whose runs are nested inside the dialog's run, outermost first: the windows
    // that take the input while the dialog's own window takes none.
    std::vector<CDialog*> RunsInside(const CDialog& dialog) const;
    // The record of the dialog's tray icon (as added and changed since), or null.
    const TrayIconRecord* TrayIconOf(const CDialog& dialog, uint32_t trayId) const;
    // Whether a message to the dialog is the callback message of one of its tray icons.
    bool IsTrayCallback(const CDialog& dialog, uint32_t message) const;
    // The records of the dialog's tray icons.
    std::vector<TrayIconRecord> TrayIconsOf(const CDialog& dialog) const;

private:
    struct Run {
        uint64_t serial = 0;
        bool hasWindow = false;
        bool ended = false;
        int result = -1;
    };
    struct Notice {
        const CDialog* dialog;
        uint64_t serial;
        int code;
    };
    using TrayKey = std::pair<const CDialog*, uint32_t>;

    CDialog* OwnerOf(const CDialog& dialog) const;
    void WakeForTimers();
    void RescheduleWake();
    bool TakeNotice(Notice& notice);
    void RemoveTrayIcons(const CDialog& dialog);
    void TellBox(const char* text) const;

    struct OpenBox {
        CByteString text;
        bool told = false;  // already on standard error
    };

    CByteString m_applicationName;
    std::thread::id m_uiThread;
    std::vector<OpenBox> m_openBoxes;
    std::map<const CDialog*, Run> m_runs;
    std::vector<CDialog*> m_modalStack;
    uint64_t m_nextSerial = 0;
    CTimerTable m_timers;
    std::mutex m_noticeMutex;
    std::deque<Notice> m_notices;
    std::map<TrayKey, TrayIconRecord> m_trayIcons;
};
