// The main window's logic through the fake window host with its manual clock, on a real
// pseudo-terminal as its line and real files in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CaptureDlgFixture.h"
#include "PlayedLine.h"
#include "PluggedDevice.h"
#include "system/DataFile.h"
#include "system/FileCallsPosix.h"
#include "system/SerialPortPosix.h"

namespace {

// Runs the main window against two kinds of time. Bytes travel over a real pseudo-terminal and are
// read while the test thread waits, but the window's timers move only when a test calls Advance on
// the fake host. A test writes the settings file, opens the window so that it takes them up, sends
// bytes, waits in real time until the window has counted them or armed its restart, and only then
// advances the clock. Captions, timers, boxes and stored record files are checked afterwards.
// Loops over cases close the window and empty the records folder, so that one case does not show
// in the next.
class CaptureDlgLineTest : public CaptureDlgTest {
protected:
    // Data, then silence: the pass ends by itself, and its end arms the restart once.
    void EndPassBySilence(const std::string& bytes) {
        // Counted before the bytes go out: the pass may end and arm the timer at any moment after
        // Send, and a count taken later could include that arming and wait for one more. A failing
        // ASSERT here leaves only this helper, not the calling test.
        const int before = m_host.ArmCount(Window(), TIMER_RESTART);
        m_pty.Send(bytes);
        ASSERT_TRUE(m_host.WaitForArming(Window(), TIMER_RESTART, before + 1));
    }

    // A member of the derived class, so it is destroyed before the fixture's window; that is in
    // order because TearDown has already closed and released the window by then.
    CPlayedLine m_pty;  // the window opens its slave as the port; the test writes the master
};

TEST_F(CaptureDlgLineTest, ConnectOpensThePortOrShowsBothMessagesInTurn) {
    struct Case {
        const char* name;
        bool portExists;
    };
    for (const Case& c : {Case{"port there", true}, Case{"no such port", false}}) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.portExists ? m_pty.Path() : kMissingPort);
        CloseWindow();
        m_host.ClearBoxes();
        CCaptureDlg& window = OpenWindow();
        m_host.Click(window, IDC_CLOCK);
        if (c.portExists) {
            EXPECT_TRUE(m_host.Boxes().empty());
            EXPECT_EQ(Caption(), "00 : 00");
            EXPECT_TRUE(m_host.IsArmed(window, TIMER_CLOCK));
            EXPECT_EQ(window.m_runFlag, 1);
            EXPECT_TRUE(window.Port().IsOpen());
        } else {
            ASSERT_EQ(m_host.Boxes().size(), 2u);
            EXPECT_EQ(m_host.Boxes()[0].text.rfind(std::string("SERIAL: Failed to open up the "
                                                               "comms port - ") +
                                                       kMissingPort,
                                                   0),
                      0u);
            EXPECT_EQ(m_host.Boxes()[0].caption, "Error");
            EXPECT_EQ(m_host.Boxes()[0].owner, &window) << "opens over the main window";
            EXPECT_EQ(m_host.Boxes()[1].text, "Не удалось открыть порт");
            EXPECT_EQ(m_host.Boxes()[1].caption, "corvinetta");
            EXPECT_EQ(m_host.Boxes()[1].owner, &window);
            EXPECT_EQ(m_host.Boxes()[1].buttons, BoxButtons::Ok);
            EXPECT_EQ(Caption(), "ЗАПУСК");
            EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
            EXPECT_EQ(window.m_runFlag, 0);
            EXPECT_FALSE(window.Port().IsOpen());
        }
    }
}

// The tray icon's tip tells whether the window captures, waits for its port or stands stopped.
TEST_F(CaptureDlgLineTest, TheTrayTipSaysWhatTheWindowDoesWithItsPort) {
    WriteSettings(m_pty.Path());
    CCaptureDlg& window = OpenWindow();
    const std::string stopped = "corvinetta: приём остановлен, " + m_pty.Path();
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), stopped);
    m_host.Click(window, IDC_CLOCK);
    ASSERT_TRUE(window.Port().IsOpen());
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), "corvinetta: идёт приём, " + m_pty.Path());
    m_host.Advance(3000);  // the icon turns, the tip stays
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), "corvinetta: идёт приём, " + m_pty.Path());
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Command(d, IDCANCEL); });
    m_host.Click(window, IDC_SETTINGS);
    EXPECT_EQ(m_host.TrayTip(window, kTrayIconId), stopped);

    // With automatic restore, a port that is not there is waited for.
    CloseWindow();
    WriteSettings(kMissingPort, 1);
    testing::internal::CaptureStderr();
    CCaptureDlg& waiting = OpenWindow(true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_host.TrayTip(waiting, kTrayIconId),
              std::string("corvinetta: ожидание порта, ") + kMissingPort);
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Command(d, IDCANCEL); });
    m_host.Click(waiting, IDC_SETTINGS);  // ends the wait
    EXPECT_EQ(m_host.TrayTip(waiting, kTrayIconId),
              std::string("corvinetta: приём остановлен, ") + kMissingPort);
}

// The clock counts from the first tick that finds bytes, not from the connection, and its running
// text is minutes and seconds without padding, unlike the initial "00 : 00".
TEST_F(CaptureDlgLineTest, TheClockStartsAtTheFirstTickThatSeesBytesAndHasNoLeadingZeros) {
    // A long read pause keeps the pass from ending by silence while the clock is driven.
    WriteSettings(m_pty.Path(), 0, 100000);
    CCaptureDlg& window = OpenWindow(true);
    m_host.Advance(3000);
    EXPECT_EQ(Caption(), "00 : 00") << "no data, no clock";

    m_pty.Send("A\r\n\r\n");
    // The five bytes arrive in real time. Advancing the manual clock before they are counted could
    // let the tick pass without seeing them, and all later captions would be a second behind.
    ASSERT_TRUE(WaitUntil([&] { return window.ByteTotal() == 5; }));
    m_host.Advance(1000);
    EXPECT_EQ(Caption(), "00 : 00") << "the tick that sees the bytes only starts the clock";
    EXPECT_EQ(m_host.Text(window, IDC_BYTE_COUNT), "5");
    struct Step {
        int64_t advance;
        const char* caption;
    };
    // The advances add up from the starting tick: 1, 59, 60, 69, 3600 and 3665 seconds. So 69 s
    // reads "1 : 9", and 3600 s reads "60 : 0" because minutes are not carried into hours; 3665 s
    // is 61 minutes and 5 seconds.
    const Step steps[] = {{1000, "0 : 1"}, {58000, "0 : 59"},   {1000, "1 : 0"},
                          {9000, "1 : 9"}, {3531000, "60 : 0"}, {65000, "61 : 5"}};
    for (const Step& step : steps) {
        m_host.Advance(step.advance);
        EXPECT_EQ(Caption(), step.caption);
    }
    // Closed records are named with their batch, up to a tenth of a second later.
    EXPECT_TRUE(WaitUntil([&] { return RecordFiles() == std::vector<std::string>{"A\r\n"}; }));
}

