// Both windows on the Qt host under the offscreen platform: built from their templates with
// the right captions, ids, tab order and enabled states, every caption inside its control,
// and clicks reaching the handlers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "QtTestSupport.h"
#include "TempDir.h"
#include "platform/QtWindowHost.h"
#include "ui/CaptureDlg.h"
#include "ui/DialogTemplates.h"
#include "ui/SettingsDlg.h"

namespace {

// Every control of the template is there with its caption and enabled state, and every
// caption fits inside its control.
void ExpectBuiltFromTemplate(CQtWindowHost& host, const CDialog& dialog) {
    const DialogTemplate& t = dialog.Template();
    QDialog* window = host.Window(dialog);
    // A fatal assertion leaves only this function. The calling script carries on, so it can still
    // close its window and end the run.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(t.caption));
    // Static texts and group boxes are only counted and matched by number with the labels and
    // group boxes Qt holds. The other kinds are looked up one by one by their id.
    size_t labels = 0;
    size_t groups = 0;
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        SCOPED_TRACE(c.caption);
        if (c.kind == ControlKind::StaticText) {
            ++labels;
        } else if (c.kind == ControlKind::GroupBox) {
            ++groups;
        } else {
            QWidget* control = host.Control(dialog, c.id);
            ASSERT_NE(control, nullptr) << c.id;
            // Enabled exactly when the template's disabled bit is clear, so a control wrongly left
            // enabled fails as well as one wrongly disabled.
            EXPECT_EQ(control->isEnabled(), (c.styles & kStyleDisabled) == 0);
        }
    }
    EXPECT_EQ(static_cast<size_t>(window->findChildren<QLabel*>().size()), labels);
    EXPECT_EQ(static_cast<size_t>(window->findChildren<QGroupBox*>().size()), groups);
    // One set of metrics serves all the captions, since child widgets take the window's font
    // unless they are given their own.
    const QFontMetrics metrics(window->font());
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        // Room is held back for what is drawn beside the text: 20 pixels for a check box with its
        // indicator, 4 for other buttons. A check box 100 pixels wide may therefore hold a caption
        // of at most 80.
        const int room = button->width() - (qobject_cast<QCheckBox*>(button) ? 20 : 4);
        EXPECT_LE(metrics.horizontalAdvance(button->text()), room);
    }
    for (auto* label : window->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width());
        // One pixel of height is forgiven: a font 16 pixels high passes in a label of 15 but not
        // in one of 14.
        EXPECT_LE(metrics.height(), label->height() + 1);
    }
    for (auto* group : window->findChildren<QGroupBox*>()) {
        EXPECT_LE(metrics.horizontalAdvance(group->title()), group->width() - 16);
    }
}

// The window's files, in the test's own folder: the window reads them as it is built, and a
// settings file beside the test program would be shared by the tests running beside this one.
CapturePlaces PlacesIn(const CTempDir& dir) {
    // The settings folder has to exist before the settings file can be written into it. The record
    // folder is only named here, not created.
    std::filesystem::create_directories(dir.Path() / "settings");
    CapturePlaces places;
    places.settingsFile = (dir / "settings/corvinetta.$$$").c_str();
    places.recordFolder = (dir / "exp-data").c_str();
    // A fixed list in place of the machine's own ports, so the items offered are the same wherever
    // the test runs.
    places.listPorts = [] {
        return std::vector<SerialPortEntry>{{"/dev/ttyUSB0", "FTDI FT232R USB UART"},
                                            {"/dev/ttyS0", "16550A UART"}};
    };
    return places;
}

class DialogsQtTest : public ::testing::Test {
protected:
    // Runs the script once the main window is up; a generous guard ends a run left open.
    int RunMain(const std::function<void()>& script) {
        // Both timers can fire only once DoModal below is running its event loop, so the script
        // runs inside that call and must itself end the run. They are locals, so the guard goes
        // away when the run returns and cannot fire into a later test.
        QTimer start;
        QTimer guard;
        start.setSingleShot(true);
        guard.setSingleShot(true);
        QObject::connect(&start, &QTimer::timeout, script);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the run was left open";
            // Nested runs are cancelled first: a settings window still open has its own loop on
            // top of the main one, and the main run cannot return until that loop has.
            m_host.CancelNestedRuns();
            m_window.OnExit();
        });
        start.start(0);
        guard.start(20000);
        return m_window.DoModal();
    }
    QAbstractButton* Button(const CDialog& dialog, int id) {
        // Null when there is no such control or it is not a button. Check boxes count as buttons
        // here.
        return qobject_cast<QAbstractButton*>(m_host.Control(dialog, id));
    }

    // The order of these members matters. The places are made from the folder, and the window is
    // built from the host and the places, so each must come after what it uses. Destruction runs
    // the other way: the window goes first and the folder with its files last.
    CTempDir m_dir;
    CapturePlaces m_places = PlacesIn(m_dir);
    CQtWindowHost m_host{"corvinetta"};
    CCaptureDlg m_window{m_host, m_places};
};

