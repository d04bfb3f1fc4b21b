#include "capture/RecordWriter.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "text/Format.h"

namespace {

constexpr char kHiddenPrefix[] = ".OP-";
constexpr char kHiddenSuffix[] = ".part";

// The number of a hidden record name ".OP-<digits>.part"; false for any other name.
bool HiddenRecordNumber(const char* name, int32_t& number) {
    const size_t prefix = sizeof kHiddenPrefix - 1;
    const size_t suffix = sizeof kHiddenSuffix - 1;
    const size_t length = std::strlen(name);
    if (length <= prefix + suffix || std::strncmp(name, kHiddenPrefix, prefix) != 0 ||
        std::strcmp(name + length - suffix, kHiddenSuffix) != 0) {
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

int32_t NextOf(int32_t number) {
    return static_cast<int32_t>(static_cast<uint32_t>(number) + 1u);  // wraps, never overflows
}

}  // namespace

CRecordWriter::CRecordWriter(const CByteString& folder) : m_folder(folder) {}

CRecordWriter::~CRecordWriter() {
    EndRecord();
}

// The folder, then the format's text for the number, then the suffix.
CByteString CRecordWriter::NumberedPath(const char* format, int32_t number,
                                        const char* suffix) const {
    CByteString name;
    FormatTyped(name, format, number);
    CByteString path(m_folder);
    path.AppendString(name);
    path.Append(suffix);
    return path;
}

CByteString CRecordWriter::RecordPath(int32_t number) const {
    return NumberedPath("/OP-%L", number, ".txt");
}

CByteString CRecordWriter::HiddenPath(int32_t number) const {
    return NumberedPath("/.OP-%L", number, kHiddenSuffix);
}

int32_t CRecordWriter::TakeNumber() {
    const int32_t number = m_counter;
    m_counter = NextOf(m_counter);
    return number;
}

void CRecordWriter::SetFailure(const CByteString& path, int errnoValue) {
    m_failure = CByteString("Не удалось записать файл ");
    m_failure.AppendString(path);
    m_failure.Append("\n");
    m_failure.AppendString(SystemErrorText(errnoValue));
}

int CRecordWriter::BeginPass(int32_t counter) {
    EndRecord();
    m_counter = counter;
    // A failure here shows itself, with its reason, at the first record that cannot be opened.
    MakeDirectory(m_folder);
    std::vector<CByteString> names;
    ListDirectory(m_folder, names);
    int result = 1;
    for (const CByteString& name : names) {
        result &= NameLeftover(name);
    }
    return result;
}

// A hidden record left by an earlier run becomes a record under its own number, or the next
// free one; an empty one is removed, and one that a live writer holds is left alone.
int CRecordWriter::NameLeftover(const CByteString& name) {
    int32_t number = 0;
    if (!HiddenRecordNumber(name.Text(), number)) {
        return 1;
    }
    CByteString hidden(m_folder);
    hidden.Append("/");
    hidden.AppendString(name);
    CDataFile probe;
    if (!probe.Open(hidden, kAccessRead, kOpenExisting, kShareNone)) {
        if (probe.Error() == FileError::SharingViolation ||
            probe.Error() == FileError::FileNotFound) {
            return 1;  // held by a writer still at work, or gone already
        }
        SetFailure(RecordPath(number), probe.SystemError());
        return 0;
    }
    CByteString firstByte;
    const bool empty = probe.Read(firstByte, 1) == 0 && probe.Error() == FileError::None;
    probe.Close();
    if (empty) {
        ForceDeleteFile(hidden);
        return 1;
    }
    return GiveName(hidden, number, NextOf);
}

int CRecordWriter::OpenRecord() {
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        m_number = TakeNumber();
        if (FileExists(RecordPath(m_number))) {
            continue;  // an earlier record has this number
        }
        if (m_file.Open(HiddenPath(m_number), kAccessReadWrite, kCreateNew, kShareNone)) {
            m_recordLength = 0;
            return 1;
        }
        if (m_file.SystemError() != kNameTakenError) {
            SetFailure(RecordPath(m_number), m_file.SystemError());
            return 0;
        }
    }
    SetFailure(RecordPath(m_number), kNameTakenError);
    return 0;
}

// Renames the hidden file to the first free record name from number on; number ends as the
// one last tried.
template <class NextNumber>
int CRecordWriter::GiveName(const CByteString& hidden, int32_t& number, NextNumber next) {
    int error = kNameTakenError;
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        if (attempt > 0) {
            number = next(number);
        }
        if (RenameFileNoReplace(hidden, RecordPath(number))) {
            return 1;
        }
        error = LastSystemError();
        if (error != kNameTakenError) {
            break;
        }
    }
    SetFailure(RecordPath(number), error);
    return 0;
}

int CRecordWriter::Write(const void* bytes, uint32_t count) {
    if (count == 0) {
        return 1;
    }
    if (!m_file.IsOpen() && !OpenRecord()) {
        return 0;
    }
    const uint32_t wrote = m_file.WriteBytes(bytes, count);
    m_recordLength += wrote;
    if (wrote == count) {
        return 1;
    }
    const CByteString path = RecordPath(m_number);
    const int error = m_file.SystemError();
    EndRecord();
    SetFailure(path, error);  // the write's own reason, whatever the end reported
    return 0;
}

int CRecordWriter::EndRecord() {
    if (!m_file.IsOpen()) {
        return 1;
    }
    const CByteString hidden = m_file.Name();
    const int closed = m_file.Close();
    const int closeError = m_file.SystemError();
    int named = 1;
    if (m_recordLength == 0) {  // nothing reached it: no empty record files
        ForceDeleteFile(hidden);
    } else {
        named = GiveName(hidden, m_number, [this](int32_t) { return TakeNumber(); });
    }
    if (!closed) {  // what was written may not have been stored
        SetFailure(RecordPath(m_number), closeError);
    }
    return closed & named;
}
