#pragma once
// CFakeWindowHost: a window host for the tests of the windows' logic. It keeps every
// window's controls as plain values, records message boxes, tray calls and window commands,
// answers boxes from a script, runs nested modal runs through scripts, and has a manual
// clock in milliseconds: Advance fires the timers that fall due, in order, on the calling
// thread. Nothing sleeps. SetTimer, KillTimer and PostNotice may come from any thread, as
// they may in the product; WaitForArming waits (with a bound) for a worker's SetTimer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dialog.h"
#include "platform/TimerTable.h"
#include "platform/WindowHost.h"

class CFakeWindowHost : public IWindowHost {
public:
    struct Box {
        const CDialog* owner;
        bool ownerShown;  // the owner's window was on the screen
        std::string text;
        std::string caption;
        BoxButtons buttons;
    };
    struct TrayCall {
        TrayAction action;
        TrayIconRecord record;
    };
    using Script = std::function<void(CDialog&)>;

    explicit CFakeWindowHost(const char* applicationName = "corvinetta",
                             int64_t calendarStart = 1700000000);
    ~CFakeWindowHost() override;

    // --- IWindowHost
    int RunModal(CDialog& dialog) override;
    void EndModal(CDialog& dialog, int result) override;
    CByteString ControlText(const CDialog& dialog, int controlId) override;
    void SetControlText(CDialog& dialog, int controlId, const char* text) override;
    void SetControlItems(CDialog& dialog, int controlId,
                         const std::vector<CByteString>& items) override;
    int CheckState(const CDialog& dialog, int controlId) override;
    void SetCheckState(CDialog& dialog, int controlId, int state) override;
    void FocusControl(CDialog& dialog, int controlId) override;
    void SetControlTip(CDialog& dialog, int controlId, const char* text) override;
    void ShowWindow(CDialog& dialog, ShowCommand command) override;
    void FocusWindow(CDialog& dialog) override;
    void SetWindowIcon(CDialog& dialog, const IconImage& icon) override;
    bool SetTimer(CDialog& dialog, int timerId, uint32_t intervalMs) override;
    void KillTimer(CDialog& dialog, int timerId) override;
    void PostNotice(CDialog& dialog, int code) override;
    int MessageBox(CDialog* owner, const char* text, const char* caption,
                   BoxButtons buttons) override;
    int TrayNotify(TrayAction action, const TrayIconRecord& record) override;
    bool TrayAvailable() override { return m_trayAvailable; }
    int64_t CalendarSeconds() override { return m_calendarStart + m_now / 1000; }
    const char* ApplicationName() override { return m_applicationName.c_str(); }

    // --- driving
    // The next modal run of a dialog with this template runs the script after OnInitDialog;
    // a run that the script leaves open is a test failure.
    void ScriptNextRun(int templateId, Script script);
    // Answers for the next boxes, in order; a box without an answer gets IDOK.
    void AnswerNextBoxes(std::vector<int> answers);
    // Opens the outermost window as RunModal would, without blocking: the test drives it.
    // Its run ends when the dialog ends it, after the handler that did so.
    void Open(CDialog& dialog);
    // A click on a button or check box (a check box that toggles by itself toggles first).
    void Click(CDialog& dialog, int controlId);
    // A command from the keyboard or the window frame: IDCANCEL for Esc and the close
    // command, IDOK for Enter.
    void Command(CDialog& dialog, int commandId);
    // The operator's typing: replaces a field's text (also an editable combo box's; a fixed
    // list takes no typing).
    void Type(CDialog& dialog, int controlId, const char* text);
    // The operator picks the item at this place of a combo box's list.
    void Choose(CDialog& dialog, int controlId, size_t index);
    void ClickTray(CDialog& dialog, uint32_t trayId, uint32_t mouseMessage);
    void SetTrayAvailable(bool available) { m_trayAvailable = available; }

