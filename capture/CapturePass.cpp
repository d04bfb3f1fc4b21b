#include "capture/CapturePass.h"

#include <algorithm>
#include <utility>

namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

}  // namespace

CCapturePass::CCapturePass(ICaptureHost& host, const CByteString& folder)
    : m_host(host), m_writer(folder, [this] { return m_host.SteadyMilliseconds(); }) {
    m_writer.SetNamedSink([this](const CByteString& path) { ReportNamed(path); });
    m_writer.SetCutLeftoverSink([this](const CByteString& path) {
        std::lock_guard<std::mutex> hold(m_reporting);
        m_host.LeftoverCut(path);
    });
    m_writer.SetBatchSink(
        [this](int result, const CByteString& failure) { ReportOutcome(result, failure); });
}

int CCapturePass::Run() {
    BeginPass();
    const End end = ReadUntilEnd();
    if (end == End::Stop) {
        const int taken = StoreWaiting(0);
        // The records closed before wait for their flush; what the line brings meanwhile still
        // belongs to the record being written, not to the stream's end after the pass.
        ReportIfFailed(m_writer.NameBatch());
        m_stopTaken = StoreWaiting(taken);
        // The record being written stays open for EndStream, which reads the line once more
        // right before the port closes: bytes that come until then are still its bytes.
        WriteRun();
        m_recordOpenAtStop = true;
        m_streamKnown = false;
        m_host.RequestRestart();
        return 0;
    }
    if (end != End::Silence) {
        StoreHeldCR();  // the stream has ended: no line end can follow it any more
        m_streamKnown = false;
    }
    WriteRun();
    ReportIfFailed(m_writer.EndPass());  // names every waiting record at once
    m_host.RequestRestart();
    return 0;
}

void CCapturePass::EndStream(bool readWaiting) {
    std::array<unsigned char, kReadCount + 1> buffer{};
    const bool continuing = std::exchange(m_recordOpenAtStop, false);
    const int taken = continuing ? std::exchange(m_stopTaken, 0) : 0;
    const int got = readWaiting && taken < kMostWaitingBytes ? ReadArrived(buffer) : 0;
    if (got > 0 || m_heldCR || continuing) {
        if (!continuing) {
            ReportIfFailed(m_writer.BeginPass(CounterFromClock()));
        }
        if (got > 0) {
            TakeWaiting(buffer, got);
            if (got == kReadCount) {
                StoreWaiting(taken + got);
            }
        }
        StoreHeldCR();
        WriteRun();
        ReportIfFailed(m_writer.EndPass());
    }
    m_streamKnown = false;
}

int32_t CCapturePass::CounterFromClock() {
    return static_cast<int32_t>(m_host.CalendarSeconds() & 0xFFFFFF);
}

// The line-end state goes on while the stream does; a new stream starts without it.
void CCapturePass::BeginPass() {
    if (std::exchange(m_recordOpenAtStop, false)) {
        StoreHeldCR();  // the writer's new pass closes the record a stop left open
        WriteRun();
    }
    m_stopTaken = 0;
    const uint64_t stream = m_host.StreamNumber();
    if (stream == 0 || !m_streamKnown || stream != m_stream) {
        m_lineEnd = false;
        m_heldCR = false;
        m_afterCR = false;
    }
    m_streamKnown = true;
    m_stream = stream;
    m_runLength = 0;
    {
        std::lock_guard<std::mutex> hold(m_reporting);
        // A pass the owner has just begun over records of the reading between passes keeps
        // the count ResumeCount gave it.
        if (!m_countHeld && !std::exchange(m_countResumed, false)) {
            m_storedBefore = m_writer.StoredRecords();
            m_passStored = 0;
        }
    }
    ReportIfFailed(m_writer.BeginPass(CounterFromClock()));
}

void CCapturePass::HoldCount() {
    std::lock_guard<std::mutex> hold(m_reporting);
    m_countHeld = true;
    m_countResumed = false;
    m_storedAtHold = m_writer.StoredRecords();
}

void CCapturePass::ResumeCount(bool meanwhile) {
    std::lock_guard<std::mutex> hold(m_reporting);
    m_countHeld = false;
    m_countResumed = meanwhile;
    m_storedBefore = meanwhile ? m_storedAtHold : m_writer.StoredRecords();
    m_passStored = static_cast<int64_t>(m_writer.StoredRecords() - m_storedBefore);
}

CCapturePass::End CCapturePass::ReadUntilEnd() {
    std::array<unsigned char, kCatchUpCount + 1> buffer{};  // the source adds a zero byte
    unsigned silence = 0;     // 0: no data yet; then 1 + the empty reads since the last data
    bool mayBeBehind = true;  // at the start, and after a read that got all it asked for
    while (m_host.IsRunning()) {
        const int asked = NextReadCount(mayBeBehind);
        const int count = m_host.ReadLine(buffer.data(), asked);
        if (count < 0 || count > asked) {
            return End::Failure;  // a failed read (or a source claiming more than it was asked for)
        }
        mayBeBehind = count == asked;
        if (count == 0) {
            if (m_host.BegunAfterData()) {
                silence = 1;
            }
            if (silence != 0 && ++silence > kSilentReadsToEnd) {
                return End::Silence;
            }
            PauseAfterEmptyRead();
            continue;
        }
        m_host.AddReceived(count);
        TakeRead(buffer.data(), count);
        silence = 1;
        ReportIfFailed(m_writer.Step());
    }
    return End::Stop;
}

