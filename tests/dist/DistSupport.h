#pragma once
// Helpers of the package tests: commands whose output is read whole, and programs started
// from an unpacked package with an environment and a working folder of their own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ChildProgram.h"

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
class CChild : public CChildProgram {
public:
    CChild(const std::vector<std::string>& arguments, const std::string& folder,
           const std::map<std::string, std::string>& environment, bool unprivileged = false)
        : CChildProgram(arguments, {.folder = folder,
                                    .environment = environment,
                                    .environmentOnly = true,
                                    .pipeOutput = true,
                                    .errorsToOutput = true,
                                    .nullInput = true,
                                    .unprivileged = unprivileged}) {}
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 60s) {
    return PollUntil(done, bound);
}

}  // namespace dist
