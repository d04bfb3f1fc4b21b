// The command's options and settings: what is refused with status 2 and one line, where the
// line comes from when a settings file names it, and that such a file is only ever read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "CommandRig.h"
#include "FakeSerialTree.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

class CaptureOptionsTest : public ::testing::Test, public CCommandRig {
protected:
    // A settings file in the window's format, CR LF line ends.
    void WriteSettings(const std::string& path, const std::string& port,
                       const std::string& speed = "57600") {
        fs::create_directories(fs::path(path).parent_path());
        WriteWholeFile(path, "net_addr=localhost\r\nnet_port=7056\r\ncom_port=" + port +
                                 "\r\ncom_speed=" + speed +
                                 "\r\nstream_size=15\r\n"
                                 "auto_restore=0\r\n");
    }
};

struct RefusalRow {
    const char* name;
    std::vector<std::string> options;
    const char* said;              // the one line on standard error that refuses
    const char* warned = nullptr;  // a warning on the settings file before it
};

void PrintTo(const RefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class RefusalTest : public CaptureOptionsTest, public ::testing::WithParamInterface<RefusalRow> {};

// Wrong use ends at once with status 2, which the service's unit does not restart.
TEST_P(RefusalTest, EndsWithStatusTwoAndOneLineSayingWhatIsWrong) {
    WriteWholeFile(Work() + "/empty-port.conf", "com_port=\r\n");
    WriteWholeFile(Work() + "/blank-port.conf", "com_port=   \r\n");
    WriteWholeFile(Work() + "/zero-speed.conf", "com_port=/dev/null\r\ncom_speed=fast\r\n");
    WriteWholeFile(Work() + "/huge.conf", std::string((1 << 20) + 1, ';'));
    WriteWholeFile(Work() + "/two-stop.conf", "com_port=/dev/null\r\ncom_bits=5\r\ncom_stop=2\r\n");
    mkfifo((Work() + "/pipe.conf").c_str(), 0600);  // an open of it would wait for a writer
    auto command = Command(GetParam().options);
    ASSERT_EQ(command->Wait(20s), std::optional<int>(2));
    std::vector<std::string> said{GetParam().said};
    if (GetParam().warned != nullptr) {
        said.insert(said.begin(), GetParam().warned);
    }
    EXPECT_EQ(Errors(), said);
    EXPECT_FALSE(fs::exists(Work() + "/exp-data")) << "nothing was started";
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusalTest,
    ::testing::Values(
        RefusalRow{"UnknownOption",
                   {"--port", "/dev/null", "--colour"},
                   "corvinetta-capture: unknown option --colour (see --help)"},
        RefusalRow{"OnceWithAValue",
                   {"--port", "/dev/null", "--once=yes"},
                   "corvinetta-capture: option --once takes no value (see --help)"},
        RefusalRow{"HelpWithAValue",
                   {"--help=1"},
                   "corvinetta-capture: option --help takes no value (see --help)"},
        RefusalRow{"MissingValue",
                   {"--port"},
                   "corvinetta-capture: option --port needs a value (see --help)"},
        RefusalRow{"SpeedNotANumber",
                   {"--port", "/dev/null", "--speed", "9600x"},
                   "corvinetta-capture: option --speed: '9600x' is not a speed in bits per "
                   "second (see --help)"},
        RefusalRow{"SpeedZero",
                   {"--port=/dev/null", "--speed=0"},
                   "corvinetta-capture: option --speed: '0' is not a speed in bits per second "
                   "(see --help)"},
        RefusalRow{"NegativePause",
                   {"--port", "/dev/null", "--pause", "-5"},
                   "corvinetta-capture: option --pause: '-5' is not a pause of 0 to 1000 "
                   "milliseconds (see --help)"},
        RefusalRow{"PauseAboveOneSecond",
                   {"--port", "/dev/null", "--pause", "1001"},
                   "corvinetta-capture: option --pause: '1001' is not a pause of 0 to 1000 "
                   "milliseconds (see --help)"},
        RefusalRow{"DataBitsOutsideFiveToEight",
                   {"--port", "/dev/null", "--data-bits", "9"},
                   "corvinetta-capture: option --data-bits: '9' is none of 5, 6, 7, 8 (see "
                   "--help)"},
        RefusalRow{"ParityInCapitals",
                   {"--port", "/dev/null", "--parity=EVEN"},
                   "corvinetta-capture: option --parity: 'EVEN' is none of none, odd, even, "
                   "mark, space (see --help)"},
        RefusalRow{"StopBitsNotAWord",
                   {"--port", "/dev/null", "--stop-bits", "1,5"},
                   "corvinetta-capture: option --stop-bits: '1,5' is none of 1, 1.5, 2 (see "
                   "--help)"},
        RefusalRow{"FlowEmpty",
                   {"--port", "/dev/null", "--flow="},
                   "corvinetta-capture: option --flow: '' is none of xonxoff, rtscts, none "
                   "(see --help)"},
        RefusalRow{"OneAndAHalfStopBitsWithEightDataBits",
                   {"--port", "/dev/null", "--stop-bits", "1.5"},
                   "corvinetta-capture: the line cannot be set up: 1.5 stop bits need 5 data "
                   "bits, not 8 (--data-bits, --stop-bits; com_bits, com_stop)"},
        RefusalRow{"TwoStopBitsWithFiveDataBitsFromTheSettings",
                   {"--settings", "two-stop.conf"},
                   "corvinetta-capture: the line cannot be set up: 2 stop bits need 6 to 8 "
                   "data bits, not 5 (--data-bits, --stop-bits; com_bits, com_stop)"},
        RefusalRow{"EmptyPort",
                   {"--port="},
                   "corvinetta-capture: option --port: an empty value is not allowed (see "
                   "--help)"},
        RefusalRow{"PortOfBlanksOnly",
                   {"--port", " \t  "},
                   "corvinetta-capture: option --port: a value of blanks only names no port "
                   "(see --help)"},
        RefusalRow{"StrayArgument",
                   {"--port", "/dev/null", "second-port"},
                   "corvinetta-capture: unexpected argument 'second-port' (see --help)"},
        RefusalRow{"MissingSettingsFile",
                   {"--settings", "absent.conf"},
                   "corvinetta-capture: cannot read the settings file absent.conf: No such "
                   "file or directory"},
        RefusalRow{"SettingsFileIsAFolder",
                   {"--settings", "."},
                   "corvinetta-capture: cannot read the settings file .: not a regular file"},
        RefusalRow{"SettingsFileIsAFifo",
                   {"--settings", "pipe.conf"},
                   "corvinetta-capture: cannot read the settings file pipe.conf: not a regular "
                   "file"},
        RefusalRow{"SettingsFileTooLarge",
                   {"--settings", "huge.conf"},
                   "corvinetta-capture: cannot read the settings file huge.conf: larger than "
                   "1048576 bytes"},
        RefusalRow{"SettingsNameNoPort",
                   {"--settings", "empty-port.conf"},
                   "corvinetta-capture: the settings name no port (com_port is empty)"},
        RefusalRow{"SettingsPortOfBlanksOnly",
                   {"--settings", "blank-port.conf"},
                   "corvinetta-capture: the settings name no port (com_port is empty)"},
        RefusalRow{"SettingsSpeedNotANumber",
                   {"--settings", "zero-speed.conf"},
                   "corvinetta-capture: the speed 0 is not above 0 (com_speed)",
                   "corvinetta-capture: zero-speed.conf: com_speed=fast holds no number; "
                   "taking 0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnnamedRow {
    const char* name;
    const char* settings;   // the settings file's bytes
    bool besideTheProgram;  // the window's file, read without --settings; else --settings
};

// A settings file without com_port names no line: the command opens none (not the window's
// default COM1:, /dev/ttyS0), says so and ends with status 2. It runs where every serial
// device is /dev/null, so that a fault could reach no device of this machine.
TEST_F(CaptureOptionsTest, OpensNoLineThatNobodyNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the serial devices are hidden from the command only by root";
    }
    RunWithSerialDevicesHidden();
    fs::create_directories(Path("prog"));
    fs::copy_file(CORVINETTA_CAPTURE, Path("prog/corvinetta-capture"));
    const UnnamedRow rows[] = {
        {"a file of --settings", "com_speed=9600\r\n", false},
        {"a file of comments", "; the lab's line\ncom_speed=9600\n", false},
        {"the window's file", "net_addr=localhost\r\ncom_speed=9600\r\n", true},
    };
    for (const UnnamedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string settings =
            row.besideTheProgram ? Path("prog/settings/corvinetta.$$$") : Path("line.conf");
        fs::create_directories(fs::path(settings).parent_path());
        WriteWholeFile(settings, row.settings);
        UseProgram(row.besideTheProgram ? Path("prog/corvinetta-capture") : CORVINETTA_CAPTURE);
        fs::remove(ErrorsFile());
        auto command = row.besideTheProgram ? Command({"--once"})
                                            : Command({"--settings", settings, "--once"});
        ASSERT_EQ(command->Wait(20s), std::optional<int>(2)) << ::testing::PrintToString(Errors());
        EXPECT_EQ(Errors(), std::vector<std::string>{
                                "corvinetta-capture: the settings name no port (com_port is "
                                "missing; name the line with --port)"});
        fs::remove(settings);
    }
}

// A settings file as an editor saves it, with LF line ends and a byte-order mark before the
// first key, names the line and its speed as one with CR LF does.
TEST_F(CaptureOptionsTest, ASettingsFileWithLfLineEndsAndAByteOrderMarkNamesTheLine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the serial devices are hidden from the command only by root";
    }
    RunWithSerialDevicesHidden();  // a file misread leaves the window's default port
    std::string port;
    auto device = Simulator({"--count", "2", "--hold-ms", "20000"}, port);
    const std::string settings = Path("line.conf");
    WriteWholeFile(settings,
                   "\xEF\xBB\xBF"
                   "com_port=" +
                       port + "\ncom_speed=38400\n");
    auto command = Command({"--settings", settings, "--once"});
    ASSERT_EQ(command->Wait(40s), std::optional<int>(0)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Errors().front(), "connected to " + port + " at 38400 bit/s");
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), ModelRecords(Sent()));
}