// The frames run through the ids 128 to 132 and wrap. The position is a static of the window
// class, which SetUp sets back to 0; without that the first frame would depend on the tests run
// before.
TEST_F(CaptureDlgLineTest, EveryClockTickShowsTheNextTrayFrame) {
    WriteSettings(m_pty.Path());
    CCaptureDlg& window = OpenWindow(true);
    std::vector<int> frames;
    for (int tick = 0; tick < 6; ++tick) {
        m_host.Advance(1000);
        frames.push_back(m_host.TrayIconShown(window, kTrayIconId));
    }
    EXPECT_EQ(frames, (std::vector<int>{129, 130, 131, 132, 128, 129}));
    // Stopped by the settings command, the icon keeps its last frame.
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Command(d, IDCANCEL); });
    // The settings window runs and ends inside this click, so its script has to be queued
    // beforehand.
    m_host.Click(window, IDC_SETTINGS);
    m_host.Advance(5000);
    EXPECT_EQ(m_host.TrayIconShown(window, kTrayIconId), 129);
}

TEST_F(CaptureDlgLineTest, APassThatEndsByItselfIsFollowedFourSecondsLaterByTheRestart) {
    struct Case {
        const char* name;
        int autoRestore;
        int answer;  // to the question, asked only without auto_restore
        bool reconnects;
    };
    const Case cases[] = {
        {"automatic", 1, IDOK, true},
        {"asked, OK", 0, IDOK, true},
        {"asked, Cancel", 0, IDCANCEL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(m_pty.Path(), c.autoRestore, 1);
        CloseWindow();
        m_host.ClearBoxes();
        CCaptureDlg& window = OpenWindow(true);
        EndPassBySilence("R1\r\n\r\n");
        m_host.Advance(1000);  // a tick of a run that has ended: the clock goes on
        EXPECT_EQ(window.ByteTotal(), 6);
        if (c.autoRestore == 0) {
            m_host.AnswerNextBoxes({c.answer});
        }
        m_host.Advance(2999);
        EXPECT_TRUE(m_host.Boxes().empty()) << "not before four seconds";
        m_host.Advance(1);

        if (c.autoRestore == 0) {
            ASSERT_EQ(m_host.Boxes().size(), 1u);
            EXPECT_EQ(m_host.Boxes()[0].text, kQuestion);
            EXPECT_EQ(m_host.Boxes()[0].caption, "ИНФОРМАЦИЯ");
            EXPECT_EQ(m_host.Boxes()[0].buttons, BoxButtons::OkCancel);
            EXPECT_EQ(m_host.Boxes()[0].owner, &window);
        } else {
            EXPECT_TRUE(m_host.Boxes().empty());
        }
        EXPECT_EQ(m_host.Text(window, IDC_BYTE_COUNT), "0");
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART));
        EXPECT_EQ(m_host.IsArmed(window, TIMER_CLOCK), c.reconnects);
        EXPECT_EQ(window.m_runFlag, c.reconnects ? 1 : 0);
        EXPECT_EQ(window.Port().IsOpen(), c.reconnects) << "kept, or closed after Cancel";
        if (c.reconnects) {
            EXPECT_EQ(Caption(), "00 : 00");
            // The new connection captures again.
            EndPassBySilence("R2\r\n\r\n");
            EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"R1\r\n", "R2\r\n"}));
        } else {
            EXPECT_EQ(Caption(), "ЗАПУСК") << "Cancel stops capture";
            EXPECT_EQ(RecordFiles(), std::vector<std::string>{"R1\r\n"});
        }
        CloseWindow();
        RemoveRecords();
    }
}

// Cancel on the question ends capture as a stop does: what came during the wait is stored,
// the port is closed and let go of, the connect button starts capture again and neither the
// clock nor the tray icon moves on.
TEST_F(CaptureDlgLineTest, CancelOnTheQuestionEndsCaptureAsAStopDoes) {
    WriteSettings(m_pty.Path(), 0, 1);
    CCaptureDlg& window = OpenWindow(true);
    EndPassBySilence("R1\r\n\r\n");
    m_pty.Send("held\r\n");  // no empty line: still the record being written
    m_host.AnswerNextBoxes({IDCANCEL});
    m_host.Advance(kRestartDelayMs);
    ASSERT_EQ(m_host.Boxes().size(), 1u);
    EXPECT_EQ(m_host.Boxes()[0].text, kQuestion);

    EXPECT_EQ(Caption(), "ЗАПУСК");
    EXPECT_FALSE(window.Port().IsOpen());
    EXPECT_EQ(window.m_runFlag, 0);
    EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
    EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART));
    EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"R1\r\n", "held\r\n"}));
    CSerialPort other;
    EXPECT_EQ(other.Open(CByteString(m_pty.Path().c_str()), 57600, kParityNone, 8, kStopOne,
                         kFlowNone, 0),
              1)
        << "the port has been let go of";
    other.Close();
    const int icon = m_host.TrayIconShown(window, kTrayIconId);
    m_host.Advance(kRestartDelayMs * 3);
    EXPECT_EQ(m_host.TrayIconShown(window, kTrayIconId), icon) << "the icon stands still";
    EXPECT_EQ(Caption(), "ЗАПУСК");
    EXPECT_EQ(m_host.Boxes().size(), 1u) << "nothing asks again";

    m_host.Click(window, IDC_CLOCK);  // and the connect button captures again
    EXPECT_EQ(Caption(), "00 : 00");
    EndPassBySilence("R2\r\n\r\n");
    EXPECT_EQ(RecordFiles(), (std::vector<std::string>{"R1\r\n", "held\r\n", "R2\r\n"}));
}