TEST_F(DialogsQtTest, TheMainWindowIsBuiltFromTemplate102) {
    RunMain([&] {
        ExpectBuiltFromTemplate(m_host, m_window);
        // The whole list is compared, so a control that enters or leaves the tab order fails here
        // as well as one that moves.
        EXPECT_EQ(TabOrder(m_host, m_window),
                  (std::vector<int>{IDC_CLOCK, IDC_COM_PORT, IDC_COM_SPEED, IDC_COM_LINE, IDC_EXIT,
                                    IDC_BYTE_COUNT, IDC_SETTINGS, IDCANCEL}));
        QDialog* window = m_host.Window(m_window);
        EXPECT_EQ(window->focusWidget(), m_host.Control(m_window, IDC_CLOCK));
        EXPECT_EQ(window->pos(), QPoint(0, 0)) << "opens in the top-left corner";
        EXPECT_FALSE(window->windowIcon().isNull());
        // The fresh folder has no settings file, so the field shows the default port.
        EXPECT_EQ(qobject_cast<QLineEdit*>(m_host.Control(m_window, IDC_COM_PORT))->text(),
                  QStringLiteral("COM1:"));
        EXPECT_EQ(Button(m_window, IDC_CLOCK)->text(), QStringLiteral("00 : 00"));
        // The script has to end the run itself; otherwise the guard would end it with a failure
        // after 20 seconds.
        m_window.OnExit();
    });
}

TEST_F(DialogsQtTest, TheSettingsWindowIsBuiltFromTemplate129AndOwnedByTheMainWindow) {
    bool inspected = false;
    const int result = RunMain([&] {
        CSettingsDlg settings(m_host, nullptr);
        settings.m_comPort = "COM1:";
        settings.m_comSpeed = 57600;
        settings.m_streamSize = -15;
        settings.m_lineFormat.dataBits = 7;
        settings.m_lineFormat.parity = kParityEven;
        QTimer::singleShot(0, &m_host, [&] {
            ExpectBuiltFromTemplate(m_host, settings);
            EXPECT_EQ(TabOrder(m_host, settings),
                      (std::vector<int>{IDOK, IDCANCEL, IDC_STREAM_SIZE, IDC_COM_BITS,
                                        IDC_COM_PARITY, IDC_COM_STOP, IDC_COM_FLOW, IDC_COM_PORT,
                                        IDC_COM_SPEED, IDC_AUTO_RESTORE}));
            QDialog* window = m_host.Window(settings);
            EXPECT_EQ(window->parentWidget(), m_host.Window(m_window));
            EXPECT_EQ(window->windowModality(), Qt::WindowModal);
            EXPECT_EQ(window->focusWidget(), m_host.Control(settings, IDOK));
            // Centred on the main window in the top-left corner, yet whole on the screen.
            EXPECT_TRUE(window->screen()->availableGeometry().contains(window->geometry()));
            EXPECT_EQ(qobject_cast<QLineEdit*>(m_host.Control(settings, IDC_STREAM_SIZE))->text(),
                      QStringLiteral("-15"));
            auto* restore = qobject_cast<QCheckBox*>(m_host.Control(settings, IDC_AUTO_RESTORE));
            restore->click();
            EXPECT_TRUE(restore->isChecked()) << "the box toggles by itself";
            // The line's four fixed lists, each showing the value it was given, every item
            // whole beside the arrow.
            const struct {
                int id;
                QStringList items;
                QString shown;
            } lists[] = {
                {IDC_COM_BITS, {"5", "6", "7", "8"}, "7"},
                {IDC_COM_PARITY,
                 {"нет", "нечёт", "чёт", "маркер", "пробел"},
                 QString::fromUtf8("чёт")},
                {IDC_COM_STOP, {"1", "1.5", "2"}, "1"},
                {IDC_COM_FLOW, {"XON/XOFF", "RTS/CTS", "нет"}, "XON/XOFF"},
            };
            const QFontMetrics metrics(m_host.Window(settings)->font());
            for (const auto& list : lists) {
                auto* combo = qobject_cast<QComboBox*>(m_host.Control(settings, list.id));
                ASSERT_NE(combo, nullptr) << list.id;
                EXPECT_FALSE(combo->isEditable());
                QStringList items;
                for (int i = 0; i < combo->count(); ++i) {
                    items << combo->itemText(i);
                    EXPECT_LE(metrics.horizontalAdvance(combo->itemText(i)), combo->width() - 20)
                        << combo->itemText(i).toStdString();
                }
                EXPECT_EQ(items, list.items);
                EXPECT_EQ(combo->currentText(), list.shown);
            }
            qobject_cast<QComboBox*>(m_host.Control(settings, IDC_COM_FLOW))->setCurrentIndex(2);
            qobject_cast<QComboBox*>(m_host.Control(settings, IDC_COM_STOP))->setCurrentIndex(2);
            // A negative time-out is shown as it is, but not taken back.
            qobject_cast<QLineEdit*>(m_host.Control(settings, IDC_STREAM_SIZE))->setText("40");
            inspected = true;
            Button(settings, IDOK)->click();
        });
        EXPECT_EQ(settings.DoModal(), IDOK);
        EXPECT_EQ(settings.m_autoRestore, 1);
        EXPECT_EQ(settings.m_streamSize, 40);
        EXPECT_EQ(settings.m_lineFormat.dataBits, 7);
        EXPECT_EQ(settings.m_lineFormat.parity, kParityEven);
        EXPECT_EQ(settings.m_lineFormat.stop, kStopTwo);
        EXPECT_EQ(settings.m_lineFormat.flow, kFlowNone);
        m_window.OnExit();
    });
    EXPECT_TRUE(inspected);
    EXPECT_EQ(result, 0);
}

