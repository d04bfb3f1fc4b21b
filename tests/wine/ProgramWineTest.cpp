// The real corvinetta.exe under Wine on a virtual X server, connected with -auto to a
// pseudo-terminal behind a COM port: records byte for byte in exp-data of the working folder,
// a reconnection after silence, an unplug, and the single-instance rule.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "WineSupport.h"

namespace {

using namespace wine;

#define SKIP_WITHOUT_WINE()                                                       \
    if (!HaveWine() || Env("DISPLAY").empty()) {                                  \
        GTEST_SKIP() << "runs under scripts/test-windows.sh, which sets up Wine"; \
    }

// The program copied into a fresh folder with a settings file of its own beside it, and a
// working folder where its records go.
class CProgramCopy {
public:
    // folder: the name of the program's folder, UTF-8.
    explicit CProgramCopy(const std::string& port, const std::string& folder = "prog")
        : m_program(m_dir.Path() / fs::path(std::u8string(folder.begin(), folder.end()))) {
        fs::create_directories(Program().parent_path() / "settings");
        fs::create_directories(Work());
        fs::copy_file(WindowsProgram("app/corvinetta.exe"), Program());
        WriteWholeFile(SettingsFile(), "com_port=" + port +
                                           "\r\ncom_speed=57600\r\nstream_size=15\r\n"
                                           "auto_restore=1\r\n");
    }
    fs::path Program() const { return m_program / "corvinetta.exe"; }
    std::string SettingsFile() const {
        return (m_program / "settings" / "corvinetta.$$$").string();
    }
    fs::path Work() const { return m_dir.Path() / "work"; }
    fs::path Records() const { return Work() / "exp-data"; }

private:
    CTempDir m_dir;
    fs::path m_program;
};

TEST(ProgramWine, AutoConnectsAndStoresEveryRecordByteForByte) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());
    CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
    ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();

    std::string binary;
    for (int value = 0x20; value < 256; ++value) {
        if (value != 0x11 && value != 0x13) {
            binary += static_cast<char>(value);
        }
    }
    const std::vector<std::string> records = {"T=21.5\r\nP=101.3\r\n", binary + "\r\n",
                                              std::string(1000, 'r') + "\r\n"};
    for (const std::string& record : records) {
        port.Send(record + "\r\n");
    }
    EXPECT_TRUE(RecordsBecome(copy.Records(), records));
}

TEST(ProgramWine, WithoutAutoNothingConnects) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());
    CWineProgram program({copy.Program().string()}, copy.Work().string());
    // The program is up once it has written its settings (the six keys at every start).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ReadWholeFile(copy.SettingsFile()).find("net_addr=") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(ReadWholeFile(copy.SettingsFile()).find("net_addr="), std::string::npos);
    port.Send("not captured\r\n\r\n");
    std::this_thread::sleep_for(2s);  // time enough for a capture to store it
    EXPECT_FALSE(fs::exists(copy.Records()));
    // Nobody read the line: the bytes still wait in it.
    EXPECT_GT(port.Pending(), 0);
}

// A program folder named outside the system's code page: the copy still finds, reads and
// writes its settings, and captures on the port they name.
TEST(ProgramWine, AProgramFolderNamedInAnyScriptKeepsItsSettings) {
    SKIP_WITHOUT_WINE();
    const struct {
        const char* folder;
        const char* locale;
    } cases[] = {{"Иван", kEnglish}, {"run-Müller", kRussian}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        CComPort port;
        ASSERT_TRUE(port.LeadsHere());
        CProgramCopy copy(port.ColonName(), c.folder);
        CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string(), c.locale);
        ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
        // The start wrote the six keys into the file it read.
        const std::string settings = ReadWholeFile(copy.SettingsFile());
        EXPECT_NE(settings.find("com_port=" + port.ColonName() + "\r\n"), std::string::npos);
        EXPECT_NE(settings.find("net_addr=localhost\r\n"), std::string::npos);
        port.Send("T=1\r\n\r\n");
        EXPECT_TRUE(RecordsBecome(copy.Records(), {"T=1\r\n"}));
    }
}

// A start's save that was ended from outside left its temporary file: the next start's save
// removes it, since its saver has gone.
TEST(ProgramWine, TheStartRemovesATemporaryThatAnEndedSaveLeft) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());
    // No process has such an id under Wine, which counts them in fours from a few hundred.
    const fs::path left =
        fs::path(copy.SettingsFile()).parent_path() / ".corvinetta.$$$.999999996.0";
    WriteWholeFile(left.string(), "net_addr=half a sav");
    CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
    ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_NE(ReadWholeFile(copy.SettingsFile()).find("net_addr=localhost"), std::string::npos);
}

