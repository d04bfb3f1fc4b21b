/*
 * Turns the stop signals and Wake into two descriptors that one poll can watch. Open must succeed
 * before Wait or Wake is used. Wait remembers the first signal in m_signal, and from then on
 * returns Stopped without polling.
 */
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "headless/StopWait.h"

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

CStopWait::~CStopWait() {
    if (m_signals >= 0) {
        close(m_signals);
    }
    if (m_wake >= 0) {
        close(m_wake);
    }
}

int CStopWait::Open() {
    // A journal or pipe that goes away must not kill the capture: its writes fail instead.
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = StopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return 0;
    }
    // Non-blocking, so that a read after a stale poll result fails instead of holding up Wait.
    m_signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_signals >= 0 && m_wake >= 0 ? 1 : 0;
}

CStopWait::Outcome CStopWait::Wait(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_signal == 0) {
        int timeout = -1;
        if (milliseconds >= 0) {
            // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with 0. The time
            // left is worked out anew after each interruption.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd watch[2] = {{m_signals, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = poll(watch, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Outcome::TimedOut;  // cannot happen with two valid descriptors
        }
        signalfd_siginfo info{};
        // The signal is looked at first: when both are ready the stop wins.
        if ((watch[0].revents & POLLIN) != 0 &&
            read(m_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            m_signal = static_cast<int>(info.ssi_signo);
            break;
        }
        uint64_t count = 0;
        // The read sets the counter to zero, so three calls of Wake before it give one Woken.
        if ((watch[1].revents & POLLIN) != 0 && read(m_wake, &count, sizeof count) > 0) {
            return Outcome::Woken;
        }
        if (ready == 0) {
            return Outcome::TimedOut;
        }
    }
    return Outcome::Stopped;
}

const char* CStopWait::StopName() const {
    switch (m_signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

void CStopWait::Wake() {
    const uint64_t one = 1;
    // Only an interruption is tried again. A full counter also fails the write, but then the
    // descriptor is readable already and the wait wakes.
    while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
