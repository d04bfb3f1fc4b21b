// The data file on Windows: CreateFileW with the access, disposition and sharing codes as they
// are (sharing 0 is the system's own exclusive hold), ReadFile, WriteFile, FlushFileBuffers
// and CloseHandle, and GetLastError mapped through the program's table (SystemErrorWin32.cpp). A
// record is made with CREATE_NEW and no sharing, so the system holds it from its first moment, and
// it is named and discarded through its own handle (SetFileInformationByHandle) while still
// held: no other opener ever finds it unheld. Paths are UTF-8 inside the program and go to
// the wide calls through the one conversion, so a folder named in any script is reached.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "system/DataFile.h"
#include "system/FileCallsWin32.h"
#include "system/WideText.h"

namespace {

std::wstring Wide(const CByteString& path) {
    return WideFromUtf8(std::string_view(path.Text(), path.Length()));
}

DWORD AccessValue(int32_t access) {
    switch (access) {
        case kAccessRead:
            return GENERIC_READ;
        case kAccessWrite:
            return GENERIC_WRITE;
        case kAccessReadWrite:
            return GENERIC_READ | GENERIC_WRITE;
        default:
            return GENERIC_ALL;
    }
}

DWORD SharingValue(int32_t sharing) {
    switch (sharing) {
        case kShareDelete:
            return FILE_SHARE_DELETE;
        case kShareRead:
            return FILE_SHARE_READ;
        case kShareWrite:
            return FILE_SHARE_WRITE;
        case kShareReadWrite:
            return FILE_SHARE_READ | FILE_SHARE_WRITE;
        default:
            return 0;  // held exclusively
    }
}

// MoveFileExW reports a taken name as ERROR_ALREADY_EXISTS, CreateFileW as ERROR_FILE_EXISTS:
// callers see one value for both.
DWORD NameTakenAsOne(DWORD error) {
    return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
}

// Keeps the last error across a clean-up call, so the caller still sees the cause.
template <class Call>
void KeepingLastError(Call call) {
    const DWORD saved = GetLastError();
    call();
    SetLastError(saved);
}

bool IsFolder(const CByteString& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A record's handle may rename and delete it (DELETE access): both go through the handle so
// that the hold never lapses.
constexpr DWORD kRecordAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

bool IsRegularAttributes(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// A file on a disk (not a pipe, console or device) that is neither a folder nor a link.
bool IsRegularHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           IsRegularAttributes(info.dwFileAttributes);
}

// The path in UTF-16, made absolute.
bool WideFullPath(const CByteString& path, std::vector<wchar_t>& full) {
    const std::wstring wide = Wide(path);
    const DWORD needed = GetFullPathNameW(wide.data(), 0, nullptr, nullptr);
    if (needed == 0) {
        return false;
    }
    full.assign(needed, L'\0');
    const DWORD got = GetFullPathNameW(wide.data(), needed, full.data(), nullptr);
    return got != 0 && got < needed;
}

}  // namespace

struct SystemFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

void SystemFileRelease::operator()(SystemFile* file) const {
    delete file;
}

CDataFile::CDataFile() : m_file(new SystemFile) {}

bool CDataFile::IsOpen() const {
    return m_file->handle != INVALID_HANDLE_VALUE;
}

int CDataFile::OpenWith(const CByteString& path, int32_t access, int32_t disposition,
                        int32_t sharing, bool regularOnly) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    if (regularOnly && IsFolder(path)) {
        Fail(FileError::BadFile, 0);
        return 0;
    }
    // The disposition goes to the system unchanged: an unknown one fails there.
    const HANDLE handle =
        CreateFileW(Wide(path).c_str(), AccessValue(access), SharingValue(sharing), nullptr,
                    static_cast<DWORD>(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    if (regularOnly && !IsRegularHandle(handle)) {
        CloseHandle(handle);
        Fail(FileError::BadFile, 0);
        return 0;
    }
    m_file->handle = handle;
    m_name = path;
    return 1;
}

namespace {

// What a copy of a file keeps of its attributes besides read-only, which the mode carries.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

// Windows keeps no owner or permission bits of this kind: read-only is the one bit it has.
int CDataFile::Status(FileStatus& info) {
    info = FileStatus();
    info.size = Size();
    BY_HANDLE_FILE_INFORMATION file{};
    if (info.size < 0 || !GetFileInformationByHandle(m_file->handle, &file)) {
        return 0;
    }
    info.mode = (file.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    info.attributes = file.dwFileAttributes & kKeptAttributes;
    return 1;
}

// The new file is the saver's, with the folder's permissions, as Windows gives every new file;
// it takes the attributes. A handle opened for writing goes on writing a file made read-only.
int CDataFile::SetOwnerAndMode(const FileStatus& info) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    // Set without reading them first: a handle opened for writing alone may not read them.
    // A new file is one to back up (archive); times of 0 are left as they are.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | (info.attributes & kKeptAttributes) |
                           ((info.mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0);
    return SetFileInformationByHandle(m_file->handle, FileBasicInfo, &basic, sizeof basic) ? 1 : 0;
}

uint32_t CDataFile::Read(CByteString& target, uint32_t count) {
    if (!IsOpen() || count == 0 || count == UINT32_MAX) {  // count + 1 must fit
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (target.Capacity() < count + 1) {
        target.SetLength(count + 1);
    }
    target.Clear();
    DWORD got = 0;
    if (!ReadFile(m_file->handle, target.Buffer(), count, &got, nullptr)) {
        const DWORD error = GetLastError();
        target.Release();
        FailWithErrno(static_cast<int>(error));
        return 0;
    }
    target.SetLength(got);
    return got;
}

uint32_t CDataFile::WriteBytes(const void* bytes, uint32_t count) {
    if (!IsOpen() || (bytes == nullptr && count > 0)) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    const char* next = static_cast<const char*>(bytes);
    uint32_t done = 0;
    while (done < count) {
        DWORD wrote = 0;
        if (!WriteFile(m_file->handle, next + done, count - done, &wrote, nullptr)) {
            FailWithErrno(static_cast<int>(GetLastError()));
            return done;
        }
        if (wrote == 0) {  // no progress and no reason: do not spin on it
            FailWithErrno(ERROR_WRITE_FAULT);
            return done;
        }
        done += wrote;
    }
    return done;
}

int CDataFile::Flush() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (!FileCalls().flushFileBuffers(m_file->handle)) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    return 1;
}

FileSystemCalls& FileCalls() {
    static FileSystemCalls calls{::FlushFileBuffers};
    return calls;
}

// A record being written carries the system attribute (its hidden name keeps it out of sight
// already): a left-over that still has it was cut by the end of its writer. It comes with the
// create, and is kept where the file is.
constexpr DWORD kWritingMark = FILE_ATTRIBUTE_SYSTEM;

int CDataFile::CreateLocked(const CByteString& path) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    // Sharing 0 from the first moment: the system's own hold is the lock.
    const HANDLE handle = CreateFileW(Wide(path).c_str(), kRecordAccess, 0, nullptr, CREATE_NEW,
                                      kWritingMark, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailWithErrno(static_cast<int>(NameTakenAsOne(GetLastError())));
        return 0;
    }
    m_file->handle = handle;
    m_name = path;
    return 1;
}

// Only a regular disk file is opened: a folder, a link (reparse point) or a device name is
// refused before the open, and the handle is checked again after it. Windows has no owner
// check here: the folder's permissions decide who may leave files in it.
int CDataFile::OpenLeftover(const CByteString& path) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    if (!IsRegularAttributes(attributes)) {
        Fail(FileError::BadFile, 0);
        return 0;
    }
    // Write access only for the flush before it is named (FlushFileBuffers needs it): nothing
    // is written to it.
    const HANDLE handle =
        CreateFileW(wide.c_str(), kRecordAccess, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    if (!IsRegularHandle(handle)) {
        CloseHandle(handle);
        Fail(FileError::BadFile, 0);
        return 0;
    }
    m_file->handle = handle;
    m_name = path;
    return 1;
}

int CDataFile::OpenLeftoverIn(const CFolderHandle&, const CByteString& path) {
    return OpenLeftover(path);  // the folder cannot have moved: its path holds it
}

// permissions: the file's attributes without the mark (0 asks for them to be looked up).
int CDataFile::MarkClosed(uint32_t& permissions) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    FILE_BASIC_INFO basic{};
    if (permissions == 0) {
        if (!GetFileInformationByHandleEx(m_file->handle, FileBasicInfo, &basic, sizeof basic)) {
            FailWithErrno(static_cast<int>(GetLastError()));
            return 0;
        }
        permissions = basic.FileAttributes & ~kWritingMark;
        basic = FILE_BASIC_INFO{};  // times of 0 stay as they are
    }
    basic.FileAttributes = permissions != 0 ? permissions : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(m_file->handle, FileBasicInfo, &basic, sizeof basic)) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    return 1;
}

int CDataFile::CarriesWritingMark() {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsOpen() || !GetFileInformationByHandle(m_file->handle, &info)) {
        IsOpen() ? FailWithErrno(static_cast<int>(GetLastError())) : Fail(FileError::NotOpen, 0);
        return -1;
    }
    return (info.dwFileAttributes & kWritingMark) != 0 ? 1 : 0;
}

