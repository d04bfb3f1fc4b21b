#pragma once
// CDataFile: one file opened with small numeric codes, read and written sequentially, with
// the reason of its last failure kept as a FileError code. Beside it stand the few other
// file-system operations the program needs (folders, renames, flushing), so that every
// file-system call of the program goes through the one seam below.
//
// Return codes: Open, Flush and Close give 1 on success and 0 on failure; Read and Write give
// the number of bytes moved, 0 on failure. After a failure Error() says why and SystemError()
// holds the errno behind it (0 when the class refused the call itself).
//
// The free functions give 1 (nonzero) on success and 0 on failure, leaving the system's error
// (errno; on Windows GetLastError) set to the cause of the failure, so that MapFileError() or
// SystemErrorText(LastSystemError()) may follow them.
//
// Each system has its own file: DataFile.cpp (POSIX, its seam in capture/FileCallsPosix.h) and
// DataFileWin32.cpp (CreateFileA and friends).

#include <cstdint>
#include <vector>

#include "text/ByteString.h"

enum class FileError : int32_t {
    None = 0,
    Generic = 1,
    NotOpen = 7,  // also: a byte count that the call cannot take
    AlreadyOpen = 8,
    FileNotFound = 9,
    BadPath = 10,
    TooManyOpenFiles = 11,
    AccessDenied = 12,
    BadFile = 13,
    DirectoryInUse = 14,
    NoSpoolSpace = 15,
    BadSeek = 16,
    DeviceError = 17,
    SharingViolation = 18,
    LockViolation = 19,
    DiskFull = 20,
    EndOfFile = 21,
};

// Access codes.
constexpr int32_t kAccessRead = 1;
constexpr int32_t kAccessWrite = 2;
constexpr int32_t kAccessReadWrite = 3;  // any other value: all access (read and write)
// Disposition codes; any other value fails the open with Generic.
constexpr int32_t kCreateNew = 1;         // fails if the file exists
constexpr int32_t kCreateAlways = 2;      // empties an existing file
constexpr int32_t kOpenExisting = 3;      // fails if the file is missing
constexpr int32_t kOpenAlways = 4;        // creates a missing file, keeps an existing one
constexpr int32_t kTruncateExisting = 5;  // fails if missing, empties an existing one
// Sharing codes: what other openers may do while the file is open. Only "nothing" has a
// counterpart here: an flock(LOCK_EX) held while open, which a second exclusive opener fails
// on with SharingViolation. Codes 1 to 4 take no lock.
constexpr int32_t kShareNone = 0;  // also every code outside 1 to 4
constexpr int32_t kShareDelete = 1;
constexpr int32_t kShareRead = 2;
constexpr int32_t kShareWrite = 3;
constexpr int32_t kShareReadWrite = 4;

class CDataFile {
public:
    CDataFile() = default;
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;
    virtual ~CDataFile();

    // New files get mode 0666 less the umask.
    int Open(const CByteString& path, int32_t access, int32_t disposition, int32_t sharing);
    // Makes the target hold room for count + 1 bytes, then reads up to count bytes into it;
    // 0 at the end of the file (the error code stays as it was) or on failure.
    uint32_t Read(CByteString& target, uint32_t count);
    // Writes the first count bytes of the source's storage (count at most its capacity).
    uint32_t Write(const CByteString& source, uint32_t count);
    // Writes count bytes from memory, completing short writes. When the system fails part
    // way, the result is the number of bytes that did reach the file and Error() is set.
    uint32_t WriteBytes(const void* bytes, uint32_t count);
    // Hands what was written to the disk (fsync). 1 on success.
    int Flush();
    // The descriptor is given back even when the system reports a failure (a delayed write
    // error, say): the file is closed afterwards either way, and the result 0 says that what
    // was written may not have been stored.
    int Close();
    bool IsOpen() const { return m_handle != -1; }
    FileError Error() const { return m_error; }
    int SystemError() const { return m_systemError; }
    const CByteString& Name() const { return m_name; }

private:
    void Fail(FileError error, int systemError);
    void FailWithErrno(int systemError);

    int m_handle = -1;
    FileError m_error = FileError::None;
    int m_systemError = 0;
    CByteString m_name;
};

// The FileError for the calling thread's last system error (errno); call it right after the
// failed call. The second form maps a given errno value; it is the one mapping of the program.
FileError MapFileError();
FileError MapFileError(int errnoValue);

// The system's text for an error value (strerror_r; on Windows FormatMessageA).
CByteString SystemErrorText(int errnoValue);
// The calling thread's last system error (errno; on Windows GetLastError), and the value a
// create or a no-replace rename fails with when the name is taken (EEXIST; ERROR_FILE_EXISTS).
int LastSystemError();
extern const int kNameTakenError;

// Deletes a file, read-only or not. Nonzero when it was deleted, 0 otherwise (missing too).
// A symbolic link is removed itself; the file it points to keeps its mode.
int ForceDeleteFile(const CByteString& path);

// One level of folder; 1 when it exists afterwards.
int MakeDirectory(const CByteString& path);
// Renames over an existing target. 1 on success.
int RenameFile(const CByteString& from, const CByteString& to);
// Renames only when the target does not exist yet (errno EEXIST when it does). Where the file
// system refuses the no-replace rename, a hard link and an unlink do the same. 1 on success.
int RenameFileNoReplace(const CByteString& from, const CByteString& to);
// Flushes a folder's entries (after a rename or a create) to the disk. 1 on success.
int SyncDirectory(const CByteString& path);
// The names (without folder) of a folder's entries, "." and ".." left out. 1 on success.
int ListDirectory(const CByteString& path, std::vector<CByteString>& names);
// True when the path names an existing entry (symbolic links followed).
bool FileExists(const CByteString& path);
