#pragma once
// The system's errors in the program's words: the FileError codes, the one mapping of a
// system error (errno; on Windows GetLastError) to them, and the system's text of an error.
// Each system has its own file: SystemErrorPosix.cpp and SystemErrorWin32.cpp.

#include <cstdint>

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

// The FileError for the calling thread's last system error (errno); call it right after the
// failed call. The second form maps a given errno value; it is the one mapping of the program.
FileError MapFileError();
FileError MapFileError(int errnoValue);

// The system's text for an error value, in UTF-8 (strerror_r; on Windows FormatMessageW).
CByteString SystemErrorText(int errnoValue);
// The calling thread's last system error (errno; on Windows GetLastError), and the value a
// create or a no-replace rename fails with when the name is taken (EEXIST; ERROR_FILE_EXISTS),
// and the one of a name that names nothing (ENOENT; ERROR_FILE_NOT_FOUND).
int LastSystemError();
extern const int kNameTakenError;
extern const int kNotFoundError;
