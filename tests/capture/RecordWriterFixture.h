#pragma once
// The record writer tests' fixture: a writer on exp-data in a fresh folder. Shared by
// RecordWriterTest.cpp (every system) and RecordWriterPosixTest.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "CaptureFiles.h"
#include "TempDir.h"
#include "capture/RecordWriter.h"

class RecordWriterTest : public ::testing::Test {
protected:
    static constexpr int32_t kStart = 705;

    std::string Folder() const { return m_dir / "exp-data"; }
    std::string RecordFile(int32_t number) const { return Folder() + "/" + RecordName(number); }
    void MakeFolder() const { std::filesystem::create_directory(Folder()); }
    int Write(const std::string& bytes) {
        return m_writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    CTempDir m_dir;
    CRecordWriter m_writer{CByteString(Folder().c_str())};
};
