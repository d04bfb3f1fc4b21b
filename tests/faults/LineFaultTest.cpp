// Faults of the line: the device unplugged before and in the middle of a record, a second
// program holding the port, a port that vanishes and comes back under the same name, and
// port paths that are not terminals. Real pseudo-terminals from the device simulator, the
// real port, worker thread and capture pass.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>

#include "FaultSupport.h"
#include "Unprivileged.h"
#include "bench/CaptureRig.h"
#include "capture/CaptureSession.h"
#include "system/SerialPort.h"

namespace {

using namespace faults;

// The port's messages while it lives.
class CMessageCatcher {
public:
    CMessageCatcher() {
        m_saved = SetSerialMessageSink([this](const CByteString& text) {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_messages.emplace_back(text.Text(), text.Length());
        });
    }
    ~CMessageCatcher() { SetSerialMessageSink(m_saved); }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::exchange(m_messages, {});
    }

private:
    SerialMessageSink m_saved;
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

std::string OpenFailure(const std::string& name, const std::string& reason) {
    return "SERIAL: Failed to open up the comms port - " + name + "\n" + reason;
}

class LineFaultTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(Folder()); }
    std::string Folder() const { return m_dir / "exp-data"; }
    RecordFolder Records() const { return ReadRecordFolder(Folder()); }

    CTempDir m_dir;
    CMessageCatcher m_messages;
};

struct UnplugCase {
    const char* name;
    std::vector<std::string> simulator;
    int64_t leastRead;  // bytes that must have been read before the line went
};

TEST_F(LineFaultTest, UnplugEndsThePassAtOnceWithEveryReadByteInAClosedRecord) {
    const UnplugCase cases[] = {
        // Before any data silence never ends a pass: only the failed read can. The line goes
        // once the reader has set it up, not in the middle of its open.
        {"before any data", {"--unplug-after", "0", "--open-grace-ms", "300"}, 0},
        // Records of 300 bytes in pieces of 100; the line goes in the middle of the second.
        {"mid-record",
         {"--count", "3", "--size", "300", "--chunk", "100", "--chunk-pause-ms", "100",
          "--unplug-after", "500"},
         301},
    };
    for (const UnplugCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directory(Folder());
        const std::string sentPath = m_dir / "sent.bin";
        std::vector<std::string> options = c.simulator;
        options.insert(options.end(), {"--wait-open", "--out", sentPath});
        CSimulator simulator(options);
        CCaptureRig rig(Folder());
        ASSERT_TRUE(rig.Connect(simulator.LinePath()));
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();

        ASSERT_TRUE(rig.WaitForRestart(1, 10000)) << "the pass did not end when the line went";
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        // A read loop that took the vanished line for a quiet one would burn a core here.
        EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5 * waited.count() + 0.05);
        EXPECT_EQ(simulator.Wait(), 0);
        const int64_t read = rig.ByteTotal();
        rig.Disconnect();

        const std::string sent = ReadWholeFile(sentPath);
        ASSERT_GE(read, c.leastRead);
        ASSERT_LE(read, static_cast<int64_t>(sent.size()));
        const RecordFolder folder = Records();
        EXPECT_TRUE(folder.others.empty()) << "a record was left open: " << folder.others.size();
        EXPECT_EQ(folder.Contents(), ModelRecords(sent.substr(0, static_cast<size_t>(read))));
        EXPECT_EQ(rig.Restarts(), 1);
    }
}

TEST_F(LineFaultTest, PortHeldByASecondProgramIsRefusedClearlyUntilItLetsGo) {
    CSimulator simulator({"--count", "1", "--hold-ms", "20000"});
    const std::string port = simulator.LinePath();
    auto holder =
        std::make_unique<CChild>(std::vector<std::string>{FAULT_HELPER_PATH, "hold", port});
    ASSERT_EQ(holder->ReadLine(), "ready");

    CCaptureRig rig(Folder());
    EXPECT_EQ(FinishesWithin(10s, [&] { return rig.Open(port); }), 0);
    EXPECT_EQ(m_messages.Take(), std::vector<std::string>{OpenFailure(port, std::strerror(EBUSY))});
    EXPECT_FALSE(rig.Engine().PortOpen());

    holder.reset();  // killed: the system lets go of its lock
    EXPECT_EQ(FinishesWithin(10s, [&] { return rig.Open(port); }), 1);
    EXPECT_TRUE(m_messages.Take().empty());
}

// Opens the port as the program does: 0 when it opened, EBUSY when the port was refused as in
// use, 1 for any other failure.
int OpenAsTheProgram(const std::string& port) {
    std::string message;
    const SerialMessageSink saved =
        SetSerialMessageSink([&](const CByteString& text) { message = text.Text(); });
    CCaptureSession session;
    const int opened = session.OpenPort(CByteString(port.c_str()), 57600);
    SetSerialMessageSink(saved);
    if (opened == 1) {
        return 0;
    }
    return message.find(std::strerror(EBUSY)) != std::string::npos ? EBUSY : 1;
}

