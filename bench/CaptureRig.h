#pragma once
// CCaptureRig: the capture as the main window runs it, without the window: a capture session
// (the port with the program's line settings and time-outs, the byte total), a worker thread
// whose pass is the capture pass, and the host services the pass needs. The benchmarks and
// the fault tests drive real pseudo-terminals through it.
//
// A pass ends by itself (a failed read, silence after data) or on Stop; either way it asks
// for a restart, which the rig counts and which WaitForRestart waits for. The pass stays for
// the rig's life, so a failure episode and a kept port's stream go on across passes.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CapturePass.h"
#include "capture/CaptureSession.h"
#include "system/WorkerThread.h"

class CCaptureRig : public CWorkerThread, public ICaptureHost {
public:
    explicit CCaptureRig(const std::string& folder = "exp-data", int streamSize = 15);
    ~CCaptureRig() override;

    // Opens the port with the program's settings; 1 on success.
    int Open(const std::string& port, int32_t speed = 57600);
    // Opens the port and starts the worker; 1 on success.
    int Connect(const std::string& port, int32_t speed = 57600);
    // Stops the worker, stores what the port still holds, then closes it (the window's order).
    void Disconnect();

    // Waits until the restart count reaches count; false when the time ran out first.
    bool WaitForRestart(int count, int timeoutMs);
    int Restarts();
    // The failures the pass told (one per episode), and how many episodes it has told ended.
    std::vector<std::string> Failures();
    int Recoveries();
    int64_t RecordsStored() const { return m_pass.RecordsStored(); }
    int64_t ByteTotal() const { return m_session.ByteTotal().load(); }
    CCaptureSession& Session() { return m_session; }

    // CWorkerThread
    int Pass() override;

    // ICaptureHost
    int ReadLine(unsigned char* buffer, int count) override;
    bool IsRunning() override { return CWorkerThread::IsRunning(); }
    void Pause(int milliseconds) override { CWorkerThread::Pause(milliseconds); }
    int StreamSize() override { return m_streamSize; }
    void AddReceived(int64_t count) override { m_session.ByteTotal() += count; }
    void RequestRestart() override;
    void ReportWriteFailure(const CByteString& message) override;
    void ReportRecovered() override;
    int64_t CalendarSeconds() override;
    int ReadWaiting(unsigned char* buffer, int count) override;
    uint64_t StreamNumber() override { return m_session.StreamNumber(); }

private:
    CCaptureSession m_session;
    const int m_streamSize;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_restarts = 0;
    std::vector<std::string> m_failures;
    int m_recoveries = 0;
    // One pass object for every pass, as the programs keep one: its record writer carries the
    // numbers used on from pass to pass. Last: it may use the rest while it goes.
    CCapturePass m_pass;
};