int64_t CDataFile::Size() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return -1;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file->handle, &size)) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

int CDataFile::FlushData() {
    return Flush();
}

// Windows has no flush of a whole file system for an ordinary user: each file in turn.
int CDataFile::FlushDataOfAll(CDataFile* const* files, uint32_t count, CFlushHelpers* helpers) {
    const int error = FlushEachOf(files, count, helpers);
    if (error != 0) {
        SetLastError(error > 0 ? static_cast<DWORD>(error) : ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

// Through the open handle, never replacing: the file stays held while it takes its name.
int CDataFile::RenameNoReplace(const CByteString& to) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::vector<wchar_t> target;
    if (!WideFullPath(to, target)) {
        FailWithErrno(static_cast<int>(GetLastError()));
        return 0;
    }
    const size_t nameBytes = (target.size() - 1) * sizeof(wchar_t);  // without the NUL
    std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, target.data(), nameBytes + sizeof(wchar_t));
    if (!SetFileInformationByHandle(m_file->handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(storage.size()))) {
        const DWORD error = NameTakenAsOne(GetLastError());
        FailWithErrno(static_cast<int>(error));
        SetLastError(error);
        return 0;
    }
    m_name = to;
    // No write-through and no second flush: the data was flushed before the name was given
    // (FlushDataOfAll), and the folder's entry is left to the file system's journal, which
    // keeps renames in their order; a flush here would write the file once more.
    return 1;
}

// The name goes when the held handle closes; no other opener can take the file meanwhile.
int CDataFile::Discard() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const BOOL marked = SetFileInformationByHandle(m_file->handle, FileDispositionInfo,
                                                   &disposition, sizeof disposition);
    const DWORD error = GetLastError();
    Close();
    if (!marked) {
        FailWithErrno(static_cast<int>(error));
        SetLastError(error);
        return 0;
    }
    return 1;
}

