// The capture end to end below the window: the device simulator (the real binary) plays
// records on a pseudo-terminal, and the serial port, the worker thread and the capture pass
// together store them as record files in a fresh folder, compared byte for byte with what
// the simulator says it sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "bench/RecordModel.h"
#include "capture/CapturePass.h"
#include "capture/CaptureSession.h"
#include "system/WorkerThread.h"

#ifndef CORVINETTA_SIM_PATH
#error "CORVINETTA_SIM_PATH must name the device simulator"
#endif

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A bound for waiting on events; a hang shows as a failure instead of a stuck test run.
constexpr auto kGenerous = 30s;
// The record counter every pass starts from, so that the file names are known.
constexpr int64_t kClock = 705;

// The simulator as a child process; its first line of output is the line's path.
class CSimulator {
public:
    explicit CSimulator(const std::vector<std::string>& options) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        std::vector<std::string> args = {CORVINETTA_SIM_PATH};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        if (spawned != 0) {
            m_pid = -1;
            ADD_FAILURE() << "could not start " << argv[0];
        } else {
            m_path = ReadFirstLine(pipeEnds[0]);
        }
        close(pipeEnds[0]);
    }
    ~CSimulator() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    CSimulator(const CSimulator&) = delete;
    CSimulator& operator=(const CSimulator&) = delete;

    const std::string& LinePath() const { return m_path; }

    // The exit status, or -1 when it did not end within the bound.
    int Wait() {
        for (auto until = std::chrono::steady_clock::now() + kGenerous;
             std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the simulator did not end";
        return -1;
    }

private:
    static std::string ReadFirstLine(int fd) {
        std::string line;
        char byte = 0;
        pollfd watch{fd, POLLIN, 0};
        while (poll(&watch, 1, 30000) == 1 && read(fd, &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        EXPECT_FALSE(line.empty()) << "the simulator printed no line path";
        return line;
    }

    pid_t m_pid = -1;
    std::string m_path;
};

// Counts events from the worker thread and lets the test wait for the n-th one.
class CCounter {
public:
    void Add() {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGenerous, [&] { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// What the main window is to the capture: a worker thread whose Pass is the capture pass,
// reading the session's port and adding to its byte total.
class CCaptureRig : public CWorkerThread, public ICaptureHost {
public:
    explicit CCaptureRig(const std::string& folder) : m_pass(*this, CByteString(folder.c_str())) {}
    ~CCaptureRig() override {
        Stop();
        m_session.ClosePort();
    }

    CCaptureSession& Session() { return m_session; }
    CCounter& Restarts() { return m_restarts; }
    int FailedReads() const { return m_failedReads; }
    const std::vector<std::string>& WriteFailures() const { return m_writeFailures; }

    int Pass() override { return m_pass.Run(); }

    int ReadLine(unsigned char* buffer, int count) override {
        int n = m_session.Port().Read(buffer, count);
        if (n < 0) {
            ++m_failedReads;
        }
        return n;
    }
    bool IsRunning() override { return CWorkerThread::IsRunning(); }
    void Pause(int milliseconds) override { CWorkerThread::Pause(milliseconds); }
    int StreamSize() override { return 15; }
    void AddReceived(int64_t count) override { m_session.ByteTotal() += count; }
    void RequestRestart() override { m_restarts.Add(); }
    void ReportWriteFailure(const CByteString& message) override {
        m_writeFailures.emplace_back(message.Text());
    }
    int64_t CalendarSeconds() override { return kClock; }

private:
    CCaptureSession m_session;
    CCapturePass m_pass;
    CCounter m_restarts;
    std::atomic<int> m_failedReads{0};
    std::vector<std::string> m_writeFailures;
};

class CaptureIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(m_dir / "exp-data")); }

    std::string Sent() const { return ReadWholeFile(m_dir / "sent.bin"); }
    std::string RecordFile(int64_t number) const {
        return ReadWholeFile(m_dir / ("exp-data/OP-" + std::to_string(number) + ".txt"));
    }
    size_t RecordFileCount() const {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path() / "exp-data")) {
            count += entry.path().extension() == ".txt" ? 1 : 0;
        }
        return count;
    }
    // Every expected record is in the files numbered from the clock on, in order.
    void ExpectRecordFiles(const std::vector<std::string>& records) const {
        EXPECT_EQ(RecordFileCount(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i + 1));
            EXPECT_EQ(RecordFile(kClock + static_cast<int64_t>(i)), records[i]);
        }
    }
    int OpenAndStart(CCaptureRig& rig, const CSimulator& simulator) {
        if (rig.Session().OpenPort(CByteString(simulator.LinePath().c_str()), 57600) != 1) {
            return 0;
        }
        return rig.Start();
    }

    CTempDir m_dir;
};

TEST_F(CaptureIntegrationTest, RecordsFromTheLineBecomeOneFileEach) {
    CSimulator simulator({"--count", "6", "--size", "150", "--pause-ms", "30", "--chunk", "37",
                          "--chunk-pause-ms", "2", "--wait-open", "--hold-ms", "60000", "--out",
                          m_dir / "sent.bin"});
    CCaptureRig rig(m_dir / "exp-data");
    ASSERT_EQ(OpenAndStart(rig, simulator), 1);

    // The line falls silent after the last record: the pass ends and asks for a restart.
    ASSERT_TRUE(rig.Restarts().WaitFor(1));
    EXPECT_EQ(rig.FailedReads(), 0);
    const std::string sent = Sent();
    ASSERT_EQ(sent.size(), 6u * 150u);
    EXPECT_EQ(rig.Session().ByteTotal(), static_cast<int64_t>(sent.size()));
    ExpectRecordFiles(ModelRecords(sent));
    EXPECT_TRUE(rig.WriteFailures().empty());

    EXPECT_EQ(rig.Stop(), 1);
    rig.Session().ClosePort();
    EXPECT_EQ(simulator.Wait(), 0);  // its hold ends once the reader has let go of the line
}