// Uses a device that can be plugged and unplugged by its path, to bring the window to a port that
// does not open and then follow what it does. FailFirstTry creates that state, and the two Expect
// helpers describe the only outcomes automatic restore allows here: waiting or capturing.
class CaptureDlgPortWaitTest : public CaptureDlgTest {
protected:
    // With automatic restore, the window has found the port missing and waits for it.
    void ExpectWaiting(CCaptureDlg& window) {
        // The streamed text is evaluated only if the check fails, so an empty list is not indexed.
        EXPECT_TRUE(m_host.Boxes().empty()) << m_host.Boxes()[0].text;
        EXPECT_EQ(Caption(), "ОЖИДАНИЕ");
        // Waiting uses the same timer as the restart, with the clock timer off. That pair is what
        // tells a waiting window from a capturing one.
        EXPECT_TRUE(m_host.IsArmed(window, TIMER_RESTART));
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
        EXPECT_FALSE(window.Port().IsOpen());
    }
    void ExpectCapturing(CCaptureDlg& window) {
        EXPECT_TRUE(m_host.Boxes().empty());
        EXPECT_EQ(Caption(), "00 : 00");
        EXPECT_TRUE(m_host.IsArmed(window, TIMER_CLOCK));
        EXPECT_EQ(window.m_runFlag, 1);
        EXPECT_TRUE(window.Port().IsOpen());
    }
    // The window's first failing try: an -auto start before the device is plugged in, or the
    // restart after an unplug.
    CCaptureDlg& FailFirstTry(bool pluggedAtStart) {
        // Without the device, OpenWindow itself is the failing try. With it, the window must first
        // capture, lose the device and let the restart come due.
        if (pluggedAtStart) {
            m_device.Plug();
        }
        CCaptureDlg& window = OpenWindow(true);
        if (pluggedAtStart) {
            m_device.Send("before\r\n\r\n");
            // The first record must be stored before the unplug, or the records found at the end
            // would depend on timing. EXPECT is used because ASSERT needs a function returning
            // void.
            EXPECT_TRUE(
                WaitUntil([&] { return RecordFiles() == std::vector<std::string>{"before\r\n"}; }));
            const int before = m_host.ArmCount(window, TIMER_RESTART);
            m_device.Unplug();  // the pass ends on the failed read and asks for the restart
            EXPECT_TRUE(m_host.WaitForArming(window, TIMER_RESTART, before + 1));
            // Fires the restart with the device still gone, so this try is the one that fails.
            m_host.Advance(kRestartDelayMs);
        }
        return window;
    }

    // The base class is constructed first, so m_dir already exists when this path is made from it.
    CPluggedDevice m_device{m_dir / "device"};
};

// Both ways into the wait must behave alike: no boxes, one line on standard error, and a try at
// each restart delay until the port is there.
TEST_F(CaptureDlgPortWaitTest, WithAutomaticRestoreAPortThatDoesNotOpenIsTriedEveryFourSeconds) {
    struct Case {
        const char* name;
        bool pluggedAtStart;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"an -auto start before the device is plugged in", false, {"after\r\n"}},
        {"an unplug longer than the restart", true, {"before\r\n", "after\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(m_device.Link(), 1, 1);
        // Captures from the opening through all three failed tries, so that a line repeated on the
        // second or third would make the exact comparison below fail.
        testing::internal::CaptureStderr();
        CCaptureDlg& window = FailFirstTry(c.pluggedAtStart);
        ExpectWaiting(window);
        m_host.Advance(kRestartDelayMs * 2);  // two more tries find nothing either
        ExpectWaiting(window);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "corvinetta: SERIAL: Failed to open up the comms port - " +
                            m_device.Link() + ": " + std::strerror(ENOENT) +
                            "; waiting for the port, trying again every 4 s\n")
            << "the reason is told once, on one line";

        // Plugged back between two tries: the next one captures at once.
        m_device.Plug();
        // Plugging in does not itself trigger a connection: one millisecond before the next try is
        // due the port is still closed.
        m_host.Advance(kRestartDelayMs - 1);
        EXPECT_FALSE(window.Port().IsOpen());
        m_host.Advance(1);
        ExpectCapturing(window);
        m_device.Send("after\r\n\r\n");
        EXPECT_TRUE(WaitUntil([&] { return RecordFiles() == c.records; }));
        CloseWindow();
        // The next case has to begin with the device missing, and FailFirstTry plugs it in only
        // where the case asks for that.
        m_device.Unplug();
        RemoveRecords();
    }
}