// "ЗАПИСАТЬ" with settings no capture could run with opens a box over the settings window that
// says why; after OK the settings window is still there, and the field in question has the
// focus.
TEST_F(DialogsQtTest, TheSettingsWindowRefusesAWrongSettingInABoxAndStaysOpen) {
    const struct {
        const char* name;
        int field;
        const char* typed;  // into the field; null: the stop bits' list is set to 1.5
        const char* box;
    } cases[] = {
        {"a port of blanks", IDC_COM_PORT, "  ", "Не указан порт"},
        {"1.5 stop bits with 8 data bits", IDC_COM_STOP, nullptr,
         "Такие биты и стоп-биты UART не передаёт: 1.5 стоп-бита только при 5 битах данных, 2 "
         "стоп-бита только при 6, 7 или 8"},
        {"a read time-out above 1000 ms", IDC_STREAM_SIZE, "999999999",
         "Таймаут чтения: от 0 до 1000 мс"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shown;
        bool settingsStayed = false;
        QWidget* focusAfter = nullptr;
        QWidget* field = nullptr;
        const int result = RunMain([&] {
            CSettingsDlg settings(m_host, nullptr);
            settings.m_comPort = "COM1:";
            settings.m_comSpeed = 57600;
            settings.m_streamSize = 15;
            QTimer boxPoll;
            QObject::connect(&boxPoll, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) {
                    return;
                }
                boxPoll.stop();
                shown = box->text().toStdString();
                box->button(QMessageBox::Ok)->click();
                // Once the box has gone, the settings window is what is left.
                QTimer::singleShot(0, &m_host, [&] {
                    QDialog* window = m_host.Window(settings);
                    settingsStayed = window != nullptr && window->isVisible();
                    focusAfter = window != nullptr ? window->focusWidget() : nullptr;
                    Button(settings, IDCANCEL)->click();
                });
            });
            QTimer::singleShot(0, &m_host, [&] {
                field = m_host.Control(settings, c.field);
                if (c.typed != nullptr) {
                    auto* edit = qobject_cast<QLineEdit*>(field);
                    auto* combo = qobject_cast<QComboBox*>(field);
                    if (combo != nullptr) {
                        combo->setEditText(QString::fromUtf8(c.typed));
                    } else if (edit != nullptr) {
                        edit->setText(QString::fromUtf8(c.typed));
                    }
                } else {
                    qobject_cast<QComboBox*>(field)->setCurrentIndex(1);
                }
                boxPoll.start(5);
                Button(settings, IDOK)->click();
            });
            EXPECT_EQ(settings.DoModal(), IDCANCEL);
            m_window.OnExit();
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown, c.box);
        EXPECT_TRUE(settingsStayed);
        EXPECT_TRUE(focusAfter != nullptr &&
                    (focusAfter == field || field->isAncestorOf(focusAfter)))
            << "the field in question has the focus";
    }
}

