#pragma once
// CHeadlessCapture: the capture without a window. It owns what the window owns for its
// capture, the session (the port and the byte total), the capture pass and the worker
// thread that runs it, and is the pass's host: it reads the port and tells what the pass
// tells of failure episodes (a record that cannot be stored, records stored again).
//
// The controlling thread opens and closes the port only while no pass runs; the worker
// calls the pass-ended function as its run ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/CapturePass.h"
#include "capture/CaptureSession.h"
#include "system/WorkerThread.h"
#include "headless/LineConfig.h"
#include "headless/Messages.h"
#include "headless/ServiceNotify.h"

class CHeadlessCapture : public CWorkerThread, private ICaptureHost {
public:
    CHeadlessCapture(const LineConfig& line, CMessages& messages, CServiceNotify& notify,
                     std::function<void()> passEnded);
    ~CHeadlessCapture() override;

    // Opens the port with the fixed line settings. 1 when open; 0 with the reason kept
    // (OpenFailure, and AccessDenied for a refused access).
    int OpenPort();
    void ClosePort();
    bool PortOpen() const { return m_session.Port().IsOpen(); }
    uint32_t Speed() const { return m_session.Port().Speed(); }
    // The system's reason of the latest failed open, and the device's group when the open
    // was refused for want of rights (empty otherwise).
    const std::string& OpenFailure() const { return m_openFailure; }
    const std::string& DeviceGroup() const { return m_deviceGroup; }
    // Whether the latest failed open found something that is no terminal (a regular file, a
    // FIFO, /dev/null, a folder): a wrong name, which waiting does not mend.
    bool PortIsNoTerminal() const { return m_noTerminal; }

    // Starts one pass on the worker thread over the open port. 1 when the thread runs.
    int Start() override;
    int ThreadBody() override;
    int Pass() override { return m_pass.Run(); }

    // Between passes, once the worker has ended: ends the stream, storing what the port
    // already holds (when readWaiting) and a CR still held, as a record of its own.
    void EndStream(bool readWaiting) { m_pass.EndStream(readWaiting); }

    // Of the pass that ended last: records stored whole, bytes received, and whether a read
    // failed.
    int64_t RecordsStored() const { return m_pass.RecordsStored(); }
    int64_t BytesReceived() const { return m_session.ByteTotal(); }
    bool ReadFailed() const { return m_readFailed; }
    // Whether any record could not be stored since the capture began.
    bool EverFailedToStore() const { return m_everFailed; }

private:
    // ICaptureHost, on the worker thread.
    int ReadLine(unsigned char* buffer, int count) override;
    bool IsRunning() override { return CWorkerThread::IsRunning(); }
    void Pause(int milliseconds) override { CWorkerThread::Pause(milliseconds); }
    int StreamSize() override { return m_line.pause; }
    void AddReceived(int64_t count) override { m_session.ByteTotal() += count; }
    void RequestRestart() override {}  // the controlling thread restarts after every pass
    void ReportWriteFailure(const CByteString& message) override;
    void ReportRecovered() override { m_messages.StorageBack(); }
    int64_t CalendarSeconds() override;
    void RecordNamed(const CByteString& path) override;
    int ReadWaiting(unsigned char* buffer, int count) override {
        return m_session.Port().ReadWaiting(buffer, count);
    }
    uint64_t StreamNumber() override { return m_session.StreamNumber(); }

    void TakeOpenFailure(const CSerialPort& port);

    LineConfig m_line;
    CMessages& m_messages;
    CServiceNotify& m_notify;
    std::function<void()> m_passEnded;
    CCaptureSession m_session;
    CCapturePass m_pass;
    std::atomic<bool> m_readFailed{false};
    std::atomic<bool> m_everFailed{false};
    std::string m_openFailure;
    std::string m_deviceGroup;
    bool m_noTerminal = false;
};