// Either command takes over from the automatic tries. A connect that fails is now answered with
// boxes and the idle caption, although auto_restore is on, because the operator asked for it.
TEST_F(CaptureDlgPortWaitTest, TheOperatorsConnectOrSettingsEndTheWait) {
    struct Case {
        const char* name;
        int command;
        bool plugged;  // the device is back when the operator presses
        size_t boxes;  // the port's own and "Не удалось открыть порт"
        const char* caption;
    };
    const Case cases[] = {
        {"connect, still missing", IDC_CLOCK, false, 2, "ЗАПУСК"},
        {"connect, plugged back", IDC_CLOCK, true, 0, "00 : 00"},
        {"settings", IDC_SETTINGS, true, 0, "ЗАПУСК"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(m_device.Link(), 1, 1);
        // The line about waiting is checked in the test above; here it is taken only to keep it
        // out of the test's output.
        testing::internal::CaptureStderr();
        CCaptureDlg& window = FailFirstTry(false);
        testing::internal::GetCapturedStderr();
        ExpectWaiting(window);
        if (c.plugged) {
            m_device.Plug();
        }
        m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Command(d, IDCANCEL); });
        m_host.Click(window, c.command);
        EXPECT_EQ(m_host.Boxes().size(), c.boxes);
        EXPECT_EQ(Caption(), c.caption);
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART)) << "no more tries";
        // Only the connect command with the device present leaves an open port. The settings
        // command leaves capture stopped even though the device is back.
        const bool connected = c.command == IDC_CLOCK && c.plugged;
        EXPECT_EQ(window.Port().IsOpen(), connected);
        // With the device present, a try that was still pending would succeed and show itself in
        // the port's state. Left unplugged, the check below would pass whether or not the window
        // had stopped trying.
        if (!c.plugged) {
            m_device.Plug();
        }
        m_host.Advance(kRestartDelayMs * 3);
        EXPECT_EQ(window.Port().IsOpen(), connected) << "the window no longer waits";
        CloseWindow();
        m_host.ClearBoxes();
        m_device.Unplug();
        RemoveRecords();
    }
}

// A setting that no retry can mend is no adapter yet to come: with automatic restore on, the
// window does not wait for it but shows it in the port's box, then "Не удалось открыть порт",
// and capture stops, at an -auto start and at a restart alike.
TEST_F(CaptureDlgPortWaitTest, WithAutomaticRestoreAWrongSettingIsShownInThePortsBoxAndStops) {
    const std::string regularFile = m_dir / "not-a-port.txt";
    WriteWholeFile(regularFile, "a file, not a line\n");
    const std::string bits =
        "Такие биты и стоп-биты UART не передаёт: 1.5 стоп-бита только при 5 битах данных, 2 "
        "стоп-бита только при 6, 7 или 8";
    struct Case {
        const char* name;
        std::string settings;  // after com_port=
        bool plugged;          // the device behind the link is there
        bool atRestart;        // the link becomes a regular file after an unplug
        std::string box;       // the port's box; a whole text, or the start of the port's own
    };
    const std::string link = m_device.Link();
    const std::string tail = "\r\ncom_speed=57600\r\nstream_size=1\r\nauto_restore=1\r\n";
    const std::string portMessage = "SERIAL: Failed to open up the comms port - ";
    const Case cases[] = {
        {"no port named", tail, false, false, "Не указан порт"},
        {"a port of blanks only", "   " + tail, false, false, "Не указан порт"},
        {"a regular file as the port", regularFile + tail, false, false,
         portMessage + regularFile + "\n"},
        {"1.5 stop bits with 8 data bits, the device not there",
         link + tail + "com_bits=8\r\ncom_stop=1.5\r\n", false, false, bits},
        {"1.5 stop bits with 8 data bits, the device there",
         link + tail + "com_bits=8\r\ncom_stop=1.5\r\n", true, false, bits},
        {"a speed of 0", link + "\r\ncom_speed=0\r\nstream_size=1\r\nauto_restore=1\r\n", true,
         false, "Скорость должна быть больше 0"},
        {"a regular file where the device was, at the restart", link + tail, true, true,
         portMessage + link + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host.ClearBoxes();
        WriteWholeFile(SettingsPath(), "com_port=" + c.settings);
        testing::internal::CaptureStderr();
        if (c.plugged && !c.atRestart) {
            m_device.Plug();
        }
        CCaptureDlg& window = c.atRestart ? FailFirstTry(true) : OpenWindow(true);
        if (c.atRestart) {
            // Unplugged for longer than the restart: the first try waits for the device, the
            // next finds a file in its place.
            ExpectWaiting(window);
            WriteWholeFile(link, "a file, not a line\n");
            m_host.Advance(kRestartDelayMs);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(m_host.Boxes().size(), 2u) << said;
        EXPECT_EQ(m_host.Boxes()[0].text.rfind(c.box, 0), 0u) << m_host.Boxes()[0].text;
        EXPECT_EQ(m_host.Boxes()[0].caption, "Error");
        EXPECT_EQ(m_host.Boxes()[0].owner, &window) << "over the main window";
        EXPECT_EQ(m_host.Boxes()[1].text, "Не удалось открыть порт");
        EXPECT_EQ(m_host.Boxes()[1].owner, &window);
        EXPECT_EQ(Caption(), "ЗАПУСК");
        EXPECT_EQ(window.m_runFlag, 0);
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART)) << "no more tries";
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
        EXPECT_FALSE(window.Port().IsOpen());
        m_host.Advance(kRestartDelayMs * 3);
        EXPECT_EQ(m_host.Boxes().size(), 2u) << "nothing more is tried";
        EXPECT_FALSE(window.Port().IsOpen());
        CloseWindow();
        m_device.Unplug();
        fs::remove(link);
        RemoveRecords();
    }
}

// Without auto_restore a failed opening ends the attempt: the operator is told in boxes, the
// caption returns to idle and no timer is left.
TEST_F(CaptureDlgPortWaitTest, WithoutAutomaticRestoreAPortThatDoesNotOpenIsShownInBoxesOnce) {
    for (bool pluggedAtStart : {false, true}) {
        SCOPED_TRACE(pluggedAtStart ? "restart after an unplug, OK to the question"
                                    : "an -auto start before the device is plugged in");
        WriteSettings(m_device.Link(), 0, 1);
        m_host.AnswerNextBoxes({IDOK});
        CCaptureDlg& window = FailFirstTry(pluggedAtStart);
        // Two boxes report the failure, the port's own and the window's. After an unplug the
        // restart question comes first, which makes three.
        ASSERT_EQ(m_host.Boxes().size(), pluggedAtStart ? 3u : 2u);
        EXPECT_EQ(m_host.Boxes().back().text, "Не удалось открыть порт");
        EXPECT_EQ(Caption(), "ЗАПУСК");
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART));
        // The device is back for three whole delays, so a remaining try would have opened the
        // port.
        m_device.Plug();
        m_host.Advance(kRestartDelayMs * 3);
        EXPECT_FALSE(window.Port().IsOpen()) << "no further try";
        CloseWindow();
        m_host.ClearBoxes();
        m_device.Unplug();
        RemoveRecords();
    }
}

