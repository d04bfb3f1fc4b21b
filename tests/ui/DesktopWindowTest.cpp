// The main window on a real desktop: Xvfb, openbox and a tray host (see QtTestMain), driven
// with real input through the X server (xdotool). Hiding into the tray and coming back by
// one click on the tray icon, again and again, with "СВЕРНУТЬ" and with Esc; the control
// that had the focus has it again, so Enter presses it as before hiding.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <string>

#include "QtTestSupport.h"
#include "TempDir.h"
#include "VirtualDesktop.h"
#include "platform/QtWindowHost.h"
#include "ui/CaptureDlg.h"
#include "ui/DialogTemplates.h"

namespace {

// Spins the event loop until done() or the bound; the bound only catches a hang.
bool WaitFor(const std::function<bool()>& done, int boundMs = 20000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > boundMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string WindowId(const QWidget& widget) {
    return std::to_string(static_cast<unsigned long>(widget.winId()));
}

// What the window manager says of the window: "Normal", "Iconic", or "" (withdrawn).
std::string WmState(const QWidget& widget) {
    const std::string answer = DesktopCommand({"xprop", "-id", WindowId(widget), "WM_STATE"});
    const std::string key = "window state: ";
    const size_t at = answer.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t end = answer.find('\n', at);
    return answer.substr(at + key.size(), end - at - key.size());
}

// On the screen for the operator: shown, not minimised, exposed by the server and a normal
// window for the window manager.
bool OnScreen(QWidget& window) {
    return window.isVisible() && !window.isMinimized() && window.windowHandle() != nullptr &&
           window.windowHandle()->isExposed() && WmState(window) == "Normal";
}

// And the active window, with the keyboard, for the window manager and the server. (Qt's
// own idea of the active window can lag behind a quick hide and show; the keys go where the
// server sends them.)
bool Active(QWidget& window) {
    const std::string id = WindowId(window) + "\n";
    return DesktopCommand({"xdotool", "getactivewindow"}) == id &&
           DesktopCommand({"xdotool", "getwindowfocus"}) == id;
}

bool OnScreenAndActive(QWidget& window) {
    return OnScreen(window) && Active(window);
}

bool Hidden(QWidget& window) {
    return !window.isVisible() && WmState(window) != "Normal";
}

// A real press of the left button in the middle of a widget.
void ClickOn(const QWidget& widget) {
    const QPoint centre = widget.mapToGlobal(widget.rect().center());
    DesktopCommand({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()),
                    "click", "1"});
}

std::string Describe(const QWidget* widget) {
    return widget == nullptr ? "nothing"
                             : widget->objectName().toStdString() + " (" +
                                   widget->metaObject()->className() + ")";
}

class DesktopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UnderWindowManager());
        char name[256] = {};
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_portName = name;
        std::filesystem::create_directories(m_dir.Path() / "settings");
        WriteWholeFile(m_dir / "settings/corvinetta.$$$",
                       std::string("com_port=") + name + "\r\ncom_speed=57600\r\n");
        m_places.settingsFile = (m_dir / "settings/corvinetta.$$$").c_str();
        m_places.recordFolder = (m_dir / "exp-data").c_str();
        m_window = std::make_unique<CCaptureDlg>(m_host, m_places);
    }
    void TearDown() override {
        m_window.reset();
        close(m_master);
        close(m_slave);
    }

    // Runs the script once the window is on the screen; a generous guard ends a run left
    // open.
    int RunMain(const std::function<void()>& script) {
        QTimer start;
        QTimer guard;
        start.setSingleShot(true);
        guard.setSingleShot(true);
        QObject::connect(&start, &QTimer::timeout, [&] {
            QDialog* window = m_host.Window(*m_window);
            EXPECT_TRUE(WaitFor([&] { return OnScreenAndActive(*window); }))
                << "the window did not come up";
            script();
            // A failed assertion leaves the script early: end the run now, not at the guard.
            if (HasFatalFailure()) {
                m_host.CancelNestedRuns();
                m_window->OnExit();
            }
        });
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the run was left open";
            m_host.CancelNestedRuns();
            m_window->OnExit();
        });
        start.start(0);
        guard.start(240000);
        return m_window->DoModal();
    }
    QWidget* Control(int id) { return m_host.Control(*m_window, id); }
    QDialog* Window() { return m_host.Window(*m_window); }

    // Gives a control the focus, hides the window the operator's way, brings it back by one
    // click on the tray icon and checks that it is on the screen, active, with the focus on
    // the control that had it when it was hidden.
    void HideAndRestore(int focusId, const std::function<void()>& hide, int focusBackId) {
        Control(focusId)->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(WaitFor([&] { return Window()->focusWidget() == Control(focusId); }));
        hide();
        ASSERT_TRUE(WaitFor([&] { return Hidden(*Window()); })) << "not hidden";
        ClickTray();
        ASSERT_TRUE(WaitFor([&] { return OnScreenAndActive(*Window()); }, 10000))
            << "one click did not bring the window back: WM_STATE " << WmState(*Window())
            << ", minimised " << Window()->isMinimized() << ", visible " << Window()->isVisible()
            << ", exposed " << Window()->windowHandle()->isExposed() << ", active "
            << (QApplication::activeWindow() == Window());
        EXPECT_TRUE(WaitFor([&] { return Window()->focusWidget() == Control(focusBackId); }))
            << "the focus did not come back to the control that had it: it is on "
            << Describe(Window()->focusWidget());
    }
    // One press on the tray icon, never taken with the one before as a double click (which
    // does not bring the window back).
    void ClickTray() {
        QSystemTrayIcon* tray = m_host.TrayIcon(*m_window, kTrayIconId);
        ASSERT_NE(tray, nullptr);
        const QRect where = tray->geometry();
        ASSERT_FALSE(where.isEmpty()) << "the icon is not in the tray";
        const int apart = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200;
        if (m_lastTrayClick.isValid()) {
            WaitFor([&] { return m_lastTrayClick.elapsed() > apart; });
        }
        DesktopCommand({"xdotool", "mousemove", std::to_string(where.center().x()),
                        std::to_string(where.center().y()), "click", "1"});
        m_lastTrayClick.start();
    }
    void PressMinimise() { ClickOn(*Control(IDCANCEL)); }
    static void PressEsc() { DesktopCommand({"xdotool", "key", "Escape"}); }

    CTempDir m_dir;
    std::string m_portName;
    int m_master = -1;
    int m_slave = -1;
    CapturePlaces m_places;
    CQtWindowHost m_host{"corvinetta"};
    std::unique_ptr<CCaptureDlg> m_window;
    // Qt takes two presses as a double click whatever window they went to.
    static inline QElapsedTimer m_lastTrayClick;
};

