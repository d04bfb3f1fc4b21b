// The main window's logic through the fake window host with its manual clock, on real files
// in a fresh folder: what needs no line. CaptureDlgLineTest.cpp has the rest.
#include "ui/CaptureDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CaptureDlgFixture.h"

namespace {

// Building the window object is enough to complete the file; nothing is opened here. Keys already
// there keep their place and value, and the missing ones are appended in the default order: with
// com_speed=9600 present, that line stays first and the other five follow it. The whole text is
// compared, so key order and line ends count too.
TEST_F(CaptureDlgTest, FirstStartWritesTheSixDefaultsAndKeepsWhatIsThere) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        int32_t speed;
    };
    const Case cases[] = {
        {"empty folder", nullptr,
         "net_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\ncom_speed=57600\r\n"
         "stream_size=15\r\nauto_restore=0\r\n",
         57600},
        {"one key set", "com_speed=9600\r\n",
         "com_speed=9600\r\nnet_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\n"
         "stream_size=15\r\nauto_restore=0\r\n",
         9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error, so this also works when there is
        // nothing to clear. A case with a null "before" relies on it: it means no file at all, not
        // an empty one.
        fs::remove(SettingsPath());
        if (c.before != nullptr) {
            WriteWholeFile(SettingsPath(), c.before);
        }
        CCaptureDlg window(m_host, m_places);
        EXPECT_EQ(ReadWholeFile(SettingsPath()), c.after);
        EXPECT_STREQ(window.m_comPort.Text(), "COM1:");
        EXPECT_EQ(window.m_comSpeed, c.speed);
        EXPECT_EQ(window.m_streamSize, 15);
        EXPECT_EQ(window.m_autoRestore, 0);
    }
}

// A hand-edited file: blanks around "=" leave the key what it is, so no default port is
// added beside the one named; a number with text in it and a key given twice are told in one
// line each, and read as they always were (the digits at the front, the first of the two).
TEST_F(CaptureDlgTest, AHandEditedFileNamesItsPortAndSaysWhatItCannotTakeAsWritten) {
    const struct {
        const char* name;
        const char* before;
        const char* port;
        int32_t speed;
        const char* after;  // what the first start leaves
        const char* said;
    } cases[] = {
        {"blanks around the equals signs", "com_port = /dev/ttyUSB0\r\n com_speed =  9600 \r\n",
         "/dev/ttyUSB0", 9600,
         "com_port=/dev/ttyUSB0\r\ncom_speed=9600\r\nnet_addr=localhost\r\nnet_port=7056\r\n"
         "stream_size=15\r\nauto_restore=0\r\n",
         ""},
        {"a number with text in it", "com_port=/dev/ttyUSB0\r\ncom_speed=96OO\r\n", "/dev/ttyUSB0",
         96,
         "com_port=/dev/ttyUSB0\r\ncom_speed=96OO\r\nnet_addr=localhost\r\nnet_port=7056\r\n"
         "stream_size=15\r\nauto_restore=0\r\n",
         "corvinetta: settings: com_speed=96OO holds text after its number; taking 96\n"},
        {"a key given twice", "com_port=/dev/ttyUSB0\r\ncom_port = /dev/ttyUSB1\r\n",
         "/dev/ttyUSB0", 57600,
         "com_port=/dev/ttyUSB0\r\ncom_port=/dev/ttyUSB1\r\nnet_addr=localhost\r\n"
         "net_port=7056\r\ncom_speed=57600\r\nstream_size=15\r\nauto_restore=0\r\n",
         "corvinetta: settings: com_port is given more than once; taking the first\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseWindow();
        WriteWholeFile(SettingsPath(), c.before);
        testing::internal::CaptureStderr();
        CCaptureDlg& window = OpenWindow();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(m_host.Text(window, IDC_COM_PORT), c.port);
        EXPECT_EQ(window.m_comSpeed, c.speed);
        EXPECT_EQ(ReadWholeFile(SettingsPath()), c.after);
        EXPECT_FALSE(window.Port().IsOpen());
    }
}

TEST_F(CaptureDlgTest, OpensWithItsFieldsItsIconAndTheFirstTrayFrame) {
    WriteSettings("/dev/ttyUSB3");
    CCaptureDlg& window = OpenWindow();
    EXPECT_EQ(m_host.Text(window, IDC_COM_PORT), "/dev/ttyUSB3");
    EXPECT_EQ(m_host.Text(window, IDC_COM_SPEED), "57600");
    EXPECT_EQ(m_host.Text(window, IDC_BYTE_COUNT), "0");
    EXPECT_EQ(Caption(), "00 : 00");
    EXPECT_EQ(m_host.FocusedControl(window), IDC_CLOCK);
    EXPECT_EQ(m_host.WindowIconId(window), 128);
    EXPECT_EQ(m_host.TrayIconShown(window, kTrayIconId), 128);
    ASSERT_EQ(m_host.TrayCalls().size(), 1u);
    const TrayIconRecord& record = m_host.TrayCalls()[0].record;
    EXPECT_EQ(record.size, 88u);
    EXPECT_EQ(record.flags, 7u);
    EXPECT_EQ(record.callbackMessage, 0x8064u);
    EXPECT_STREQ(record.tip, "corvinetta: приём остановлен, /dev/ttyUSB3");
    EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
    EXPECT_TRUE(m_host.Boxes().empty());
}

// The fields are narrow; the pointer resting on them shows the whole port name and line, and
// the tray icon's tip names the port too.
TEST_F(CaptureDlgTest, ThePortAndLineFieldsAndTheTrayTipShowTheWholeNames) {
    const std::string port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    WriteWholeFile(SettingsPath(), "com_port=" + port +
                                       "\r\ncom_speed=57600\r\ncom_bits=5\r\ncom_stop=1.5\r\n"
                                       "com_flow=rtscts\r\n");
    CCaptureDlg& window = OpenWindow();
    EXPECT_EQ(m_host.Tip(window, IDC_COM_PORT), port);
    EXPECT_EQ(m_host.Text(window, IDC_COM_LINE), "5N1.5 RTS/CTS");
    EXPECT_EQ(m_host.Tip(window, IDC_COM_LINE), "5N1.5 RTS/CTS");
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), "corvinetta: приём остановлен, " + port);

    // A port chosen in the settings window is the one the tips name.
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
        m_host.Type(d, IDC_COM_PORT, "/dev/ttyACM7");
        m_host.Click(d, IDOK);
    });
    m_host.Click(window, IDC_SETTINGS);
    EXPECT_EQ(m_host.Tip(window, IDC_COM_PORT), "/dev/ttyACM7");
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), "corvinetta: приём остановлен, /dev/ttyACM7");
}

