#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A folder that only this user can write to; a symbolic link or a stranger's folder is
// refused, since someone else could then take or break the lock.
bool IsPrivateFolder(const char* path) {
    struct stat info {};
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TryFlock(int fd, bool& heldElsewhere) {
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    heldElsewhere = result != 0 && errno == EWOULDBLOCK;
    return result == 0;
}

}  // namespace

CInstanceLock::CInstanceLock(const char* name) {
    const CByteString folder = LockFolder();
    if (folder.Length() != 0) {
        m_path = folder;
        m_path.Append("/");
        m_path.Append(name);
        m_path.Append(".lock");
    }
}

CInstanceLock::~CInstanceLock() {
    Unlock();
}

CByteString CInstanceLock::LockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        return CByteString(runtime);
    }
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "/tmp/runtime-%u", static_cast<unsigned>(geteuid()));
    mkdir(fallback, 0700);  // usually there already; checked below either way
    return IsPrivateFolder(fallback) ? CByteString(fallback) : CByteString();
}

int CInstanceLock::OpenLockFile() {
    if (m_path.Length() == 0) {
        return -1;
    }
    int fd = -1;
    do {
        fd = open(m_path.Text(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int CInstanceLock::Lock(int timeoutMs) {
    if (IsHeld()) {
        return 1;
    }
    const int fd = OpenLockFile();
    if (fd < 0) {
        m_failure = Failure::NoLockFile;
        m_errno = m_path.Length() != 0 ? errno : ENOENT;
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        bool heldElsewhere = false;
        if (TryFlock(fd, heldElsewhere)) {
            m_fd = fd;
            m_failure = Failure::None;
            return 1;
        }
        if (!heldElsewhere || std::chrono::steady_clock::now() >= deadline) {
            m_failure = heldElsewhere ? Failure::HeldElsewhere : Failure::NoLockFile;
            m_errno = errno;
            close(fd);
            return 0;
        }
        // flock has no time-out of its own; a short step keeps the wait close to its bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CInstanceLock::Unlock() {
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
        m_fd = -1;
    }
}
