#pragma once
// Helpers of the fault tests: child processes (the device simulator, the fault helper), waits
// with generous bounds, a line the test plays itself and a capture of it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "bench/CaptureRig.h"
#include "bench/ChildProcess.h"
#include "bench/RecordModel.h"

namespace faults {

using namespace std::chrono_literals;

// How long any awaited event may take before the test calls it a hang.
constexpr auto kGenerous = 20s;
constexpr int kGenerousMs = 20000;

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

// True when the process has the path open (a port, say).
inline bool HoldsOpen(pid_t pid, const std::string& path) {
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// A child process whose failures to start or end are test failures.
class CChild : public CChildProcess {
public:
    explicit CChild(std::vector<std::string> args, const std::string& workingDir = "",
                    const std::vector<std::string>& environment = {})
        : CChildProcess(args, workingDir, environment) {
        EXPECT_TRUE(Started()) << "could not start " << args[0];
    }
    std::string ReadLine() { return CChildProcess::ReadLine(kGenerousMs); }
    int Kill(int signal) { return CChildProcess::Kill(signal, kGenerousMs); }
    int Wait() {
        const int status = CChildProcess::Wait(kGenerousMs);
        EXPECT_NE(status, -1) << "the child did not end";
        return status;
    }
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