// A device unplugged in the wait after a silence is not kept: the restart opens the port
// anew, once. Without automatic restore one question, then the port's boxes when it is still
// missing, or capture on the device plugged in again; with it, the wait for the port or
// capture at once. Nothing asks again while the new device is quiet.
TEST_F(CaptureDlgPortWaitTest, ADeviceGoneInTheWaitIsOpenedAnewAtTheRestart) {
    struct Case {
        const char* name;
        int autoRestore;
        bool pluggedAgain;  // before the restart
        std::vector<std::string> boxes;
        const char* caption;
    };
    const std::string portFailed = "SERIAL: Failed to open up the comms port - " + m_device.Link() +
                                   "\n" + std::strerror(ENOENT);
    const Case cases[] = {
        {"asked, still unplugged", 0, false, {kQuestion, portFailed, "Не удалось открыть порт"},
         "ЗАПУСК"},
        {"asked, plugged in again", 0, true, {kQuestion}, "00 : 00"},
        {"automatic, still unplugged", 1, false, {}, "ОЖИДАНИЕ"},
        {"automatic, plugged in again", 1, true, {}, "00 : 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(m_device.Link(), c.autoRestore, 1);
        testing::internal::CaptureStderr();
        m_device.Plug();
        CCaptureDlg& window = OpenWindow(true);
        const int before = m_host.ArmCount(window, TIMER_RESTART);
        m_device.Send("before\r\n\r\n");
        ASSERT_TRUE(m_host.WaitForArming(window, TIMER_RESTART, before + 1));
        m_device.Unplug();
        if (c.pluggedAgain) {
            m_device.Plug();
        }
        m_host.AnswerNextBoxes({IDOK});
        m_host.Advance(kRestartDelayMs);
        EXPECT_EQ(Caption(), c.caption);
        EXPECT_EQ(window.Port().IsOpen(), c.pluggedAgain);
        if (c.pluggedAgain) {
            // Read by the pass that began at the restart, with no second restart.
            m_device.Send("after\r\n\r\n");
            EXPECT_TRUE(WaitUntil([&] {
                return RecordFiles() == std::vector<std::string>{"before\r\n", "after\r\n"};
            }));
        } else {
            m_host.Advance(kRestartDelayMs * 2);  // two more restarts' time
            EXPECT_FALSE(window.Port().IsOpen());
        }
        testing::internal::GetCapturedStderr();
        std::vector<std::string> boxes;
        for (const auto& box : m_host.Boxes()) {
            boxes.push_back(box.text);
        }
        EXPECT_EQ(boxes, c.boxes);
        CloseWindow();
        m_host.ClearBoxes();
        m_device.Unplug();
        RemoveRecords();
    }
}

// The port's calls as a UART behaves: closing the device discards what it has not read (a
// pseudo-terminal would keep it). Opens and closes are counted; reads can be made to fail.
struct UartCalls {
    // Atomic because the port is read while the test's own thread waits, and both sides touch
    // these counters.
    static inline std::atomic<int> opens{0};
    static inline std::atomic<int> closes{0};
    // The number of coming reads to fail: with 1, the next read returns an error and the one after
    // it goes to the device again.
    static inline std::atomic<int> failingReads{0};

    static int Open(const char* path, int flags) {
        ++opens;
        return ::open(path, flags);
    }
    static int Close(int fd) {
        ++closes;
        // Drops the received bytes that nobody has read, and must come before the close because it
        // needs the open descriptor. Data survives a reopening only if the window read it before
        // closing.
        tcflush(fd, TCIFLUSH);
        return ::close(fd);
    }
    // A failing read leaves the buffer and the device's queue untouched, so the bytes it would
    // have returned are still there for a later read.
    static ssize_t Read(int fd, void* buffer, size_t count) {
        if (failingReads > 0) {
            --failingReads;
            errno = EIO;  // the adapter went
            return -1;
        }
        return ::read(fd, buffer, count);
    }
    // Clears only the counts of opens and closes, so that what follows is measured from here;
    // pending read failures are left as they are.
    static void Reset() {
        opens = 0;
        closes = 0;
    }
};

// The three ways back to a connection after a pass has ended: the timer by itself, the connect
// button after the question was declined, and the connect button after the settings window.
enum class Reconnect { RestartTimer, CancelThenConnect, SettingsThenConnect };

// Whether the port is kept or reopened, nothing printed during the wait may be lost. The device's
// calls are replaced to count reopenings and to make a close discard unread input, which a
// pseudo-terminal alone would not show.
TEST_F(CaptureDlgLineTest, TheRestartAfterSilenceKeepsThePortAndWhatCameDuringTheWait) {
    CSerialCallsOverride calls;
    // The replacements have to be in place before OpenWindow opens the port, or its first calls
    // would go past them.
    calls.Calls().open = UartCalls::Open;
    calls.Calls().close = UartCalls::Close;
    calls.Calls().read = UartCalls::Read;
    struct Case {
        const char* name;
        bool failedRead;  // the pass ends on a failed read instead of silence
        Reconnect reconnect;
        int reopens;  // closes and opens of the device across the reconnect
    };
    const Case cases[] = {
        {"restart after silence", false, Reconnect::RestartTimer, 0},
        {"restart after a failed read", true, Reconnect::RestartTimer, 1},
        {"connect button after silence", false, Reconnect::CancelThenConnect, 1},
        {"new settings, then connect", false, Reconnect::SettingsThenConnect, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The timer case needs auto_restore on. The cancel case needs it off, or there would be no
        // question to decline.
        WriteSettings(m_pty.Path(), c.reconnect == Reconnect::RestartTimer ? 1 : 0, 1);
        CloseWindow();
        m_host.ClearBoxes();
        CCaptureDlg& window = OpenWindow(true);
        ASSERT_TRUE(window.Port().IsOpen());
        if (c.failedRead) {
            UartCalls::failingReads = 1;
            const int before = m_host.ArmCount(window, TIMER_RESTART);
            // The failed read takes nothing, so these bytes stay in the driver. No blank line
            // follows them, so they do not close a record and later stand at the head of the text
            // sent during the wait.
            m_pty.Send("lost\r\n");
            ASSERT_TRUE(m_host.WaitForArming(window, TIMER_RESTART, before + 1));
        } else {
            EndPassBySilence("R1\r\n\r\n");
        }
        // Reset only after the first pass has ended, so the opening that began the case is not
        // counted.
        UartCalls::Reset();
        // The device goes on printing while the window waits to reconnect.
        m_pty.Send("sent during\r\nthe wait\r\n\r\n");
        switch (c.reconnect) {
            case Reconnect::RestartTimer:
                m_host.Advance(4000);
                break;
            case Reconnect::CancelThenConnect:
                // Cancel leaves the old port open, so the connect click that follows has to close
                // it and open it anew: one of each.
                m_host.AnswerNextBoxes({IDCANCEL});
                m_host.Advance(4000);
                m_host.Click(window, IDC_CLOCK);
                break;
            case Reconnect::SettingsThenConnect:
                // OK in the settings window leaves the port closed, and the connect click opens it
                // again, which also makes one close and one open.
                m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Click(d, IDOK); });
                m_host.Click(window, IDC_SETTINGS);
                m_host.Click(window, IDC_CLOCK);
                break;
        }
        EXPECT_EQ(UartCalls::closes, c.reopens);
        EXPECT_EQ(UartCalls::opens, c.reopens);
        EXPECT_TRUE(window.Port().IsOpen());
        EXPECT_EQ(window.m_runFlag, 1);
        EXPECT_EQ(Caption(), "00 : 00");

        EndPassBySilence("R2\r\n\r\n");  // the new pass captures
        std::vector<std::string> expected;
        // In the failed-read case "R1" was not sent at all, so there is no such record to expect.
        if (!c.failedRead) {
            expected.push_back("R1\r\n");
        }
        // Whole: in the next pass over the kept port, or read from the driver by the stop
        // before the port closed (with what the failed read had left there).
        expected.push_back(std::string(c.failedRead ? "lost\r\n" : "") +
                           "sent during\r\nthe wait\r\n");
        expected.push_back("R2\r\n");
        EXPECT_EQ(RecordFiles(), expected);
        // The waiting text is 13 + 10 + 2 = 25 bytes and "R2" with its blank line is 6. Over the
        // kept port the new pass reads both, 31 in all; after a reopening the total starts afresh
        // and holds only the 6.
        EXPECT_EQ(window.ByteTotal(), c.reopens == 0 ? 25 + 6 : 6);
        CloseWindow();
        RemoveRecords();
    }
}

