#pragma once
// The capture pass: one whole capture on the worker thread. It reads the line in pieces of
// up to 100 bytes (a backlog that already waits in the driver in one read of up to 4 KiB),
// adds them to the received-byte total, cuts the stream into records at empty lines (CR LF
// CR LF) and writes each record into a numbered file of its own under exp-data. It ends on a failed
// read, on silence after data, or when the capture is stopped, and then asks for a restart.
//
// The pass sees the rest of the program only through ICaptureHost, so it runs against any
// byte source that reads like CSerialPort::Read.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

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
    // A record could not be stored: the start of a failure episode, told once, with the text
    // the operator is to see. The episode lasts across passes until a record begun after the
    // report has been stored whole; ReportRecovered then ends it, and the next failure is news
    // again; a record lost for good (see CRecordWriter::LostRecords) is told even within an
    // episode. From the thread that runs the pass or from the record writer's flusher thread
    // (a batch that failed, or the first record stored again), never both at once; and
    // RecordNamed neither at the same time.
    virtual void ReportWriteFailure(const CByteString& message) = 0;
    virtual void ReportRecovered() {}
    // Seconds since 1970-01-01 UTC; the record counter starts from it.
    virtual int64_t CalendarSeconds() = 0;
    // A record has been given its name (its path), once its batch is on the disk; from the
    // record writer's flusher thread, one at a time with the two above. Hosts that keep no
    // account of records leave it as it is.
    virtual void RecordNamed(const CByteString& path) { (void)path; }
    // A left-over that its program was still writing when it ended has been named as
    // incomplete (its path); from the flusher's thread, as RecordNamed.
    virtual void LeftoverCut(const CByteString& path) { (void)path; }
    // Milliseconds of a clock that never goes back; it times the naming of closed records,
    // and is read from the flusher thread as well.
    virtual int64_t SteadyMilliseconds() { return CRecordWriter::SteadyMilliseconds(); }
    // Bytes that have already arrived and wait to be read (0 when unknown); asked at the
    // start of a pass and after a read that got all it asked for.
    virtual int BytesWaiting() { return 0; }
    // Reads up to count bytes that have already arrived, without waiting (as ReadLine, 0 when
    // none wait); for a stop, so that what the driver holds is not thrown away with the port.
    virtual int ReadWaiting(unsigned char* buffer, int count) {
        (void)buffer;
        (void)count;
        return 0;
    }
    // Asked at every empty read: true (once) when the owner has begun a pass over bytes that
    // came while the line was read between passes, so that the pass has had data and its
    // silence counts from its beginning, as for bytes that had waited in the driver.
    virtual bool BegunAfterData() { return false; }
    // The stream the reads come from: a new number each time the port is opened, the same
    // while it stays open, so that a pass after a restart that kept the port continues the
    // stream of the pass before. 0: every pass starts a stream of its own.
    virtual uint64_t StreamNumber() { return 0; }
};

// One pass at a time, on the worker thread. Run() may be called again for the next pass.
// A pass over the stream of the pass before (the port stayed open) starts in the line-end
// state that pass ended in; a pass over a new stream starts afresh. A failure episode goes on
// across passes.
//
// The stream is cut at empty lines: a record is everything from the first byte after an
// empty line up to and including the line end (CR LF) of its last line; the line ends of the
// empty line, and any that follow it directly, are not stored. Cuts depend on the bytes alone,
// never on how the reads divide them. Every byte is stored as soon as it is read, but for a CR
// right after a line end: it may begin the empty line, which is not stored, so it waits for
// the next byte (in this read, the next, or the next pass over the same stream). The end of a
// pass ends the record being written. When the stream ends (a failed read, a stop), a CR still
// waiting is stored; after silence it waits for the next pass, since the empty line it begins
// may still come.
//
// Reads ask for kReadCount bytes, but when more than that already wait in the driver one
// read takes them all, up to kCatchUpCount: such bytes gain no latency from the quiet
// interval, the records do not depend on how reads divide the stream, and a backlog is no
// silence, so a pass that fell behind catches up at once.
class CCapturePass {
public:
    static constexpr int kReadCount = 100;
    static constexpr int kCatchUpCount = 4096;
    // After data, this many empty reads in a row end the pass.
    static constexpr unsigned kSilentReadsToEnd = 10;
    // The pause after an empty read is kept within 0 to this many milliseconds, so that a
    // setting out of range neither spins nor leaves the line undrained.
    static constexpr int kLongestPause = 1000;

