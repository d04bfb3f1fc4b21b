#pragma once
// CCaptureEngine: the capture as every program runs it, the window, the headless command and
// the benchmarks alike. It owns the session (the port and the byte total), the capture pass
// and the worker thread that runs it, keeps the rule of when a restart keeps the port, and
// tells what happens through one ICaptureListener.
//
// The owner's thread opens, starts, stops and closes; the worker only runs passes. A pass
// ends by itself (silence after data, a failed read) or on a stop; the owner then restarts
// it when it likes (the window after 4000 ms, or after asking). A failure episode and a kept
// port's stream go on across passes, since the pass stays for the engine's life.
//
// After a pass that ended in silence the worker goes on reading the open port between
// passes, writing and naming records as a pass does: a driver loses what it holds when its
// device goes, and a question may wait for hours. The owner's restart only marks the next
// pass begun; what came between passes counts for it. A failed read between passes ends the
// worker and leaves the port to be opened anew.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "capture/CapturePass.h"
#include "capture/CaptureSession.h"
#include "system/WorkerThread.h"
#include "text/ByteString.h"

// How a pass ended.
enum class PassEnd { Silence, LineFailed, Stopped };

// What the engine tells its owner. Connected and WaitingForPort come from the thread that
// calls Open, inside it; Reading and PassEnded from the worker thread; RecordNamed,
// LeftoverCut, RecordFailed and Recovered from the worker thread or the record writer's
// flusher thread (which names records while the worker reads), one call at a time among those
// four. A
// listener with a user interface forwards them to its own thread. Every record a pass named
// has been told before its PassEnded.
class ICaptureListener {
public:
    virtual ~ICaptureListener() = default;

    // The port has been opened anew (not kept from the pass before), at this speed.
    virtual void Connected(uint32_t speed) { (void)speed; }
    // The port did not open; reason: the port's message ("<what failed> - <name>\n<the
    // system's text>"). Only for an Open that waits for the port.
    virtual void WaitingForPort(const CByteString& reason) { (void)reason; }
    // Before every read of the line, every few milliseconds while a pass runs or the line is
    // read between passes.
    virtual void Reading() {}
    // A record has been given its name (its path).
    virtual void RecordNamed(const CByteString& path) { (void)path; }
    // A left-over that its program was still writing when it ended (a crash, a power cut)
    // has been named as incomplete (its path); told as RecordNamed is.
    virtual void LeftoverCut(const CByteString& path) { (void)path; }
    // A record could not be stored: the start of a failure episode, told once, with the text
    // the operator is to see. The episode lasts until a record begun after it has been stored
    // whole; Recovered then ends it, and the next failure is news again.
    virtual void RecordFailed(const CByteString& message) = 0;
    virtual void Recovered() {}
    // Once at every end of a pass the owner started, however it ended.
    virtual void PassEnded(PassEnd how) = 0;
};

class CCaptureEngine : private CWorkerThread, private ICaptureHost {
public:
    CCaptureEngine(ICaptureListener& listener, const CByteString& folder);
    ~CCaptureEngine() override;

    // The pause after an empty read (setting stream_size), read by the pass at every pause.
    void SetStreamSize(int milliseconds) { m_streamSize = milliseconds; }
    // The line's data bits, parity, stop bits and flow control for the opens from now on.
    void SetLineFormat(const SerialLineFormat& format) { m_session.SetLineFormat(format); }