TEST_F(CaptureDlgTest, AutoStartWithAFailingPortShowsTheMessagesBeforeTheWindow) {
    WriteSettings(kMissingPort);
    CCaptureDlg& window = OpenWindow(true);
    // Both messages must exist before the second is examined. If its owner was not shown, the
    // whole failed start was over before the window appeared.
    ASSERT_EQ(m_host.Boxes().size(), 2u);
    EXPECT_FALSE(m_host.Boxes()[1].ownerShown);
    EXPECT_TRUE(m_host.IsVisible(window));
    // A failed start leaves the button at "ЗАПУСК" with the run flag at 0, not at the "00 : 00" of
    // a plain opening.
    EXPECT_EQ(Caption(), "ЗАПУСК");
    EXPECT_EQ(window.m_runFlag, 0);
}

// Three copies of the settings drift apart here: the file, the window's members and its fields.
// The settings command reloads the members from the file before its window opens, so cancelling
// drops only what was typed there. The speed ends as 1200 in the member and 57600 in the field.
TEST_F(CaptureDlgTest, SettingsCancelledLeaveTheFileAndTheFieldsButTakeTheFilesValues) {
    WriteSettings("COM2");
    CCaptureDlg& window = OpenWindow();
    // Someone edits the file while the window runs; the settings command reads it again.
    const std::string edited =
        "com_port=COM9\r\ncom_speed=1200\r\nstream_size=15\r\nauto_restore=5\r\n"
        "net_addr=localhost\r\nnet_port=7056\r\n";
    // All six default keys are in this text, so reading it again has nothing to append and the
    // file can be compared exactly at the end.
    WriteWholeFile(SettingsPath(), edited);
    // The script must be set before the click that opens the window: it runs inside that click,
    // which returns only when the settings window has closed.
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
        EXPECT_EQ(m_host.Text(d, IDC_COM_SPEED), "1200");
        EXPECT_EQ(m_host.CheckState(d, IDC_AUTO_RESTORE), 0) << "5 opens unchecked";
        // An empty speed fails the integer check, so OK shows one box and does not close the
        // window. The run then needs the cancel below to end.
        m_host.Type(d, IDC_COM_SPEED, "");
        m_host.Click(d, IDOK);  // "Please enter an integer.", the window stays
        EXPECT_TRUE(m_host.HasWindow(d));
        m_host.Click(d, IDCANCEL);
    });
    m_host.Click(window, IDC_SETTINGS);

    ASSERT_EQ(m_host.Boxes().size(), 1u);
    EXPECT_EQ(m_host.Boxes()[0].text, "Please enter an integer.");
    EXPECT_EQ(ReadWholeFile(SettingsPath()), edited);
    EXPECT_STREQ(window.m_comPort.Text(), "COM9");
    EXPECT_EQ(window.m_comSpeed, 1200);
    // The check box showed 5 as unchecked, but after a cancel its state is not copied back, so the
    // member keeps 5.
    EXPECT_EQ(window.m_autoRestore, 5);
    EXPECT_EQ(m_host.Text(window, IDC_COM_SPEED), "57600") << "fields are not refreshed";
    EXPECT_EQ(Caption(), "ЗАПУСК");
}

