// The real program, copied into a fresh folder (its settings folder lies beside it), run
// under the offscreen platform with a lock folder of its own, against the device simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProgram.h"
#include "PlayedLine.h"
#include "PluggedDevice.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "VirtualDesktop.h"
#include "bench/RecordModel.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process with extra environment, a working folder and, if asked, its standard
// output on a pipe.
class CChild : public CChildProgram {
public:
    CChild(const std::vector<std::string>& arguments, const std::string& folder,
           const std::map<std::string, std::string>& environment, bool captureOutput = false,
           bool serialDevicesHidden = false)
        : CChildProgram(arguments, {.folder = folder,
                                    .environment = environment,
                                    .pipeOutput = captureOutput,
                                    .serialDevicesHidden = serialDevicesHidden}) {}
};

template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = 30s) {
    return PollUntil(done, bound);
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
        // A start that names no port seeds the default, COM1: (/dev/ttyS0): where the tests
        // may (as root), the program sees no serial device of the machine at all.
        return std::make_unique<CChild>(all, Work(), m_environment, false, geteuid() == 0);
    }
    void NameThePort(const std::string& port) {
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), "com_port=" + port + "\r\ncom_speed=57600\r\n");
    }
    // The record files in the order of their numbers.
    std::vector<std::string> Records() {
        std::vector<std::pair<long, std::string>> numbered;
        std::error_code missing;  // the program makes the folder at its first pass
        for (const auto& entry : fs::directory_iterator(m_dir.Path() / "work/exp-data", missing)) {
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

// All the lines of a child's output on a pipe.
std::string OutputOf(CChildProgram& child) {
    std::string all;
    for (std::string line; !(line = child.Line()).empty();) {
        all += line + "\n";
    }
    return all;
}

// A display number nobody serves on this machine.
std::string UnservedDisplay() {
    int number = 900;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
        ++number;
    }
    return ":" + std::to_string(number);
}

TEST_F(ProgramTest, HelpShowsTheUsageWithoutADisplayAndTouchesNothing) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        CChildProgram program({Program(), option},
                              {.folder = Work(),
                               .environment = {{"XDG_RUNTIME_DIR", m_dir / "run"}},
                               .environmentOnly = true,
                               .pipeOutput = true});
        const std::string usage = OutputOf(program);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
        EXPECT_EQ(usage.rfind("Usage: corvinetta [-auto]\n", 0), 0u) << usage;
        for (const std::string& part :
             {std::string("  -auto "), "Settings: " + SettingsPath() + "\n",
              "Records:  exp-data in the working folder (now " + Work() + "/exp-data)"}) {
            EXPECT_NE(usage.find(part), std::string::npos) << part << " in\n" << usage;
        }
        EXPECT_FALSE(fs::exists(m_dir / "prog/settings"));
        EXPECT_FALSE(fs::exists(m_dir / "run/Rodo Count Corvinetta Object.lock"));
    }
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndEndsWithOne) {
    const std::string unserved = UnservedDisplay();
    struct Case {
        const char* name;
        std::map<std::string, std::string> display;
        std::string said;  // the line, or its start up to Qt's own reason
    };
    const Case cases[] = {
        {"no display named",
         {},
         "corvinetta: no display to show the window on (DISPLAY is not set); "
         "corvinetta-capture captures without one\n"},
        {"a display nobody serves",
         {{"DISPLAY", unserved}},
         "corvinetta: cannot open the display " + unserved + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = m_dir / (std::string("errors-") + std::to_string(&c - cases));
        std::map<std::string, std::string> environment = c.display;
        environment["XDG_RUNTIME_DIR"] = m_dir / "run";
        CChildProgram program({Program(), "-auto"}, {.folder = Work(),
                                                     .environment = environment,
                                                     .environmentOnly = true,
                                                     .stderrFile = errors});
        EXPECT_EQ(program.Wait(30s), std::optional<int>(1));
        const std::string said = ReadWholeFile(errors);
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    }
}

TEST_F(ProgramTest, ALockThatCannotBeMadeIsOneLineWithTheProgramsNameTheLockAndTheReason) {
    // Something else under the lock file's name: the open fails as it would on a broken
    // runtime folder.
    const fs::path lock = m_dir / "run/Rodo Count Corvinetta Object.lock";
    fs::create_directories(lock);
    const std::string errors = m_dir / "errors";
    CChildProgram program({Program(), "-auto"},
                          {.folder = Work(), .environment = Environment(), .stderrFile = errors});
    EXPECT_EQ(program.Wait(30s), std::optional<int>(1));
    EXPECT_EQ(ReadWholeFile(errors), "corvinetta: cannot make the instance lock " + lock.string() +
                                         ": " + std::strerror(EISDIR) + "\n");
    EXPECT_FALSE(fs::exists(m_dir / "prog/settings")) << "nothing else of the start ran";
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
    EXPECT_EQ(Records(), ModelRecords(ReadWholeFile(m_dir / "sent.bin")));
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

// A hand-edited settings file, blanks around "=" and all: the line it names is the one
// opened, no default port is added beside it, and what the program cannot take as written
// is told in one line each.
TEST_F(ProgramTest, AHandEditedSettingsFileOpensThePortItNamesAndSaysWhatItCannotTake) {
    CPlayedLine line;
    fs::create_directories(m_dir.Path() / "prog/settings");
    WriteWholeFile(SettingsPath(), "com_port = " + line.Path() +
                                       "\r\n com_speed = 57600 \r\nstream_size=15ms\r\n"
                                       "auto_restore = 0\r\nauto_restore=1\r\n");
    const std::string errors = m_dir / "errors.txt";
    // Were the name not read, the default COM1: would be opened: no device of the machine
    // may be reached then.
    CChildProgram program({Program(), "-auto"}, {.folder = Work(),
                                                 .environment = m_environment,
                                                 .stderrFile = errors,
                                                 .serialDevicesHidden = geteuid() == 0});
    line.Send("the named line\r\n\r\n");
    EXPECT_TRUE(WaitUntil([&] {
        return Records() == std::vector<std::string>{"the named line\r\n"};
    })) << ReadWholeFile(errors);
    const std::string settings = ReadWholeFile(SettingsPath());
    EXPECT_EQ(settings.find("COM1:"), std::string::npos) << settings;
    EXPECT_NE(settings.find("com_port=" + line.Path() + "\r\ncom_speed=57600\r\n"),
              std::string::npos)
        << settings;
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
    // Once each (Qt may add lines of its own).
    const std::string said = ReadWholeFile(errors);
    for (const std::string told :
         {"corvinetta: settings: auto_restore is given more than once; taking the first\n",
          "corvinetta: settings: stream_size=15ms holds text after its number; taking 15\n"}) {
        EXPECT_NE(said.find(told), std::string::npos) << said;
        EXPECT_EQ(said.find(told), said.rfind(told)) << said;
    }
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
    void StartDesktop(bool withTray = false) {
        m_desktop.Stop();
        ASSERT_TRUE(m_desktop.Start(withTray)) << m_desktop.Error();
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

    // Keys pressed once the window has the keyboard, as the operator would press them: a
    // key that went to another window would press its focused button.
    bool PressIn(const std::string& id, const std::vector<std::string>& keys) {
        const bool active = WaitUntil([&] {
            DesktopCommand({"xdotool", "windowactivate", id});
            return DesktopCommand({"xdotool", "getactivewindow"}) == id + "\n" &&
                   DesktopCommand({"xdotool", "getwindowfocus"}) == id + "\n";
        });
        for (const std::string& key : keys) {
            DesktopCommand({"xdotool", "key", key});
        }
        return active;
    }
    bool Shown(const std::string& id, const std::string& caption) {
        return DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", caption}).find(id) !=
               std::string::npos;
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

    // Presses the key in the box until it has gone: a box just mapped may not take the first.
    bool PressInBox(const std::string& box, const std::string& key) {
        return WaitUntil([&] {
            DesktopCommand({"xdotool", "key", "--window", box, key});
            std::this_thread::sleep_for(300ms);
            return DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", "."})
                       .find(box + "\n") == std::string::npos;
        });
    }
    // What the tray shows, as the X server has it: the panel with the program's icon in it.
    std::string TrayImage() {
        const std::string ids =
            DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", "^panel$"});
        const std::string image =
            DesktopCommand({"import", "-window", ids.substr(0, ids.find('\n')), "rgb:-"});
        EXPECT_FALSE(image.empty()) << "no picture of the tray";
        return image;
    }

    CVirtualDesktop m_desktop;
};

// What the boxes open at the signal had to say is on standard error: the operator never
// read it.
TEST_F(ProgramOnDesktopTest, ASignalWhileABoxIsOpenOrAboutToOpenEndsTheProgram) {
    const std::string portMessage =
        "corvinetta: SERIAL: Failed to open up the comms port - /dev/corvinetta-no-such-port";
    const std::string portFailed = "corvinetta: Не удалось открыть порт\n";
    const std::string question = "corvinetta: Связь была прервана. Восстановить соединение ?\n";
    struct Case {
        const char* name;
        int signal;
        // Simulator options, or none for a port that is not there.
        std::vector<std::string> device;
        int autoRestore;
        // What is on the screen when the signal comes; the box before it is answered OK.
        std::vector<std::string> boxes;
        // On standard error after the signal: each part, in this order.
        std::vector<std::string> said;
        bool fullDisk = false;  // the record folder a small disk that the record fills (last)
    };
    const Case cases[] = {
        {"the port's own box at an -auto start",
         SIGTERM,
         {},
         0,
         {"^Error$"},
         {portMessage, portFailed}},
        {"the failed connect's box after it",
         SIGINT,
         {},
         0,
         {"^Error$", "^corvinetta$"},
         {portFailed}},
        {"the restart question after silence",
         SIGHUP,
         {"--count", "1", "--size", "40", "--hold-ms", "60000"},
         0,
         {"^ИНФОРМАЦИЯ$"},
         {question}},
        {"the port's box when the restart after an unplug fails",
         SIGTERM,
         {"--count", "1", "--size", "40", "--hold-ms", "300"},
         0,
         {"^ИНФОРМАЦИЯ$", "^Error$"},
         {"corvinetta: SERIAL: Failed to open up the comms port - ", portFailed}},
        {"the full disk's box",
         SIGTERM,
         {"--count", "1", "--size", "40000", "--hold-ms", "60000"},
         1,
         {"^corvinetta$"},
         {"corvinetta: Не удалось записать файл ", std::strerror(ENOSPC)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop();
        std::optional<CSmallDisk> disk;
        if (c.fullDisk) {
            fs::remove_all(m_dir / "work/exp-data");
            disk.emplace(m_dir / "work/exp-data", "16k");
            if (!disk->Mounted()) {
                // The last case: the ones before it have been checked.
                GTEST_SKIP() << "no tmpfs may be mounted here: " << disk->Why();
            }
        }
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
        const std::string errors = m_dir / "errors.txt";
        fs::remove(errors);
        CChildProgram program({Program(), "-auto"}, {.folder = Work(),
                                                     .environment = m_environment,
                                                     .stderrFile = errors,
                                                     .serialDevicesHidden = geteuid() == 0});
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const std::string box = WaitForWindow(c.boxes[i]);
            ASSERT_FALSE(box.empty())
                << "no box " << c.boxes[i] << "; shown: " << ShownWindows() << "; records "
                << Records().size() << ", sent " << ReadWholeFile(m_dir / "sent.bin").size();
            if (i + 1 < c.boxes.size()) {
                DesktopCommand({"xdotool", "key", "--window", box, "Return"});
            }
        }
        const size_t before = ReadWholeFile(errors).size();
        kill(program.Pid(), c.signal);
        EXPECT_EQ(program.Wait(10s), std::optional<int>(0)) << "it waited for an operator";
        const std::string said = ReadWholeFile(errors).substr(before);
        size_t at = 0;
        for (const std::string& part : c.said) {
            at = said.find(part, at);
            if (at == std::string::npos) {
                ADD_FAILURE() << "not said: " << part << "\nsaid: " << said;
                break;
            }
            at += part.size();
        }
    }
}

TEST_F(ProgramOnDesktopTest, WithAutomaticRestoreADeviceBackLaterIsCapturedWithNoBoxWaiting) {
    struct Case {
        const char* name;
        bool pluggedAtStart;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"an -auto start before the device is plugged in", false, {"after\r\n"}},
        {"an unplug longer than the restart", true, {"before\r\n", "after\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop(true);
        fs::remove_all(m_dir / "work/exp-data");
        CPluggedDevice device(m_dir / "device");
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), "com_port=" + device.Link() +
                                           "\r\ncom_speed=57600\r\nstream_size=15\r\n"
                                           "auto_restore=1\r\n");
        const std::string errors = m_dir / "errors.txt";
        fs::remove(errors);
        if (c.pluggedAtStart) {
            device.Plug();
        }
        CChildProgram program(
            {Program(), "-auto"},
            {.folder = Work(), .environment = m_environment, .stderrFile = errors});
        ASSERT_FALSE(WaitForWindow("^corvinetta.2.0$").empty()) << "no main window";
        if (c.pluggedAtStart) {
            ASSERT_TRUE(WaitUntil([&] { return device.OpenedBy(program.Pid()); }));
            device.Send("before\r\n\r\n");
            ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }));
            device.Unplug();
        }
        // The device comes back seven seconds later: one try at least has failed meanwhile.
        std::this_thread::sleep_for(7s);
        const std::string boxes = "^(Error|corvinetta|ИНФОРМАЦИЯ)$";
        EXPECT_EQ(DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", boxes}), "")
            << "a box waits; shown: " << ShownWindows();
        device.Plug();
        ASSERT_TRUE(WaitUntil([&] { return device.OpenedBy(program.Pid()); }))
            << "not opened again; said: " << ReadWholeFile(errors);
        device.Send("after\r\n\r\n");
        EXPECT_TRUE(WaitUntil([&] { return Records() == c.records; })) << Records().size();
        EXPECT_EQ(DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", boxes}), "")
            << "a box waits; shown: " << ShownWindows();
        const std::string said = ReadWholeFile(errors);
        EXPECT_NE(said.find("corvinetta: SERIAL: Failed to open up the comms port - " +
                            device.Link() + ": "),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("waiting for the port"), said.rfind("waiting for the port"))
            << "told once: " << said;
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
    }
}

// With automatic restore on, a setting that no retry can mend is not waited for: an -auto
// start shows it in the port's box, then "Не удалось открыть порт", and capture stops: no
// later try, not even when a device turns up behind the name.
TEST_F(ProgramOnDesktopTest, WithAutomaticRestoreAWrongSettingIsShownAndNotWaitedFor) {
    const std::string regularFile = m_dir / "not-a-port.txt";
    WriteWholeFile(regularFile, "a file, not a line\n");
    CPluggedDevice device(m_dir / "device");
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"no port named", "com_port=\r\n"},
        {"a port of blanks only", "com_port=   \r\n"},
        {"a regular file as the port", "com_port=" + regularFile + "\r\n"},
        {"1.5 stop bits with 8 data bits",
         "com_port=" + device.Link() + "\r\ncom_bits=8\r\ncom_stop=1.5\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop(true);
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), c.settings +
                                           "com_speed=57600\r\nstream_size=15\r\n"
                                           "auto_restore=1\r\n");
        const std::string errors = m_dir / "errors.txt";
        fs::remove(errors);
        // An empty name must never become a default port: no device of the machine is there.
        CChildProgram program({Program(), "-auto"}, {.folder = Work(),
                                                     .environment = m_environment,
                                                     .stderrFile = errors,
                                                     .serialDevicesHidden = geteuid() == 0});
        for (const char* box : {"^Error$", "^corvinetta$"}) {
            const std::string id = WaitForWindow(box);
            ASSERT_FALSE(id.empty()) << "no box " << box << "; shown: " << ShownWindows()
                                     << "; said: " << ReadWholeFile(errors);
            ASSERT_TRUE(PressIn(id, {"Return"})) << box << " never had the keyboard";
            ASSERT_TRUE(WaitUntil([&] { return !Shown(id, box); })) << box << " stays open";
        }
        // A device behind the name now would be opened by any further try, 4 s on.
        device.Plug();
        std::this_thread::sleep_for(6s);
        EXPECT_FALSE(device.OpenedBy(program.Pid())) << "tried again";
        const std::string boxes = "^(Error|corvinetta|ИНФОРМАЦИЯ)$";
        EXPECT_EQ(DesktopCommand({"xdotool", "search", "--onlyvisible", "--name", boxes}), "")
            << "a box waits; shown: " << ShownWindows();
        EXPECT_EQ(ReadWholeFile(errors).find("waiting for the port"), std::string::npos)
            << ReadWholeFile(errors);
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
        device.Unplug();
    }
}

