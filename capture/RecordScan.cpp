// The record writer's scan of its folder: the numbers in use, and the hidden records an
// earlier run left behind.
#include <cstdint>
#include <cstring>

#include "capture/RecordWriter.h"

namespace {

// The number of a hidden record name ".OP-<digits>.part"; false for any other name.
bool HiddenRecordNumber(const char* name, int32_t& number) {
    const size_t prefix = sizeof CRecordWriter::kHiddenPrefix - 1;
    const size_t suffix = sizeof CRecordWriter::kHiddenSuffix - 1;
    const size_t length = std::strlen(name);
    if (length <= prefix + suffix ||
        std::strncmp(name, CRecordWriter::kHiddenPrefix, prefix) != 0 ||
        std::strcmp(name + length - suffix, CRecordWriter::kHiddenSuffix) != 0) {
        return false;
    }
    int64_t value = 0;
    for (size_t at = prefix; at < length - suffix; ++at) {
        if (name[at] < '0' || name[at] > '9' || value > INT32_MAX) {
            return false;
        }
        value = value * 10 + (name[at] - '0');
    }
    if (value > INT32_MAX) {
        return false;
    }
    number = static_cast<int32_t>(value);
    return true;
}

// The number of a record file name "OP-<digits><suffix>", digits as the program writes them
// (no leading zeros); false for any other name.
bool RecordNumber(const char* name, const char* suffix, int32_t& number) {
    if (std::strncmp(name, "OP-", 3) != 0 || name[3] < '0' || name[3] > '9' ||
        (name[3] == '0' && name[4] != '.')) {
        return false;
    }
    int64_t value = 0;
    const char* at = name + 3;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        if (value > INT32_MAX) {
            return false;
        }
    }
    if (std::strcmp(at, suffix) != 0) {
        return false;
    }
    number = static_cast<int32_t>(value);
    return true;
}

}  // namespace

int CRecordWriter::FinishScan() {
    int result = 1;
    while (m_scan.IsOpen()) {
        result &= ScanSlice(kScanSlice);
    }
    return result;
}

int CRecordWriter::ScanSlice(uint32_t entries) {
    int result = 1;
    for (uint32_t seen = 0; seen < entries && m_scan.IsOpen(); ++seen) {
        const char* name = nullptr;
        if (!m_scan.Next(name)) {
            const bool seenAll = LastSystemError() == 0;  // a failed read leaves names unknown
            m_scan.Close();
            std::lock_guard<std::mutex> hold(m_numbers);
            m_usedKnown = seenAll;
            break;
        }
        int32_t number = 0;
        if (RecordNumber(name, CRecordWriter::kRecordSuffix, number) ||
            RecordNumber(name, CRecordWriter::kIncompleteSuffix, number)) {
            MarkUsed(number);
        } else if (HiddenRecordNumber(name, number)) {
            result &= TakeLeftover(name, number);
        }
    }
    return result;
}

// A hidden record left by an earlier run waits to be named under its own number, or the next
// free one, as a record when it was closed and as incomplete when it was still being written;
// an empty one is removed. One that a live writer holds (this one's parked records among
// them), and anything that is not a regular file of this user (a FIFO, a link, a folder), is
// left alone.
int CRecordWriter::TakeLeftover(const char* name, int32_t number) {
    CByteString path(m_folder);
    path.Append("/");
    path.Append(name);
    std::unique_ptr<CDataFile> file = SpareFile();
    const CRecordFlusher::LeftoverOpen opened = m_flusher.OpenLeftover(*file, path);
    if (opened == CRecordFlusher::LeftoverOpen::Parked) {
        Recycle(std::move(file));  // this writer's own, waiting for a flush to go through
        return 1;
    }
    if (opened == CRecordFlusher::LeftoverOpen::Failed) {
        const FileError error = file->Error();
        const int systemError = file->SystemError();
        Recycle(std::move(file));
        if (error == FileError::SharingViolation || error == FileError::FileNotFound ||
            error == FileError::BadFile) {
            return 1;
        }
        SetFailure(RecordPath(number), systemError);
        return 0;
    }
    const int64_t size = file->Size();
    if (size == 0) {
        file->Discard();
        Recycle(std::move(file));
        return 1;
    }
    if (size < 0) {
        SetFailure(RecordPath(number), file->SystemError());
        Recycle(std::move(file));
        return 0;
    }
    // Still marked: its writer ended while writing it, and the rest of it never came.
    const bool cut = file->CarriesWritingMark() == 1;
    if (cut) {
        uint32_t permissions = 0;
        file->MarkClosed(permissions);  // named as incomplete, it looks like any other file
    }
    return Wait(
        SClosedRecord{std::move(file), m_current, number, true, false, cut, 0, CByteString()});
}
