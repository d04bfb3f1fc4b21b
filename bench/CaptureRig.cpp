#include "bench/CaptureRig.h"

#include <chrono>
#include <ctime>

CCaptureRig::CCaptureRig(const std::string& folder, int streamSize)
    : m_folder(folder), m_streamSize(streamSize) {}

CCaptureRig::~CCaptureRig() {
    Disconnect();  // the pass uses this object's parts: end it before they go
}

int CCaptureRig::Open(const std::string& port, int32_t speed) {
    return m_session.OpenPort(CByteString(port.c_str()), speed);
}

int CCaptureRig::Connect(const std::string& port, int32_t speed) {
    return Open(port, speed) && Start();
}

void CCaptureRig::Disconnect() {
    Stop();
    m_session.ClosePort();
}

int CCaptureRig::Pass() {
    return m_pass.Run();
}

int CCaptureRig::ReadLine(unsigned char* buffer, int count) {
    return m_session.Port().Read(buffer, count);
}

void CCaptureRig::RequestRestart() {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_restarts;
    m_changed.notify_all();
}

void CCaptureRig::ReportWriteFailure(const CByteString& message) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_failures.emplace_back(message.Text(), message.Length());
    m_changed.notify_all();
}

int64_t CCaptureRig::CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

bool CCaptureRig::WaitForRestart(int count, int timeoutMs) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_restarts >= count; });
}

int CCaptureRig::Restarts() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_restarts;
}

std::vector<std::string> CCaptureRig::Failures() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_failures;
}