// "ЗАПИСАТЬ" with settings no capture could run with (here from a hand-edited file) opens a
// box that says why; after OK the settings window is still open and the file is as it was.
TEST_F(ProgramOnDesktopTest, TheSettingsWindowRefusesAWrongSettingInABox) {
    const std::string tail = "\r\ncom_speed=57600\r\nauto_restore=0\r\n";
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"no port named", "com_port=\r\nstream_size=15" + tail},
        {"a read time-out above 1000 ms",
         "com_port=/dev/corvinetta-no-such-port\r\nstream_size=999999999" + tail},
        {"1.5 stop bits with 8 data bits",
         "com_port=/dev/corvinetta-no-such-port\r\nstream_size=15\r\ncom_bits=8\r\n"
         "com_stop=1.5" +
             tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop(true);
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), c.settings);
        auto program = Start();
        const std::string main = WaitForWindow("^corvinetta.2.0$");
        ASSERT_FALSE(main.empty()) << "no main window";
        ASSERT_TRUE(WaitUntil([&] {
            return ReadWholeFile(SettingsPath()).size() > c.settings.size();
        })) << "the start did not seed the file";
        const std::string before = ReadWholeFile(SettingsPath());
        // From the connect button, six steps to "НАСТРОЙКИ".
        ASSERT_TRUE(PressIn(main, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"}));
        const std::string settings = WaitForWindow("^НАСТРОЙКИ$");
        ASSERT_FALSE(settings.empty()) << "no settings window; shown: " << ShownWindows();
        ASSERT_TRUE(PressIn(settings, {"Return"}));  // "ЗАПИСАТЬ" has the focus
        const std::string box = WaitForWindow("^corvinetta$");
        ASSERT_FALSE(box.empty()) << "no box; shown: " << ShownWindows();
        ASSERT_TRUE(PressIn(box, {"Return"}));
        ASSERT_TRUE(WaitUntil([&] { return !Shown(box, "^corvinetta$"); }));
        EXPECT_TRUE(Shown(settings, "^НАСТРОЙКИ$")) << "the settings window closed";
        EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
        EndCleanly(*program);
    }
}

