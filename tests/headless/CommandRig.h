#pragma once
// The real corvinetta-capture and the device simulator as child processes of a test, in a
// fresh folder: the command's standard error goes to a file the test reads line by line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "Unprivileged.h"

namespace rig {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChildSetup {
    std::string folder;      // the working folder
    std::string stdoutFile;  // empty: a pipe the test reads the first line from
    std::string stderrFile;  // empty: inherited
    bool detached = false;   // a session of its own, no terminal, standard input /dev/null
    bool unprivileged = false;
};

class CChild {
public:
    CChild(const std::vector<std::string>& arguments, const ChildSetup& setup) {
        int out[2] = {-1, -1};
        if (setup.stdoutFile.empty() && pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            Become(arguments, setup, out[1]);
        }
        if (out[1] >= 0) {
            close(out[1]);
            m_output = out[0];
        }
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

    pid_t Pid() const { return m_pid; }
    std::string FirstLine() {
        std::string line;
        char c = 0;
        while (m_output >= 0 && read(m_output, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    void Signal(int number) { kill(m_pid, number); }
    bool Running() { return !Wait(0ms).has_value(); }
    // The exit code once it has ended within the bound; -1 for a death by a signal.
    std::optional<int> Wait(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!m_status) {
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
    [[noreturn]] static void Become(const std::vector<std::string>& arguments,
                                    const ChildSetup& setup, int pipeEnd) {
        if (pipeEnd >= 0) {
            dup2(pipeEnd, STDOUT_FILENO);
        } else {
            Redirect(setup.stdoutFile, STDOUT_FILENO);
        }
        if (!setup.stderrFile.empty()) {
            Redirect(setup.stderrFile, STDERR_FILENO);
        }
        if (setup.detached) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            setsid();  // no controlling terminal from here on
        }
        if ((setup.unprivileged && !DropToUnprivileged()) ||
            (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)) {
            _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    static void Redirect(const std::string& path, int target) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        dup2(fd, target);
        close(fd);
    }

    pid_t m_pid = -1;
    int m_output = -1;
    std::optional<int> m_status;
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 40s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline std::vector<std::string> LinesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline size_t CountLines(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; }));
}

// What the device sent, cut into the records the capture is to store: each up to and
// including the line end of its last line; a last record the line lost mid-way as it was.
inline std::vector<std::string> RecordsOf(const std::string& sent) {
    std::vector<std::string> records;
    size_t start = 0;
    for (size_t end; (end = sent.find("\r\n\r\n", start)) != std::string::npos; start = end + 4) {
        records.push_back(sent.substr(start, end + 2 - start));
    }
    if (start < sent.size()) {
        records.push_back(sent.substr(start));
    }
    return records;
}

// The record files of a folder in the order of their numbers.
inline std::vector<std::string> RecordFiles(const std::string& folder) {
    std::vector<std::pair<long, std::string>> numbered;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(folder, missing)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("OP-", 0) == 0) {
            numbered.emplace_back(std::stol(name.substr(3)), ReadWholeFile(entry.path().string()));
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> contents;
    for (auto& numberAndContent : numbered) {
        contents.push_back(numberAndContent.second);
    }
    return contents;
}

inline std::vector<std::string> Concatenated(std::vector<std::string> first,
                                             const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A fixture's folder with the command, simulators and their files in it.
class CCommandRig {
public:
    CCommandRig() { fs::create_directories(m_dir.Path() / "work"); }

    std::string Root() const { return m_dir.Path().string(); }
    std::string Work() const { return m_dir / "work"; }
    // Runs this copy of the command instead of the built one.
    void UseProgram(const std::string& path) { m_program = path; }
    std::string Path(const std::string& name) const { return m_dir / name; }
    std::string ErrorsFile(const std::string& name = "errors") const { return Path(name + ".txt"); }
    std::vector<std::string> Errors(const std::string& name = "errors") const {
        return LinesOf(ErrorsFile(name));
    }

    // The command with its standard error in <name>.txt.
    std::unique_ptr<CChild> Command(const std::vector<std::string>& options,
                                    const std::string& name = "errors", bool detached = false,
                                    bool unprivileged = false) {
        std::vector<std::string> all{m_program};
        all.insert(all.end(), options.begin(), options.end());
        ChildSetup setup{Work(), Path(name + ".out"), ErrorsFile(name), detached, unprivileged};
        return std::make_unique<CChild>(all, setup);
    }
    // A simulator that waits for its reader and keeps what it sent in <name>.bin; port gets
    // its pseudo-terminal.
    std::unique_ptr<CChild> Simulator(const std::vector<std::string>& options, std::string& port,
                                      const std::string& name = "sent") {
        std::vector<std::string> all{CORVINETTA_SIMULATOR, "--wait-open", "--out",
                                     Path(name + ".bin")};
        all.insert(all.end(), options.begin(), options.end());
        ChildSetup setup;
        setup.folder = m_dir.Path().string();
        auto simulator = std::make_unique<CChild>(all, setup);
        port = simulator->FirstLine();
        EXPECT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
        return simulator;
    }
    std::string Sent(const std::string& name = "sent") const {
        return ReadWholeFile(Path(name + ".bin"));
    }
    // Waits until some line of <name>.txt starts with the text.
    bool WaitForLine(const std::string& start, size_t count = 1,
                     const std::string& name = "errors") const {
        if (WaitUntil([&] { return CountLines(Errors(name), start) >= count; })) {
            return true;
        }
        ADD_FAILURE() << "no line \"" << start << "...\" in "
                      << ::testing::PrintToString(Errors(name));
        return false;
    }

private:
    CTempDir m_dir;
    std::string m_program = CORVINETTA_CAPTURE;
};

// The number before the word in the first line that starts with the text; -1 when none.
inline long NumberBefore(const std::vector<std::string>& lines, const std::string& start,
                         const std::string& word) {
    for (const std::string& line : lines) {
        const size_t at = line.find(" " + word);
        if (line.rfind(start, 0) == 0 && at != std::string::npos) {
            const size_t from = line.rfind(' ', at - 1);
            return std::stol(line.substr(from + 1, at - from - 1));
        }
    }
    return -1;
}

}  // namespace rig