    // --- the manual clock
    int64_t Now() const { return m_now; }
    // Moves the clock on, firing every timer that falls due on the way, and delivering the
    // notices posted so far.
    void Advance(int64_t milliseconds);
    void DeliverNotices();
    // Waits (bounded) until the timer has been armed at least count times in all.
    bool WaitForArming(const CDialog& dialog, int timerId, int count,
                       std::chrono::milliseconds bound = std::chrono::seconds(20));
    int ArmCount(const CDialog& dialog, int timerId) const;

    // --- what happened
    const std::vector<Box>& Boxes() const { return m_boxes; }
    void ClearBoxes() { m_boxes.clear(); }
    const std::vector<TrayCall>& TrayCalls() const { return m_trayCalls; }
    // The icon id shown in the tray for the dialog, or 0 when it has none.
    int TrayIconShown(const CDialog& dialog, uint32_t trayId) const;
    const std::vector<int>& RunsStarted() const { return m_runsStarted; }
    bool IsArmed(const CDialog& dialog, int timerId) const {
        return m_timers.IsArmed(&dialog, timerId);
    }
    bool HasWindow(const CDialog& dialog) const { return m_windows.count(&dialog) != 0; }
    // The result of the dialog's last ended run, or -2 while it has not ended.
    int Result(const CDialog& dialog) const;
    std::string Text(const CDialog& dialog, int controlId) const;
    // The control's tip, as last set ("" when none).
    std::string Tip(const CDialog& dialog, int controlId) const;
    // The tray icon's tip, as last given with the tip flag ("" when none).
    std::string TrayTip(const CDialog& dialog, uint32_t trayId) const;
    // A combo box's list, as last filled.
    std::vector<std::string> Items(const CDialog& dialog, int controlId) const;
    int FocusedControl(const CDialog& dialog) const;
    bool WindowHasFocus(const CDialog& dialog) const;
    bool IsVisible(const CDialog& dialog) const;
    bool IsMinimized(const CDialog& dialog) const;
    const std::vector<ShowCommand>& ShowCommands(const CDialog& dialog) const;
    int WindowIconId(const CDialog& dialog) const;

private:
    struct Window {
        std::map<int, std::string> texts;
        std::map<int, std::string> tips;
        std::map<int, int> checks;
        std::map<int, std::vector<std::string>> items;
        int focus = -1;
        bool windowFocused = false;
        bool visible = false;
        bool minimized = false;
        bool ended = false;
        bool driven = false;  // opened by Open, ended after the handler
        int result = -1;
        int iconId = 0;
        std::vector<ShowCommand> shows;
    };

    Window& WindowOf(const CDialog& dialog);
    const Window* FindWindow(const CDialog& dialog) const;
    void Build(CDialog& dialog, bool driven);
    void Destroy(CDialog& dialog);
    void FinishEndedRuns();
    const ControlTemplate* ControlOf(const CDialog& dialog, int controlId) const;
    // The control, when it is a combo box; a test failure otherwise.
    const ControlTemplate* ComboOf(const CDialog& dialog, int controlId) const;
    CDialog* Live(const void* owner);

    std::string m_applicationName;
    int64_t m_calendarStart;
    std::atomic<int64_t> m_now{0};
    bool m_trayAvailable = true;
    CTimerTable m_timers;
    std::map<const CDialog*, Window> m_windows;
    std::map<const CDialog*, int> m_results;
    std::map<int, std::deque<Script>> m_scripts;
    std::deque<int> m_answers;
    std::vector<Box> m_boxes;
    std::vector<TrayCall> m_trayCalls;
    std::map<std::pair<const CDialog*, uint32_t>, int> m_trayShown;
    std::map<std::pair<const CDialog*, uint32_t>, std::string> m_trayTips;
    std::vector<int> m_runsStarted;

    mutable std::mutex m_armMutex;
    std::condition_variable m_armed;
    std::map<std::pair<const void*, int>, int> m_armCounts;

    std::mutex m_noticeMutex;
    std::vector<std::pair<CDialog*, int>> m_notices;
};