TEST_F(DialogsQtTest, ClicksReachTheMainWindowsHandlers) {
    const int result = RunMain([&] {
        // The settings command: its window opens; "ВЫХОД" closes it without saving.
        QTimer::singleShot(0, &m_host, [&] {
            // The settings window is made inside the main window's handler, so the test has no
            // object for it and asks Qt for the modal window on top.
            auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            EXPECT_EQ(settings->windowTitle(), QString::fromUtf8("НАСТРОЙКИ"));
            // The host names each widget "control-" and its id, and 2 is IDCANCEL.
            auto* exit = settings->findChild<QAbstractButton*>(QStringLiteral("control-2"));
            ASSERT_NE(exit, nullptr);
            exit->click();
        });
        // This click returns only after the settings window has closed, which is why the timer
        // that closes it had to be queued first. The caption is checked after that.
        Button(m_window, IDC_SETTINGS)->click();
        EXPECT_EQ(Button(m_window, IDC_CLOCK)->text(), QString::fromUtf8("ЗАПУСК"));
        // "СВЕРНУТЬ": into the tray where there is one; without (offscreen has none) the
        // window only minimises.
        Button(m_window, IDCANCEL)->click();
        // The button carries IDCANCEL, which in a dialog usually ends the run. Here the window
        // must still exist afterwards.
        ASSERT_NE(m_host.Window(m_window), nullptr);
        if (m_host.TrayAvailable()) {
            EXPECT_FALSE(m_host.Window(m_window)->isVisible());
        } else {
            EXPECT_TRUE(m_host.Window(m_window)->isMinimized());
        }
        // This has to be the last click, as it ends the run. It also shows that the handler is
        // reached while the window is hidden or minimised.
        Button(m_window, IDC_EXIT)->click();
    });
    EXPECT_EQ(result, 0);
}

TEST_F(DialogsQtTest, APortNameThatIsNotUtf8SurvivesAConnectAndASave) {
    // The byte E9 opens a three-byte sequence in UTF-8, but nothing follows it here, so the name
    // is not valid UTF-8. An ordinary conversion to Qt's text would put a replacement character
    // there and lose the byte.
    const std::string port = "/dev/corvinetta-port\xE9";
    WriteWholeFile(m_dir / "settings/corvinetta.$$$", "com_port=" + port + "\r\n");
    // The fixture's own window was built before this file was written and holds other settings, so
    // the test needs a second one on the same host.
    CCaptureDlg window(m_host, m_places);
    // RunMain drives only the fixture's window, so this run has no guard timer: the script must
    // get as far as OnExit, or the run stays open.
    QTimer::singleShot(0, &m_host, [&] {
        // A connect reads the port back from its field first.
        window.UpdateData(true);
        // The name has now gone from the file into the Qt field and back, and must still match
        // byte for byte.
        EXPECT_EQ(std::string(window.m_comPort.Text()), port);
        // The settings window shows it beside the ports present, and "ЗАПИСАТЬ" saves it as
        // it was.
        QTimer::singleShot(0, &m_host, [&] {
            auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            // Checked without ending the script early, which would leave the window open.
            auto* field = settings->findChild<QComboBox*>(QStringLiteral("control-1005"));
            std::vector<std::string> offered;
            // A missing field skips the loop and is reported by the check after it, so the click
            // that closes the window is still reached.
            for (int i = 0; field != nullptr && i < field->count(); ++i) {
                offered.push_back(field->itemText(i).toStdString());
            }
            EXPECT_TRUE(field != nullptr && field->isEditable());
            // Only the ports present are items. The saved port is not among them, which is why the
            // field has to be editable to show it.
            EXPECT_EQ(offered, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS0"}));
            settings->findChild<QAbstractButton*>(QStringLiteral("control-1"))->click();
        });
        // Returns once the inner script has pressed "ЗАПИСАТЬ", so the file is already saved when
        // the run ends.
        Button(window, IDC_SETTINGS)->click();
        window.OnExit();
    });
    window.DoModal();
    // The line end is part of the search, so the odd byte must stand directly before it, with
    // nothing added or dropped. The file holds other keys too, so it is searched and not compared
    // whole.
    EXPECT_NE(ReadWholeFile(m_dir / "settings/corvinetta.$$$").find("com_port=" + port + "\r\n"),
              std::string::npos)
        << ReadWholeFile(m_dir / "settings/corvinetta.$$$");
}

}  // namespace