// A click on the button gives it the focus, as on the original system: it has it again.
TEST_F(DesktopWindowTest, OneTrayClickBringsBackAWindowHiddenByItsButton) {
    RunMain([&] {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            HideAndRestore(
                IDC_CLOCK, [&] { PressMinimise(); }, IDCANCEL);
            if (HasFailure()) {
                break;
            }
        }
        m_window->OnExit();
    });
}

TEST_F(DesktopWindowTest, OneTrayClickBringsBackAWindowHiddenByEsc) {
    RunMain([&] {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            const int focused = round % 2 == 0 ? IDC_CLOCK : IDC_SETTINGS;
            HideAndRestore(focused, PressEsc, focused);
            if (HasFailure()) {
                break;
            }
        }
        m_window->OnExit();
    });
}

TEST_F(DesktopWindowTest, EnterAfterARestorePressesTheFocusedButtonAndEndsNothing) {
    bool connected = false;
    bool hiddenAgain = false;
    RunMain([&] {
        // Hidden by its own button, which keeps the focus: Enter hides the window again.
        HideAndRestore(
            IDC_CLOCK, [&] { PressMinimise(); }, IDCANCEL);
        DesktopCommand({"xdotool", "key", "Return"});
        hiddenAgain = WaitFor([&] { return Hidden(*Window()); });
        ClickTray();
        ASSERT_TRUE(WaitFor([&] { return OnScreenAndActive(*Window()); }));
        // Hidden by Esc from the connect button: Enter connects. Taken as OK, it would end
        // the run with the port closed.
        HideAndRestore(IDC_CLOCK, PressEsc, IDC_CLOCK);
        DesktopCommand({"xdotool", "key", "Return"});
        connected = WaitFor([&] { return m_window->Port().IsOpen(); });
        m_window->OnExit();
    });
    EXPECT_TRUE(hiddenAgain) << "Enter did not press the minimise button";
    EXPECT_TRUE(connected) << "Enter did not press the connect button";
}

