#include "system/DataFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/FileCallsPosix.h"

namespace {

// Calls again while the system call was interrupted by a signal before it did anything.
template <class Call>
auto RetryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Keeps errno across a clean-up call, so the caller still sees the cause of the failure.
template <class Call>
void KeepingErrno(Call call) {
    const int saved = errno;
    call();
    errno = saved;
}

int AccessFlags(int32_t access) {
    switch (access) {
        case kAccessRead:
            return O_RDONLY;
        case kAccessWrite:
            return O_WRONLY;
        default:  // read and write, or "all access"
            return O_RDWR;
    }
}

bool DispositionFlags(int32_t disposition, int& flags) {
    switch (disposition) {
        case kCreateNew:
            flags = O_CREAT | O_EXCL;
            return true;
        case kCreateAlways:
            flags = O_CREAT | O_TRUNC;
            return true;
        case kOpenExisting:
            flags = 0;
            return true;
        case kOpenAlways:
            flags = O_CREAT;
            return true;
        case kTruncateExisting:
            flags = O_TRUNC;
            return true;
        default:
            return false;
    }
}

bool TakesExclusiveLock(int32_t sharing) {
    return sharing < kShareDelete || sharing > kShareReadWrite;
}

bool IsFolder(const char* path) {
    struct stat info {};
    return FileCalls().stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder part of a path: "." for a bare name, "/" for a name right under the root.
CByteString ParentFolder(const CByteString& path) {
    const char* text = path.Text();
    const char* slash = std::strrchr(text, '/');
    if (slash == nullptr) {
        return CByteString(".");
    }
    CByteString parent;
    parent.AppendBytes(text, slash == text ? 1 : static_cast<uint32_t>(slash - text));
    return parent;
}

// A missing file and a missing folder both come back as ENOENT; the caller is told which.
FileError MapOpenError(int errnoValue, const CByteString& path) {
    if (errnoValue == ENOENT && !IsFolder(ParentFolder(path).Text())) {
        return FileError::BadPath;
    }
    return MapFileError(errnoValue);
}

// A read or write on a descriptor the object holds open: EBADF there means the file was not
// opened for that direction, which is refused access, not a missing handle.
FileError MapTransferError(int errnoValue) {
    return errnoValue == EBADF ? FileError::AccessDenied : MapFileError(errnoValue);
}

// Empties the file behind fd once its lock is ours. A read-only descriptor cannot be cut, so
// the path is opened once more for writing with O_TRUNC, as the open itself would have done.
bool EmptyLockedFile(int fd, int accessFlags, const char* path) {
    if (accessFlags != O_RDONLY) {
        return RetryOnInterrupt([&] { return FileCalls().ftruncate(fd, 0); }) == 0;
    }
    const int writer =
        RetryOnInterrupt([&] { return FileCalls().open(path, O_WRONLY | O_TRUNC | O_CLOEXEC, 0); });
    if (writer < 0) {
        return false;
    }
    FileCalls().close(writer);
    return true;
}

// Holds the file exclusively and, once the lock is ours, empties it when asked to.
bool LockExclusively(int fd, bool empty, int accessFlags, const char* path) {
    if (RetryOnInterrupt([&] { return FileCalls().flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        return false;
    }
    return !empty || EmptyLockedFile(fd, accessFlags, path);
}

bool NamesOtherThanRegularFile(const char* path) {
    struct stat info {};
    return FileCalls().stat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

// O_NONBLOCK stays on such a descriptor: it changes nothing for a regular file.
bool IsRegularFile(int fd) {
    struct stat info {};
    return FileCalls().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

int DefaultOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int DefaultRenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
#else
    (void)fromFolder;
    (void)from;
    (void)toFolder;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

// The last part of a path: the name within its folder.
const char* NameInFolder(const CByteString& path) {
    const char* slash = std::strrchr(path.Text(), '/');
    return slash == nullptr ? path.Text() : slash + 1;
}

// Renames without replacing, each name relative to its folder's descriptor. Where the file
// system refuses the no-replace rename, a hard link refuses an existing target in the same
// way, and the old name is removed once the new one holds the file. 1 on success.
int RenameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) {
    if (FileCalls().renameNoReplace(fromFolder, from, toFolder, to) == 0) {
        return 1;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return 0;  // EEXIST among them: the target is there and stays untouched
    }
    if (FileCalls().linkat(fromFolder, from, toFolder, to, 0) != 0) {
        return 0;
    }
    if (FileCalls().unlinkat(fromFolder, from, 0) == 0) {
        return 1;
    }
    KeepingErrno([&] { FileCalls().unlinkat(toFolder, to, 0); });  // one name, not two
    return 0;
}

// A record being written carries the sticky bit, which means nothing on a regular file: a
// left-over that still has it was cut by the end of its writer. It comes with the create, so a
// power cut that keeps the file keeps it; the clearing at the close is not flushed before the
// data, so a power cut may lose that instead, and a whole record is then taken as cut: the safe
// way round.
constexpr mode_t kWritingMark = S_ISVTX;

// An unnamed file in the folder, held exclusively; -1 where the file system cannot make one.
int OpenUnnamedLocked(const CByteString& folder) {
    const int fd = RetryOnInterrupt([&] {
        return FileCalls().open(folder.Text(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 | kWritingMark);
    });
    if (fd < 0) {
        return -1;
    }
    if (RetryOnInterrupt([&] { return FileCalls().flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        KeepingErrno([&] { FileCalls().close(fd); });
        return -1;
    }
    return fd;
}

// Gives an unnamed file its name. Through /proc, since linking a descriptor itself
// (AT_EMPTY_PATH) is for privileged processes only.
int LinkUnnamed(int fd, const char* path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return FileCalls().linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int DefaultOpenAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

int DefaultStat(const char* path, struct stat* info) {
    return ::stat(path, info);
}
int DefaultLstat(const char* path, struct stat* info) {
    return ::lstat(path, info);
}

}  // namespace

struct SystemFile {
    int fd = -1;
};

void SystemFileRelease::operator()(SystemFile* file) const {
    delete file;
}

CDataFile::CDataFile() : m_file(new SystemFile) {}

bool CDataFile::IsOpen() const {
    return m_file->fd != -1;
}

FileSystemCalls& FileCalls() {
    static FileSystemCalls s_calls = {
        .open = DefaultOpen,
        .read = ::read,
        .write = ::write,
        .fsync = ::fsync,
        .fdatasync = ::fdatasync,
        .syncfs = ::syncfs,
        .fstat = ::fstat,
        .ftruncate = ::ftruncate,
        .close = ::close,
        .flock = ::flock,
        .rename = ::rename,
        .renameNoReplace = DefaultRenameNoReplace,
        .linkat = ::linkat,
        .unlink = ::unlink,
        .unlinkat = ::unlinkat,
        .chmod = ::chmod,
        .mkdir = ::mkdir,
        .stat = DefaultStat,
        .lstat = DefaultLstat,
        .opendir = ::opendir,
        .readdir = ::readdir,
        .closedir = ::closedir,
        .fchown = ::fchown,
        .fchmod = ::fchmod,
        .readlink = ::readlink,
        .realpath = ::realpath,
        .openat = DefaultOpenAt,
        .fstatat = ::fstatat,
    };
    return s_calls;
}

int CDataFile::OpenWith(const CByteString& path, int32_t access, int32_t disposition,
                        int32_t sharing, bool regularOnly) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    int creation = 0;
    if (!DispositionFlags(disposition, creation)) {
        Fail(FileError::Generic, EINVAL);
        return 0;
    }
    if (regularOnly && NamesOtherThanRegularFile(path.Text())) {
        Fail(FileError::BadFile, 0);  // a device is not even opened: opening may act on it
        return 0;
    }
    const int accessFlags = AccessFlags(access);
    const bool lock = TakesExclusiveLock(sharing);
    // A file held by another must not be emptied before the lock refuses us: empty it only
    // once the lock is ours.
    const bool emptyAfterLock = lock && (creation & O_TRUNC) != 0;
    if (emptyAfterLock) {
        creation &= ~O_TRUNC;
    }
    // Neither a FIFO nor a terminal may make the open wait, nor a terminal become ours.
    const int flags =
        accessFlags | creation | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0);
    const int fd = RetryOnInterrupt([&] { return FileCalls().open(path.Text(), flags, 0666); });
    if (fd < 0) {
        const int error = errno;
        Fail(MapOpenError(error, path), error);
        return 0;
    }
    if (regularOnly && !IsRegularFile(fd)) {
        FileCalls().close(fd);
        Fail(FileError::BadFile, 0);
        return 0;
    }
    if (lock && !LockExclusively(fd, emptyAfterLock, accessFlags, path.Text())) {
        const int error = errno;
        FileCalls().close(fd);
        if ((creation & O_EXCL) != 0) {
            FileCalls().unlink(path.Text());  // this open made the file: leave nothing behind
        }
        FailWithErrno(error);
        return 0;
    }
    m_file->fd = fd;
    m_name = path;
    return 1;
}

int CDataFile::Status(FileStatus& info) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    struct stat status {};
    if (FileCalls().fstat(m_file->fd, &status) != 0) {
        FailWithErrno(errno);
        return 0;
    }
    info.size = static_cast<int64_t>(status.st_size);
    info.owner = status.st_uid;
    info.group = status.st_gid;
    info.mode = status.st_mode & 07777;
    return 1;
}

int CDataFile::SetOwnerAndMode(const FileStatus& info) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    // Without the right to give the file away, the group alone may still be ours to set.
    const auto changeOwner = [this](uid_t user, gid_t team) {
        return RetryOnInterrupt([&] { return FileCalls().fchown(m_file->fd, user, team); }) == 0;
    };
    const bool owned =
        changeOwner(static_cast<uid_t>(info.owner), static_cast<gid_t>(info.group)) ||
        changeOwner(static_cast<uid_t>(-1), static_cast<gid_t>(info.group));
    const mode_t mode = static_cast<mode_t>(info.mode & 07777);
    const bool moded = RetryOnInterrupt([&] { return FileCalls().fchmod(m_file->fd, mode); }) == 0;
    return owned && moded ? 1 : 0;
}

uint32_t CDataFile::Read(CByteString& target, uint32_t count) {
    if (!IsOpen() || count == 0 || count == UINT32_MAX) {  // count + 1 must fit
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (target.Capacity() < count + 1) {
        target.SetLength(count + 1);  // grows the storage to exactly count + 1 bytes
    }
    target.Clear();
    const ssize_t got =
        RetryOnInterrupt([&] { return FileCalls().read(m_file->fd, target.Buffer(), count); });
    if (got < 0) {
        const int error = errno;
        target.Release();
        Fail(MapTransferError(error), error);
        return 0;
    }
    target.SetLength(static_cast<uint32_t>(got));
    return static_cast<uint32_t>(got);
}

uint32_t CDataFile::WriteBytes(const void* bytes, uint32_t count) {
    if (!IsOpen() || (bytes == nullptr && count > 0)) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    const char* next = static_cast<const char*>(bytes);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t wrote = RetryOnInterrupt(
            [&] { return FileCalls().write(m_file->fd, next + done, count - done); });
        if (wrote < 0) {
            const int error = errno;
            Fail(MapTransferError(error), error);
            return done;
        }
        if (wrote == 0) {  // no progress and no reason: do not spin on it
            FailWithErrno(EIO);
            return done;
        }
        done += static_cast<uint32_t>(wrote);
    }
    return done;
}

int CDataFile::Flush() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (RetryOnInterrupt([&] { return FileCalls().fsync(m_file->fd); }) != 0) {
        FailWithErrno(errno);
        return 0;
    }
    return 1;
}

int CDataFile::CreateLocked(const CByteString& path) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    const int unnamed = OpenUnnamedLocked(ParentFolder(path));
    if (unnamed >= 0) {
        if (LinkUnnamed(unnamed, path.Text()) == 0) {
            m_file->fd = unnamed;
            m_name = path;
            return 1;
        }
        const int error = errno;
        FileCalls().close(unnamed);
        if (error == EEXIST) {
            FailWithErrno(error);
            return 0;
        }
    }
    // No unnamed files here (or no /proc to name them through): make it under a name that
    // no scan takes, hold it, then move it to its path.
    CByteString staging(path);
    staging.Append(".new");
    if (!Open(staging, kAccessReadWrite, kCreateNew, kShareNone)) {
        return 0;
    }
    struct stat made {};
    // A file system that keeps no such bit makes every left-over a whole one, as before.
    if (FileCalls().fstat(m_file->fd, &made) == 0) {
        FileCalls().fchmod(m_file->fd, (made.st_mode & 07777) | kWritingMark);
    }
    if (RenameNoReplace(path)) {
        return 1;
    }
    const int error = m_systemError;
    Discard();
    FailWithErrno(error);
    return 0;
}

int CDataFile::OpenLeftover(const CByteString& path) {
    return OpenLeftoverIn(CFolderHandle(), path);
}

int CDataFile::OpenLeftoverIn(const CFolderHandle& handle, const CByteString& path) {
    if (IsOpen()) {
        Fail(FileError::AlreadyOpen, 0);
        return 0;
    }
    const bool inFolder = handle.IsOpen();
    const int folder = handle.Descriptor();
    const char* name = inFolder ? NameInFolder(path) : path.Text();
    const auto look = [&](struct stat& info) {
        return inFolder ? FileCalls().fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW)
                        : FileCalls().lstat(name, &info);
    };
    // Looked at before it is opened, so that no FIFO, device or link is ever opened at all;
    // the descriptor is checked again below, since the name may change in between.
    struct stat named {};
    if (look(named) != 0) {
        FailWithErrno(errno);
        return 0;
    }
    if (!S_ISREG(named.st_mode) || named.st_uid != geteuid()) {
        Fail(FileError::BadFile, 0);
        return 0;
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = RetryOnInterrupt([&] {
        return inFolder ? FileCalls().openat(folder, name, flags, 0)
                        : FileCalls().open(name, flags, 0);
    });
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENXIO) {  // a link or a socket since the look
            Fail(FileError::BadFile, 0);
        } else {
            FailWithErrno(error);
        }
        return 0;
    }
    m_file->fd = fd;
    struct stat opened {};
    if (FileCalls().fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != geteuid()) {
        Close();
        Fail(FileError::BadFile, 0);
        return 0;
    }
    if (RetryOnInterrupt([&] { return FileCalls().flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        Close();
        FailWithErrno(error);
        return 0;
    }
    // Its writer may have named it, and someone else reused the name, before the lock was
    // ours: then this is no longer the file of that name.
    if (look(named) != 0 || !SameFile(named, opened)) {
        Close();
        FailWithErrno(ENOENT);
        return 0;
    }
    m_name = path;
    return 1;
}

int CDataFile::MarkClosed(uint32_t& permissions) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (permissions == 0) {
        struct stat info {};
        if (FileCalls().fstat(m_file->fd, &info) != 0) {
            FailWithErrno(errno);
            return 0;
        }
        permissions = info.st_mode & 07777 & ~kWritingMark;
    }
    const auto bits = static_cast<mode_t>(permissions);
    if (RetryOnInterrupt([&] { return FileCalls().fchmod(m_file->fd, bits); }) != 0) {
        FailWithErrno(errno);
        return 0;
    }
    return 1;
}

int CDataFile::CarriesWritingMark() {
    struct stat info {};
    if (!IsOpen() || FileCalls().fstat(m_file->fd, &info) != 0) {
        IsOpen() ? FailWithErrno(errno) : Fail(FileError::NotOpen, 0);
        return -1;
    }
    return (info.st_mode & kWritingMark) != 0 ? 1 : 0;
}

int64_t CDataFile::Size() {
    struct stat info {};
    if (!IsOpen() || FileCalls().fstat(m_file->fd, &info) != 0) {
        IsOpen() ? FailWithErrno(errno) : Fail(FileError::NotOpen, 0);
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

int CDataFile::FlushData() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    if (RetryOnInterrupt([&] { return FileCalls().fdatasync(m_file->fd); }) != 0) {
        FailWithErrno(errno);
        return 0;
    }
    return 1;
}

// A small batch: fdatasync of each file, several at once, since a syncfs also writes out
// whatever every other program has put on the file system (beside a busy writer 150-220 ms
// for one record, against 1 ms). A big batch: one syncfs, whose cost hardly grows with the
// files, where theirs adds up (bench/RESULTS.md, "Flushing a batch").
int CDataFile::FlushDataOfAll(CDataFile* const* files, uint32_t count, CFlushHelpers* helpers) {
    constexpr uint32_t kOwnFlushesUpTo = 32;
    if (count > kOwnFlushesUpTo) {
        CDataFile& any = *files[0];
        if (!any.IsOpen()) {
            any.Fail(FileError::NotOpen, 0);
            errno = EBADF;
            return 0;
        }
        if (RetryOnInterrupt([&] { return FileCalls().syncfs(any.m_file->fd); }) != 0) {
            any.FailWithErrno(errno);
            return 0;
        }
        return 1;
    }
    const int error = FlushEachOf(files, count, helpers);
    if (error != 0) {
        errno = error > 0 ? error : EBADF;
        return 0;
    }
    return 1;
}

int CDataFile::RenameNoReplace(const CByteString& to) {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        errno = EBADF;
        return 0;
    }
    if (!RenameFileNoReplace(m_name, to)) {
        KeepingErrno([&] { FailWithErrno(errno); });
        return 0;
    }
    m_name = to;
    return 1;
}

int CDataFile::RenameNoReplaceIn(const CFolderHandle& folder, const CByteString& to) {
    if (!IsOpen() || !folder.IsOpen()) {
        Fail(FileError::NotOpen, 0);
        errno = EBADF;
        return 0;
    }
    const int at = folder.Descriptor();
    if (!RenameNoReplaceAt(at, NameInFolder(m_name), at, NameInFolder(to))) {
        KeepingErrno([&] { FailWithErrno(errno); });
        return 0;
    }
    m_name = to;
    return 1;
}

int CDataFile::Discard() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    const int removed = ForceDeleteFile(m_name);
    const int error = errno;
    Close();
    if (!removed) {
        FailWithErrno(error);
    }
    return removed;
}