// What the window manager says of a window: "Normal", "Iconic", or "" (withdrawn).
std::string WmState(const std::string& window) {
    const std::string answer = DesktopCommand({"xprop", "-id", window, "WM_STATE"});
    const std::string key = "window state: ";
    const size_t at = answer.find(key);
    return at == std::string::npos
               ? ""
               : answer.substr(at + key.size(), answer.find('\n', at) - at - key.size());
}

// The decorations a window asks its window manager for (the Motif hints' third number).
unsigned long Decorations(const std::string& window) {
    const std::string answer = DesktopCommand({"xprop", "-id", window, "_MOTIF_WM_HINTS"});
    const size_t equals = answer.find('=');
    unsigned long numbers[3] = {};
    if (equals == std::string::npos || std::sscanf(answer.c_str() + equals + 1, " %lx, %lx, %lx",
                                                   &numbers[0], &numbers[1], &numbers[2]) != 3) {
        return ~0ul;
    }
    return numbers[2];
}

// The settings window asks for no minimise button, as the main window does not; yet a window
// manager may minimise it all the same (openbox keeps the button whatever the hints say), and
// with it the main window: one click on the tray icon brings both back, the settings window
// over the main window and active.
TEST_F(ProgramOnDesktopTest, ATrayClickBringsBackAMinimisedSettingsWindowOverTheMainWindow) {
    StartDesktop(true);
    m_port = "/dev/corvinetta-no-such-port";
    NameThePort(m_port);
    auto program = Start();
    const std::string main = WaitForWindow("^corvinetta\\.2\\.0$");
    ASSERT_FALSE(main.empty()) << "no main window";
    const unsigned long kMinimiseButton = 0x20;
    EXPECT_EQ(Decorations(main) & kMinimiseButton, 0u);
    const std::string focusSettings = "Tab";  // the connect button has the focus; then settings
    DesktopCommand({"xdotool", "windowactivate", "--sync", main});
    DesktopCommand({"xdotool", "key", "--window", main, focusSettings, focusSettings, "space"});
    const std::string settings = WaitForWindow("^НАСТРОЙКИ$");
    ASSERT_FALSE(settings.empty()) << "no settings window; shown: " << ShownWindows();
    EXPECT_EQ(Decorations(settings) & kMinimiseButton, 0u) << "a minimise button";

    DesktopCommand({"xdotool", "windowminimize", "--sync", settings});
    ASSERT_TRUE(WaitUntil([&] { return WmState(settings) == "Iconic"; }));
    WaitUntil([&] { return WmState(main) == "Iconic"; }, 3s);  // as the window manager does
    const std::string tray = DesktopCommand({"xdotool", "search", "--name", "^panel$"});
    ASSERT_FALSE(tray.empty()) << "no tray";
    DesktopCommand({"xdotool", "mousemove", "--window", tray.substr(0, tray.find('\n')), "12", "13",
                    "click", "1"});
    EXPECT_TRUE(WaitUntil([&] { return WmState(settings) == "Normal"; }, 10s))
        << "the settings window stays " << WmState(settings);
    EXPECT_TRUE(WaitUntil([&] { return WmState(main) == "Normal"; }, 10s))
        << "the main window stays " << WmState(main);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return DesktopCommand({"xdotool", "getactivewindow"}) == settings + "\n";
        },
        10s))
        << "active: " << DesktopCommand({"xdotool", "getactivewindow"});
    EndCleanly(*program);
}