// The pointer resting on a field too narrow for its text, or on the tray icon, shows the
// whole text: the port and the line, disabled as they are, and the port and state in the tray.
TEST_F(DesktopWindowTest, ThePointerRestingOnTheFieldsOrTheTrayIconShowsTheirWholeText) {
    std::vector<std::pair<std::string, QString>> missing;
    RunMain([&] {
        QSystemTrayIcon* tray = m_host.TrayIcon(*m_window, kTrayIconId);
        ASSERT_NE(tray, nullptr);
        const struct {
            const char* name;
            QPoint where;
            QString tip;
        } places[] = {
            {"port", Control(IDC_COM_PORT)->mapToGlobal(Control(IDC_COM_PORT)->rect().center()),
             QString::fromStdString(m_portName)},
            {"line", Control(IDC_COM_LINE)->mapToGlobal(Control(IDC_COM_LINE)->rect().center()),
             QStringLiteral("8N1")},
            {"tray", tray->geometry().center(),
             QString::fromUtf8("corvinetta: приём остановлен, ") +
                 QString::fromStdString(m_portName)},
        };
        for (const auto& place : places) {
            // Away first, so that the tip of the place before has gone.
            DesktopCommand({"xdotool", "mousemove", "600", "400"});
            WaitFor([] { return !QToolTip::isVisible(); }, 5000);
            DesktopCommand({"xdotool", "mousemove", std::to_string(place.where.x()),
                            std::to_string(place.where.y())});
            if (!WaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == place.tip; },
                         10000)) {
                missing.emplace_back(place.name, QToolTip::text());
            }
        }
        m_window->OnExit();
    });
    for (const auto& [name, shown] : missing) {
        ADD_FAILURE() << "no whole tip over the " << name << "; shown: " << shown.toStdString();
    }
}

// A box opens while the window is hidden in the tray (a record that could not be stored): one
// click on the tray icon brings the window back with the box over it and active, so that
// Enter answers the box.
TEST_F(DesktopWindowTest, OneTrayClickBringsBackTheWindowWithTheBoxOpenOverItActive) {
    bool back = false;
    bool boxActive = false;
    int answer = 0;
    RunMain([&] {
        PressEsc();
        ASSERT_TRUE(WaitFor([&] { return Hidden(*Window()); })) << "not hidden";
        QTimer::singleShot(0, Window(), [&] {
            QWidget* box = nullptr;
            if (!WaitFor([&] {
                    box = QApplication::activeModalWidget();
                    return box != nullptr && box->isVisible();
                })) {
                return;
            }
            ClickTray();
            back = WaitFor([&] { return OnScreen(*Window()); }, 10000);
            boxActive = WaitFor([&] { return Active(*box); }, 10000);
            DesktopCommand({"xdotool", "key", "Return"});
            if (!WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }, 5000)) {
                m_host.CancelNestedRuns();  // the answer went elsewhere: the run must end
            }
        });
        answer = m_window->MessageBox("Не удалось записать файл", nullptr, BoxButtons::OkCancel);
        m_window->OnExit();
    });
    EXPECT_TRUE(back) << "the window did not come back";
    EXPECT_TRUE(boxActive) << "the box is not the active window";
    EXPECT_EQ(answer, IDOK) << "Enter did not answer the box";
}

}  // namespace
