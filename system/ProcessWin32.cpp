#include <windows.h>

#include "system/Process.h"

bool ProcessIsRunning(int32_t pid) {
    if (pid <= 0) {
        return false;
    }
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Another user's process may refuse even this: it runs.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

uint64_t OpenFileLimit() {
    return uint64_t{1} << 24;  // the handle table's bound, far above what a capture holds
}
