/*
 * Keeps the capture's state, record count and last failure, and sends them to the service manager
 * as one status line. The event methods take m_lock, change their part and call Publish, which
 * rebuilds the whole line, so each message stands alone. RecordStored limits its own sending, and
 * Alive, called regularly, delivers a count held back that way and pings the watchdog. Without a
 * socket the fields still change, but Send drops the message.
 */
#include "headless/ServiceNotify.h"

#include <algorithm>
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

// A fast line stores hundreds of records a second: the service manager hears of them at
// most once a second, with the next event or the next sign of life.
void CServiceNotify::RecordStored() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_records;
    // Calendar time, because it is shown to people; the intervals use the steady clock, which a
    // change of the system's time does not disturb.
    m_lastRecordAt = static_cast<int64_t>(std::time(nullptr));
    m_statusBehind = true;
    if (NowMs() - m_lastStatusMs >= kRecordStatusIntervalMs) {
        Publish("");
    }
}

// The state stays as it is, and the failure remains in every later status until another one
// replaces it.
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
    if (m_socket < 0) {
        return;
    }
    const int64_t now = NowMs();
    // The ping takes no lock: it carries no status, so it need not wait for a thread that is
    // publishing. A negative interval means no watchdog.
    int64_t last = m_lastPingMs.load();
    // One thread wins the exchange, so two callers never ping twice for one interval.
    if (m_pingIntervalMs >= 0 && now - last >= m_pingIntervalMs &&
        m_lastPingMs.compare_exchange_strong(last, now)) {
        Send("WATCHDOG=1");
    }
    if (m_statusBehind.load() && now - m_lastStatusMs.load() >= kRecordStatusIntervalMs) {
        std::lock_guard<std::mutex> hold(m_lock);
        // Asked again under the lock, since another thread may have published between the first
        // test and here.
        if (m_statusBehind) {
            Publish("");
        }
    }
}

int CServiceNotify::AliveIntervalMs() const {
    if (m_socket < 0) {
        return -1;
    }
    // With a ping interval of 15000 ms the answer is 1000, so that the count stays current; with
    // 500 ms it is 500.
    return static_cast<int>(m_pingIntervalMs >= 0
                                ? std::min<int64_t>(m_pingIntervalMs, kRecordStatusIntervalMs)
                                : kRecordStatusIntervalMs);
}

int64_t CServiceNotify::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller must hold m_lock, which is not recursive, so it cannot be taken here. Ready sends
// "READY=1\nSTATUS=starting; 0 records stored" if nothing happened before it.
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
    // The lead is joined after the cleaning above, which would otherwise blank the line end that
    // separates its field from STATUS.
    Send(lead + ("STATUS=" + text));
    m_statusBehind = false;
    m_lastStatusMs = NowMs();
}
