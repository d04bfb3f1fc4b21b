#pragma once
// CCaptureDlg: the main window. It shows the port, the speed, the bytes received and, on the
// connect button, a clock of the minutes and seconds since data first arrived; it hides into
// the tray, where its icon is animated while a connection runs; and it reconnects (or asks
// first) four seconds after a connection has ended by itself.
//
// It is the capture worker as well: the worker thread runs its ThreadBody and Pass. The pieces
// that do the work are its own members: the capture session (the port and the byte total) and
// the capture pass (records into numbered files), which reaches the window only through
// ICaptureHost.
//
// Threads: every handler runs on the user-interface thread. The worker thread reads the port,
// adds to the byte total, reads the run flag as its run ends, arms TIMER_RESTART and posts
// the notice of a write failure; nothing else of the window is touched from there.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/CapturePass.h"
#include "capture/CaptureSession.h"
#include "system/WorkerThread.h"
#include "platform/Dialog.h"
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
};

// Routes the serial port's messages to boxes of the host with no owner and the caption
// "Error".
void ShowSerialMessagesIn(IWindowHost& host);

class CCaptureDlg : public CDialog, public CWorkerThread, private ICaptureHost {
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

    // CWorkerThread
    int Start() override;
    int Stop() override;
    int ThreadBody() override;
    int Pass() override;

    void OnConnect();
    void OnExit();
    void OnSettings();
    // A left or right button press on the tray icon brings the window back. Returns 0.
    int64_t OnTrayNotify(uint64_t wParam, int64_t lParam);

    void AddTrayIcon();
    void RemoveTrayIcon();
    void AnimateTrayIcon();

    int64_t ByteTotal() const { return m_session.ByteTotal(); }
    const CSerialPort& Port() const { return m_session.Port(); }

    CByteString m_comPort;
    int32_t m_comSpeed = 0;
    int32_t m_streamSize = 0;
    int32_t m_autoRestore = 0;
    // 1 while the window wants capture to go on; read by the worker as its run ends.
    std::atomic<int32_t> m_runFlag{0};

    // The clock's start in calendar seconds, 0 while it has not started; the tray
    // animation's frame, 0 to 4. One copy each for the program, user-interface thread only.
    static int64_t s_clockStart;
    static int s_trayFrame;

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    // ICaptureHost, for the pass on the worker thread.
    int ReadLine(unsigned char* buffer, int count) override;
    bool IsRunning() override { return CWorkerThread::IsRunning(); }
    void Pause(int milliseconds) override { CWorkerThread::Pause(milliseconds); }
    int StreamSize() override { return m_streamSize; }
    void AddReceived(int64_t count) override { m_session.ByteTotal() += count; }
    void RequestRestart() override;
    void ReportWriteFailure(const CByteString& message) override;
    int64_t CalendarSeconds() override;
    int ReadWaiting(unsigned char* buffer, int count) override {
        return m_session.Port().ReadWaiting(buffer, count);
    }
    uint64_t StreamNumber() override { return m_session.StreamNumber(); }

    void OnClockTick();
    void OnRestartTimer();
    void WaitForPort(const CByteString& reason);
    void ShowWriteFailure();
    void ShowSaveFailure(int systemError);
    // A failure no box has shown goes to standard error.
    void ReportUnseenFailure();
    void CancelTimers();
    int OpenSettings(CSettingsFile& store);
    void ReadSettings(CSettingsFile& store);
    void WriteSettings(CSettingsFile& store);
    void FillTrayRecord(int iconId);

    CapturePlaces m_places;
    TrayIconRecord m_trayIcon{};
    const IconImage& m_icon;
    CCaptureSession m_session;
    CCapturePass m_pass;
    // The latest write failure, handed from the worker thread to the box.
    std::mutex m_failureMutex;
    CByteString m_failureText;
    bool m_failureUnseen = false;  // reported, not yet taken by a box
    bool m_failureBoxOpen = false;
    // A read of the last pass failed (set on the worker thread); the restart then opens the
    // port again instead of keeping it.
    std::atomic<bool> m_readFailed{false};
    // The connect in progress comes from the restart and may keep the open port.
    bool m_keepPort = false;
    // The connect in progress comes from the restart or the -auto start: with automatic
    // restore on, a port that does not open is waited for instead of shown in boxes.
    bool m_waitForPort = false;
    // A port that did not open is tried again at every TIMER_RESTART; the reason last told.
    bool m_waitingForPort = false;
    CByteString m_portWaitReason;
};
