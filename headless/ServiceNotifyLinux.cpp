#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <ctime>

#include "headless/ServiceNotify.h"

namespace {

// A decimal number that fills the text; false for anything else.
bool WholeNumber(const char* text, unsigned long long& value) {
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

CServiceNotify::CServiceNotify() {
    m_socket = OpenSocket();
    const int64_t watchdog = m_socket >= 0 ? WatchdogIntervalMs() : -1;
    // Half the interval, as the protocol advises, so a late ping is still in time.
    m_pingIntervalMs =
        watchdog > 0 ? static_cast<int>(std::clamp<int64_t>(watchdog / 2, 1, INT32_MAX)) : -1;
}

CServiceNotify::~CServiceNotify() {
    if (m_socket >= 0) {
        close(m_socket);
    }
}

// NOTIFY_SOCKET names a datagram socket by its path, or in the abstract namespace when it
// starts with '@'.
int CServiceNotify::OpenSocket() {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
        return -1;
    }
    m_address = name;
    if (m_address.size() >= sizeof(sockaddr_un::sun_path)) {
        return -1;
    }
    if (m_address[0] == '@') {
        m_address[0] = '\0';
    }
    return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// A failed send changes nothing for the capture: the service manager then restarts it by
// its watchdog, or the status is only late.
void CServiceNotify::Send(const std::string& message) {
    if (m_socket < 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    m_address.copy(address.sun_path, m_address.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size());
    while (sendto(m_socket, message.data(), message.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), length) < 0 &&
           errno == EINTR) {
    }
}

// WATCHDOG_USEC, when it is meant for this process (WATCHDOG_PID unset or ours); -1 without.
int64_t CServiceNotify::WatchdogIntervalMs() {
    unsigned long long microseconds = 0;
    unsigned long long pid = 0;
    if (!WholeNumber(std::getenv("WATCHDOG_USEC"), microseconds) || microseconds == 0) {
        return -1;
    }
    const char* forPid = std::getenv("WATCHDOG_PID");
    if (forPid != nullptr &&
        (!WholeNumber(forPid, pid) || pid != static_cast<unsigned>(getpid()))) {
        return -1;
    }
    return static_cast<int64_t>(microseconds / 1000);
}

std::string CServiceNotify::LocalTime(int64_t calendarSeconds) {
    const time_t seconds = static_cast<time_t>(calendarSeconds);
    tm local{};
    char text[32] = "";
    if (localtime_r(&seconds, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    }
    return text;
}

bool DescriptorIsJournal(int descriptor) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    const std::string text = stream;
    const size_t colon = text.find(':');
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat info {};
    return colon != std::string::npos && WholeNumber(text.substr(0, colon).c_str(), device) &&
           WholeNumber(text.c_str() + colon + 1, inode) && fstat(descriptor, &info) == 0 &&
           info.st_dev == device && info.st_ino == inode;
}