// A settings file made read-only stays read-only through the save of every start (Wine keeps
// the attribute as the file's write bits), as its mode stays on Linux.
TEST(ProgramWine, TheStartKeepsTheSettingsFileReadOnly) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());
    ASSERT_EQ(chmod(copy.SettingsFile().c_str(), 0444), 0);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        port.Plug();  // a line not yet set up, so that Configured waits for this start
        ASSERT_TRUE(port.LeadsHere());
        CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
        ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
        // The start wrote the six keys into the file it read, and the file kept its attribute.
        EXPECT_NE(ReadWholeFile(copy.SettingsFile()).find("net_addr=localhost\r\n"),
                  std::string::npos);
        struct stat info {};
        ASSERT_EQ(stat(copy.SettingsFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0222, 0u) << std::oct << info.st_mode;
    }
    chmod(copy.SettingsFile().c_str(), 0644);
}

TEST(ProgramWine, SilenceEndsTheConnectionAndItComesBack) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.DeviceName());
    CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
    ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
    port.Send("before\r\n\r\n");
    ASSERT_TRUE(RecordsBecome(copy.Records(), {"before\r\n"}));
    // Quiet for longer than ten empty reads: the pass ends, and four seconds later the
    // window connects again by itself (auto_restore=1).
    std::this_thread::sleep_for(3s);
    port.Send("after\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(copy.Records(), {"before\r\n", "after\r\n"}));
}

TEST(ProgramWine, AnUnplugEndsThePassWithTheRecordSoFarStored) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());
    CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
    ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
    port.Send("whole\r\n\r\nhalf");
    ASSERT_TRUE(RecordsBecome(copy.Records(), {"whole\r\n"}));
    // Once the half record is with the program, the device goes.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (port.Pending() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    port.CloseMaster();
    EXPECT_TRUE(RecordsBecome(copy.Records(), {"whole\r\n", "half"}));
}

TEST(ProgramWine, WithAutomaticRestoreAPortPluggedInLateIsCapturedWithNoBoxWaiting) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy copy(port.ColonName());  // with auto_restore=1
    port.Unplug();                        // not plugged in yet when the program starts
    CWineProgram program({copy.Program().string(), "-auto"}, copy.Work().string());
    // Plugged in seven seconds later: a try or two have failed meanwhile.
    std::this_thread::sleep_for(7s);
    for (const char* box : {"\"Error\"", "\"corvinetta\""}) {
        EXPECT_EQ(WindowNames().find(box), std::string::npos) << "a box waits: " << WindowNames();
    }
    port.Plug();
    ASSERT_TRUE(port.LeadsHere());
    ASSERT_TRUE(port.Configured()) << program.State() << "; windows: " << WindowNames();
    port.Send("plugged in late\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(copy.Records(), {"plugged in late\r\n"}));
}

TEST(ProgramWine, HelpWritesTheUsageToTheOutputItWasGiven) {
    SKIP_WITHOUT_WINE();
    CProgramCopy copy("COM1:");  // never opened: the usage touches no port
    CWineProgram program({copy.Program().string(), "--help"}, copy.Work().string());
    std::string first;
    ASSERT_TRUE(program.ReadLine(first)) << "no usage; windows: " << WindowNames();
    EXPECT_EQ(first, "Usage: corvinetta [-auto]");
    std::string usage;
    for (std::string line; usage.find("Records:") == std::string::npos && program.ReadLine(line);) {
        usage += line + "\n";
    }
    EXPECT_NE(usage.find("  -auto "), std::string::npos) << usage;
    EXPECT_NE(usage.find("Settings: "), std::string::npos) << usage;
    EXPECT_NE(usage.find("Records:  exp-data in the working folder"), std::string::npos) << usage;
    EXPECT_EQ(program.Wait(30s), 0);
    EXPECT_FALSE(fs::exists(copy.Records()));
}

TEST(ProgramWine, ASecondInstanceEndsSilentlyAndTouchesNothing) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CProgramCopy first(port.ColonName());
    CWineProgram running({first.Program().string(), "-auto"}, first.Work().string());
    ASSERT_TRUE(port.Configured()) << running.State() << "; windows: " << WindowNames();
    port.Send("first\r\n\r\n");
    ASSERT_TRUE(RecordsBecome(first.Records(), {"first\r\n"}));

    // A second copy of its own, with a settings file that the start would rewrite.
    CProgramCopy second(port.ColonName());
    WriteWholeFile(second.SettingsFile(), "; untouched\r\n");
    CWineProgram again({second.Program().string(), "-auto"}, second.Work().string());
    EXPECT_EQ(again.Wait(30s), 0);
    std::printf("the second instance ended after %lld ms\n",
                static_cast<long long>(again.RunTime().count()));
    EXPECT_GE(again.RunTime().count(), 900);  // it waited for the first to let go
    EXPECT_EQ(ReadWholeFile(second.SettingsFile()), "; untouched\r\n");
    EXPECT_FALSE(fs::exists(second.Records()));

    // The first goes on capturing.
    port.Send("still here\r\n\r\n");
    EXPECT_TRUE(RecordsBecome(first.Records(), {"first\r\n", "still here\r\n"}));
}

}  // namespace
