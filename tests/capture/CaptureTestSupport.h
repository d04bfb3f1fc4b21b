#pragma once
// Helpers of the data file, record writer and capture pass tests: what a folder holds, the
// text the operator is shown, and file-system calls that fail on purpose through the seam.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include "CaptureFiles.h"
#include "TempDir.h"
#include "system/DataFile.h"
#include "system/FileCallsPosix.h"
#include "text/ByteString.h"

// What the operator is told when a record file cannot be written.
inline std::string FailureFor(const std::string& path, int errnoValue) {
    return "Не удалось записать файл " + path + "\n" + std::strerror(errnoValue);
}

// The seam takes plain functions, so the failing calls keep their state here.
inline size_t g_bytesBeforeWriteFailure = 0;
inline int g_writeError = 0;
inline int g_recordOpenError = 0;

inline ssize_t WriteThenFail(int fd, const void* buffer, size_t count) {
    if (g_bytesBeforeWriteFailure == 0) {
        errno = g_writeError;
        return -1;
    }
    const ssize_t wrote = ::write(fd, buffer, std::min(count, g_bytesBeforeWriteFailure));
    g_bytesBeforeWriteFailure -= static_cast<size_t>(wrote);
    return wrote;
}

inline int OpenFailingForRecords(const char* path, int flags, mode_t mode) {
    // The hidden name a record is written under, or the unnamed file it begins as.
    if (std::strstr(path, ".OP-") != nullptr || (flags & O_TMPFILE) == O_TMPFILE) {
        errno = g_recordOpenError;
        return -1;
    }
    return ::open(path, flags, mode);
}

// Writes store the first bytes, then fail with the error.
inline void FailWritesAfter(FileSystemCalls& calls, size_t bytes, int errnoValue) {
    g_bytesBeforeWriteFailure = bytes;
    g_writeError = errnoValue;
    calls.write = WriteThenFail;
}

// Record files cannot be created; every other file opens as usual.
inline void FailRecordOpens(FileSystemCalls& calls, int errnoValue) {
    g_recordOpenError = errnoValue;
    calls.open = OpenFailingForRecords;
}

// Runs the call on a thread of its own; a call that blocks for good fails the test instead of
// hanging the run.
template <class Call>
auto FinishesWithinBound(Call call) {
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the call blocked";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}
