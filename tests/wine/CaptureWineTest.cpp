// The real corvinetta-capture.exe under Wine on a pseudo-terminal behind a COM port: records
// byte for byte, the window's settings beside the program, a port that comes late, an unplug,
// Ctrl+C; and the service per line under Wine's service control manager.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WineSupport.h"

namespace {

using namespace wine;

#define SKIP_WITHOUT_WINE()                                                       \
    if (!HaveWine()) {                                                            \
        GTEST_SKIP() << "runs under scripts/test-windows.sh, which sets up Wine"; \
    }

// The command copied into a folder of its own (settings beside it) and run in a working
// folder, its lines (standard output and error) read as they come.
class CCaptureRun {
public:
    CCaptureRun(const CTempDir& dir, const std::vector<std::string>& options)
        : m_work(dir.Path() / "work") {
        fs::create_directories(dir.Path() / "prog" / "settings");
        fs::create_directories(m_work);
        const fs::path program = dir.Path() / "prog" / "corvinetta-capture.exe";
        if (!fs::exists(program)) {
            fs::copy_file(WindowsProgram("app/corvinetta-capture.exe"), program);
        }
        std::vector<std::string> arguments{program.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_program.emplace(arguments, m_work.string(), nullptr, true);
    }
    // Waits for a line holding the text; every line read meanwhile is kept for messages.
    bool SaysSoon(const std::string& text, std::chrono::milliseconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (std::string line; std::chrono::steady_clock::now() < deadline;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!m_program->ReadLine(line, left)) {
                return false;
            }
            m_said += line + "\n";
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The lines read since the program started, and those that come within the time given.
    const std::string& Said(std::chrono::milliseconds more = 0ms) {
        std::string line;
        while (more.count() > 0 && m_program->ReadLine(line, more)) {
            m_said += line + "\n";
        }
        return m_said;
    }
    CWineProgram& Program() { return *m_program; }
    fs::path Records() const { return m_work / "exp-data"; }

private:
    fs::path m_work;
    std::optional<CWineProgram> m_program;
    std::string m_said;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Waits until the program has read all that was sent.
void WaitUntilRead(const CComPort& port) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (port.Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
}

// Every byte but XON and XOFF, which the line's flow control takes.
std::string EveryByte() {
    std::string bytes;
    for (int value = 0x20; value < 256; ++value) {
        if (value != 0x11 && value != 0x13) {
            bytes += static_cast<char>(value);
        }
    }
    return bytes;
}

TEST(CaptureCommandWine, StoresEveryRecordByteForByteUnderEachFormOfTheName) {
    SKIP_WITHOUT_WINE();
    const struct {
        int number;  // 0: any test number
        const char* form;
    } cases[] = {{0, "COMn:"}, {0, "\\\\.\\COMn"}, {kHighTestPort, "COMn"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        std::optional<CComPort> port;
        c.number == 0 ? port.emplace() : port.emplace(c.number);
        ASSERT_TRUE(port->LeadsHere());
        std::string name = c.form;
        name.replace(name.find('n'), 1, std::to_string(port->Number()));
        CTempDir dir;
        CCaptureRun run(dir, {"--port", name});
        ASSERT_TRUE(run.SaysSoon("connected to " + name + " at 57600 bit/s")) << run.Said();
        ASSERT_TRUE(port->Configured());
        const std::vector<std::string> records = {"T=21.5\r\nP=101.3\r\n", EveryByte() + "\r\n",
                                                  std::string(5000, 'r') + "\r\n"};
        for (const std::string& record : records) {
            port->Send(record + "\r\n");
        }
        EXPECT_TRUE(RecordsBecome(run.Records(), records)) << run.Said();
        run.Program().Signal(SIGINT);
        EXPECT_EQ(run.Program().Wait(), 0) << run.Said();
    }
}

// A records folder named the Windows way is made with its missing parents.
TEST(CaptureCommandWine, MakesARecordsFolderNamedWithBackslashesWithItsParents) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir dir;
    CCaptureRun run(dir, {"--port", port.ColonName(), "--records", "lab\\line 1\\exp-data"});
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    port.Send("deep\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(dir.Path() / "work" / "lab" / "line 1" / "exp-data", {"deep\r\n"}))
        << run.Said();
}

// Without --port and --settings the window's settings file beside the program names the line.
TEST(CaptureCommandWine, ReadsTheWindowsSettingsBesideTheProgram) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir dir;
    fs::create_directories(dir.Path() / "prog" / "settings");
    WriteWholeFile((dir.Path() / "prog" / "settings" / "corvinetta.$$$").string(),
                   "com_port=" + port.ColonName() + "\r\ncom_speed=57600\r\nstream_size=15\r\n");
    CCaptureRun run(dir, {});
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    port.Send("from the window's line\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(run.Records(), {"from the window's line\r\n"})) << run.Said();
}

// The exit statuses of the Linux command: 2 for what a restart cannot mend.
TEST(CaptureCommandWine, BadOptionsAndSettingsEndWithStatusTwo) {
    SKIP_WITHOUT_WINE();
    const struct {
        std::vector<std::string> options;
        const char* said;
    } cases[] = {
        {{"--speed", "fast", "--port", "COM1"}, "'fast' is not a speed in bits per second"},
        // No settings beside the copy; their path as Windows writes it.
        {{}, "cannot read the settings file "},
        {{}, "\\prog\\settings\\corvinetta.$$$: "},
        {{"--port="}, "an empty value is not allowed"},
        {{"--port", "   "}, "option --port: a value of blanks only names no port"},
        {{"--port", "no-such-port", "--pause", "1001"},
         "'1001' is not a pause of 0 to 1000 milliseconds"},
        {{"--install", "../x", "--port", "COM1"}, "needs a NAME of 1 to 64 letters"},
        {{"--install", std::string(65, 'n'), "--port", "COM1"}, "needs a NAME of 1 to 64 letters"},
        // Names of devices in every folder of Windows: neither the service's folder nor its
        // file could be made.
        {{"--install", "CON", "--port", "COM1"}, "CON is the name of a device"},
        {{"--install", "nul", "--port", "COM1"}, "nul is the name of a device"},
        {{"--service", "lab", "extra"}, "takes only the NAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        CTempDir dir;
        CCaptureRun run(dir, c.options);
        EXPECT_TRUE(run.SaysSoon(c.said)) << run.Said();
        EXPECT_EQ(run.Program().Wait(), 2) << run.Said();
        EXPECT_FALSE(fs::exists(run.Records()));
    }
}

// A COM number's name is a device's in every folder too; the test's own port is behind it,
// so nothing else could be reached.
TEST(CaptureCommandWine, AServiceNamedAfterAComPortIsRefused) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    const std::string name = "Com" + std::to_string(port.Number());
    CTempDir dir;
    CCaptureRun run(dir, {"--install", name, "--port", port.ColonName()});
    EXPECT_TRUE(run.SaysSoon(name + " is the name of a device")) << run.Said();
    EXPECT_EQ(run.Program().Wait(), 2) << run.Said();
    EXPECT_FALSE(fs::exists(fs::path(Env("WINEPREFIX")) / "drive_c" / "ProgramData" / "corvinetta" /
                            (name + ".conf")));
}

// What is no serial device (a file, a folder, NUL) is a wrong name, which waiting does not
// mend: one line and status 2, as on Linux.
TEST(CaptureCommandWine, APortThatIsNoSerialDeviceEndsWithStatusTwo) {
    SKIP_WITHOUT_WINE();
    CTempDir dir;
    fs::create_directories(dir.Path() / "work" / "a-folder");
    WriteWholeFile((dir.Path() / "work" / "a-file").string(), "");
    for (const char* name : {"a-file", "a-folder", "NUL"}) {
        SCOPED_TRACE(name);
        CCaptureRun run(dir, {"--port", name});
        const std::string said = std::string("the port ") + name + " is no serial line: ";
        EXPECT_TRUE(run.SaysSoon(said + "Not a serial device", 30s)) << run.Said();
        EXPECT_EQ(run.Program().Wait(30s), 2) << run.Said();
    }
}

// Not there at the start: one line while the reason stays the same; plugged in, captured;
// unplugged, the record so far is stored and the port is waited for again.
TEST(CaptureCommandWine, APortThatComesLateAndGoesIsWaitedForWithOneLineEachTime) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    port.Unplug();
    CTempDir dir;
    // The longest pause, 1 s: the line falls silent only after some ten seconds.
    CCaptureRun run(dir, {"--port", port.ColonName(), "--pause", "1000"});
    ASSERT_TRUE(run.SaysSoon("waiting for " + port.ColonName() + ": ")) << run.Said();
    // Two tries of 4 s later, no second line for the same reason; the system's text joins
    // the line without the line end Windows ends it with.
    EXPECT_EQ(Count(run.Said(9s), "waiting for"), 1u) << run.Said();
    EXPECT_EQ(run.Said().find("\\r\\n"), std::string::npos) << run.Said();

    port.Plug();
    ASSERT_TRUE(port.LeadsHere());
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    port.Send("whole\r\n\r\nhalf");
    ASSERT_TRUE(RecordsBecome(run.Records(), {"whole\r\n"})) << run.Said();
    WaitUntilRead(port);
    port.Unplug();
    EXPECT_TRUE(run.SaysSoon("pass ended (the line failed): 2 records stored")) << run.Said();
    EXPECT_TRUE(RecordsBecome(run.Records(), {"whole\r\n", "half"})) << run.Said();
    EXPECT_TRUE(run.SaysSoon("waiting for " + port.ColonName() + ": ")) << run.Said();

    port.Plug();
    ASSERT_TRUE(port.LeadsHere());
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    port.Send("back\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(run.Records(), {"whole\r\n", "half", "back\r\n"})) << run.Said();
}

// Between a pass that ended in silence and the restart the kept port is read on: a record
// the device finishes in that wait, a second before it goes, is stored byte for byte, and
// the restart opens the port anew instead of keeping the dead one.
TEST(CaptureCommandWine, ARecordSentInTheWaitBeforeAnUnplugIsStored) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir dir;
    CCaptureRun run(dir, {"--port", port.ColonName()});
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    ASSERT_TRUE(port.Configured());
    port.Send("first\r\n\r\n");
    ASSERT_TRUE(run.SaysSoon("pass ended (the line fell silent): 1 record stored")) << run.Said();
    const std::string record = "COMPLETE-RECORD-BEFORE-UNPLUG\r\n";
    port.Send(record + "\r\n");
    // Stored in the wait, before the cable is pulled.
    EXPECT_TRUE(RecordsBecome(run.Records(), {"first\r\n", record})) << run.Said();
    port.Unplug();
    EXPECT_TRUE(run.SaysSoon("waiting for " + port.ColonName() + ": ")) << run.Said();
    EXPECT_EQ(Count(run.Said(), "the line failed"), 0u) << run.Said();
    run.Program().Signal(SIGINT);
    EXPECT_EQ(run.Program().Wait(), 0) << run.Said();
}

// Ctrl+C (Wine gives the console's handlers a SIGINT as CTRL_C_EVENT): the record being
// written is stored, and the command ends cleanly.
TEST(CaptureCommandWine, CtrlCStoresTheRecordBeingWrittenAndEndsCleanly) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir dir;
    // The longest pause, 1 s: the line falls silent only after some ten seconds.
    CCaptureRun run(dir, {"--port", port.ColonName(), "--pause", "1000", "--verbose"});
    ASSERT_TRUE(run.SaysSoon("connected to " + port.ColonName())) << run.Said();
    port.Send("whole\r\n\r\nbeing written\r\n");
    ASSERT_TRUE(RecordsBecome(run.Records(), {"whole\r\n"})) << run.Said();
    WaitUntilRead(port);
    run.Program().Signal(SIGINT);
    EXPECT_TRUE(run.SaysSoon("pass ended (stopped): 2 records stored")) << run.Said();
    EXPECT_TRUE(run.SaysSoon("ending on Ctrl+C")) << run.Said();
    EXPECT_EQ(run.Program().Wait(), 0) << run.Said();
    EXPECT_TRUE(RecordsBecome(run.Records(), {"whole\r\n", "being written\r\n"})) << run.Said();
    // The path as Windows writes it.
    EXPECT_NE(run.Said().find("record exp-data\\OP-"), std::string::npos) << run.Said();
}

}  // namespace

namespace {

// A Windows command of the prefix (sc, say): its output, and its status in status.
std::string RunToEnd(const std::vector<std::string>& arguments, int& status) {
    CTempDir dir;
    CWineProgram program(arguments, dir.Path().string(), nullptr, true);
    std::string said;
    for (std::string line; program.ReadLine(line, 60s);) {
        said += line + "\n";
    }
    status = program.Wait();
    return said;
}

// The state sc query shows ("RUNNING"), or what it said when it shows none.
std::string ServiceState(const std::string& service) {
    int status = 0;
    const std::string said = RunToEnd({"sc", "query", service}, status);
    const size_t state = said.find("STATE");
    if (state == std::string::npos) {
        return said;
    }
    const size_t name = said.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", said.find(':', state));
    return said.substr(name, said.find_first_of(" \r\n", name) - name);
}

bool ServiceBecomes(const std::string& service, const std::string& state) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ServiceState(service) == state) {
            return true;
        }
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The line's folder of a service under the prefix's %ProgramData%.
fs::path ServiceFolder(const std::string& name) {
    return fs::path(Env("WINEPREFIX")) / "drive_c" / "ProgramData" / "corvinetta" / name;
}

// Uninstalls the service when the test ends however it ends: a service left running would
// read the next test's line too (Wine opens a COM port more than once), and an automatic
// one starts again with the prefix.
class CServiceRemoval {
public:
    CServiceRemoval(const CTempDir& dir, const std::string& name) : m_dir(dir), m_name(name) {}
    ~CServiceRemoval() {
        CCaptureRun uninstall(m_dir, {"--uninstall", m_name});
        uninstall.Program().Wait();
        std::error_code ignored;
        fs::remove_all(ServiceFolder(m_name), ignored);
        fs::remove(ServiceFolder(m_name).string() + ".conf", ignored);
    }
    CServiceRemoval(const CServiceRemoval&) = delete;
    CServiceRemoval& operator=(const CServiceRemoval&) = delete;

private:
    const CTempDir& m_dir;
    std::string m_name;
};

// Installed with --install, started and stopped with sc, its records from the line it was
// given, the record being written stored by the stop, and removed with --uninstall: the
// line's file and records stay.
TEST(CaptureServiceWine, InstallsRunsStopsAndUninstalls) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    const std::string name = "t" + std::to_string(getpid());
    const std::string service = "corvinetta-capture-" + name;
    const fs::path folder = ServiceFolder(name);
    CTempDir dir;
    CServiceRemoval removal(dir, name);
    CCaptureRun install(
        dir, {"--install", name, "--port", port.ColonName(), "--pause", "1000", "--verbose"});
    ASSERT_EQ(install.Program().Wait(), 0) << install.Said(1s);
    EXPECT_NE(install.Said(1s).find("installed " + service), std::string::npos);
    EXPECT_EQ(ReadWholeFile(folder.string() + ".conf"),
              "# The line of the service " + service +
                  ", written by corvinetta-capture --install\r\nPORT=" + port.ColonName() +
                  "\r\nPAUSE=1000\r\nOPTIONS=--verbose\r\n");
    EXPECT_TRUE(fs::is_directory(folder / "exp-data"));
    EXPECT_EQ(ServiceState(service), "STOPPED");