// A window's place and size on the screen, as the window manager has it.
struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

Placed PlaceOf(const std::string& window) {
    Placed at;
    const std::string shell = DesktopCommand({"xdotool", "getwindowgeometry", "--shell", window});
    for (const auto& [key, into] : {std::pair<std::string, int*>{"X=", &at.x},
                                    {"Y=", &at.y},
                                    {"WIDTH=", &at.width},
                                    {"HEIGHT=", &at.height}}) {
        const size_t found = shell.find("\n" + key);
        const size_t start = found == std::string::npos ? shell.rfind(key, 0) : found + 1;
        if (start != std::string::npos) {
            *into = std::atoi(shell.c_str() + start + key.size());
        }
    }
    return at;
}

// The port's boxes belong to the main window: wherever the operator has put it, they open
// centred over it, not in the middle of the screen.
TEST_F(ProgramOnDesktopTest, ThePortsBoxesOpenOverTheMainWindow) {
    NameThePort("/dev/corvinetta-no-such-port");
    auto program = Start();
    const std::string main = WaitForWindow("^corvinetta\\.2\\.0$");
    ASSERT_FALSE(main.empty()) << "no main window";
    DesktopCommand({"xdotool", "windowmove", "--sync", main, "560", "520"});
    ASSERT_TRUE(WaitUntil([&] { return PlaceOf(main).x >= 540; })) << PlaceOf(main).x;
    const Placed owner = PlaceOf(main);
    DesktopCommand({"xdotool", "windowactivate", "--sync", main});
    DesktopCommand({"xdotool", "key", "--window", main, "space"});  // the connect button
    for (const char* caption : {"^Error$", "^corvinetta$"}) {
        SCOPED_TRACE(caption);
        const std::string box = WaitForWindow(caption);
        ASSERT_FALSE(box.empty()) << "no box; shown: " << ShownWindows();
        const Placed at = PlaceOf(box);
        // Within a frame's width of the owner's centre (the window manager adds the frames).
        EXPECT_LE(std::abs(at.CentreX() - owner.CentreX()), 30)
            << "box at " << at.x << "," << at.y << "; main window at " << owner.x << "," << owner.y;
        EXPECT_LE(std::abs(at.CentreY() - owner.CentreY()), 30)
            << "box at " << at.x << "," << at.y << "; main window at " << owner.x << "," << owner.y;
        DesktopCommand({"xdotool", "key", "--window", box, "Return"});
    }
    EndCleanly(*program);
}

