#pragma once
// The scripted line of the capture pass tests: a host that plays a list of reads, and the
// fixture that runs one pass into a fresh folder. Shared by CapturePassTest.cpp (every
// system) and CapturePassPosixTest.cpp (file calls that fail, POSIX).

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CaptureFiles.h"
#include "TempDir.h"
#include "Within.h"
#include "capture/CapturePass.h"

// One scripted answer of the line: bytes, or a result without bytes (-1: failure).
struct Read {
    std::string bytes;
    int result;
};

inline Read Data(const std::string& bytes) {
    return {bytes, static_cast<int>(bytes.size())};
}
inline Read Empty() {
    return {"", 0};
}
inline Read Failure() {
    return {"", -1};
}

inline std::vector<Read> DataReads(const std::vector<std::string>& pieces) {
    std::vector<Read> reads;
    for (const std::string& piece : pieces) {
        reads.push_back(Data(piece));
    }
    return reads;
}

inline std::vector<Read> Repeat(const Read& read, int times) {
    return std::vector<Read>(times, read);
}

inline std::vector<Read> Script(std::initializer_list<std::vector<Read>> parts) {
    std::vector<Read> reads;
    for (const std::vector<Read>& part : parts) {
        reads.insert(reads.end(), part.begin(), part.end());
    }
    return reads;
}

// Plays a list of reads; once they are all played the capture counts as stopped. What the
// driver holds at that stop is m_waiting, handed out a piece at a time (m_endlessWaiting: a
// line that never stops delivering). Failures and recoveries are told into m_reports in
// their order, a recovery as kRecovered.
class CScriptedHost : public ICaptureHost {
public:
    static constexpr int64_t kSeconds = 0x7F12ABCDEFLL;  // masked: 0xABCDEF
    static constexpr int32_t kFirstNumber = 0xABCDEF;
    static constexpr const char* kRecovered = "(recovered)";

    explicit CScriptedHost(std::vector<Read> script) : m_script(std::move(script)) {}

    int ReadLine(unsigned char* buffer, int count) override {
        if (m_beforeRead) {
            m_beforeRead();
        }
        m_now += m_msPerRead;
        const Read& read = m_script.at(m_reads++);
        // The read rule's piece, or a backlog the host said was waiting, taken whole.
        EXPECT_EQ(count, read.bytes.size() > 100 ? static_cast<int>(read.bytes.size()) : 100);
        std::memcpy(buffer, read.bytes.data(), read.bytes.size());
        buffer[read.bytes.size()] = 0;
        return read.result;
    }
    bool IsRunning() override { return m_reads < m_script.size() && m_reads < m_stopAfter; }
    void Pause(int milliseconds) override {
        m_pauses.push_back(milliseconds);
        m_now += milliseconds;
    }
    int StreamSize() override { return m_streamSize; }
    void AddReceived(int64_t count) override { m_received.push_back(count); }
    void RequestRestart() override { ++m_restarts; }
    void ReportWriteFailure(const CByteString& message) override {
        m_reports.emplace_back(message.Text(), message.Length());
    }
    void ReportRecovered() override {
        m_reports.emplace_back(kRecovered);
        ++m_recoveries;
    }
    int64_t CalendarSeconds() override { return kSeconds; }
    int64_t SteadyMilliseconds() override { return m_now; }
    // Each read's bytes are there before it, as a backlog of a line that fell behind.
    int BytesWaiting() override {
        return m_reads < m_script.size() ? static_cast<int>(m_script[m_reads].bytes.size()) : 0;
    }
    int ReadWaiting(unsigned char* buffer, int count) override {
        EXPECT_EQ(count, 100);
        std::string piece = m_endlessWaiting ? std::string(100, 'w') : "";
        if (!m_waiting.empty()) {
            piece = m_waiting.front();
            m_waiting.erase(m_waiting.begin());
        }
        std::memcpy(buffer, piece.data(), piece.size());
        buffer[piece.size()] = 0;
        return static_cast<int>(piece.size());
    }
    uint64_t StreamNumber() override { return m_stream; }

    int64_t ReceivedTotal() const {
        int64_t total = 0;
        for (int64_t count : m_received) {
            total += count;
        }
        return total;
    }

    std::vector<Read> m_script;
    size_t m_reads = 0;
    // The steady clock: moves only by the reads and the pauses; the flusher reads it too.
    std::atomic<int64_t> m_now{0};
    int64_t m_msPerRead = 0;
    size_t m_stopAfter = SIZE_MAX;
    int m_streamSize = 15;
    std::function<void()> m_beforeRead;
    std::vector<std::string> m_waiting;
    bool m_endlessWaiting = false;
    uint64_t m_stream = 0;
    std::vector<int> m_pauses;
    std::vector<int64_t> m_received;
    int m_restarts = 0;
    std::vector<std::string> m_reports;
    std::atomic<int> m_recoveries{0};  // told from the flusher's thread as well
};

// The name of the pass's record file that comes offset places after its first.
inline std::string PassRecordName(int32_t offset) {
    return RecordName(CScriptedHost::kFirstNumber + offset);
}

// The record files of a pass, numbered from the pass's first number on.
inline Files Records(const std::vector<std::string>& contents) {
    Files files;
    for (size_t i = 0; i < contents.size(); ++i) {
        files[PassRecordName(static_cast<int32_t>(i))] = contents[i];
    }
    return files;
}

class CapturePassTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_dir / "exp-data"; }
    Files RunPass(CScriptedHost& host) {
        CCapturePass pass(host, CByteString(Folder().c_str()));
        EXPECT_EQ(pass.Run(), 0);
        EXPECT_EQ(host.m_restarts, 1);
        pass.EndStream(true);  // as the engine's stop does: a stop leaves the last record open
        return FilesIn(Folder());
    }

    CTempDir m_dir;
};
