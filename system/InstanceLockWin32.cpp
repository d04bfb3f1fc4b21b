// The single-instance lock on Windows: the named mutex itself, waited for with
// WaitForSingleObject. The system releases it when the holder ends, crashed or not (the next
// waiter then gets it as abandoned, which is as good as released).

#include <windows.h>

#include <string>

#include "system/InstanceLock.h"
#include "system/WideText.h"

struct CInstanceLock::SystemLock {
    std::wstring mutexName;
    HANDLE mutex = nullptr;  // held while not null
};

CInstanceLock::CInstanceLock(const char* name) : m_lock(std::make_unique<SystemLock>()) {
    m_lock->mutexName = WideFromUtf8(name);
}

CInstanceLock::~CInstanceLock() {
    Unlock();
}

bool CInstanceLock::IsHeld() const {
    return m_lock->mutex != nullptr;
}

// A named mutex has no file.
const CByteString& CInstanceLock::Path() const {
    static const CByteString s_none("");
    return s_none;
}

// Named mutexes live in the session's namespace: no folder.
CByteString CInstanceLock::LockFolder() {
    return CByteString("");
}

int CInstanceLock::Lock(int timeoutMs) {
    if (IsHeld()) {
        return 1;
    }
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, m_lock->mutexName.c_str());
    if (mutex == nullptr) {
        m_failure = Failure::NoLockFile;
        m_errno = static_cast<int>(GetLastError());
        return 0;
    }
    const DWORD waited =
        WaitForSingleObject(mutex, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        m_lock->mutex = mutex;
        m_failure = Failure::None;
        return 1;
    }
    m_failure = waited == WAIT_TIMEOUT ? Failure::HeldElsewhere : Failure::NoLockFile;
    m_errno = waited == WAIT_TIMEOUT ? 0 : static_cast<int>(GetLastError());
    CloseHandle(mutex);
    return 0;
}

// On the thread that took it, as a mutex must be.
void CInstanceLock::Unlock() {
    if (m_lock->mutex != nullptr) {
        ReleaseMutex(m_lock->mutex);
        CloseHandle(m_lock->mutex);
        m_lock->mutex = nullptr;
    }
}