    int status = 0;
    RunToEnd({"sc", "start", service}, status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(ServiceBecomes(service, "RUNNING"));
    ASSERT_TRUE(port.Configured());
    port.Send("whole\r\n\r\nbeing written\r\n");
    ASSERT_TRUE(RecordsBecome(folder / "exp-data", {"whole\r\n"}))
        << ReadWholeFile((folder / "corvinetta-capture.log").string());
    WaitUntilRead(port);
    RunToEnd({"sc", "stop", service}, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ServiceBecomes(service, "STOPPED"));
    EXPECT_EQ(RecordsIn(folder / "exp-data"),
              (std::vector<std::string>{"whole\r\n", "being written\r\n"}));
    // Wine's event log keeps nothing: the lines went to the log beside the records.
    const std::string log = ReadWholeFile((folder / "corvinetta-capture.log").string());
    EXPECT_NE(log.find(" notice: connected to " + port.ColonName() + " at 57600 bit/s\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" info: pass ended (stopped): 2 records stored"), std::string::npos) << log;
    EXPECT_NE(log.find(" notice: ending on the service's stop\r\n"), std::string::npos) << log;

    // A second install of the name is refused while the first stays.
    CCaptureRun again(dir, {"--install", name, "--port", "COM1"});
    EXPECT_EQ(again.Program().Wait(), 2) << again.Said(1s);
    EXPECT_NE(again.Said(1s).find("is installed already"), std::string::npos);

    CCaptureRun uninstall(dir, {"--uninstall", name});
    EXPECT_EQ(uninstall.Program().Wait(), 0) << uninstall.Said(1s);
    RunToEnd({"sc", "query", service}, status);
    EXPECT_NE(status, 0) << "the service is still there";
    EXPECT_TRUE(fs::exists(folder.string() + ".conf"));
    EXPECT_EQ(RecordsIn(folder / "exp-data").size(), 2u);
}

// A line's file that the command cannot take ends the service's start, the reason logged as
// an error under the file's own words (its key, its encoding), without the program's name,
// which the log names already.
TEST(CaptureServiceWine, AServiceWhoseLineIsBadStopsWithTheErrorLogged) {
    SKIP_WITHOUT_WINE();
    std::string utf16le = "\xFF\xFE";
    std::string utf16be = "\xFE\xFF";
    for (const char c : std::string("PORT=COM1\r\n")) {
        utf16le += {c, '\0'};
        utf16be += {'\0', c};
    }
    const struct {
        std::string conf;
        const char* said;
    } cases[] = {
        {"PORT=COM1\r\nSPEDE=9600\r\n", "line 2: unknown key SPEDE"},
        {"PORT=\r\n", "line 1: PORT is empty"},
        {"SPEED=9600\r\nPORT=\"   \"\r\n", "line 2: PORT is empty"},
        {utf16le, "is in UTF-16 (little-endian); save it as UTF-8"},
        {utf16be, "is in UTF-16 (big-endian); save it as UTF-8"},
        {utf16le.substr(2), "is in UTF-16 (little-endian); save it as UTF-8"},
        // One line and a megabyte of comments.
        {"PORT=COM1\r\n" + std::string(1 << 20, ';'), "larger than 1048576 bytes"},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const std::string name = "bad" + std::to_string(getpid()) + "x" + std::to_string(++number);
        const std::string service = "corvinetta-capture-" + name;
        const fs::path folder = ServiceFolder(name);
        CTempDir dir;
        CServiceRemoval removal(dir, name);
        CCaptureRun install(dir, {"--install", name, "--port", "COM1"});
        ASSERT_EQ(install.Program().Wait(), 0) << install.Said(1s);
        // Made bad by hand afterwards. COM1 is never opened.
        WriteWholeFile(folder.string() + ".conf", c.conf);
        int status = 0;
        RunToEnd({"sc", "start", service}, status);
        EXPECT_TRUE(ServiceBecomes(service, "STOPPED"));
        const std::string log = ReadWholeFile((folder / "corvinetta-capture.log").string());
        EXPECT_NE(log.find(" error: "), std::string::npos) << log;
        EXPECT_NE(log.find("C:\\ProgramData\\corvinetta\\" + name + ".conf: "), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("corvinetta-capture: "), std::string::npos) << log;
        EXPECT_EQ(log.find("--port"), std::string::npos) << log;
    }
}

// A port named in a code page (a file saved as ANSI) is logged with its bytes that are no
// UTF-8 escaped, so the log stays UTF-8. No such port exists: it is waited for.
TEST(CaptureServiceWine, APortNamedInACodePageIsLoggedEscaped) {
    SKIP_WITHOUT_WINE();
    const std::string name = "ansi" + std::to_string(getpid());
    const std::string service = "corvinetta-capture-" + name;
    const fs::path folder = ServiceFolder(name);
    CTempDir dir;
    CServiceRemoval removal(dir, name);
    CCaptureRun install(dir, {"--install", name, "--port", "COM1"});
    ASSERT_EQ(install.Program().Wait(), 0) << install.Said(1s);
    // "линия" in code page 1251; COM1 is never opened.
    WriteWholeFile(folder.string() + ".conf", "PORT=\xEB\xE8\xED\xE8\xFF\r\n");
    int status = 0;
    RunToEnd({"sc", "start", service}, status);
    ASSERT_TRUE(ServiceBecomes(service, "RUNNING"));
    const fs::path logFile = folder / "corvinetta-capture.log";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadWholeFile(logFile.string()).find("waiting for ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    RunToEnd({"sc", "stop", service}, status);
    EXPECT_TRUE(ServiceBecomes(service, "STOPPED"));
    const std::string log = ReadWholeFile(logFile.string());
    EXPECT_NE(log.find(" warning: waiting for \\xEB\\xE8\\xED\\xE8\\xFF: "), std::string::npos)
        << log;
    EXPECT_EQ(log.find('\xFF'), std::string::npos) << log;
}

// A line's file that Notepad saved with a byte-order mark serves as any other.
TEST(CaptureServiceWine, ALineFileWithAByteOrderMarkServes) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    const std::string name = "mark" + std::to_string(getpid());
    const std::string service = "corvinetta-capture-" + name;
    const fs::path folder = ServiceFolder(name);
    CTempDir dir;
    CServiceRemoval removal(dir, name);
    CCaptureRun install(dir, {"--install", name, "--port", port.ColonName()});
    ASSERT_EQ(install.Program().Wait(), 0) << install.Said(1s);
    WriteWholeFile(folder.string() + ".conf",
                   "\xEF\xBB\xBFPORT=" + port.ColonName() + "\r\nOPTIONS=--verbose\r\n");
    int status = 0;
    RunToEnd({"sc", "start", service}, status);
    ASSERT_TRUE(ServiceBecomes(service, "RUNNING"))
        << ReadWholeFile((folder / "corvinetta-capture.log").string());
    ASSERT_TRUE(port.Configured());
    port.Send("marked\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(folder / "exp-data", {"marked\r\n"}))
        << ReadWholeFile((folder / "corvinetta-capture.log").string());
    RunToEnd({"sc", "stop", service}, status);
    EXPECT_TRUE(ServiceBecomes(service, "STOPPED"));
    const std::string log = ReadWholeFile((folder / "corvinetta-capture.log").string());
    EXPECT_NE(log.find(" info: record exp-data\\OP-"), std::string::npos) << log;
}

}  // namespace