TEST_F(CaptureIntegrationTest, SilenceEndsThePassAndTheNextPassTakesTheRest) {
    // Four seconds of silence after the second record: far beyond the pass's silence limit.
    CSimulator simulator({"--count", "4", "--size", "90", "--silence-ms", "4000", "--silence-after",
                          "2", "--wait-open", "--hold-ms", "60000", "--out", m_dir / "sent.bin"});
    CCaptureRig rig(m_dir / "exp-data");
    ASSERT_EQ(OpenAndStart(rig, simulator), 1);

    ASSERT_TRUE(rig.Restarts().WaitFor(1));
    EXPECT_EQ(rig.FailedReads(), 0);
    EXPECT_EQ(RecordFileCount(), 2u);

    // What the window does on the restart: stop, and start the next pass on the same line.
    EXPECT_EQ(rig.Stop(), 1);
    ASSERT_EQ(rig.Start(), 1);
    ASSERT_TRUE(rig.Restarts().WaitFor(2));
    EXPECT_EQ(rig.FailedReads(), 0);
    // The second pass counts from the same clock: its records move on to free numbers.
    ExpectRecordFiles(ModelRecords(Sent()));

    EXPECT_EQ(rig.Stop(), 1);
    rig.Session().ClosePort();
    EXPECT_EQ(simulator.Wait(), 0);
}

// A line the test plays itself: the master of a pseudo-terminal whose slave the rig opens.
class CPlayedLine {
public:
    CPlayedLine() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        close(slave);  // the line stays while the master is open
        m_path = name;
    }
    ~CPlayedLine() { close(m_master); }
    CPlayedLine(const CPlayedLine&) = delete;
    CPlayedLine& operator=(const CPlayedLine&) = delete;

    const std::string& Path() const { return m_path; }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int m_master = -1;
    std::string m_path;
};

// The silence that ends a pass comes from the read time-outs: ten empty reads of 101 ms and
// nine pauses of 15 ms after data, about 1.15 s. Much shorter, and a device that pauses
// between the lines of one record has the record cut in two; the lower bound catches that.
TEST_F(CaptureIntegrationTest, SilenceAfterDataEndsThePassAfterAboutASecond) {
    CPlayedLine line;
    CCaptureRig rig(m_dir / "exp-data");
    ASSERT_EQ(rig.Session().OpenPort(CByteString(line.Path().c_str()), 57600), 1);
    ASSERT_EQ(rig.Start(), 1);
    line.Send("A\r\n\r\n");
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.Restarts().WaitFor(1));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(took.count(), 10 * 101 + 9 * 15);
    EXPECT_LT(took.count(), 10000);
    ExpectRecordFiles({"A\r\n"});
}

TEST_F(CaptureIntegrationTest, HalfASecondOfQuietInsideARecordKeepsItWhole) {
    CPlayedLine line;
    CCaptureRig rig(m_dir / "exp-data");
    ASSERT_EQ(rig.Session().OpenPort(CByteString(line.Path().c_str()), 57600), 1);
    ASSERT_EQ(rig.Start(), 1);
    line.Send("A\r\n");
    std::this_thread::sleep_for(500ms);
    line.Send("B\r\n\r\n");
    ASSERT_TRUE(rig.Restarts().WaitFor(1));
    ExpectRecordFiles({"A\r\nB\r\n"});
}

TEST_F(CaptureIntegrationTest, AnUnpluggedLineEndsThePassWithAFailedRead) {
    // The adapter goes in the middle of the second record.
    CSimulator simulator({"--count", "3", "--size", "200", "--chunk", "50", "--chunk-pause-ms",
                          "20", "--unplug-after", "300", "--wait-open", "--out",
                          m_dir / "sent.bin"});
    CCaptureRig rig(m_dir / "exp-data");
    ASSERT_EQ(OpenAndStart(rig, simulator), 1);

    ASSERT_TRUE(rig.Restarts().WaitFor(1));
    EXPECT_EQ(rig.FailedReads(), 1);  // one failed read ends the pass: no stream of them
    EXPECT_EQ(simulator.Wait(), 0);
    const std::string sent = Sent();
    ASSERT_EQ(sent.size(), 300u);

    // What reached the reader before the hang-up is stored as it came; bytes still in the
    // line when the master closed are gone with it.
    const std::vector<std::string> records = ModelRecords(sent);
    const size_t files = RecordFileCount();
    ASSERT_GE(files, 1u);
    ASSERT_LE(files, records.size());
    for (size_t i = 0; i + 1 < files; ++i) {
        EXPECT_EQ(RecordFile(kClock + static_cast<int64_t>(i)), records[i]);
    }
    const std::string last = RecordFile(kClock + static_cast<int64_t>(files - 1));
    EXPECT_EQ(records[files - 1].compare(0, last.size(), last), 0) << "a prefix of what was sent";
    EXPECT_LE(rig.Session().ByteTotal(), static_cast<int64_t>(sent.size()));

    EXPECT_EQ(rig.Stop(), 1);
    EXPECT_TRUE(rig.Session().Port().IsOpen());  // the window closes it; the read did not
}

}  // namespace
