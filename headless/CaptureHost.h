#pragma once
// CHeadlessCapture: the capture without a window. It owns a capture engine, as the window
// does, and listens to it: what the engine tells goes to the operator's lines and to the
// service manager (failure episodes, records named, a watchdog ping at every read), and a
// port that did not open leaves its reason here for the waiting line.
//
// The controlling thread opens, starts and stops; the worker calls the pass-ended function
// as a pass ends.

#include <cstdint>
#include <functional>
#include <string>

#include "capture/CaptureEngine.h"
#include "headless/LineConfig.h"
#include "headless/Messages.h"
#include "headless/ServiceNotify.h"

class CHeadlessCapture : private ICaptureListener {
public:
    CHeadlessCapture(const LineConfig& line, CMessages& messages, CServiceNotify& notify,
                     std::function<void()> passEnded);
    ~CHeadlessCapture() override;

    // Opens the port with the fixed line settings for the next pass: a restart keeps it after
    // a pass that ended in silence. 1 when open, said on the lines when opened anew; 0 with
    // the reason kept (OpenFailure, RefusalHint, PortIsNoTerminal).
    int OpenPort(bool restart);
    void ClosePort() { m_engine.ClosePort(); }
    // The system's reason of the latest failed open, and a hint at the cause when the open
    // was refused (empty otherwise).
    const std::string& OpenFailure() const { return m_openFailure; }
    const std::string& RefusalHint() const { return m_refusalHint; }
    // Whether the latest failed open found something that is no terminal (a regular file, a
    // FIFO, /dev/null, a folder): a wrong name, which waiting does not mend.
    bool PortIsNoTerminal() const { return m_noTerminal; }

    // Starts one pass over the open port (the worker reads a kept port between passes). 1
    // when it runs.
    int Start() { return m_engine.Start(); }
    // Stops the worker and ends the stream, storing the record being written with what the
    // port already holds (when readWaiting) and a CR still held; the port stays open.
    void EndStream(bool readWaiting) { m_engine.EndStream(readWaiting); }
    // EndStream, then closes the port.
    void Stop(bool readWaiting) { m_engine.Stop(readWaiting); }

    // Of the pass that ended last: records stored whole, bytes received, and how it ended.
    int64_t RecordsStored() const { return m_engine.RecordsStored(); }
    int64_t BytesReceived() const { return m_engine.ByteTotal(); }
    PassEnd LastPassEnd() const { return m_engine.LastPassEnd(); }
    // Whether any record could not be stored since the capture began.
    bool EverFailedToStore() const { return m_engine.EverFailedToStore(); }

private:
    // ICaptureListener: Connected and WaitingForPort inside OpenPort, the rest on the worker.
    void Connected(uint32_t speed) override;
    void WaitingForPort(const CByteString& reason) override {
        (void)reason;  // the port's own failure says more: its kind as well as its text
        TakeOpenFailure(m_engine.Port());
    }
    void Reading() override;
    void RecordNamed(const CByteString& path) override;
    void LeftoverCut(const CByteString& path) override { m_messages.LeftoverCut(path); }
    void RecordFailed(const CByteString& message) override;
    void Recovered() override { m_messages.StorageBack(); }
    void PassEnded(PassEnd how) override;

    void TakeOpenFailure(const CSerialPort& port);

    LineConfig m_line;
    CMessages& m_messages;
    CServiceNotify& m_notify;
    std::function<void()> m_passEnded;
    std::string m_openFailure;
    std::string m_refusalHint;
    bool m_noTerminal = false;
    // Last: its worker reports to the rest until it goes.
    CCaptureEngine m_engine;
};
