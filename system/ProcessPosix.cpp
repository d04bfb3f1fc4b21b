#include <signal.h>

#include <cerrno>

#include "system/Process.h"

bool ProcessIsRunning(int32_t pid) {
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only asks: EPERM is a process that runs under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
