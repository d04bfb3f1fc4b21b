#pragma once
// CServiceNotify: tells the service manager how the capture is doing, through systemd's
// notify protocol: ready once the capture runs, a one-line status (the state, the records
// stored and the time of the last one, the last failure), watchdog pings, and the stop.
// Started by anything else (no NOTIFY_SOCKET), every call does nothing.
//
// The protocol is one datagram per message on a local socket, stable and documented; it is
// written here by hand rather than taken from libsystemd, which would add a library to the
// package for a dozen lines and ties nothing else of the command to systemd.
//
// Safe to call from any thread; Alive costs a clock read between two messages.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "text/ByteString.h"

class CServiceNotify {
public:
    CServiceNotify();
    CServiceNotify(const CServiceNotify&) = delete;
    CServiceNotify& operator=(const CServiceNotify&) = delete;
    ~CServiceNotify();

    // The capture runs (also while it still waits for its port).
    void Ready();
    void Waiting(const CByteString& port, const std::string& reason);
    void Connected(uint32_t speed);
    void RecordStored();
    // failure: the record writer's text, "<what> <record path>\n<reason>".
    void StorageFailed(const CByteString& failure);
    void LineFailed();
    // The capture ends on a signal.
    void Stopping();

    // The capture makes progress: pings the watchdog when half its interval has passed, and
    // sends the count of records when it is behind.
    void Alive();
    // How long a wait of the capture may last and still keep the watchdog fed and the status
    // current; -1 outside a service.
    int AliveIntervalMs() const;

private:
    // Sends the lead (other fields, each ending in a line end) and the status; under m_lock.
    void Publish(const char* lead);
    // The system's part: the socket named by the environment, the datagram, the clock.
    int OpenSocket();
    void Send(const std::string& message);
    static int64_t WatchdogIntervalMs();
    static int64_t NowMs();  // a steady clock
    static std::string LocalTime(int64_t calendarSeconds);

    int m_socket = -1;
    std::string m_address;  // as sockaddr_un's path, a leading NUL for the abstract namespace
    int m_pingIntervalMs = -1;
    std::atomic<int64_t> m_lastPingMs{0};
    static constexpr int64_t kRecordStatusIntervalMs = 1000;
    std::atomic<int64_t> m_lastStatusMs{0};
    std::atomic<bool> m_statusBehind{false};  // records stored since the last status

    std::mutex m_lock;  // over the status below and its sending, so lines go out in order
    std::string m_state = "starting";
    int64_t m_records = 0;
    int64_t m_lastRecordAt = 0;  // calendar seconds, 0 before the first record
    std::string m_lastFailure;
};

// Whether a descriptor is the journal's stream (JOURNAL_STREAM names its device and inode),
// so that lines written to it may carry their priority.
bool DescriptorIsJournal(int descriptor);