// The window without automatic restore, its question open after a silence: what the device
// sends meanwhile is stored at once, so a record finished a second before the cable is pulled
// is not lost with the driver's input. An unplug then is asked about once: OK opens the
// device plugged in again (or shows the port's boxes), and Cancel ends capture as a stop
// does, the port let go of and the tray icon standing still.
TEST_F(ProgramOnDesktopTest, WhileTheQuestionWaitsThePortIsReadAndAnUnplugIsAskedOnce) {
    enum class Answer { OkPluggedAgain, OkStillUnplugged, Cancel };
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        {"OK, the device plugged in again", Answer::OkPluggedAgain},
        {"OK, the device still unplugged", Answer::OkStillUnplugged},
        {"Cancel", Answer::Cancel},
    };
    const std::string record = "COMPLETE-RECORD-BEFORE-UNPLUG\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartDesktop(true);
        fs::remove_all(m_dir / "work/exp-data");
        CPluggedDevice device(m_dir / "device");
        device.Plug();
        fs::create_directories(m_dir.Path() / "prog/settings");
        WriteWholeFile(SettingsPath(), "com_port=" + device.Link() +
                                           "\r\ncom_speed=57600\r\nstream_size=15\r\n"
                                           "auto_restore=0\r\n");
        CChildProgram program({Program(), "-auto"},
                              {.folder = Work(), .environment = m_environment});
        ASSERT_FALSE(WaitForWindow("^corvinetta.2.0$").empty()) << "no main window";
        ASSERT_TRUE(WaitUntil([&] { return device.OpenedBy(program.Pid()); }));
        device.Send("first\r\n\r\n");
        const std::string question = WaitForWindow("^ИНФОРМАЦИЯ$");
        ASSERT_FALSE(question.empty()) << "no question; shown: " << ShownWindows();
        if (c.answer == Answer::Cancel) {
            const std::string turning = TrayImage();
            device.Send("held\r\n");  // the record being written when Cancel comes
            std::this_thread::sleep_for(2500ms);  // two ticks of the clock at least
            EXPECT_NE(TrayImage(), turning) << "the icon turns while the question waits";
            ASSERT_TRUE(PressInBox(question, "Escape"));
            ASSERT_TRUE(WaitUntil([&] { return !device.OpenedBy(program.Pid()); }))
                << "the port is still held";
            EXPECT_EQ(Records(), (std::vector<std::string>{"first\r\n", "held\r\n"}));
            const std::string still = TrayImage();
            std::this_thread::sleep_for(2500ms);  // two ticks of a running clock
            EXPECT_EQ(TrayImage(), still) << "the tray icon turns on";
        } else {
            device.Send(record + "\r\n");
            EXPECT_TRUE(WaitUntil([&] {
                return Records() == std::vector<std::string>{"first\r\n", record};
            })) << "read while the question waits";
            device.Unplug();
            if (c.answer == Answer::OkPluggedAgain) {
                device.Plug();
            }
            ASSERT_TRUE(PressInBox(question, "Return"));
            if (c.answer == Answer::OkPluggedAgain) {
                ASSERT_TRUE(WaitUntil([&] { return device.OpenedBy(program.Pid()); }))
                    << "the device plugged in again was not opened";
            } else {
                for (const char* box : {"^Error$", "^corvinetta$"}) {
                    const std::string id = WaitForWindow(box);
                    ASSERT_FALSE(id.empty()) << "no box " << box << "; shown: " << ShownWindows();
                    ASSERT_TRUE(PressInBox(id, "Return"));
                }
            }
        }
        // Two restarts' time: nothing asks again. (A box that waits stays; a window that
        // the desktop shows for a moment does not.)
        std::this_thread::sleep_for(8500ms);
        const auto boxes = [] {
            return DesktopCommand(
                {"xdotool", "search", "--onlyvisible", "--name", "^(Error|corvinetta|ИНФОРМАЦИЯ)$"});
        };
        EXPECT_TRUE(WaitUntil([&] { return boxes().empty(); }, 3s))
            << "a box waits; shown: " << ShownWindows();
        if (c.answer == Answer::OkPluggedAgain) {
            device.Send("after\r\n\r\n");
            EXPECT_TRUE(WaitUntil([&] {
                return Records() == std::vector<std::string>{"first\r\n", record, "after\r\n"};
            }));
        }
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(30s), std::optional<int>(0));
    }
}

TEST_F(ProgramOnDesktopTest, ASignalWhileTheSettingsAreStillLoadingEndsTheProgram) {
    // The settings file's open never returns, as on a share that no longer answers: the
    // start stands in the window's loading of its settings when the signal comes.
    m_environment["LD_PRELOAD"] = SLOW_OPEN_SHIM;
    m_environment["CORVINETTA_TEST_SLOW_OPEN"] = "/settings/corvinetta.$$$";
    // A sanitized build wants its runtime first among the libraries; the shim only passes
    // every other open on, so the order does not matter to it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    m_environment["ASAN_OPTIONS"] =
        std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0";
    auto program = Start();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(SettingsPath() + ".opening"); }))
        << "the start did not reach the settings";
    std::this_thread::sleep_for(300ms);  // well into the open
    EXPECT_TRUE(program->Running());
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(10s), std::optional<int>(0));
}

}  // namespace