int CDataFile::Close() {
    if (!IsOpen()) {
        Fail(FileError::NotOpen, 0);
        return 0;
    }
    // Never retried: Linux releases the descriptor even when close reports a failure, and a
    // second close could hit a descriptor another thread has just been given.
    const int result = FileCalls().close(m_file->fd);
    const int error = errno;
    m_file->fd = -1;
    m_name.Clear();
    if (result != 0 && error != EINTR) {
        FailWithErrno(error);
        return 0;
    }
    Fail(FileError::None, 0);
    return 1;
}

int ForceDeleteFile(const CByteString& path) {
    struct stat info {};
    if (FileCalls().lstat(path.Text(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        // Whether this works or not, the unlink below decides the result.
        FileCalls().chmod(path.Text(), (info.st_mode & 07777) | S_IWUSR);
    }
    return FileCalls().unlink(path.Text()) == 0 ? 1 : 0;
}

CByteString ShownPath(const CByteString& path) {
    return path;
}

bool IsPathSeparator(char c) {
    return c == '/';
}

int MakeDirectory(const CByteString& path) {
    if (FileCalls().mkdir(path.Text(), 0777) == 0) {
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }
    bool folder = false;
    KeepingErrno([&] { folder = IsFolder(path.Text()); });
    return folder ? 1 : 0;
}

int RenameFile(const CByteString& from, const CByteString& to) {
    return FileCalls().rename(from.Text(), to.Text()) == 0 ? 1 : 0;
}

int RenameFileNoReplace(const CByteString& from, const CByteString& to) {
    return RenameNoReplaceAt(AT_FDCWD, from.Text(), AT_FDCWD, to.Text());
}

namespace {

// fsync of a folder's descriptor; a file system that cannot flush folders has nothing to do.
bool SyncFolderDescriptor(int fd) {
    const int result = RetryOnInterrupt([&] { return FileCalls().fsync(fd); });
    return result == 0 || errno == EINVAL;
}

int OpenFolderDescriptor(const char* path) {
    return RetryOnInterrupt(
        [&] { return FileCalls().open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
}

}  // namespace

int SyncDirectory(const CByteString& path) {
    const int fd = OpenFolderDescriptor(path.Text());
    if (fd < 0) {
        return 0;
    }
    const bool synced = SyncFolderDescriptor(fd);
    KeepingErrno([&] { FileCalls().close(fd); });
    return synced ? 1 : 0;
}

int CFolderHandle::Open(const CByteString& path) {
    Close();
    const int fd = OpenFolderDescriptor(path.Text());
    if (fd < 0) {
        return 0;
    }
    struct stat held {};
    if (FileCalls().fstat(fd, &held) != 0) {
        KeepingErrno([&] { FileCalls().close(fd); });
        return 0;
    }
    m_descriptor = fd;
    m_path = path;
    m_device = held.st_dev;
    m_inode = held.st_ino;
    return 1;
}

void CFolderHandle::Close() {
    if (IsOpen()) {
        KeepingErrno([&] { FileCalls().close(m_descriptor); });
        m_descriptor = -1;
        m_path.Clear();
    }
}

bool CFolderHandle::IsAt(const CByteString& path) const {
    struct stat named {};
    return IsOpen() && FileCalls().stat(path.Text(), &named) == 0 &&
           static_cast<uint64_t>(named.st_dev) == m_device &&
           static_cast<uint64_t>(named.st_ino) == m_inode;
}

int CFolderHandle::Sync() {
    if (!IsOpen()) {
        errno = EBADF;
        return 0;
    }
    return SyncFolderDescriptor(m_descriptor) ? 1 : 0;
}

bool FileExists(const CByteString& path) {
    struct stat info {};
    return FileCalls().stat(path.Text(), &info) == 0;
}
