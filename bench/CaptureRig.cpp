/*
 * Turns the engine's reports into counts and texts that another thread can read or wait for. The
 * callbacks change them under m_mutex and then wake the waiters, and the getters take the same
 * mutex. The counts only grow, over all passes.
 */
#include "bench/CaptureRig.h"

#include <chrono>

CCaptureRig::CCaptureRig(const std::string& folder, int streamSize)
    : m_engine(*this, CByteString(folder.c_str())) {
    m_engine.SetStreamSize(streamSize);
}

CCaptureRig::~CCaptureRig() {
    Disconnect();  // the engine reports to this object: end its pass before the rest goes
}

int CCaptureRig::Open(const std::string& port, int32_t speed) {
    return m_engine.Open(CByteString(port.c_str()), speed, false, false);
}

int CCaptureRig::Connect(const std::string& port, int32_t speed) {
    // A port that did not open ends it here, without a call to Start.
    return Open(port, speed) && Start();
}

void CCaptureRig::PassEnded(PassEnd how) {
    (void)how;
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_restarts;
    m_changed.notify_all();
}

void CCaptureRig::RecordFailed(const CByteString& message) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failures.emplace_back(message.Text(), message.Length());
    m_changed.notify_all();
}

void CCaptureRig::Recovered() {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_recoveries;
    m_changed.notify_all();
}

bool CCaptureRig::WaitForRestart(int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The condition is tested before waiting, so a pass that ended before the call counts too. As
    // the count is a total, waiting for a second pass takes count 2, not 1 again.
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_restarts >= count; });
}

int CCaptureRig::Restarts() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_restarts;
}

int CCaptureRig::Recoveries() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_recoveries;
}

std::vector<std::string> CCaptureRig::Failures() {
    // The copy is made under the lock, so the caller can walk it while the worker adds more.
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failures;
}