TEST_F(CaptureDlgTest, TheSettingsWindowOffersThePortsPresentWhenItOpens) {
    WriteSettings("COM2");
    CCaptureDlg& window = OpenWindow();
    // Set after the main window has opened, so the test fails if the ports are listed only once at
    // the start.
    m_ports = {{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0", "/dev/ttyUSB0, FTDI"},
               {"/dev/ttyS0", "16550A UART"},
               {"/dev/ttyUSB0", "FTDI"}};
    std::vector<std::string> offered;
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
        // The items are the port names alone; the description paired with each name is not part of
        // the text.
        offered = m_host.Items(d, IDC_COM_PORT);
        EXPECT_EQ(m_host.Text(d, IDC_COM_PORT), "COM2") << "the setting, not the first port";
        // The index counts from 0, so 2 is the third entry, /dev/ttyUSB0.
        m_host.Choose(d, IDC_COM_PORT, 2);
        m_host.Click(d, IDOK);
    });
    m_host.Click(window, IDC_SETTINGS);
    EXPECT_EQ(offered, (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                                 "/dev/ttyS0", "/dev/ttyUSB0"}));
    EXPECT_STREQ(window.m_comPort.Text(), "/dev/ttyUSB0");
    EXPECT_NE(ReadWholeFile(SettingsPath()).find("com_port=/dev/ttyUSB0\r\n"), std::string::npos);

    // An adapter unplugged meanwhile is gone from the list the next time; the port chosen
    // stays in the field.
    m_ports.pop_back();
    // The entry just removed is the last one, /dev/ttyUSB0, which is also the port now saved.
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
        offered = m_host.Items(d, IDC_COM_PORT);
        EXPECT_EQ(m_host.Text(d, IDC_COM_PORT), "/dev/ttyUSB0");
        m_host.Click(d, IDCANCEL);
    });
    m_host.Click(window, IDC_SETTINGS);
    // The saved port is not added to the list to make up for its absence; the field's text and the
    // items are independent.
    EXPECT_EQ(offered, (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                                 "/dev/ttyS0"}));
}

