#pragma once
// CInstanceLock: the lock that lets one copy of the program run per user: an exclusive
// flock on a lock file named after the lock's name, in $XDG_RUNTIME_DIR or, without one, in
// a folder of the user's own under /tmp. The lock goes with the process, so a crashed
// instance never leaves it held. A lock file deleted or replaced while a holder runs does
// not let a second holder in: the lock counts only on the file at the path, and a running
// holder of the deleted file still counts as a holder.
//
// Return codes: Lock gives 1 when this object holds the lock, 0 when another holder kept it
// for the whole wait or the lock file cannot be made (Error() tells which).

#include <memory>

#include "text/ByteString.h"

class CInstanceLock {
public:
    enum class Failure { None, HeldElsewhere, NoLockFile };

    explicit CInstanceLock(const char* name);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Waits up to timeoutMs for the lock.
    int Lock(int timeoutMs);
    void Unlock();
    bool IsHeld() const;
    Failure Error() const { return m_failure; }
    // The errno of a failure to make the lock file (on Windows GetLastError).
    int SystemError() const { return m_errno; }
    // The lock file; empty when no safe folder exists, and on Windows, where the lock is a
    // named mutex and no file.
    const CByteString& Path() const;

    // The folder lock files go to; empty when no safe folder exists (and on Windows).
    static CByteString LockFolder();

private:
    // Each system's own: the lock file and its descriptor; the mutex's name and its handle.
    struct SystemLock;
    std::unique_ptr<SystemLock> m_lock;
    Failure m_failure = Failure::None;
    int m_errno = 0;
};