// A pass that is stopped still asks for a restart as it ends. When the window itself did the
// stopping, that request must not lead to a reconnection or a question later.
TEST_F(CaptureDlgLineTest, AStopByTheWindowDiscardsTheRestartItsPassAskedFor) {
    struct Case {
        const char* name;
        int command;
    };
    const Case cases[] = {
        {"reconnect while connected", IDC_CLOCK},
        {"settings command", IDC_SETTINGS},
        {"exit", IDC_EXIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(m_pty.Path(), 1);
        CloseWindow();
        m_host.ClearBoxes();
        CCaptureDlg& window = OpenWindow(true);
        // No blank line follows, so the record is still open when the command stops the pass.
        m_pty.Send("x\r\n");
        ASSERT_TRUE(WaitUntil([&] { return window.ByteTotal() == 3; }));
        const int requests = m_host.ArmCount(window, TIMER_RESTART);
        m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) { m_host.Command(d, IDCANCEL); });
        m_host.Click(window, c.command);

        // Shows that the request was really made. Without this, the unarmed timer below could just
        // as well mean that the pass had asked for nothing.
        EXPECT_GT(m_host.ArmCount(window, TIMER_RESTART), requests) << "the pass asked";
        // After the exit command the host has no window left, so its timers and boxes are checked
        // only for the other two commands.
        if (m_host.HasWindow(window)) {
            EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART));
            EXPECT_EQ(window.ByteTotal(), 0);
            // Well past the restart delay, so a request that had survived would have come due.
            m_host.Advance(10000);
            EXPECT_TRUE(m_host.Boxes().empty());
        }
        if (c.command == IDC_CLOCK) {
            EXPECT_EQ(Caption(), "00 : 00");
            EXPECT_TRUE(window.Port().IsOpen());
            EXPECT_EQ(window.m_runFlag, 1);
        } else {
            EXPECT_FALSE(window.Port().IsOpen());
            EXPECT_EQ(window.m_runFlag, 0);
        }
        // The record cut short by the stop is stored, not lost.
        EXPECT_EQ(RecordFiles(), std::vector<std::string>{"x\r\n"});
        RemoveRecords();
    }
}