// The settings window shows the line the file holds (the default for a key that is missing
// or holds none of its words); its keys are written only when the operator changed them, and
// the main window then shows the new line beside the speed.
TEST_F(CaptureDlgTest, TheSettingsWindowShowsTheFilesLineAndWritesOnlyTheKeysChanged) {
    // These six keys are complete, so opening the window adds nothing. Each case's own keys follow
    // them, and the exact comparison after the run requires that a changed key is rewritten in
    // place and a new one goes to the end.
    const std::string base =
        "com_port=COM2\r\ncom_speed=57600\r\nstream_size=15\r\n"
        "auto_restore=0\r\nnet_addr=localhost\r\nnet_port=7056\r\n";
    const struct {
        const char* name;
        std::string keys;       // the line's keys in the file before
        const char* shownFlow;  // in the settings window
        const char* shownParity;
        // Control id and item index, counted from 0. For the data bits the items are 5, 6, 7 and
        // 8, so index 2 picks 7; for the parity index 2 is "even".
        std::vector<std::pair<int, size_t>> picks;
        int button;
        std::string keysAfter;  // in the file after
        // Data bits, parity letter and stop bits, with the flow control added only when it is not
        // XON/XOFF: odd parity without flow control gives "8O1 без XON".
        const char* lineShown;  // in the main window after
    } cases[] = {
        {"none there, nothing changed: the six keys stay six",
         "",
         "XON/XOFF",
         "нет",
         {},
         IDOK,
         "",
         "8N1"},
        {"none there, two changed",
         "",
         "XON/XOFF",
         "нет",
         {{IDC_COM_BITS, 2}, {IDC_COM_PARITY, 2}},
         IDOK,
         "com_bits=7\r\ncom_parity=even\r\n",
         "7E1"},
        {"there, shown and one changed",
         "com_flow=rtscts\r\ncom_parity=odd\r\n",
         "RTS/CTS",
         "нечёт",
         {{IDC_COM_FLOW, 2}},
         IDOK,
         "com_flow=none\r\ncom_parity=odd\r\n",
         "8O1 без XON"},
        {"a value of none of the words shows the default and stays unless changed",
         "com_parity=Even\r\ncom_flow=XON\r\n",
         "XON/XOFF",
         "нет",
         {{IDC_COM_FLOW, 1}},
         IDOK,
         "com_parity=Even\r\ncom_flow=rtscts\r\n",
         "8N1 RTS/CTS"},
        {"cancelled, nothing is written",
         "com_bits=6\r\n",
         "XON/XOFF",
         "нет",
         {{IDC_COM_BITS, 3}},
         IDCANCEL,
         "com_bits=6\r\n",
         "6N1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the case before is closed first, so that the next one is built from this
        // case's file.
        CloseWindow();
        WriteWholeFile(SettingsPath(), base + c.keys);
        ::testing::internal::CaptureStderr();
        // Standard error is already being captured, because the first reading of the file can
        // print its warning while the window opens.
        CCaptureDlg& window = OpenWindow();
        m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
            EXPECT_EQ(m_host.Text(d, IDC_COM_FLOW), c.shownFlow);
            EXPECT_EQ(m_host.Text(d, IDC_COM_PARITY), c.shownParity);
            for (const auto& [id, index] : c.picks) {
                m_host.Choose(d, id, index);
            }
            m_host.Click(d, c.button);
        });
        m_host.Click(window, IDC_SETTINGS);
        // This ends the capture. Googletest allows one capture of a stream at a time, so every
        // round has to get here before the next begins.
        const std::string warnings = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadWholeFile(SettingsPath()), base + c.keysAfter);
        EXPECT_EQ(m_host.Text(window, IDC_COM_LINE), c.lineShown);
        // Read at the start and again by the settings command: once each.
        const size_t told = c.keys.find("=Even") != std::string::npos ? 2 : 0;
        size_t lines = 0;
        // Counts the matches; stepping one past each match keeps find from returning the same one
        // for ever. Only the parity warning is counted, although the same case also holds an
        // unknown com_flow word.
        for (size_t at = 0;
             (at = warnings.find("com_parity=Even is none of", at)) != std::string::npos; ++at) {
            ++lines;
        }
        EXPECT_EQ(lines, told) << warnings;
    }
}

TEST_F(CaptureDlgTest, ARestoreSwitchOfFiveIsSavedAsZeroAfterOk) {
    // The value 5 opens as an unchecked box, and OK reads the box back as 0, which replaces the 5
    // in both the member and the file.
    WriteSettings("COM2", 5);
    CCaptureDlg& window = OpenWindow();
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Click(d, IDOK); });
    m_host.Click(window, IDC_SETTINGS);
    EXPECT_EQ(window.m_autoRestore, 0);
    EXPECT_NE(ReadWholeFile(SettingsPath()).find("auto_restore=0\r\n"), std::string::npos);
}

TEST_F(CaptureDlgTest, ASettingsSaveThatWorksShowsNoBox) {
    WriteSettings("COM2");
    CCaptureDlg& window = OpenWindow();
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Click(d, IDOK); });
    m_host.Click(window, IDC_SETTINGS);
    // The boxes are not cleared after the opening, so this covers the opening as well as the save.
    EXPECT_TRUE(m_host.Boxes().empty());
}

TEST_F(CaptureDlgTest, WithoutATrayTheWindowOnlyMinimises) {
    // Set before the window opens, so the window has no tray from its very start.
    m_host.SetTrayAvailable(false);
    CCaptureDlg& window = OpenWindow();
    m_host.Command(window, IDCANCEL);
    // The whole list of show commands is compared: a hide before or after the minimise would fail.
    // Without a tray icon there would be nothing to click to bring a hidden window back.
    EXPECT_EQ(m_host.ShowCommands(window), std::vector<ShowCommand>{ShowCommand::Minimize});
    EXPECT_TRUE(m_host.IsVisible(window));
}
}  // namespace
