// The data file's members that do not talk to the system, built on every system.

#include "system/DataFile.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

CDataFile::~CDataFile() {
    if (IsOpen()) {
        Close();
    }
}

void CDataFile::Fail(FileError error, int systemError) {
    m_error = error;
    m_systemError = systemError;
}

void CDataFile::FailWithErrno(int systemError) {
    Fail(MapFileError(systemError), systemError);
}

int CDataFile::Open(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing) {
    return OpenWith(path, access, disposition, sharing, false);
}

int CDataFile::OpenRegular(const CByteString& path, int32_t access, int32_t disposition,
                           int32_t sharing) {
    return OpenWith(path, access, disposition, sharing, true);
}

uint32_t CDataFile::Write(const CByteString& source, uint32_t count) {
    if (!IsOpen() || count > source.Capacity()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    return WriteBytes(source.Buffer(), count);
}

// A disk takes several flushes at once about as fast as one (its journal writes them
// together), so up to kFlushesAtOnce threads share the files.
int CDataFile::FlushEachOf(CDataFile* const* files, uint32_t count) {
    constexpr uint32_t kFlushesAtOnce = 8;
    std::atomic<int> failure{0};
    const auto flushShare = [&](uint32_t first) {
        for (uint32_t at = first; at < count; at += kFlushesAtOnce) {
            if (!files[at]->FlushData()) {
                int none = 0;
                const int error = files[at]->SystemError();
                failure.compare_exchange_strong(none, error != 0 ? error : -1);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (uint32_t share = 1; share < std::min(count, kFlushesAtOnce); ++share) {
        try {
            helpers.emplace_back(flushShare, share);
        } catch (const std::system_error&) {
            flushShare(share);  // no thread to be had: this one does that share too
        }
    }
    flushShare(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return failure;
}