TEST_F(CaptureOptionsTest, HelpAndVersionGoToStandardOutput) {
    auto help = Command({"--help"}, "help");
    ASSERT_EQ(help->Wait(20s), std::optional<int>(0));
    const std::string usage = ReadWholeFile(Path("help.out"));
    for (const char* option : {"--port", "--speed", "--pause", "--records", "--settings", "--once",
                               "--list-ports", "--verbose", "--version", "Exit status"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    auto version = Command({"--version"}, "version");
    ASSERT_EQ(version->Wait(20s), std::optional<int>(0));
    EXPECT_EQ(ReadWholeFile(Path("version.out")),
              std::string("corvinetta-capture ") + CORVINETTA_VERSION + "\n");
    EXPECT_TRUE(Errors("help").empty());
}

// The command run where /dev and /sys are a device tree of the test's own, bound over them in
// its own mount namespace: no device of this machine can be reached, and the tree's ports are
// what it lists, one a line with a tab between name and description. Under strace, nothing
// under /dev but the by-id folder itself is opened.
TEST_F(CaptureOptionsTest, ListPortsPrintsThePortsPresentOneALineAndOpensNone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a device tree is bound over /dev and /sys only by root";
    }
    fake_serial::Build(Path("tree"));
    BindFolderOver(Path("tree/dev"), "/dev");
    BindFolderOver(Path("tree/sys"), "/sys");
    UseProgram("/usr/bin/strace");
    // The leak checker of a sanitized build cannot work under ptrace, and says so fatally.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string leaksOff =
        "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") +
        (sanitizer != nullptr ? ":" : "") + "detect_leaks=0";
    auto list = Command({"-f", "-qq", "-e", "trace=open,openat,openat2", "-o", Path("trace.txt"),
                         "-E", leaksOff, CORVINETTA_CAPTURE, "--list-ports"},
                        "ports");
    ASSERT_EQ(list->Wait(20s), std::optional<int>(0)) << ReadWholeFile(ErrorsFile("ports"));
    std::vector<std::string> expected;
    for (const auto& [name, description] : fake_serial::Listed("/dev")) {
        expected.push_back(name + "\t" + description);
    }
    EXPECT_EQ(LinesOf(Path("ports.out")), expected);
    EXPECT_TRUE(Errors("ports").empty());
    const std::vector<std::string> opens = LinesOf(Path("trace.txt"));
    EXPECT_NE(CountLines(opens, ""), 0u) << "strace saw no open";
    for (const std::string& open : opens) {
        const size_t at = open.find("\"/dev/");
        if (at != std::string::npos) {
            EXPECT_EQ(open.compare(at, 20, "\"/dev/serial/by-id\","), 0) << open;
        }
    }
}

