#pragma once
// CQtWindowHost: the window host on Qt 6 Widgets. It builds a QDialog from a dialog template
// (dialog units converted from the dialog font as the original system does: x * average
// character width / 4, y * character height / 8), forwards clicks, Esc, the close command,
// Enter, timer expiries, notices and tray clicks to the dialog's handlers, and runs every
// modal run in an event loop of its own, so that hiding a window never ends its run.
//
// A QApplication must exist before the host is made, on the thread that uses it.

#include <QFont>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/TimerTable.h"
#include "platform/WindowHost.h"

class QDialog;
class QEventLoop;
class QMessageBox;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// The desktop's sans serif at the template's point size (8 when it names none).
QFont DialogFont(const DialogTemplate& dialogTemplate);
// Dialog base units of a font: the rounded average width of the 52 Latin letters and the
// character height.
QSize DialogBaseUnits(const QFont& font);
// A rectangle in dialog units as pixels.
QRect DialogUnitsToPixels(const QSize& baseUnits, int x, int y, int width, int height);

class CQtWindowHost : public QObject, public IWindowHost {
public:
    explicit CQtWindowHost(const char* applicationName);
    ~CQtWindowHost() override;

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
    // Asks the program to end; any thread may ask (a signal's watcher). From then on no new
    // modal run starts: a box answers at once as Esc would and a dialog's run ends before
    // its window is made, with IDCANCEL. On the user-interface thread, once an event loop
    // runs, every nested run is ended and the end handler is called, once.
    void RequestEnd();
    void SetEndHandler(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }
    bool EndRequested() const { return m_endRequested; }

    // The window of a dialog in its modal run, and its controls; null outside the run.
    QDialog* Window(const CDialog& dialog) const;
    QWidget* Control(const CDialog& dialog, int controlId) const;
    // The tray icon of a dialog, while it is added.
    QSystemTrayIcon* TrayIcon(const CDialog& dialog, uint32_t trayId) const;

private:
    struct WindowState {
        QDialog* window = nullptr;
        std::map<int, QWidget*> controls;
        QEventLoop* loop = nullptr;
        bool ended = false;
        int result = -1;
        uint64_t serial = 0;
    };
    struct TrayState {
        QSystemTrayIcon* icon = nullptr;
        uint32_t callbackMessage = 0;
    };
    struct OpenBox {
        QMessageBox* box;
        bool hasCancel;
    };
    using TrayKey = std::pair<const CDialog*, uint32_t>;

    static void ActivateOnceMapped(QDialog* window);
    WindowState* Find(const CDialog& dialog);
    const WindowState* Find(const CDialog& dialog) const;
    CDialog* LiveDialog(const void* owner, uint64_t serial = 0);
    QWidget* OwnerWindow(const CDialog& dialog) const;
    // The template's controls on the window, in tab order, their clicks sent to the dialog.
    void BuildControls(CDialog& dialog, QDialog& window, WindowState& state);
    void PlaceWindow(const CDialog& dialog, QDialog& window, QWidget* owner);
    void FocusFirstTabStop(const CDialog& dialog);
    void RemoveTrayIcons(const CDialog& dialog);
    void ForwardTrayClick(const TrayKey& key, int mouseMessage);
    const QIcon& IconFor(const IconImage& image);
    void WakeForTimers();
    void RescheduleWake();
    void OnWake();

    CByteString m_applicationName;
    std::map<const CDialog*, WindowState> m_windows;
    std::vector<CDialog*> m_modalStack;
    std::vector<OpenBox> m_openBoxes;
    std::map<TrayKey, TrayState> m_trayIcons;
    std::map<const IconImage*, QIcon> m_icons;
    CTimerTable m_timers;
    QTimer* m_wake = nullptr;
    uint64_t m_nextSerial = 0;
    std::atomic<bool> m_endRequested{false};
    std::function<void()> m_onEnd;
};
