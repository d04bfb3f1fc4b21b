#pragma once
// CCaptureDlg: the main window. It shows the port, the speed, the line (8N1 and the like),
// the bytes received and, on the connect button, a clock of the minutes and seconds since
// data first arrived; it hides into the tray, where its icon is animated while a connection
// runs; and it reconnects (or asks first) four seconds after a connection has ended by itself.
//
// It owns a capture engine (the port, the byte total, the worker and its pass) and listens to
// it; the restore question, the boxes and the wait for a port that does not open are its own.
//
// Threads: every handler runs on the user-interface thread. From the worker thread the window
// hears only the end of a pass, on which it arms TIMER_RESTART, and a write failure, which it
// posts as a notice; nothing else of the window is touched from there. Between a pass that
// ended in silence and the restart (or the operator's answer) the worker reads the kept port
// on; the restart only counts the next pass as begun.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/CaptureEngine.h"
#include "platform/Dialog.h"
#include "system/SerialPortList.h"
#include "system/SerialLineFormat.h"
#include "text/ByteString.h"

class CSettingsFile;

constexpr int TIMER_CLOCK = 1;
constexpr int TIMER_RESTART = 2;
constexpr uint32_t kClockIntervalMs = 1000;
constexpr uint32_t kRestartDelayMs = 4000;
// The tray icon's callback message and identifier.
constexpr uint32_t WM_TRAY_NOTIFY = 0x8064;
constexpr uint32_t kTrayIconId = 1000;
// Posted by the worker thread when a record could not be stored.
constexpr int NOTICE_WRITE_FAILURE = 1;

// Where the window keeps its settings and its records.
struct CapturePlaces {
    // The settings file <program folder>/settings/<name>.$$$.
    CByteString settingsName{"corvinetta"};
    // A settings file of its own, used instead when given.
    CByteString settingsFile{""};
    // The record folder, relative to the working directory.
    CByteString recordFolder{"exp-data"};
    // The serial ports present, asked for each time the settings window opens, whose list
    // offers their names.
    std::function<std::vector<SerialPortEntry>()> listPorts = ListSerialPorts;
};

// Routes the serial port's messages to boxes owned by the window (so they open over it) with
// the caption "Error", until StopSerialMessages.
void ShowSerialMessagesIn(CDialog& owner);
void StopSerialMessages();

class CCaptureDlg : public CDialog, private ICaptureListener {
public:
    // Reads the settings file (seeding and saving the defaults) into the members.
    explicit CCaptureDlg(IWindowHost& host, const CapturePlaces& places = CapturePlaces());
    ~CCaptureDlg() override;

    // CDialog
    int OnInitDialog() override;
    void OnCommand(int controlId) override;
    void OnTimer(int timerId) override;
    int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    void OnNotice(int code) override;
    void OnDestroy() override;
    void OnCancel() override;

    // Opens the port (with m_restart, keeping it after silence) and starts a pass; 1 when
    // capture runs.
    int Start();
    // Stops capture, storing what the port still holds, and closes the port. 1.
    int Stop();

    void OnConnect();
    void OnExit();
    void OnSettings();
    // A left or right button press on the tray icon brings the window back. Returns 0.
    int64_t OnTrayNotify(uint64_t wParam, int64_t lParam);

    void AddTrayIcon();
    void RemoveTrayIcon();
    void AnimateTrayIcon();
    // Gives the tray icon the tip of the port and the state, when that has changed.
    void UpdateTrayTip();

    int64_t ByteTotal() const { return m_engine.ByteTotal(); }
    const CSerialPort& Port() const { return m_engine.Port(); }

    CByteString m_comPort;
    int32_t m_comSpeed = 0;
    int32_t m_streamSize = 0;
    int32_t m_autoRestore = 0;
    // Data bits, parity, stop bits and flow control (com_bits, com_parity, com_stop, com_flow).
    SerialLineFormat m_lineFormat;
    // 1 while the window wants capture to go on.
    std::atomic<int32_t> m_runFlag{0};

    // The clock's start in calendar seconds, 0 while it has not started; the tray
    // animation's frame, 0 to 4. One copy each for the program, user-interface thread only.
    static int64_t s_clockStart;
    static int s_trayFrame;

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    // ICaptureListener: the first three on the worker or the flusher thread, WaitingForPort
    // inside Start.
    void RecordFailed(const CByteString& message) override;
    void LeftoverCut(const CByteString& path) override;
    void PassEnded(PassEnd how) override;
    void WaitingForPort(const CByteString& reason) override;
    // Shows why the port cannot open however long the window waits, and stops.
    void EndWaitOnWrongSetting(const CByteString& reason);

    void OnClockTick();
    void OnRestartTimer();
    void StopCapture();
    void ShowWriteFailure();
    void ShowSaveFailure(int systemError);
    // A failure no box has shown goes to standard error.
    void ReportUnseenFailure();
    void CancelTimers();
    int OpenSettings(CSettingsFile& store);
    void ReadSettings(CSettingsFile& store);
    void WriteSettings(CSettingsFile& store);
    void FillTrayRecord(int iconId);
    // The program's name, the port and whether the window captures, waits for the port or
    // stands stopped.
    CByteString TrayTipText() const;

    CapturePlaces m_places;
    TrayIconRecord m_trayIcon{};
    const IconImage& m_icon;
    // The latest write failure, handed from the worker thread to the box.
    std::mutex m_failureMutex;
    CByteString m_failureText;
    bool m_failureUnseen = false;  // reported, not yet taken by a box
    bool m_failureBoxOpen = false;
    // The connect in progress comes from the restart and may keep the open port.
    bool m_restart = false;
    // The connect in progress comes from the restart or the -auto start: with automatic
    // restore on, a port that does not open is waited for instead of shown in boxes.
    bool m_waitForPort = false;
    // A port that did not open is tried again at every TIMER_RESTART; the reason last told.
    bool m_waitingForPort = false;
    CByteString m_portWaitReason;
    // Last: its worker tells this window of the pass's end until it goes.
    CCaptureEngine m_engine;
};
