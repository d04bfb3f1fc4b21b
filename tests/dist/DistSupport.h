#pragma once
// Helpers of the package tests: commands whose output is read whole, and programs started
// from an unpacked package with an environment and a working folder of their own.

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
#include <vector>

#include "Unprivileged.h"

namespace dist {

using namespace std::chrono_literals;

struct CommandResult {
    int status = -1;     // the exit status; -1 when it did not exit normally
    std::string output;  // standard output and standard error together
};

// Runs a shell command line to its end.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Quotes a word for the shell.
inline std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A child process: the given environment only (nothing inherited), a working folder, and its
// standard output and standard error on a pipe that Line() reads. With unprivileged, it runs
// as an ordinary user (see Unprivileged.h).
class CChild {
public:
    CChild(const std::vector<std::string>& arguments, const std::string& folder,
           const std::map<std::string, std::string>& environment, bool unprivileged = false) {
        int out[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> variables;
        for (const auto& [name, value] : environment) {
            variables.push_back(name + "=" + value);
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            if ((unprivileged && !DropToUnprivileged()) || chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            std::vector<char*> argv;
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& variable : variables) {
                envp.push_back(variable.data());
            }
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        m_output = out[0];
    }
    ~CChild() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            Wait(10s);
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The next line of its output, without the line end; empty at the end.
    std::string Line() {
        std::string line;
        char c = 0;
        while (read(m_output, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void Signal(int signal) { kill(m_pid, signal); }
    bool Running() { return !Wait(0ms).has_value(); }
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
            std::this_thread::sleep_for(5ms);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::optional<int> m_status;
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 60s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace dist