// Without --port and --settings the window's settings file beside the program names the
// line, so what an operator set in the window serves the headless capture as well.
TEST_F(CaptureOptionsTest, ReadsTheWindowsSettingsBesideTheProgramWithoutChangingThem) {
    fs::create_directories(Path("prog"));
    fs::copy_file(CORVINETTA_CAPTURE, Path("prog/corvinetta-capture"));
    UseProgram(Path("prog/corvinetta-capture"));
    std::string port;
    auto device = Simulator({"--count", "3", "--hold-ms", "20000"}, port);
    const std::string settings = Path("prog/settings/corvinetta.$$$");
    WriteSettings(settings, port, "38400");
    const std::string before = ReadWholeFile(settings);

    auto command = Command({"--once"});
    ASSERT_EQ(command->Wait(40s), std::optional<int>(0));
    EXPECT_EQ(Errors().front(), "connected to " + port + " at 38400 bit/s");
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), ModelRecords(Sent()));
    EXPECT_EQ(ReadWholeFile(settings), before);
    EXPECT_EQ(std::vector<std::string>{"corvinetta.$$$"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path("prog/settings"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }()) << "no temporary file, no copy";
}

// A settings file that the capture's user may read but not write still serves, and the
// options given override it.
TEST_F(CaptureOptionsTest, ASettingsFileItMayOnlyReadServesAndOptionsOverrideIt) {
    std::string port;
    auto device = Simulator({"--count", "2", "--hold-ms", "20000"}, port);
    chmod(port.c_str(), 0666);  // the test's own pseudo-terminal, for the ordinary user
    chmod(Root().c_str(), 0755);
    chmod(Work().c_str(), 0777);
    const std::string settings = Path("line.conf");
    WriteSettings(settings, "/dev/the-wrong-port", "9600");
    chmod(settings.c_str(), 0444);

    auto command =
        Command({"--settings", settings, "--port", port, "--records", "records", "--once"},
                "errors", false, /*unprivileged=*/true);
    ASSERT_EQ(command->Wait(40s), std::optional<int>(0)) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Errors().front(), "connected to " + port + " at 9600 bit/s")
        << "the port from the option, the speed from the file";
    EXPECT_EQ(RecordFiles(Work() + "/records"), ModelRecords(Sent()));
}

}  // namespace
