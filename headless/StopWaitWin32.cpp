#include <windows.h>

#include <atomic>

#include "headless/StopWait.h"
#include "headless/StopWaitWin32.h"

namespace {

// The console's handler is the process's, so the stop is too: one per process.
struct ProcessStop {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual: stays set
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the wait has gone
    std::atomic<int> reason{0};
    std::atomic<bool> service{false};
};

ProcessStop& Stop() {
    static ProcessStop stop;
    return stop;
}

// The system ends the process when the handler returns from a close, a log-off or the
// shutdown: it returns once the capture has stored what it had, which the system waits for
// within its grace (5 s for a console's close).
BOOL WINAPI OnConsoleControl(DWORD type) {
    int reason = 0;
    switch (type) {
        case CTRL_C_EVENT:
            reason = kStopCtrlC;
            break;
        case CTRL_BREAK_EVENT:
            reason = kStopCtrlBreak;
            break;
        case CTRL_CLOSE_EVENT:
            reason = kStopConsoleClosed;
            break;
        case CTRL_LOGOFF_EVENT:
            if (Stop().service) {
                return FALSE;  // a user left; the service's own stop comes from its manager
            }
            reason = kStopLogOff;
            break;
        case CTRL_SHUTDOWN_EVENT:
            if (Stop().service) {
                return FALSE;  // told by the service manager's shutdown control
            }
            reason = kStopShutdown;
            break;
        default:
            return FALSE;
    }
    StopTheCapture(reason);
    if (reason != kStopCtrlC && reason != kStopCtrlBreak) {
        WaitForSingleObject(Stop().ended, INFINITE);
    }
    return TRUE;
}

}  // namespace

void StopTheCapture(int reason) {
    int none = 0;
    Stop().reason.compare_exchange_strong(none, reason);
    SetEvent(Stop().stop);
}

void SetRunningAsService() {
    Stop().service = true;
}

CStopWait::~CStopWait() {
    if (m_wake >= 0) {
        SetEvent(Stop().ended);
    }
}

int CStopWait::Open() {
    ProcessStop& stop = Stop();
    if (stop.stop == nullptr || stop.wake == nullptr || stop.ended == nullptr) {
        return 0;
    }
    m_wake = 0;  // open: the process's events are in use
    // Without a console (a service) there is nothing to catch and no failure in that.
    return SetConsoleCtrlHandler(&OnConsoleControl, TRUE) || GetConsoleWindow() == nullptr ? 1 : 0;
}

CStopWait::Outcome CStopWait::Wait(int milliseconds) {
    if (m_signal != 0) {
        return Outcome::Stopped;
    }
    ProcessStop& stop = Stop();
    const HANDLE events[2] = {stop.stop, stop.wake};
    const DWORD bound = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    const DWORD got = WaitForMultipleObjects(2, events, FALSE, bound);
    if (got == WAIT_OBJECT_0) {
        m_signal = stop.reason.load();
        return Outcome::Stopped;
    }
    return got == WAIT_OBJECT_0 + 1 ? Outcome::Woken : Outcome::TimedOut;
}

void CStopWait::Wake() {
    SetEvent(Stop().wake);
}

const char* CStopWait::StopName() const {
    switch (m_signal) {
        case kStopCtrlC:
            return "Ctrl+C";
        case kStopCtrlBreak:
            return "Ctrl+Break";
        case kStopConsoleClosed:
            return "the console's close";
        case kStopLogOff:
            return "the log-off";
        case kStopShutdown:
            return "the shutdown";
        case kStopService:
            return "the service's stop";
        default:
            return "a stop";
    }
}