// A backlog is taken in one read; otherwise the read rule's piece.
int CCapturePass::NextReadCount(bool mayBeBehind) {
    const int waiting = mayBeBehind ? m_host.BytesWaiting() : 0;
    return waiting > kReadCount ? std::min(waiting, kCatchUpCount) : kReadCount;
}

// What has already arrived, never waiting for more: 0 when nothing has, or the read failed.
int CCapturePass::ReadArrived(std::array<unsigned char, kReadCount + 1>& buffer) {
    const int count = m_host.ReadWaiting(buffer.data(), kReadCount);
    return count > 0 && count <= kReadCount ? count : 0;
}

void CCapturePass::TakeWaiting(const std::array<unsigned char, kReadCount + 1>& buffer, int count) {
    m_host.AddReceived(count);
    TakeRead(buffer.data(), count);
}

// Reads what the port holds until a read brings less than a full piece, up to a bound of
// what this stop has taken so far; the bytes taken in all.
int CCapturePass::StoreWaiting(int taken) {
    std::array<unsigned char, kReadCount + 1> buffer{};
    while (taken < kMostWaitingBytes) {
        const int got = ReadArrived(buffer);
        if (got > 0) {
            TakeWaiting(buffer, got);
        }
        taken += got;
        if (got < kReadCount) {
            break;
        }
    }
    return taken;
}

void CCapturePass::StoreHeldCR() {
    if (m_heldCR) {
        m_heldCR = false;
        Store(kCR);
        m_afterCR = true;
    }
}

// The scan goes on in the pauses as well; the flusher names records on its own time.
void CCapturePass::PauseAfterEmptyRead() {
    ReportIfFailed(m_writer.Step());
    m_host.Pause(std::clamp(m_host.StreamSize(), 0, kLongestPause));
}

// Every byte of the read, a held CR aside, is handed to the system before the next read.
void CCapturePass::TakeRead(const unsigned char* bytes, int count) {
    for (int at = 0; at < count; ++at) {
        TakeByte(bytes[at]);
    }
    WriteRun();
}

void CCapturePass::TakeByte(unsigned char byte) {
    if (m_heldCR) {
        m_heldCR = false;
        if (byte == kLF) {  // the empty line that ends the record: not stored
            WriteRun();
            EndRecord();
            return;
        }
        Store(kCR);
        m_afterCR = true;
    }
    if (byte == kLF && m_afterCR) {
        Store(kLF);
        m_lineEnd = true;
        return;
    }
    if (byte == kCR && m_lineEnd) {
        m_heldCR = true;  // it may begin the empty line, which is not stored
        return;
    }
    Store(byte);
    m_afterCR = byte == kCR;
}

// Stores a byte that is not the LF of a line end.
void CCapturePass::Store(unsigned char byte) {
    m_lineEnd = false;
    m_afterCR = false;
    m_run[m_runLength++] = byte;
}

void CCapturePass::WriteRun() {
    if (m_runLength == 0) {
        return;
    }
    ReportIfFailed(m_writer.Write(m_run.data(), m_runLength));
    m_runLength = 0;
}

void CCapturePass::EndRecord() {
    ReportIfFailed(m_writer.EndRecord());
}

// Once per episode: once a record begun after the report has been stored whole, the host
// hears of the recovery, and the next failure is news again. Records closed before the
// failure and named after it end nothing.
void CCapturePass::ReportIfFailed(int result) {
    ReportOutcome(result, m_writer.FailureText());
}

void CCapturePass::ReportNamed(const CByteString& path) {
    std::lock_guard<std::mutex> hold(m_reporting);
    m_host.RecordNamed(path);
}

void CCapturePass::ReportOutcome(int result, const CByteString& failure) {
    std::lock_guard<std::mutex> hold(m_reporting);
    if (!m_countHeld) {
        m_passStored = static_cast<int64_t>(m_writer.StoredRecords() - m_storedBefore);
    }
    if (m_reported && m_writer.LatestStoredRecord() > m_reportedAfter) {
        m_reported = false;
        m_host.ReportRecovered();
    }
    // A record lost for good is news even within an episode: it will not come back with it.
    const uint64_t lost = m_writer.LostRecords();
    if (result == 0 && (!m_reported || lost != m_lostTold)) {
        m_lostTold = lost;
        m_reported = true;
        m_reportedAfter = m_writer.OpenedRecords();
        m_host.ReportWriteFailure(failure);
    }
}
