/*
 * Counts each flush, then makes it pass a mutex the test may hold before it learns its outcome.
 */
#include "FlushFaults.h"

#include <atomic>

namespace {

std::atomic<bool> s_failing{false};
std::atomic<int> s_entered{0};
std::mutex s_gate;

}  // namespace

bool FlushFaultBegins() {
    ++s_entered;
    std::lock_guard<std::mutex> wait(s_gate);
    // Read past the gate, so SetFailing during a Hold still decides for flushes already waiting.
    return s_failing;
}

CFlushFaults::CFlushFaults() : m_held(s_gate, std::defer_lock), m_seam(MakeSeam()) {
    s_failing = false;
    s_entered = 0;
}

CFlushFaults::~CFlushFaults() {
    if (m_held.owns_lock()) {
        m_held.unlock();
    }
}

void CFlushFaults::SetFailing(bool failing) {
    s_failing = failing;
}

void CFlushFaults::Hold() {
    m_held.lock();
}

void CFlushFaults::Release() {
    m_held.unlock();
}

int CFlushFaults::Entered() const {
    return s_entered;
}