// The line of the settings file is the one the port opens with, and the window shows it
// beside the speed; XON/XOFF alone takes 0x11 and 0x13 out of the records. (The
// pseudo-terminal keeps the flow control, not the data bits or the parity.)
TEST_F(CaptureDlgLineTest, ThePortOpensWithTheLineOfTheSettingsAndTheWindowShowsIt) {
    // With flow control on, the terminal driver acts on 0x13 and 0x11 itself and does not pass
    // them to the reader. The stop byte comes first and the start byte after it, so the line is
    // not left halted.
    const std::string flowBytes = {'A', 0x13, 'B', 0x11, 'C', '\r', '\n'};
    const struct {
        const char* name;
        std::string keys;
        const char* shown;
        bool xonXoff;
        bool rtsCts;
        const char* warning;
    } cases[] = {
        {"no line keys", "", "8N1", true, false, ""},
        {"no flow control", "com_flow=none\r\n", "8N1 без XON", false, false, ""},
        {"7E1 with RTS/CTS", "com_bits=7\r\ncom_parity=even\r\ncom_flow=rtscts\r\n", "7E1 RTS/CTS",
         false, true, ""},
        {"a value of none of the words", "com_stop=3\r\ncom_flow=none\r\n", "8N1 без XON", false,
         false, "corvinetta: settings: com_stop=3 is none of 1, 1.5, 2; taking 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseWindow();
        RemoveRecords();
        WriteSettings(m_pty.Path(), 0, 1);
        // WriteSettings writes none of the line keys, so the appended ones are the only ones of
        // their name. With none appended, the window falls back to 8N1 with XON/XOFF.
        WriteWholeFile(SettingsPath(), ReadWholeFile(SettingsPath()) + c.keys);
        ::testing::internal::CaptureStderr();
        // The settings are read during the opening, so a warning about a value must appear inside
        // this capture.
        CCaptureDlg& window = OpenWindow(true);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        ASSERT_TRUE(window.Port().IsOpen());
        EXPECT_EQ(m_host.Text(window, IDC_COM_LINE), c.shown);
        const termios line = m_pty.Line();
        // True if either direction of software flow control is set; the test does not tell the two
        // apart.
        EXPECT_EQ((line.c_iflag & (IXON | IXOFF)) != 0, c.xonXoff);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        // flowBytes already ends its line, so the added "\r\n" is the blank line that closes the
        // record. It is not part of the stored text.
        EndPassBySilence(flowBytes + "\r\n");
        EXPECT_EQ(RecordFiles(), std::vector<std::string>{c.xonXoff ? "ABC\r\n" : flowBytes});
    }
}

// The file is edited, not written anew: known keys change in place, the note and the unknown key
// keep their positions, and keys that were absent are added at the end.
TEST_F(CaptureDlgLineTest, SettingsWithOkWriteTheFileRefreshTheFieldsAndLeaveCaptureStopped) {
    // Written by hand instead of with WriteSettings, to have a comment and an unknown key in the
    // file and to leave stream_size and auto_restore out.
    WriteWholeFile(SettingsPath(),
                   ";note\r\ncom_port=" + m_pty.Path() + "\r\ncom_speed=57600\r\nextra=kept\r\n");
    CCaptureDlg& window = OpenWindow(true);
    ASSERT_TRUE(window.Port().IsOpen());
    m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
        EXPECT_EQ(m_host.Text(d, IDC_COM_PORT), m_pty.Path());
        m_host.Type(d, IDC_COM_PORT, "COM4");
        m_host.Type(d, IDC_COM_SPEED, "9600");
        m_host.Type(d, IDC_STREAM_SIZE, "40");
        // A click toggles the box. The key is absent from the file and counts as off, so one click
        // turns it on and the file gets auto_restore=1.
        m_host.Click(d, IDC_AUTO_RESTORE);
        m_host.Click(d, IDOK);
    });
    m_host.Click(window, IDC_SETTINGS);

    // net_addr and net_port were in neither the file nor the script, yet a save writes them too,
    // with the values the window holds.
    EXPECT_EQ(ReadWholeFile(SettingsPath()),
              ";note\r\ncom_port=COM4\r\ncom_speed=9600\r\nextra=kept\r\nnet_addr=localhost\r\n"
              "net_port=7056\r\nstream_size=40\r\nauto_restore=1\r\n");
    EXPECT_EQ(m_host.Text(window, IDC_COM_PORT), "COM4");
    EXPECT_EQ(m_host.Text(window, IDC_COM_SPEED), "9600");
    EXPECT_EQ(window.m_streamSize, 40);
    EXPECT_EQ(window.m_autoRestore, 1);
    EXPECT_EQ(Caption(), "ЗАПУСК");
    EXPECT_FALSE(window.Port().IsOpen());
    EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
    EXPECT_FALSE(m_host.IsArmed(window, TIMER_RESTART));
    m_host.Advance(10000);
    EXPECT_FALSE(window.Port().IsOpen()) << "capture stays stopped whatever auto_restore says";
}

// Takes the place of rename and touches no file: it reports failure the way the system call does,
// with -1 and the reason in errno.
int FailRenameWithFullDisk(const char*, const char*) {
    errno = ENOSPC;
    return -1;
}

