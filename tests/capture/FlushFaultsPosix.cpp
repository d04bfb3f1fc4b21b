#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "FlushFaults.h"
#include "system/FileCallsPosix.h"

namespace {

std::atomic<bool> s_failing{false};
std::atomic<int> s_entered{0};
std::mutex s_gate;

int Flush(int (*call)(int), int fd) {
    ++s_entered;
    std::lock_guard<std::mutex> wait(s_gate);
    if (s_failing) {
        errno = EIO;
        return -1;
    }
    return call(fd);
}

int FaultyFdatasync(int fd) {
    return Flush(::fdatasync, fd);
}

int FaultySyncfs(int fd) {
    return Flush(::syncfs, fd);
}

}  // namespace

struct CFlushFaults::SSeam {
    CFileCallsOverride calls;
    std::unique_lock<std::mutex> held{s_gate, std::defer_lock};
};

CFlushFaults::CFlushFaults() : m_seam(std::make_unique<SSeam>()) {
    s_failing = false;
    s_entered = 0;
    m_seam->calls.Calls().fdatasync = FaultyFdatasync;
    m_seam->calls.Calls().syncfs = FaultySyncfs;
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
    return std::strerror(EIO);
}
