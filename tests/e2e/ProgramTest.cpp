// The real program, copied into a fresh folder (its settings folder lies beside it), run
// under the offscreen platform with a lock folder of its own, against the device simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "PlayedLine.h"
#include "TempDir.h"
#include "VirtualDesktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with extra environment, a working folder and, if asked, its standard
// output on a pipe.
class CChild : public CChildProgram {
public:
    CChild(const std::vector<std::string>& arguments, const std::string& folder,
           const std::map<std::string, std::string>& environment, bool captureOutput = false)
        : CChildProgram(
              arguments,
              {.folder = folder, .environment = environment, .pipeOutput = captureOutput}) {}
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 30s) {
    return PollUntil(done, bound);
}

// What the device sent, cut into the records the program is to store: each up to and
// including the line end of its last line.
std::vector<std::string> RecordsOf(const std::string& sent) {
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

const std::string kDefaults =
    "net_addr=localhost\r\nnet_port=7056\r\ncom_port=COM1:\r\ncom_speed=57600\r\n"
    "stream_size=15\r\nauto_restore=0\r\n";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir.Path() / "prog");
        fs::create_directories(m_dir.Path() / "work/exp-data");
        fs::create_directories(m_dir.Path() / "run");
        chmod((m_dir / "run").c_str(), 0700);
        fs::copy_file(CORVINETTA_BINARY, Program());
    }

    std::string Program() const { return m_dir / "prog/corvinetta"; }
    std::string SettingsPath() const { return m_dir / "prog/settings/corvinetta.$$$"; }
    std::string Work() const { return m_dir / "work"; }
    std::map<std::string, std::string> Environment() const {
        return {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", m_dir / "run"}};
    }
    std::unique_ptr<CChild> Start(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> all{Program()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<CChild>(all, Work(), m_environment);
    }
    void NameThePort(const std::string& port) {
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), "com_port=" + port + "\r\ncom_speed=57600\r\n");
    }
    // The record files in the order of their numbers.
    std::vector<std::string> Records() {
        std::vector<std::pair<long, std::string>> numbered;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "work/exp-data")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("OP-", 0) == 0) {
                numbered.emplace_back(std::stol(name.substr(3)),
                                      ReadWholeFile(entry.path().string()));
            }
        }
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> contents;
        for (auto& [number, content] : numbered) {
            contents.push_back(content);
        }
        return contents;
    }
    uintmax_t BytesInRecordFolder() {
        uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "work/exp-data")) {
            // A hidden record may take its name between the listing and the look at it.
            std::error_code renamed;
            const uintmax_t size = entry.file_size(renamed);
            total += renamed ? 0 : size;
        }
        return total;
    }
    std::unique_ptr<CChild> StartSimulator(const std::vector<std::string>& options) {
        std::vector<std::string> all{CORVINETTA_SIMULATOR, "--wait-open", "--out",
                                     m_dir / "sent.bin"};
        all.insert(all.end(), options.begin(), options.end());
        auto simulator = std::make_unique<CChild>(all, m_dir.Path().string(),
                                                  std::map<std::string, std::string>{}, true);
        m_port = simulator->Line();
        EXPECT_EQ(m_port.rfind("/dev/", 0), 0u) << m_port;
        return simulator;
    }
    void EndCleanly(CChild& program) {
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
    }

    CTempDir m_dir;
    std::map<std::string, std::string> m_environment = Environment();
    std::string m_port;
};

TEST_F(ProgramTest, AFirstStartInAnEmptyFolderWritesTheSixDefaultLines) {
    auto program = Start();
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(SettingsPath()) == kDefaults; }))
        << ReadWholeFile(SettingsPath());
    EXPECT_TRUE(program->Running());
    EndCleanly(*program);
}

TEST_F(ProgramTest, VersionPrintsTheVersionOfTheBuildAndTouchesNothing) {
    CChild program({Program(), "--version"}, Work(), Environment(), true);
    EXPECT_EQ(program.Line(), std::string("corvinetta ") + CORVINETTA_VERSION);
    EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(m_dir / "prog/settings"));
    EXPECT_FALSE(fs::exists(m_dir / "run/Rodo Count Corvinetta Object.lock"));
}

TEST_F(ProgramTest, ASigtermWhileStillStartingEndsItCleanly) {
    auto program = Start();
    // The instance lock is the first thing the program makes; the window comes later.
    const fs::path lock = m_dir / "run/Rodo Count Corvinetta Object.lock";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(lock); }));
    EndCleanly(*program);
}

TEST_F(ProgramTest, WithAutoTheRecordsArriveByteForByte) {
    auto simulator =
        StartSimulator({"--count", "6", "--size", "90", "--chunk", "7", "--hold-ms", "60000"});
    NameThePort(m_port);
    auto program = Start({"-auto"});
    EXPECT_TRUE(WaitUntil([&] { return Records().size() == 6; })) << Records().size();
    EndCleanly(*program);
    EXPECT_EQ(Records(), RecordsOf(ReadWholeFile(m_dir / "sent.bin")));
}

TEST_F(ProgramTest, TheEndOnSigtermStoresTheRecordCutShort) {
    WriteWholeFile(m_dir / "device.txt", "first line\r\n\r\nnot yet ended\r\n");
    auto simulator = StartSimulator({"--file", m_dir / "device.txt", "--hold-ms", "60000"});
    NameThePort(m_port);
    auto program = Start({"-auto"});
    const std::string sent = "first line\r\n\r\nnot yet ended\r\n";
    // Every byte but the empty line's has reached the folder, the open record included.
    EXPECT_TRUE(WaitUntil([&] { return BytesInRecordFolder() == sent.size() - 2; }));
    EndCleanly(*program);
    EXPECT_EQ(Records(), (std::vector<std::string>{"first line\r\n", "not yet ended\r\n"}));
}

