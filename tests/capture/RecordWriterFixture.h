#pragma once
// The record writer tests' fixture: a writer on exp-data in a fresh folder. Shared by
// RecordWriterTest.cpp (every system) and RecordWriterPosixTest.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "CaptureFiles.h"
#include "TempDir.h"
#include "capture/RecordWriter.h"

// A clock the test moves by hand; the flusher's thread reads it.
inline std::atomic<int64_t> g_now{0};
inline int64_t ManualClock() {
    return g_now;
}

class RecordWriterTest : public ::testing::Test {
protected:
    static constexpr int32_t kStart = 705;

    RecordWriterTest() { g_now = 0; }

    std::string Folder() const { return m_dir / "exp-data"; }
    std::string RecordFile(int32_t number) const { return Folder() + "/" + RecordName(number); }
    void MakeFolder() const { std::filesystem::create_directory(Folder()); }
    int Write(const std::string& bytes) {
        return m_writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // A whole record: written, closed, and named with its batch.
    int Store(const std::string& bytes) {
        const int wrote = Write(bytes);
        const int ended = m_writer.EndRecord();
        return wrote & ended & m_writer.NameBatch();
    }

    CTempDir m_dir;
    CRecordWriter m_writer{CByteString(Folder().c_str()), ManualClock};
};

// Scans the whole folder and names what it found.
inline int ScanAndName(CRecordWriter& writer) {
    const int scanned = writer.FinishScan();
    return scanned & writer.NameBatch();
}