TEST_F(CaptureDlgTest, ASettingsSaveThatFailsSaysSoWithTheFileAndTheReason) {
    struct Case {
        const char* name;
        // Breaks the save once the window has started; given the override to use.
        void (*breakSave)(CFileCallsOverride& calls, const fs::path& folder);
        int error;
    };
    const Case cases[] = {
        {"the new file cannot take the old one's name",
         [](CFileCallsOverride& calls, const fs::path&) {
             calls.Calls().rename = &FailRenameWithFullDisk;
         },
         ENOSPC},
        {"the file cannot be opened any more",
         [](CFileCallsOverride&, const fs::path& folder) { fs::remove_all(folder); }, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(m_dir.Path() / "settings");
        WriteSettings("COM2");
        CCaptureDlg& window = OpenWindow();
        m_host.ClearBoxes();
        {
            CFileCallsOverride calls;
            c.breakSave(calls, m_dir.Path() / "settings");
            m_host.ScriptNextRun(IDD_SETTINGS, [&](CDialog& d) {
                m_host.Type(d, IDC_COM_PORT, "COM7");
                // A file that cannot be opened any more lends the window no speed.
                m_host.Type(d, IDC_COM_SPEED, "57600");
                m_host.Click(d, IDOK);
            });
            m_host.Click(window, IDC_SETTINGS);
        }
        ASSERT_EQ(m_host.Boxes().size(), 1u);
        EXPECT_EQ(m_host.Boxes()[0].text, "Не удалось сохранить настройки\n" + SettingsPath() +
                                              "\n" + std::strerror(c.error));
        EXPECT_EQ(m_host.Boxes()[0].buttons, BoxButtons::Ok);
        EXPECT_EQ(ReadWholeFile(SettingsPath()).find("COM7"), std::string::npos);
        CloseWindow();
    }
}

// The two ways out differ only in the result: the exit button ends the run with 0, Enter with
// IDOK.
TEST_F(CaptureDlgLineTest, ExitAndEnterEndTheRunAndRemoveTheTrayIcon) {
    for (int command : {IDC_EXIT, IDOK}) {
        SCOPED_TRACE(command);
        WriteSettings(m_pty.Path());
        CloseWindow();
        CCaptureDlg& window = OpenWindow(true);
        if (command == IDC_EXIT) {
            m_host.Click(window, command);
        } else {
            m_host.Command(window, command);
        }
        // The run is over but the object still exists until the next CloseWindow, so its result,
        // port and timers can still be asked for.
        EXPECT_FALSE(m_host.HasWindow(window));
        EXPECT_EQ(m_host.Result(window), command == IDC_EXIT ? 0 : IDOK);
        EXPECT_EQ(m_host.TrayIconShown(window, kTrayIconId), 0);
        EXPECT_EQ(m_host.TrayCalls().back().action, TrayAction::Delete);
        EXPECT_FALSE(window.Port().IsOpen());
        EXPECT_FALSE(m_host.IsArmed(window, TIMER_CLOCK));
    }
}

TEST_F(CaptureDlgLineTest, EscAndTheCloseCommandHideTheWindowAndTheTrayBringsItBack) {
    WriteSettings(m_pty.Path());
    CCaptureDlg& window = OpenWindow(true);
    m_host.Command(window, IDCANCEL);
    // Compared once, before the loop below adds further minimize and hide commands to the list.
    EXPECT_EQ(m_host.ShowCommands(window),
              (std::vector<ShowCommand>{ShowCommand::Minimize, ShowCommand::Hide}));
    EXPECT_FALSE(m_host.IsVisible(window));
    EXPECT_TRUE(m_host.IsArmed(window, TIMER_CLOCK)) << "capture goes on";
    EXPECT_TRUE(window.Port().IsOpen());

    struct Case {
        const char* name;
        uint32_t mouse;
        bool brings;
    };
    const Case cases[] = {{"double click", kMouseLeftDoubleClick, false},
                          {"middle", kMouseMiddleDown, false},
                          {"left", kMouseLeftDown, true},
                          {"right", kMouseRightDown, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the window again for each case, since a case that brought it back would leave it
        // visible for the next.
        m_host.Command(window, IDCANCEL);
        m_host.ClickTray(window, kTrayIconId, c.mouse);
        EXPECT_EQ(m_host.IsVisible(window), c.brings);
        EXPECT_EQ(m_host.WindowHasFocus(window), c.brings);
        if (c.brings) {
            // Hiding minimizes the window first, so bringing it back has to restore it as well as
            // show it.
            EXPECT_FALSE(m_host.IsMinimized(window));
        }
    }
}

TEST_F(CaptureDlgLineTest, ARecordThatCannotBeStoredIsReportedOncePerPass) {
    CFileCallsOverride failing;
    failing.Calls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    WriteSettings(m_pty.Path(), 0, 1);
    CCaptureDlg& window = OpenWindow(true);
    EndPassBySilence("one\r\n\r\ntwo\r\n\r\n");
    m_host.DeliverNotices();
    ASSERT_EQ(m_host.Boxes().size(), 1u);
    EXPECT_EQ(m_host.Boxes()[0].text.rfind("Не удалось записать файл", 0), 0u)
        << m_host.Boxes()[0].text;
    EXPECT_EQ(m_host.Boxes()[0].owner, &window);
    CloseWindow();  // the worker reads on between passes: it goes before the seam does
}

// One box for the episode, however many passes it lasts; a record stored whole ends it, and
// the next failure is news again.
TEST_F(CaptureDlgLineTest, AFailureEpisodeGetsOneBoxAcrossReconnections) {
    static std::atomic<bool> s_failing{true};
    s_failing = true;
    CFileCallsOverride failing;
    static FileSystemCalls real;
    real = failing.Calls();
    failing.Calls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
        if (s_failing) {
            errno = ENOSPC;
            return -1;
        }
        return real.write(fd, bytes, count);
    };
    WriteSettings(m_pty.Path(), 1, 1);
    OpenWindow(true);
    EndPassBySilence("one\r\n\r\n");
    m_host.Advance(4000);  // the restart keeps the port
    EndPassBySilence("two\r\n\r\n");
    m_host.DeliverNotices();
    EXPECT_EQ(m_host.Boxes().size(), 1u) << "one box for the episode";

    s_failing = false;
    m_host.Advance(4000);
    EndPassBySilence("three\r\n\r\n");
    EXPECT_EQ(RecordFiles(), std::vector<std::string>{"three\r\n"});
    s_failing = true;
    m_host.Advance(4000);
    EndPassBySilence("four\r\n\r\n");
    m_host.DeliverNotices();
    ASSERT_EQ(m_host.Boxes().size(), 2u) << "a failure after a record stored is news again";
    EXPECT_EQ(m_host.Boxes()[1].text.rfind("Не удалось записать файл", 0), 0u)
        << m_host.Boxes()[1].text;
    CloseWindow();  // the worker reads on between passes: it goes before the seam does
}

// A failure must not vanish with the window: if its notice was not shown in a box, the text goes
// to standard error.
TEST_F(CaptureDlgLineTest, AFailureThatNoBoxShowedGoesToStandardErrorAsTheWindowGoes) {
    CFileCallsOverride failing;
    failing.Calls().write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    WriteSettings(m_pty.Path());
    CCaptureDlg& window = OpenWindow(true);
    // A record under way: its bytes cannot be stored, and the window goes before the
    // failure's notice has been delivered.
    m_pty.Send("one\r\n");
    ASSERT_TRUE(WaitUntil([&] { return window.ByteTotal() == 5; }));
    // Starts only now, so the text found must have been written while the window was closing.
    testing::internal::CaptureStderr();
    CloseWindow();
    const std::string said = testing::internal::GetCapturedStderr();
    // Confirms that no box had told of the failure, which is the condition for the text to go to
    // standard error.
    EXPECT_TRUE(m_host.Boxes().empty());
    EXPECT_NE(said.find("corvinetta: Не удалось записать файл"), std::string::npos) << said;
}

}  // namespace