    // Opens the port for the next pass. A restart after a pass that ended in silence keeps the
    // port when name, speed and line format are unchanged, no read has failed and the device
    // is still the one opened (CSerialPort::StillThere): the reading between passes goes on.
    // Any other open (a failed read before, a device gone, the connect button, new settings)
    // ends the stream as Stop does, storing what the driver holds, and opens the port again.
    // With waitForPort the port's message goes to WaitingForPort instead of where the port's
    // messages go. 1 when the port is open.
    int Open(const CByteString& name, int32_t speed, bool restart, bool waitForPort);
    // Starts a pass over the open port. Over a port the worker reads between passes it marks
    // the next pass begun, its byte total and records counted from the end of the pass
    // before; otherwise it starts the worker, the byte total from 0. 1 when the pass runs; 0
    // when the thread could not be made, or a pass still runs.
    int Start();
    // Stops the worker (a pass, or the reading between passes) and waits for it; the pass reads
    // what the driver holds first.
    void StopPass();
    // StopPass, then ends the stream: reads what the driver holds when readWaiting, into the
    // record a stop left open, stores a CR still held, and names the record. The port and the
    // byte total stay.
    void EndStream(bool readWaiting);
    // EndStream, then closes the port.
    void Stop(bool readWaiting = true);
    // StopPass, then closes the port.
    void ClosePort();
    // The byte total shown back to 0 between passes, as the window shows it during a restart;
    // what comes between passes waits for the next pass's total.
    void ClearByteTotal() { m_session.ByteTotal() = 0; }

    bool PortOpen() const { return m_session.Port().IsOpen(); }
    const CSerialPort& Port() const { return m_session.Port(); }
    // Bytes received by the pass that runs or ran last; read from any thread.
    int64_t ByteTotal() const { return m_session.ByteTotal(); }
    // Records stored whole by the pass that runs or ran last.
    int64_t RecordsStored() const { return m_pass.RecordsStored(); }
    // How the pass that ended last ended, as PassEnded told it.
    PassEnd LastPassEnd() const { return m_lastEnd; }
    // Whether any record could not be stored since the engine was made.
    bool EverFailedToStore() const { return m_everFailed; }

private:
    // CWorkerThread
    int ThreadBody() override;
    int Pass() override { return m_pass.Run(); }
    // After a pass's run, on the worker: tells the end of a pass the owner started, and
    // whether the worker reads on between passes.
    bool AfterRun();

    // ICaptureHost, on the worker thread.
    int ReadLine(unsigned char* buffer, int count) override;
    bool IsRunning() override { return CWorkerThread::IsRunning(); }
    void Pause(int milliseconds) override { CWorkerThread::Pause(milliseconds); }
    int StreamSize() override { return m_streamSize; }
    void AddReceived(int64_t count) override;
    void RequestRestart() override {}  // the worker tells PassEnded as its run ends
    void ReportWriteFailure(const CByteString& message) override;
    void ReportRecovered() override { m_listener.Recovered(); }
    int64_t CalendarSeconds() override;
    void RecordNamed(const CByteString& path) override { m_listener.RecordNamed(path); }
    void LeftoverCut(const CByteString& path) override { m_listener.LeftoverCut(path); }
    int ReadWaiting(unsigned char* buffer, int count) override {
        return m_session.Port().ReadWaiting(buffer, count);
    }
    bool BegunAfterData() override { return m_begunAfterData.exchange(false); }
    uint64_t StreamNumber() override { return m_session.StreamNumber(); }
    int BytesWaiting() override { return m_session.Port().BytesWaiting(); }

    ICaptureListener& m_listener;
    CCaptureSession m_session;
    std::atomic<int> m_streamSize{15};
    std::atomic<bool> m_readFailed{false};
    std::atomic<bool> m_everFailed{false};
    std::atomic<PassEnd> m_lastEnd{PassEnd::Stopped};
    // Where the worker is, between the owner's start and the worker's end; with the bytes
    // read between passes, which the next pass's total starts from.
    enum class Phase { Idle, Pass, Between };
    std::mutex m_phaseMutex;
    Phase m_phase = Phase::Idle;
    int64_t m_bytesBetween = 0;
    // The owner began a pass over bytes read between passes; the pass has not seen it yet.
    std::atomic<bool> m_begunAfterData{false};
    // Last: it uses the rest while it goes.
    CCapturePass m_pass;
};
