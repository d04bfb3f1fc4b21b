#include "capture/CapturePass.h"

#include <algorithm>

namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

}  // namespace

CCapturePass::CCapturePass(ICaptureHost& host, const CByteString& folder)
    : m_host(host), m_writer(folder) {
    m_writer.SetNamedSink([this](const CByteString& path) { m_host.RecordNamed(path); });
}

int CCapturePass::Run() {
    m_lineEnd = false;
    m_heldCR = false;
    m_reported = false;
    m_runLength = 0;
    ReportIfFailed(m_writer.BeginPass(static_cast<int32_t>(m_host.CalendarSeconds() & 0xFFFFFF)));

    std::array<unsigned char, kReadCount + 1> buffer{};  // the source adds a zero byte
    unsigned silence = 0;  // 0: no data yet; then 1 + the empty reads since the last data
    while (m_host.IsRunning()) {
        const int count = m_host.ReadLine(buffer.data(), kReadCount);
        if (count < 0 || count > kReadCount) {
            break;  // a failed read (or a source claiming more than it was asked for)
        }
        if (count == 0) {
            if (silence != 0 && ++silence > kSilentReadsToEnd) {
                break;
            }
            m_host.Pause(std::clamp(m_host.StreamSize(), 0, kLongestPause));
            continue;
        }
        m_host.AddReceived(count);
        TakeRead(buffer.data(), count);
        silence = 1;
    }

    if (m_heldCR) {  // no line end can follow it any more
        m_heldCR = false;
        TakeOrdinary(kCR);
    }
    WriteRun();
    EndRecord();
    m_host.RequestRestart();
    return 0;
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
        if (byte == kLF) {
            TakeLineEnd();
            return;
        }
        TakeOrdinary(kCR);
    }
    if (byte == kCR) {
        m_heldCR = true;
        return;
    }
    TakeOrdinary(byte);
}

void CCapturePass::TakeOrdinary(unsigned char byte) {
    m_lineEnd = false;
    m_run[m_runLength++] = byte;
}

// A line end right after a line end is the empty line that ends the record; it, and any
// more that follow, are not stored.
void CCapturePass::TakeLineEnd() {
    if (m_lineEnd) {
        WriteRun();
        EndRecord();
        return;
    }
    m_lineEnd = true;
    m_run[m_runLength++] = kCR;
    m_run[m_runLength++] = kLF;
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

void CCapturePass::ReportIfFailed(int result) {
    if (result == 0 && !m_reported) {
        m_reported = true;
        m_host.ReportWriteFailure(m_writer.FailureText());
    }
}