// The pass has ended in silence and the restart keeps the port: what the device sends in the
// wait is in the driver when the signal comes, and is stored before the port closes.
TEST_F(ProgramTest, TheEndOnSigtermInTheWaitBeforeTheRestartStoresWhatTheDriverHolds) {
    CPlayedLine line;
    fs::create_directories(m_dir.Path() / "prog/settings");
    WriteWholeFile(SettingsPath(),
                   "com_port=" + line.Path() + "\r\ncom_speed=57600\r\nauto_restore=1\r\n");
    auto program = Start({"-auto"});
    line.Send("first\r\n\r\n");
    EXPECT_TRUE(WaitUntil([&] { return Records() == std::vector<std::string>{"first\r\n"}; }));
    std::this_thread::sleep_for(2s);  // the silence has ended the pass; the restart is 4 s on
    line.Send("cut short by SIGTERM");
    std::this_thread::sleep_for(300ms);
    EndCleanly(*program);
    EXPECT_EQ(Records(), (std::vector<std::string>{"first\r\n", "cut short by SIGTERM"}));
}

TEST_F(ProgramTest, ASecondStartEndsAtOnceWithCodeZeroAndTouchesNothing) {
    auto first = Start();
    // The first start saves once, whole (through a rename), and then leaves the file alone.
    ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(SettingsPath()) == kDefaults; }));
    const std::string mine = ";kept as it is\r\ncom_port=/dev/corvinetta-none\r\n";
    WriteWholeFile(SettingsPath(), mine);

    // It waits its 1000 ms for the lock and ends; the bound only catches a hang.
    const auto started = std::chrono::steady_clock::now();
    auto second = Start({"-auto"});
    EXPECT_EQ(second->Wait(10s), std::optional<int>(0));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    RecordProperty("second_start_ms", static_cast<int>(took.count()));
    std::printf("the second start ended after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(ReadWholeFile(SettingsPath()), mine);
    EXPECT_TRUE(first->Running());
    EndCleanly(*first);
}

// The real program on a desktop of its own, where its boxes can be seen: a signal that comes
// while a box is open, or about to open, ends the program as "ВЫХОД" does, with code 0, and
// no further box waits for an operator.
class ProgramOnDesktopTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        StartDesktop();
    }
    // A fresh desktop: what one program left on it does not meet the next.
    void StartDesktop() {
        m_desktop.Stop();
        ASSERT_TRUE(m_desktop.Start(false)) << m_desktop.Error();
        m_environment["DISPLAY"] = m_desktop.Display();
        m_environment["QT_QPA_PLATFORM"] = "xcb";
    }

    // The id of a shown window whose caption matches, once there is one.
    std::string WaitForWindow(const std::string& caption) {
        std::string id;
        WaitUntil([&] {
            id = DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", caption});
            return !id.empty();
        });
        return id.substr(0, id.find('\n'));
    }

    std::string ShownWindows() {
        std::string names;
        const std::string ids =
            DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", "."});
        for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1) {
            names += DesktopCommand({"xdotool", "getwindowname", ids.substr(at, end - at)});
        }
        return names;
    }

    CVirtualDesktop m_desktop;
};

TEST_F(ProgramOnDesktopTest, ASignalWhileABoxIsOpenOrAboutToOpenEndsTheProgram) {
    struct Case {
        const char* name;
        int signal;
        // Simulator options, or none for a port that is not there.
        std::vector<std::string> device;
        int autoRestore;
        // What is on the screen when the signal comes; the box before it is answered OK.
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {"the port's own box at an -auto start", SIGTERM, {}, 0, {"^Error$"}},
        {"the failed connect's box after it", SIGINT, {}, 0, {"^Error$", "^corvinetta$"}},
        {"the restart question after silence",
         SIGHUP,
         {"--count", "1", "--size", "40", "--hold-ms", "60000"},
         0,
         {"^ИНФОРМАЦИЯ$"}},
        {"the port's box when the restart after an unplug fails",
         SIGTERM,
         {"--count", "1", "--size", "40", "--hold-ms", "300"},
         1,
         {"^Error$"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop();
        std::unique_ptr<CChild> simulator;
        if (c.device.empty()) {
            m_port = "/dev/corvinetta-no-such-port";
        } else {
            simulator = StartSimulator(c.device);
        }
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(),
                       "com_port=" + m_port +
                           "\r\ncom_speed=57600\r\nstream_size=15\r\nauto_restore=" +
                           std::to_string(c.autoRestore) + "\r\n");
        auto program = Start({"-auto"});
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const std::string box = WaitForWindow(c.boxes[i]);
            ASSERT_FALSE(box.empty())
                << "no box " << c.boxes[i] << "; shown: " << ShownWindows() << "; records "
                << Records().size() << ", sent " << ReadWholeFile(m_dir / "sent.bin").size();
            if (i + 1 < c.boxes.size()) {
                DesktopCommand({"xdotool", "key", "--window", box, "Return"});
            }
        }
        kill(program->Pid(), c.signal);
        EXPECT_EQ(program->Wait(10s), std::optional<int>(0)) << "it waited for an operator";
    }
}

TEST_F(ProgramOnDesktopTest, ASignalWhileTheSettingsAreStillLoadingEndsTheProgram) {
    // A settings file that never finishes: a FIFO nobody writes to.
    fs::create_directories(m_dir.Path() / "prog/settings");
    ASSERT_EQ(mkfifo(SettingsPath().c_str(), 0600), 0);
    auto program = Start();
    const fs::path lock = m_dir / "run/Rodo Count Corvinetta Object.lock";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(lock); }));
    std::this_thread::sleep_for(300ms);  // well into the start
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(10s), std::optional<int>(0));
}

}  // namespace
