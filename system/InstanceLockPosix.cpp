#include "system/InstanceLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "system/FileCallsPosix.h"

namespace {

// A folder that only this user can write to; a symbolic link or a stranger's folder is
// refused, since someone else could then take or break the lock.
bool IsPrivateFolder(const char* path) {
    struct stat info {};
    return FileCalls().lstat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TryFlock(int fd, bool& heldElsewhere) {
    int result = 0;
    do {
        result = FileCalls().flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    heldElsewhere = result != 0 && errno == EWOULDBLOCK;
    return result == 0;
}

// Whether the locked descriptor is still the file at the path: a file deleted or replaced
// after we opened it locks nothing that a newcomer would see.
bool IsStillAtPath(int fd, const char* path) {
    struct stat held {};
    struct stat named {};
    return FileCalls().fstat(fd, &held) == 0 && FileCalls().lstat(path, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The processes of this user. (Not the holders listed in /proc/locks: that list is read
// while other processes take and drop locks, and such a read can skip a line.)
std::set<long> OwnProcesses() {
    std::set<long> processes;
    DIR* proc = FileCalls().opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    const uid_t self = geteuid();
    while (const dirent* entry = FileCalls().readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        struct stat info {};
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (pid > 0 && *end == '\0' && FileCalls().stat(folder.c_str(), &info) == 0 &&
            (self == 0 || info.st_uid == self)) {
            processes.insert(pid);
        }
    }
    FileCalls().closedir(proc);
    return processes;
}

// Whether the process has a descriptor open on a deleted file that had this name.
bool HoldsDeleted(long pid, const std::string& deletedName) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = FileCalls().opendir(folder.c_str());
    if (fds == nullptr) {
        return false;  // gone, or not ours to look at
    }
    bool found = false;
    while (const dirent* entry = FileCalls().readdir(fds)) {
        char target[PATH_MAX + 16];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = FileCalls().readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && deletedName.compare(0, std::string::npos, target, length) == 0) {
            found = true;
            break;
        }
    }
    FileCalls().closedir(fds);
    return found;
}

// A holder whose lock file was deleted under it still runs, and its lock sits on a file
// that no longer has a name, so a new file of that name locks at once. Such a holder shows
// as a process of ours with a descriptor of "<path> (deleted)" (a start that loses the lock
// closes its descriptor at once).
bool HasOrphanedHolder(const CByteString& path) {
    char resolved[PATH_MAX];
    const std::string name(path.Text());
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos ||
        FileCalls().realpath(name.substr(0, slash).c_str(), resolved) == nullptr) {
        return false;
    }
    const std::string deletedName = std::string(resolved) + name.substr(slash) + " (deleted)";
    for (const long pid : OwnProcesses()) {
        if (HoldsDeleted(pid, deletedName)) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct CInstanceLock::SystemLock {
    CByteString path;  // empty when no safe folder exists
    int fd = -1;       // the held lock file; -1 while not held
};

CInstanceLock::CInstanceLock(const char* name) : m_lock(std::make_unique<SystemLock>()) {
    const CByteString folder = LockFolder();
    if (folder.Length() != 0) {
        m_lock->path = folder;
        m_lock->path.Append("/");
        m_lock->path.Append(name);
        m_lock->path.Append(".lock");
    }
}

CInstanceLock::~CInstanceLock() {
    Unlock();
}

bool CInstanceLock::IsHeld() const {
    return m_lock->fd >= 0;
}

const CByteString& CInstanceLock::Path() const {
    return m_lock->path;
}

CByteString CInstanceLock::LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        return CByteString(runtime);
    }
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "/tmp/runtime-%u", static_cast<unsigned>(geteuid()));
    FileCalls().mkdir(fallback, 0700);  // usually there already; checked below either way
    return IsPrivateFolder(fallback) ? CByteString(fallback) : CByteString();
}

namespace {

int OpenLockFile(const CByteString& path) {
    int fd = -1;
    do {
        fd = FileCalls().open(path.Text(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// One try: the held descriptor when the lock is ours, on the file that is at the path, with no
// holder of a deleted one; -1 when another holds it; -2 when the lock file cannot be used
// (errno says why).
int TryLock(const CByteString& path) {
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        return -2;
    }
    bool heldElsewhere = false;
    if (!TryFlock(fd, heldElsewhere)) {
        const int error = errno;
        FileCalls().close(fd);
        errno = error;
        return heldElsewhere ? -1 : -2;
    }
    if (!IsStillAtPath(fd, path.Text()) || HasOrphanedHolder(path)) {
        FileCalls().close(fd);  // lets go of the lock again; the next try opens the path afresh
        return -1;
    }
    return fd;
}

}  // namespace

int CInstanceLock::Lock(int timeoutMs) {
    if (IsHeld()) {
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_lock->path.Length() == 0) {
            m_failure = Failure::NoLockFile;
            m_errno = ENOENT;
            return 0;
        }
        const int result = TryLock(m_lock->path);
        if (result >= 0) {
            m_lock->fd = result;
            m_failure = Failure::None;
            return 1;
        }
        if (result == -2) {
            m_failure = Failure::NoLockFile;
            m_errno = errno;
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_failure = Failure::HeldElsewhere;
            m_errno = EWOULDBLOCK;
            return 0;
        }
        // flock has no time-out of its own; a short step keeps the wait close to its bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CInstanceLock::Unlock() {
    if (m_lock->fd >= 0) {
        FileCalls().flock(m_lock->fd, LOCK_UN);
        FileCalls().close(m_lock->fd);
        m_lock->fd = -1;
    }
}
