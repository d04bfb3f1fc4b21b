#include <signal.h>
#include <sys/resource.h>

#include <cerrno>

#include "system/Process.h"

bool ProcessIsRunning(int32_t pid) {
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only asks: EPERM is a process that runs under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

uint64_t OpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1024;  // the usual soft limit
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return uint64_t{1} << 20;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}
