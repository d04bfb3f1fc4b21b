#pragma once
// CChildProcess: a program started with its standard output piped back, for the fault tests
// and the soak run (the device simulator prints its line's path on its first line). Killed
// and reaped when it goes out of scope.

#include <sys/types.h>

#include <string>
#include <vector>

class CChildProcess {
public:
    // Runs args[0] with the arguments, in the working folder when one is given, with the
    // extra environment entries ("NAME=value") added to this process's.
    explicit CChildProcess(std::vector<std::string> args, const std::string& workingDir = "",
                           const std::vector<std::string>& environment = {});
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_pid > 0 || m_reaped; }
    // The next line of its output without the line end; empty at its end or when nothing
    // came within the bound.
    std::string ReadLine(int timeoutMs);
    // Sends the signal and reaps it; its wait status.
    int Kill(int signal, int timeoutMs);
    // Reaps it; its wait status, or -1 when it did not end within the bound (it is then
    // killed).
    int Wait(int timeoutMs);
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    int m_output = -1;
};
