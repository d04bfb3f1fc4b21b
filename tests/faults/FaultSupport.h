#pragma once
// Helpers of the fault tests: child processes (the device simulator, the fault helper), waits
// with generous bounds, the record rule as a model, and the record folder as the tests see it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "bench/CaptureRig.h"

extern char** environ;

namespace faults {

using namespace std::chrono_literals;

// How long any awaited event may take before the test calls it a hang.
constexpr auto kGenerous = 20s;

// Polls the condition until it holds or the bound has passed; its last answer.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = kGenerous) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return condition();
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs the work on a thread of its own; when it has not returned within the bound, the test
// process ends with a failure instead of hanging the test run.
template <class Work>
auto FinishesWithin(std::chrono::milliseconds bound, Work work) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "hung for more than " << bound.count() << " ms";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}

// CPU seconds used so far by every thread of this process.
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child process; with a piped output, its first line is read at the start (the simulator
// prints its line's path there). Killed and reaped when it goes out of scope.
class CChild {
public:
    explicit CChild(std::vector<std::string> args, const std::string& workingDir = "") {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        if (!workingDir.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
        }
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        m_output = ends[0];
        if (spawned != 0) {
            m_pid = -1;
            ADD_FAILURE() << "could not start " << args[0];
        }
    }
    ~CChild() {
        Kill(SIGKILL);
        close(m_output);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    // The next line of the child's output, without its line end; empty at its end or when
    // nothing came within the bound.
    std::string ReadLine() {
        std::string line;
        char byte = 0;
        pollfd watch{m_output, POLLIN, 0};
        while (poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(kGenerous).count())) ==
                   1 &&
               read(m_output, &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }
    // Sends the signal and reaps the child; its wait status.
    int Kill(int signal) {
        if (m_pid <= 0) {
            return m_status;
        }
        kill(m_pid, signal);
        return Wait();
    }
    // Reaps the child; its wait status, or -1 when it did not end within the bound.
    int Wait() {
        if (m_pid <= 0) {
            return m_status;
        }
        const bool ended = WaitUntil([&] { return waitpid(m_pid, &m_status, WNOHANG) == m_pid; });
        if (!ended) {
            ADD_FAILURE() << "child " << m_pid << " did not end";
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
        m_pid = -1;
        return ended ? m_status : -1;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    int m_output = -1;
};

// The device simulator with the given options; LinePath() is the slave it plays on.
class CSimulator : public CChild {
public:
    explicit CSimulator(std::vector<std::string> options)
        : CChild(WithProgram(std::move(options))), m_path(ReadLine()) {
        EXPECT_FALSE(m_path.empty()) << "the simulator printed no line path";
    }
    const std::string& LinePath() const { return m_path; }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> options) {
        options.insert(options.begin(), CORVINETTA_SIM_PATH);
        return options;
    }
    std::string m_path;
};

// A line that the test plays itself: a pseudo-terminal whose master the test writes.
class CPtyLine {
public:
    CPtyLine() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);  // the line stays while the master is open
        m_path = name;
    }
    ~CPtyLine() { Unplug(); }
    CPtyLine(const CPtyLine&) = delete;
    CPtyLine& operator=(const CPtyLine&) = delete;

    const std::string& SlavePath() const { return m_path; }
    void Write(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t wrote = write(m_master, bytes.data() + at, bytes.size() - at);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(wrote, 0) << "writing the line failed";
            at += static_cast<size_t>(wrote);
        }
    }
    void Unplug() {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }

private:
    int m_master = -1;
    std::string m_path;
};

// The record rule on a whole stream: what the record files of one pass must hold.
inline std::vector<std::string> ModelRecords(const std::string& stream) {
    std::vector<std::string> records;
    std::string record;
    bool lineEnd = false;
    for (size_t at = 0; at < stream.size();) {
        const bool isLineEnd = stream.compare(at, 2, "\r\n") == 0;
        if (isLineEnd && lineEnd) {
            if (!record.empty()) {
                records.push_back(record);
            }
            record.clear();
            at += 2;
            continue;
        }
        lineEnd = isLineEnd;
        record += stream.substr(at, isLineEnd ? 2 : 1);
        at += isLineEnd ? 2 : 1;
    }
    if (!record.empty()) {
        records.push_back(record);
    }
    return records;
}

// The record folder: the OP-<n>.txt files by number, and every other entry by name.
struct RecordFolder {
    std::map<long long, std::string> records;
    std::map<std::string, std::string> others;

    std::vector<std::string> Contents() const {
        std::vector<std::string> contents;
        for (const auto& [number, bytes] : records) {
            contents.push_back(bytes);
        }
        return contents;
    }
};

inline RecordFolder ReadRecordFolder(const std::string& folder) {
    static const std::regex recordName("OP-([0-9]+)\\.txt");
    RecordFolder seen;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (std::regex_match(name, match, recordName)) {
            seen.records[std::stoll(match[1])] = ReadWholeFile(entry.path().string());
        } else {
            seen.others[name] = ReadWholeFile(entry.path().string());
        }
    }
    return seen;
}

// A capture of a line that the test plays, into the given folder.
class CPlayedCapture {
public:
    explicit CPlayedCapture(const std::string& folder) : m_folder(folder), m_rig(folder) {
        EXPECT_TRUE(m_rig.Connect(m_line.SlavePath()));
    }
    ~CPlayedCapture() { m_rig.Disconnect(); }

    // Sends a record and its empty line, and waits until the capture has read it.
    void Send(const std::string& record) {
        Play(record + "\r\n");
        EXPECT_TRUE(WaitUntilRead()) << "the capture stopped reading";
    }
    void Play(const std::string& bytes) {
        m_line.Write(bytes);
        m_sent += static_cast<int64_t>(bytes.size());
    }
    bool WaitUntilRead() {
        return WaitUntil([&] { return m_rig.ByteTotal() == m_sent; });
    }
    // Waits until the record is stored whole under an OP- name.
    bool Stored(const std::string& record) {
        return WaitUntil([&] {
            for (const auto& [number, bytes] : ReadRecordFolder(m_folder).records) {
                if (bytes == record) {
                    return true;
                }
            }
            return false;
        });
    }
    CCaptureRig& Rig() { return m_rig; }

private:
    std::string m_folder;
    CPtyLine m_line;
    CCaptureRig m_rig;
    int64_t m_sent = 0;
};

// The bytes of one record of about size bytes for the tests that play the line themselves:
// lines of letters that differ from record to record, the last one ending with CR LF. The
// empty line that ends it is the caller's.
inline std::string RecordBytes(int index, size_t size) {
    std::string record;
    while (record.size() + 2 < size) {
        if (record.size() % 60 == 58 && record.size() + 4 < size) {
            record += "\r\n";
        } else {
            record += static_cast<char>('A' + (index * 7 + record.size()) % 26);
        }
    }
    return record + "\r\n";
}

}  // namespace faults
