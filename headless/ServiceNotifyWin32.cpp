#include <ctime>

#include "headless/ServiceNotify.h"
#include "headless/ServiceWin32.h"

// The messages are systemd's protocol; of them the service control manager has states for
// two, the capture running and its stop, and nothing for a status line or a watchdog. Outside
// a service both do nothing.
CServiceNotify::CServiceNotify() = default;

CServiceNotify::~CServiceNotify() = default;

int CServiceNotify::OpenSocket() {
    return -1;
}

void CServiceNotify::Send(const std::string& message) {
    if (message.rfind("READY=1\n", 0) == 0) {
        ReportServiceRunning();
    } else if (message.rfind("STOPPING=1\n", 0) == 0) {
        ReportServiceStopping();
    }
}

int64_t CServiceNotify::WatchdogIntervalMs() {
    return -1;
}

std::string CServiceNotify::LocalTime(int64_t calendarSeconds) {
    const time_t seconds = static_cast<time_t>(calendarSeconds);
    tm local{};
    char text[32] = "";
    if (localtime_s(&local, &seconds) == 0) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    }
    return text;
}

bool DescriptorIsJournal(int descriptor) {
    (void)descriptor;
    return false;
}