int CDataFile::Close() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    const BOOL closed = CloseHandle(m_file->handle);
    const DWORD error = GetLastError();
    m_file->handle = INVALID_HANDLE_VALUE;
    m_name.Clear();
    if (!closed) {
        FailWithErrno(static_cast<int>(error));
        return 0;
    }
    Fail(FileError::None, 0);
    return 1;
}

int ForceDeleteFile(const CByteString& path) {
    const std::wstring wide = Wide(path);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // the delete decides the result
    return DeleteFileW(wide.c_str()) ? 1 : 0;
}

CByteString ShownPath(const CByteString& path) {
    CByteString shown;
    shown.AppendBytes(path.Text(), path.Length());
    std::replace(shown.Buffer(), shown.Buffer() + shown.Length(), '/', '\\');
    return shown;
}

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

int MakeDirectory(const CByteString& path) {
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        return 1;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return 0;
    }
    bool folder = false;
    KeepingLastError([&] { folder = IsFolder(path); });
    return folder ? 1 : 0;
}

// A read-only target is replaced as well, as a rename over it does on Linux; it keeps its
// attribute when the rename fails.
int RenameFile(const CByteString& from, const CByteString& to) {
    const std::wstring target = Wide(to);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (MoveFileExW(Wide(from).c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    if (readOnly) {
        KeepingLastError([&] { SetFileAttributesW(target.c_str(), attributes); });
    }
    return 0;
}

// A folder with files open in it cannot be moved here: its path names it for as long as the
// record writer holds files in it.
int CFolderHandle::Open(const CByteString& path) {
    Close();
    if (!IsFolder(path.Text())) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    m_path = path;
    return 1;
}

void CFolderHandle::Close() {
    m_path.Clear();
}

bool CFolderHandle::IsAt(const CByteString&) const {
    return IsOpen();
}

int CFolderHandle::Sync() {
    return SyncDirectory(m_path);
}

int CDataFile::RenameNoReplaceIn(const CFolderHandle&, const CByteString& to) {
    return RenameNoReplace(to);
}

int RenameFileNoReplace(const CByteString& from, const CByteString& to) {
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    SetLastError(NameTakenAsOne(GetLastError()));
    return 0;
}

// The folder has no flush of its own here: a record's name is kept by the file system's
// journal (NTFS logs its metadata in order), and MOVEFILE_WRITE_THROUGH puts a path's rename
// on the disk.
int SyncDirectory(const CByteString& path) {
    if (!IsFolder(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return 1;
}

bool FileExists(const CByteString& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
