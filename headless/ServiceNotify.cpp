#include "headless/ServiceNotify.h"

#include <chrono>
#include <ctime>

#include "headless/Messages.h"

void CServiceNotify::Ready() {
    std::lock_guard<std::mutex> hold(m_lock);
    Publish("READY=1\n");
}

void CServiceNotify::Waiting(const CByteString& port, const std::string& reason) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = std::string("waiting for ") + port.Text() + ": " + reason;
    Publish("");
}

void CServiceNotify::Connected(uint32_t speed) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = "connected at " + std::to_string(speed) + " bit/s";
    Publish("");
}

void CServiceNotify::RecordStored() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_records;
    m_lastRecordAt = static_cast<int64_t>(std::time(nullptr));
    Publish("");
}

void CServiceNotify::StorageFailed(const CByteString& failure) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastFailure = LocalTime(std::time(nullptr)) + ": " + StorageFailureText(failure);
    Publish("");
}

void CServiceNotify::LineFailed() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastFailure = LocalTime(std::time(nullptr)) + ": the line failed";
    Publish("");
}

void CServiceNotify::Stopping() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = "stopping";
    Publish("STOPPING=1\n");
}

void CServiceNotify::Alive() {
    if (m_pingIntervalMs < 0) {
        return;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t last = m_lastPingMs.load();
    // One thread wins the exchange, so two callers never ping twice for one interval.
    if (now - last >= m_pingIntervalMs && m_lastPingMs.compare_exchange_strong(last, now)) {
        Send("WATCHDOG=1");
    }
}

void CServiceNotify::Publish(const char* lead) {
    std::string text = m_state + "; " + std::to_string(m_records) +
                       (m_records == 1 ? " record" : " records") + " stored";
    if (m_records > 0) {
        text += ", the last at " + LocalTime(m_lastRecordAt);
    }
    if (!m_lastFailure.empty()) {
        text += "; last failure " + m_lastFailure;
    }
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';  // a line end would end the field, and the status is one line
        }
    }
    Send(lead + ("STATUS=" + text));
}
