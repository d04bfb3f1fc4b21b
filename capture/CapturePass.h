#pragma once
// The capture pass: one whole capture on the worker thread. It reads the line in pieces of
// up to 100 bytes, adds them to the received-byte total, cuts the stream into records at
// empty lines (CR LF CR LF) and writes each record into a numbered file of its own under
// exp-data. It ends on a failed read, on silence after data, or when the capture is stopped,
// and then asks for a restart.
//
// The pass sees the rest of the program only through ICaptureHost, so it runs against any
// byte source that reads like CSerialPort::Read.

#include <array>
#include <cstdint>

#include "capture/RecordWriter.h"
#include "text/ByteString.h"

class ICaptureHost {
public:
    virtual ~ICaptureHost() = default;

    // Reads up to count bytes, storing a zero byte after them (the buffer holds count + 1).
    // The number of bytes read (0 on a time-out), or -1 on failure.
    virtual int ReadLine(unsigned char* buffer, int count) = 0;
    // True while the capture is to go on; asked before every read.
    virtual bool IsRunning() = 0;
    // Sleeps after an empty read; wakes early when the capture is stopped.
    virtual void Pause(int milliseconds) = 0;
    // The pause after an empty read, in milliseconds (setting stream_size), read at each pause.
    virtual int StreamSize() = 0;
    // Adds a read's byte count to the received-byte total.
    virtual void AddReceived(int64_t count) = 0;
    // Asks for the restart timer (4000 ms); called once at every end of a pass.
    virtual void RequestRestart() = 0;
    // A record could not be stored; called once per episode, on the worker thread, with the
    // text the operator is to see: after a report, the next one comes only once a record has
    // been stored whole again (or in the next pass).
    virtual void ReportWriteFailure(const CByteString& message) = 0;
    // Seconds since 1970-01-01 UTC; the record counter starts from it.
    virtual int64_t CalendarSeconds() = 0;
    // A record has been given its name (its path); on the worker thread. Hosts that keep no
    // account of records leave it as it is.
    virtual void RecordNamed(const CByteString& path) { (void)path; }
    // Milliseconds of a clock that never goes back; it times the naming of closed records.
    virtual int64_t SteadyMilliseconds() { return CRecordWriter::SteadyMilliseconds(); }
};

// One pass at a time, on the worker thread. Run() may be called again for the next pass;
// nothing of one pass carries over into the next.
//
// The stream is cut at empty lines: a record is everything from the first byte after an
// empty line up to and including the line end (CR LF) of its last line; the line ends of the
// empty line, and any that follow it directly, are not stored. Cuts depend on the bytes alone,
// never on how the reads divide them. Every byte is stored as soon as it is read, but for a CR
// right after a line end: it may begin the empty line, which is not stored, so it waits for
// the next byte (in this read or the next); a CR still waiting when the pass ends is stored.
class CCapturePass {
public:
    static constexpr int kReadCount = 100;
    // After data, this many empty reads in a row end the pass.
    static constexpr unsigned kSilentReadsToEnd = 10;
    // The pause after an empty read is kept within 0 to this many milliseconds, so that a
    // setting out of range neither spins nor leaves the line undrained.
    static constexpr int kLongestPause = 1000;

    explicit CCapturePass(ICaptureHost& host, const CByteString& folder = CByteString("exp-data"));
    CCapturePass(const CCapturePass&) = delete;
    CCapturePass& operator=(const CCapturePass&) = delete;

    // Runs one whole pass: until a read fails, the line is silent after data, or IsRunning
    // turns false. Ends by storing what is held, closing the open record and asking for a
    // restart. Returns 0, so that the worker's run loop ends with it.
    int Run();

private:
    void TakeRead(const unsigned char* bytes, int count);
    void TakeByte(unsigned char byte);
    void Store(unsigned char byte);
    void WriteRun();
    void EndRecord();
    void PauseAfterEmptyRead();
    // Tells the host of the writer's failure, once per episode.
    void ReportIfFailed(int result);

    ICaptureHost& m_host;
    CRecordWriter m_writer;
    bool m_lineEnd = false;        // the last bytes stored were a line end
    bool m_heldCR = false;         // a CR right after a line end, whose next byte has not come yet
    bool m_afterCR = false;        // the last byte stored is a CR that an LF would make a line end
    bool m_reported = false;       // a failure was reported, and no later record stored whole since
    uint64_t m_reportedAfter = 0;  // the records the writer had opened at that report
    // The bytes of one read that go to the record in one write: at most a read and a held CR.
    std::array<unsigned char, kReadCount + 1> m_run{};
    uint32_t m_runLength = 0;
};
