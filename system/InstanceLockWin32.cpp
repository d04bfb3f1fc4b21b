// The single-instance lock on Windows: the named mutex itself, waited for with
// WaitForSingleObject. The system releases it when the holder ends, crashed or not (the next
// waiter then gets it as abandoned, which is as good as released).

#include <windows.h>

#include "system/InstanceLock.h"

namespace {

// A kernel handle fits in an int, so the object keeps the same member as on Linux.
HANDLE HandleOf(int stored) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(stored));
}

}  // namespace

CInstanceLock::CInstanceLock(const char* name) : m_path(name) {}

CInstanceLock::~CInstanceLock() {
    Unlock();
}

// Named mutexes live in the session's namespace: no folder.
CByteString CInstanceLock::LockFolder() {
    return CByteString();
}

int CInstanceLock::OpenLockFile() {
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, m_path.Text());
    return mutex == nullptr ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(mutex));
}

int CInstanceLock::Lock(int timeoutMs) {
    if (IsHeld()) {
        return 1;
    }
    const int stored = OpenLockFile();
    if (stored < 0) {
        m_failure = Failure::NoLockFile;
        m_errno = static_cast<int>(GetLastError());
        return 0;
    }
    const DWORD waited =
        WaitForSingleObject(HandleOf(stored), static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        m_fd = stored;
        m_failure = Failure::None;
        return 1;
    }
    m_failure = waited == WAIT_TIMEOUT ? Failure::HeldElsewhere : Failure::NoLockFile;
    m_errno = waited == WAIT_TIMEOUT ? 0 : static_cast<int>(GetLastError());
    CloseHandle(HandleOf(stored));
    return 0;
}

// On the thread that took it, as a mutex must be.
void CInstanceLock::Unlock() {
    if (m_fd >= 0) {
        ReleaseMutex(HandleOf(m_fd));
        CloseHandle(HandleOf(m_fd));
        m_fd = -1;
    }
}
