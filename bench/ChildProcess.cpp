/*
 * Starts a program with its standard output on a pipe, reads that pipe line by line and reaps the
 * program. m_pid is positive only while there is a child to signal or wait for; Wait sets it back
 * to -1 and keeps the status.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn.
// The null at the end marks where the list stops.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

CChildProcess::CChildProcess(std::vector<std::string> args, const std::string& workingDir,
                             const std::vector<std::string>& environment) {
    int ends[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the new program; the copy made on its standard output
    // does not inherit the flag and stays open.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);  // the first entry of a name is the one that counts
    }
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (!workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    }
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        // After a failed spawn the pid's value is unspecified, so it is set back for Started() and
        // Wait().
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end, the pipe would never report its end after the
    // child's exit.
    close(ends[1]);
    m_output = ends[0];
}

CChildProcess::~CChildProcess() {
    Kill(SIGKILL, 10000);
    close(m_output);
}

// Reads single bytes so that nothing after the line end is taken from the next call. The bound
// applies to each byte: at 100 ms, a line arriving in slow pieces may take longer in all. What
// came before a timeout is returned as it is.
std::string CChildProcess::ReadLine(int timeoutMs) {
    std::string line;
    char byte = 0;
    pollfd watch{m_output, POLLIN, 0};
    while (poll(&watch, 1, timeoutMs) == 1 && read(m_output, &byte, 1) == 1 && byte != '\n') {
        line += byte;
    }
    return line;
}

int CChildProcess::Kill(int signal, int timeoutMs) {
    // kill() with -1 would signal every process this one may reach.
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
    return Wait(timeoutMs);
}

int CChildProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) {
        // Already reaped: the stored status again, or 0 when nothing was started.
        return m_status;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(m_pid, &m_status, WNOHANG) != m_pid) {
        if (std::chrono::steady_clock::now() > until) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait has no bound of its own; it leaves no zombie
            // behind.
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
            m_reaped = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Once reaped, the number may go to another process, which a later Kill must not hit.
    m_pid = -1;
    m_reaped = true;
    return m_status;
}