// A process of the operator's that opens the port and holds it until it is killed.
class CUnprivilegedHolder {
public:
    explicit CUnprivilegedHolder(const std::string& port) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            CCaptureSession session;
            const char answer =
                DropToUnprivileged() && session.OpenPort(CByteString(port.c_str()), 57600) == 1
                    ? 'y'
                    : 'n';
            (void)!write(ready[1], &answer, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        pollfd watch{ready[0], POLLIN, 0};
        char answer = 0;
        m_holding =
            poll(&watch, 1, kGenerousMs) == 1 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~CUnprivilegedHolder() { Kill(); }
    CUnprivilegedHolder(const CUnprivilegedHolder&) = delete;
    CUnprivilegedHolder& operator=(const CUnprivilegedHolder&) = delete;

    bool Holding() const { return m_holding; }
    // kill -9: no close of its own, the system tidies up after it.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

// Root passes TIOCEXCL, so this runs as an ordinary user: on a pseudo-terminal that flag
// outlived a killed holder while the other end stayed open, and every reconnect was refused.
TEST_F(LineFaultTest, AnOperatorReconnectsToAPseudoTerminalAfterItsHolderWasKilled) {
    CPtyLine line;
    const std::string port = line.SlavePath();
    ASSERT_EQ(chown(port.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
    CUnprivilegedHolder holder(port);
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(RunUnprivileged([&] { return OpenAsTheProgram(port); }), EBUSY)
        << "the lock still keeps a second opener out";

    holder.Kill();
    EXPECT_EQ(RunUnprivileged([&] { return OpenAsTheProgram(port); }), 0);
    EXPECT_EQ(RunUnprivileged([&] { return OpenAsTheProgram(port); }), 0) << "and again";
}

TEST_F(LineFaultTest, PortThatVanishesAndComesBackUnderTheSameNameIsCapturedAgain) {
    const std::string name = m_dir / "ttyDEVICE";
    CCaptureRig rig(Folder());
    std::string sent;
    auto playOnce = [&](const std::string& out, int restarts) {
        CSimulator device(
            {"--count", "2", "--size", "120", "--wait-open", "--hold-ms", "300", "--out", out});
        std::filesystem::remove(name);
        std::filesystem::create_symlink(device.LinePath(), name);
        ASSERT_EQ(FinishesWithin(10s, [&] { return rig.Connect(name); }), 1);
        ASSERT_TRUE(rig.WaitForRestart(restarts, 10000)) << "the pass outlived its line";
        EXPECT_EQ(device.Wait(), 0);
        rig.Disconnect();
        sent += ReadWholeFile(out);
    };
    playOnce(m_dir / "sent1.bin", 1);

    // Gone: the name leads nowhere.
    std::filesystem::remove(name);
    std::filesystem::create_symlink(m_dir / "no-such-device", name);
    EXPECT_EQ(FinishesWithin(10s, [&] { return rig.Connect(name); }), 0);
    EXPECT_EQ(m_messages.Take(),
              std::vector<std::string>{OpenFailure(name, std::strerror(ENOENT))});

    playOnce(m_dir / "sent2.bin", 2);  // back, behind the same name
    const RecordFolder folder = Records();
    EXPECT_TRUE(folder.others.empty());
    // The second pass's clock may give numbers the first used: those records move on.
    EXPECT_EQ(folder.Contents(), ModelRecords(sent));
}

struct NotATerminalCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string reason;
};

TEST_F(LineFaultTest, PortPathThatIsNotATerminalIsRefusedClearly) {
    const NotATerminalCase cases[] = {
        {"regular file", [](const std::string& p) { WriteWholeFile(p, "COM1"); },
         "Not a terminal device"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         std::strerror(EISDIR)},
        {"named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
         "Not a terminal device"},
        {"missing", [](const std::string&) {}, std::strerror(ENOENT)},
    };
    for (const NotATerminalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / (std::string("port-") + c.name);
        c.make(path);
        CCaptureRig rig(Folder());
        EXPECT_EQ(FinishesWithin(10s, [&] { return rig.Open(path); }), 0);
        EXPECT_EQ(m_messages.Take(), std::vector<std::string>{OpenFailure(path, c.reason)});
        EXPECT_FALSE(rig.Engine().PortOpen());
    }
    // A character device that is not a terminal.
    CCaptureRig rig(Folder());
    EXPECT_EQ(FinishesWithin(10s, [&] { return rig.Open("/dev/null"); }), 0);
    EXPECT_EQ(m_messages.Take(),
              std::vector<std::string>{OpenFailure("/dev/null", "Not a terminal device")});
}

}  // namespace
