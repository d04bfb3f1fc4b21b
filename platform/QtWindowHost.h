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

#include "platform/WindowHostBase.h"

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

class CQtWindowHost : public QObject, public CWindowHostBase {
public:
    explicit CQtWindowHost(const char* applicationName);
    ~CQtWindowHost() override;

    // The controls are the template's widgets, by id.
    CByteString ControlText(const CDialog& dialog, int controlId) override;
    void SetControlText(CDialog& dialog, int controlId, const char* text) override;
    int CheckState(const CDialog& dialog, int controlId) override;
    void SetCheckState(CDialog& dialog, int controlId, int state) override;
    void FocusControl(CDialog& dialog, int controlId) override;
    void SetControlTip(CDialog& dialog, int controlId, const char* text) override;
    // A restore asks the window manager again until the window is the active one. It brings
    // back the windows of the runs nested inside the dialog's run too, over it, the innermost
    // (or an open box) active: the window manager may have minimised them with it, and only
    // they take input.
    void ShowWindow(CDialog& dialog, ShowCommand command) override;
    // While runs are nested inside the dialog's run, the innermost of them is activated, and
    // while a box is open, the box.
    void FocusWindow(CDialog& dialog) override;
    void SetWindowIcon(CDialog& dialog, const IconImage& icon) override;
    bool TrayAvailable() override;

    // Asks the program to end; any thread may ask (a signal's watcher). From then on no new
    // modal run starts: a box answers at once as Esc would (its text on standard error) and a
    // dialog's run ends before its window is made, with IDCANCEL. On the user-interface
    // thread, once an event loop runs, every nested run is ended (the texts of the boxes open
    // then on standard error) and the end handler is called, once.
    void RequestEnd();
    void SetEndHandler(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }
    bool EndRequested() const { return m_endRequested; }

    // The window of a dialog in its modal run, and its controls; null outside the run.
    QDialog* Window(const CDialog& dialog) const;
    QWidget* Control(const CDialog& dialog, int controlId) const;
    // The tray icon of a dialog, while it is added.
    QSystemTrayIcon* TrayIcon(const CDialog& dialog, uint32_t trayId) const;

protected:
    // A QDialog per run, dispatched by a QEventLoop of its own.
    bool MakeWindow(CDialog& dialog, CDialog* owner) override;
    void ShowAndDispatch(CDialog& dialog, bool focusFirstTabStop) override;
    void WakeRun(CDialog& dialog) override;
    void DestroyWindowOf(CDialog& dialog) override;
    // A QMessageBox, modal to its owner's window only (as the Win32 host's box): the tray
    // icon still takes clicks while it is open.
    int RunBox(CDialog* owner, const char* text, const char* caption, BoxButtons buttons) override;
    void CancelOpenBoxes() override;
    bool RefusesNewRuns() const override { return m_endRequested; }
    // A single-shot precise QTimer; other threads ask through a queued call.
    void StartWakeTimer(int delayMs) override;
    void StopWakeTimer() override;
    void PostWakeRequest() override;
    // The items of a QComboBox.
    void FillList(CDialog& dialog, int controlId, const std::vector<CByteString>& items) override;
    // A QSystemTrayIcon per icon.
    bool ShowTrayIcon(TrayAction action, const TrayIconRecord& record) override;

private:
    struct WindowState {
        QDialog* window = nullptr;
        QWidget* owner = nullptr;
        std::map<int, QWidget*> controls;
        QEventLoop* loop = nullptr;
    };
    struct OpenBox {
        QMessageBox* box;
        bool hasCancel;
    };
    using TrayKey = std::pair<const CDialog*, uint32_t>;

    static void ActivateOnceMapped(QDialog* window);
    void ActivateWindow(CDialog& dialog);
    WindowState* Find(const CDialog& dialog);
    const WindowState* Find(const CDialog& dialog) const;
    // The template's controls on the window, in tab order, their clicks sent to the dialog.
    void BuildControls(CDialog& dialog, QDialog& window, WindowState& state);
    void PlaceWindow(const CDialog& dialog, QDialog& window, QWidget* owner);
    void FocusFirstTabStop(const CDialog& dialog);
    void ForwardTrayClick(const TrayKey& key, int mouseMessage);
    const QIcon& IconFor(const IconImage& image);

    std::map<const CDialog*, WindowState> m_windows;
    std::vector<OpenBox> m_openBoxes;
    std::map<TrayKey, QSystemTrayIcon*> m_trayIcons;
    std::map<const IconImage*, QIcon> m_icons;
    QTimer* m_wake = nullptr;
    std::atomic<bool> m_endRequested{false};
    std::function<void()> m_onEnd;
};
