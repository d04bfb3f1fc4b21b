#include "system/SystemError.h"

#include <cerrno>
#include <cstring>

namespace {

// Picks the text out of either form of strerror_r.
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
// The GNU strerror_r returns the text itself and may leave the buffer untouched, so the returned
// pointer counts; overload resolution on the return type picks this form or the int one.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) {
    return text;
}

}  // namespace

FileError MapFileError() {
    return MapFileError(errno);
}

FileError MapFileError(int errnoValue) {
    switch (errnoValue) {
        case 0:
            return FileError::None;
        case ENOENT:
        case EBADF:  // a handle that is not (or no longer) open
        case ESTALE:
            return FileError::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
        case EXDEV:
            return FileError::BadPath;
        case EMFILE:
        case ENFILE:
            return FileError::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EROFS:
        case EISDIR:
        case EBUSY:
            return FileError::AccessDenied;
        case ENOEXEC:
            return FileError::BadFile;
        case ENOTEMPTY:
            return FileError::DirectoryInUse;
        case ESPIPE:
            return FileError::BadSeek;
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case ECANCELED:
        case ENETDOWN:
        case ENETUNREACH:
        case ECONNRESET:
            return FileError::DeviceError;
        // EAGAIN has this same value on Linux, so a separate case for it would not compile there.
        case EWOULDBLOCK:  // the exclusive lock is held by another opener
        case ETXTBSY:
            return FileError::SharingViolation;
        case ENOLCK:
        case EDEADLK:
            return FileError::LockViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FileError::DiskFull;
        default:
            return FileError::Generic;
    }
}

const int kNameTakenError = EEXIST;
const int kNotFoundError = ENOENT;

int LastSystemError() {
    return errno;
}

CByteString SystemErrorText(int errnoValue) {
    char buffer[256] = {};
    return CByteString(ErrorTextOf(strerror_r(errnoValue, buffer, sizeof buffer), buffer));
}
