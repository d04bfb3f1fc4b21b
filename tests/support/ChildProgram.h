#pragma once
// A program run as a child process of a test: its arguments, working folder, environment and
// standard streams as the test sets them up; waited for with a bound, and killed and reaped
// when the test leaves it running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HiddenSerialDevices.h"
#include "Unprivileged.h"

// How the child starts. Every member has an initializer, so that a designated initializer
// may leave any of them out.
struct ChildSetup {
    std::string folder{};                              // the working folder; empty: the test's
    std::map<std::string, std::string> environment{};  // set on top of the test's own
    bool environmentOnly = false;  // the environment above and nothing inherited
    bool pipeOutput = false;       // standard output on a pipe that Line() reads
    std::string stdoutFile{};      // else appended to this file; neither: inherited
    bool errorsToOutput = false;   // standard error where standard output goes
    std::string stderrFile{};      // else appended to this file; neither: inherited
    bool nullInput = false;        // standard input from /dev/null
    bool newSession = false;       // a session of its own, without a controlling terminal
    bool unprivileged = false;     // as an ordinary user (see Unprivileged.h)
    // where every serial device is /dev/null (see HiddenSerialDevices.h); it exits with 125
    // instead of running when that cannot be set up
    bool serialDevicesHidden = false;
    // folders bound over others (source, target) in a mount namespace of its own, as above:
    // a device tree of the test's own in place of /dev and /sys, say
    std::vector<std::pair<std::string, std::string>> boundFolders{};
};

class CChildProgram {
public:
    // The exit status of a child whose serial devices could not be hidden.
    static constexpr int kNoHiddenDevices = 125;

    CChildProgram(const std::vector<std::string>& arguments, const ChildSetup& setup) {
        int out[2] = {-1, -1};
        if (setup.pipeOutput && pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // Built before the fork: the child of a threaded test allocates nothing.
        const std::vector<std::string> variables = Variables(setup);
        const std::vector<char*> argv = Pointers(arguments);
        const std::vector<char*> envp = Pointers(variables);
        const std::vector<std::string> devices =
            setup.serialDevicesHidden ? SerialDeviceNodes() : std::vector<std::string>{};
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            if ((setup.serialDevicesHidden || !setup.boundFolders.empty()) &&
                !HideSerialDevices(devices, setup.boundFolders)) {
                _exit(kNoHiddenDevices);
            }
            Become(setup, argv.data(), envp.data(), out[1]);
        }
        if (out[1] >= 0) {
            close(out[1]);
            m_output = out[0];
        }
    }
    ~CChildProgram() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    // The next line of its output, without the line end; empty at the end.
    std::string Line() {
        std::string line;
        char c = 0;
        while (m_output >= 0 && read(m_output, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void Signal(int number) { kill(m_pid, number); }
    bool Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }
    // The exit status once it has ended within the bound; -1 for a death by a signal.
    std::optional<int> Wait(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!m_status && m_pid > 0) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_status;
    }

private:
    static std::vector<std::string> Variables(const ChildSetup& setup) {
        std::vector<std::string> variables;
        for (char** entry = environ; !setup.environmentOnly && *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            if (!setup.environment.contains(variable.substr(0, variable.find('=')))) {
                variables.push_back(variable);
            }
        }
        for (const auto& [name, value] : setup.environment) {
            variables.push_back(name + "=" + value);
        }
        return variables;
    }
    [[noreturn]] static void Become(const ChildSetup& setup, char* const argv[], char* const envp[],
                                    int pipeEnd) {
        if (pipeEnd >= 0) {
            dup2(pipeEnd, STDOUT_FILENO);
        } else if (!setup.stdoutFile.empty()) {
            Redirect(setup.stdoutFile, O_WRONLY | O_CREAT | O_APPEND, STDOUT_FILENO);
        }
        if (setup.errorsToOutput) {
            dup2(STDOUT_FILENO, STDERR_FILENO);
        } else if (!setup.stderrFile.empty()) {
            Redirect(setup.stderrFile, O_WRONLY | O_CREAT | O_APPEND, STDERR_FILENO);
        }
        if (setup.nullInput) {
            Redirect("/dev/null", O_RDONLY, STDIN_FILENO);
        }
        if (setup.newSession) {
            setsid();
        }
        if ((setup.unprivileged && !DropToUnprivileged()) ||
            (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)) {
            _exit(126);
        }
        execve(argv[0], argv, envp);
        _exit(127);
    }
    static void Redirect(const std::string& path, int flags, int target) {
        const int fd = open(path.c_str(), flags, 0666);
        if (fd >= 0 && fd != target) {
            dup2(fd, target);
            close(fd);
        }
    }
    // The null-terminated array of pointers that execve takes.
    static std::vector<char*> Pointers(const std::vector<std::string>& words) {
        std::vector<char*> pointers;
        for (const std::string& word : words) {
            pointers.push_back(const_cast<char*>(word.c_str()));
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    std::optional<int> m_status;
};

// Polls until done() holds or the bound has passed; whether it held.
template <class Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
