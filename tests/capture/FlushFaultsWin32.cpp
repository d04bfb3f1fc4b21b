#include <windows.h>

#include <atomic>
#include <mutex>

#include "FlushFaults.h"
#include "system/FileCallsWin32.h"
#include "system/SystemError.h"

namespace {

std::atomic<bool> s_failing{false};
std::atomic<int> s_entered{0};
std::mutex s_gate;

BOOL WINAPI FaultyFlushFileBuffers(HANDLE file) {
    ++s_entered;
    std::lock_guard<std::mutex> wait(s_gate);
    if (s_failing) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return ::FlushFileBuffers(file);
}

}  // namespace

struct CFlushFaults::SSeam {
    CFileCallsOverride calls;
    std::unique_lock<std::mutex> held{s_gate, std::defer_lock};
};

CFlushFaults::CFlushFaults() : m_seam(std::make_unique<SSeam>()) {
    s_failing = false;
    s_entered = 0;
    m_seam->calls.Calls().flushFileBuffers = FaultyFlushFileBuffers;
}

CFlushFaults::~CFlushFaults() {
    if (m_seam->held.owns_lock()) {
        m_seam->held.unlock();
    }
}

void CFlushFaults::SetFailing(bool failing) {
    s_failing = failing;
}

void CFlushFaults::Hold() {
    m_seam->held.lock();
}

void CFlushFaults::Release() {
    m_seam->held.unlock();
}

int CFlushFaults::Entered() const {
    return s_entered;
}

std::string CFlushFaults::ErrorText() {
    const CByteString text = SystemErrorText(ERROR_WRITE_FAULT);
    return std::string(text.Text(), text.Length());
}