    explicit CCapturePass(ICaptureHost& host, const CByteString& folder = CByteString("exp-data"));
    CCapturePass(const CCapturePass&) = delete;
    CCapturePass& operator=(const CCapturePass&) = delete;

    // After a stop the driver's bytes are read until a read brings fewer than it asked for,
    // or this many have come: a stop never waits on a line that streams without end.
    static constexpr int kMostWaitingBytes = 64 * 1024;

    // Runs one whole pass: until a read fails, the line is silent after data, or IsRunning
    // turns false. A stop reads what the port already holds (without waiting) first. Ends by
    // closing the open record and asking for a restart; after a stop the record being written
    // stays open until EndStream (or the next pass) closes it. Returns 0, so that the worker's
    // run loop ends with it.
    int Run();
    // Ends the stream (after a stop, between passes, at the end of the program): reads what
    // the port already holds when readWaiting is set, stores it and a CR still waiting into
    // the record a stop left open, or else into a record of its own, and names it. Nothing is
    // touched when nothing is to be stored.
    void EndStream(bool readWaiting);
    // Records stored whole by the latest pass (also while it runs), EndStream's included.
    int64_t RecordsStored() const { return m_passStored; }
    // For an owner that reads on between passes: HoldCount, after a pass that ended in
    // silence, keeps its count as it is while later passes run uncounted; ResumeCount counts
    // again for the pass the owner begins, from the records stored since the hold (the bytes
    // that came between passes are its bytes) or, without meanwhile, from none.
    void HoldCount();
    void ResumeCount(bool meanwhile);

private:
    enum class End { Silence, Failure, Stop };

    int32_t CounterFromClock();
    void BeginPass();
    End ReadUntilEnd();
    int NextReadCount(bool mayBeBehind);
    int ReadArrived(std::array<unsigned char, kReadCount + 1>& buffer);
    void TakeWaiting(const std::array<unsigned char, kReadCount + 1>& buffer, int count);
    int StoreWaiting(int taken);
    void StoreHeldCR();
    void TakeRead(const unsigned char* bytes, int count);
    void TakeByte(unsigned char byte);
    void Store(unsigned char byte);
    void WriteRun();
    void EndRecord();
    void PauseAfterEmptyRead();
    // After every call of the writer: tells the host of a failure once per episode and of the
    // recovery that ends it, and takes the count of records stored whole.
    void ReportIfFailed(int result);
    // The same for a batch the flusher tried, on its thread; failure is its text.
    void ReportOutcome(int result, const CByteString& failure);
    void ReportNamed(const CByteString& path);

    ICaptureHost& m_host;
    // Over the episode below and the host's reports: the flusher reports too.
    std::mutex m_reporting;
    bool m_lineEnd = false;        // the last bytes stored were a line end
    bool m_heldCR = false;         // a CR right after a line end, whose next byte has not come yet
    bool m_afterCR = false;        // the last byte stored is a CR that an LF would make a line end
    bool m_reported = false;       // a failure was reported, and no later record stored whole since
    uint64_t m_reportedAfter = 0;  // the records the writer had opened at that report
    uint64_t m_lostTold = 0;       // the writer's lost records when the last failure was told
    bool m_streamKnown = false;    // a pass has run, over the stream m_stream
    bool m_recordOpenAtStop = false;  // a stop ended the pass, its last record still open
    int m_stopTaken = 0;              // the bytes that stop already took from the driver
    uint64_t m_stream = 0;
    uint64_t m_storedBefore = 0;  // the writer's count of records stored at the pass's start
    bool m_countHeld = false;     // HoldCount: passes run uncounted
    bool m_countResumed = false;  // ResumeCount over records of the reading between passes
    uint64_t m_storedAtHold = 0;
    std::atomic<int64_t> m_passStored{0};
    // The bytes of one read that go to the record in one write: at most a read and a held CR.
    std::array<unsigned char, kCatchUpCount + 1> m_run{};
    uint32_t m_runLength = 0;
    // Last: its flusher reports through the rest until it goes.
    CRecordWriter m_writer;
};
