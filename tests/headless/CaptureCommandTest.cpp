// The real corvinetta-capture against the device simulator: records, waiting for a device,
// unplugs, signals, bad options, a detached start, two lines side by side.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "CommandRig.h"
#include "PlayedLine.h"
#include "PluggedDevice.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

// The CPU time a process has used, in clock ticks (user and system, from /proc).
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command's name
    std::string field;
    long ticks = 0;
    for (int at = 3; fields >> field && at <= 15; ++at) {
        if (at == 14 || at == 15) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

class CaptureCommandTest : public ::testing::Test, public CCommandRig {
protected:
    // The command with the options, capturing into records/exp-data: a folder that passes the
    // start's check and then gives way to a file, before the device comes on a link (as a
    // late device does), so that every record fails. The device plays the device options.
    std::unique_ptr<CChild> CaptureIntoABrokenFolder(std::vector<std::string> options,
                                                     const std::vector<std::string>& device) {
        const std::string line = Path("line");
        options.insert(options.begin(), {"--port", line, "--records", "records/exp-data"});
        auto command = Command(options);
        EXPECT_TRUE(WaitForLine("waiting for " + line));
        fs::remove_all(Work() + "/records");
        WriteWholeFile(Work() + "/records", "a file where the folder was");
        std::string port;
        m_device = Simulator(device, port);
        fs::create_symlink(port, line);
        return command;
    }

    std::unique_ptr<CChild> m_device;
};

TEST_F(CaptureCommandTest, StoresEveryRecordByteForByteAndOnceEndsAfterSilence) {
    std::string port;
    auto device =
        Simulator({"--count", "25", "--size", "150", "--chunk", "37", "--hold-ms", "20000"}, port);
    auto command = Command({"--port", port, "--once", "--verbose"});
    ASSERT_EQ(command->Wait(40s), std::optional<int>(0)) << "--once ends after the silence";

    const std::vector<std::string> expected = ModelRecords(Sent());
    ASSERT_EQ(expected.size(), 25u);
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), expected);
    const auto lines = Errors();
    EXPECT_EQ(lines.front(), "connected to " + port + " at 57600 bit/s");
    EXPECT_EQ(CountLines(lines, "record exp-data/OP-"), 25u) << "--verbose names each record";
    EXPECT_EQ(lines.back(), "pass ended (the line fell silent): 25 records stored, " +
                                std::to_string(Sent().size()) + " bytes received");
}

// A pass that ends in silence keeps the port open for the next one, so what the device sends
// during the four seconds in between waits in the line instead of being dropped with it.
TEST_F(CaptureCommandTest, KeepsThePortOpenAcrossTheRestartAfterSilence) {
    std::string port;
    auto device = Simulator(
        {"--count", "6", "--silence-ms", "2500", "--silence-every", "3", "--hold-ms", "20000"},
        port);
    auto command = Command({"--port", port});
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 3 records stored", 2));
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), ModelRecords(Sent()));
    EXPECT_EQ(RecordFiles(Work() + "/exp-data").size(), 6u);
    EXPECT_EQ(CountLines(Errors(), "connected to "), 1u);
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

// Started detached, with no terminal and standard input at /dev/null, before its device
// exists: it waits without a busy loop, says so once, and captures when the device comes.
TEST_F(CaptureCommandTest, WaitsQuietlyForALateDeviceAndCapturesIt) {
    const std::string line = Path("line");  // a stable name, as /dev/serial/by-id/ gives
    auto command = Command({"--port", line}, "errors", /*detached=*/true);
    ASSERT_TRUE(WaitForLine("waiting for " + line + ": No such file or directory"));
    const long before = CpuTicks(command->Pid());
    std::this_thread::sleep_for(9s);  // two retries and more
    const long used = CpuTicks(command->Pid()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK)) << "a second of CPU in nine: it spins";

    std::string port;
    auto device = Simulator({"--count", "4", "--hold-ms", "20000"}, port);
    fs::create_symlink(port, line);
    ASSERT_TRUE(WaitUntil([&] { return RecordFiles(Work() + "/exp-data").size() == 4; }))
        << ::testing::PrintToString(Errors());
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), ModelRecords(Sent()));
    const auto lines = Errors();
    EXPECT_EQ(CountLines(lines, "waiting for "), 1u) << "one line, not one per retry";
    EXPECT_EQ(CountLines(lines, "connected to " + line), 1u);
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

TEST_F(CaptureCommandTest, KeepsTheHalfRecordOfAnUnplugAndCapturesTheReplug) {
    const std::string line = Path("line");
    std::string first;
    // Records of 100 bytes in pieces of 50; the line goes in the middle of the third.
    auto device = Simulator({"--count", "3", "--size", "100", "--chunk", "50", "--chunk-pause-ms",
                             "100", "--unplug-after", "260"},
                            first, "first");
    fs::create_symlink(first, line);
    auto command = Command({"--port", line});
    const std::string failed = "pass ended (the line failed): 3 records stored, ";
    ASSERT_TRUE(WaitForLine(failed));
    // Unplugged for good: the name goes before the next try (four seconds on), since the
    // pseudo-terminal's number it pointed to may be another test's device by then.
    fs::remove(line);
    ASSERT_TRUE(WaitForLine("waiting for " + line + ": No such file or directory"));
    // The bytes still in the line when it went are the system's to drop; all read are stored.
    const long read = NumberBefore(Errors(), failed, "bytes");
    ASSERT_GE(read, 250);

    std::string second;
    auto replugged = Simulator({"--count", "2", "--hold-ms", "20000"}, second, "second");
    fs::create_symlink(second, line);
    // The simulator notes what it sent after sending it: wait for both notes as well.
    ASSERT_TRUE(WaitUntil([&] {
        return RecordFiles(Work() + "/exp-data").size() == 5 &&
               ModelRecords(Sent("second")).size() == 2;
    })) << ::testing::PrintToString(Errors());
    const auto expected =
        Concatenated(ModelRecords(Sent("first").substr(0, read)), ModelRecords(Sent("second")));
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_GE(expected[2].size(), 50u) << "the half record of the unplug";
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"), expected);
    EXPECT_EQ(CountLines(Errors(), "connected to " + line), 2u);
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

struct StopRow {
    const char* name;
    int signal;
    const char* said;
};

void PrintTo(const StopRow& row, std::ostream* out) {
    *out << row.name;
}

class StopSignalTest : public CaptureCommandTest, public ::testing::WithParamInterface<StopRow> {};

// A record arriving slowly is cut by the signal: what has come is stored under its name and
// the command ends with status 0.
TEST_P(StopSignalTest, StoresTheRecordBeingWrittenAndEndsCleanly) {
    std::string port;
    auto device = Simulator({"--size", "4000", "--rate", "1000"}, port);
    auto command = Command({"--port", port});
    const std::string folder = Work() + "/exp-data";
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(folder, missing)) {
            // The start's probe, or a hidden record, may go between the listing and the look.
            std::error_code gone;
            const uintmax_t size = entry.file_size(gone);
            if (!gone && size >= 200) {
                return true;
            }
        }
        return false;
    }));
    command->Signal(GetParam().signal);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));

    const auto stored = RecordFiles(folder);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GE(stored[0].size(), 200u);
    EXPECT_EQ(Sent().substr(0, stored[0].size()), stored[0]) << "the bytes as they came";
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().rfind("OP-", 0), 0u) << "nothing hidden left";
    }
    const auto lines = Errors();
    EXPECT_EQ(lines.back(), std::string("ending on ") + GetParam().said);
    EXPECT_EQ(CountLines(lines, "pass ended (stopped): 1 record stored"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         ::testing::Values(StopRow{"Term", SIGTERM, "SIGTERM"},
                                           StopRow{"Int", SIGINT, "SIGINT"},
                                           StopRow{"Hup", SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureCommandTest, TwoLinesSideBySideAndASecondCaptureOfALineWaits) {
    std::string portA;
    std::string portB;
    auto deviceA =
        Simulator({"--count", "30", "--pause-ms", "50", "--hold-ms", "20000"}, portA, "a");
    auto deviceB = Simulator(
        {"--count", "20", "--size", "90", "--pause-ms", "70", "--hold-ms", "20000"}, portB, "b");
    auto captureA = Command({"--port", portA, "--records", "line-a"}, "a");
    ASSERT_TRUE(WaitForLine("connected to " + portA, 1, "a"));
    auto captureB = Command({"--port", portB, "--records", "line-b"}, "b");
    auto intruder = Command({"--port", portA, "--records", "intruder"}, "intruder");

    ASSERT_TRUE(WaitUntil([&] {
        return RecordFiles(Work() + "/line-a").size() == 30 &&
               RecordFiles(Work() + "/line-b").size() == 20;
    }));
    EXPECT_EQ(RecordFiles(Work() + "/line-a"), ModelRecords(Sent("a")));
    EXPECT_EQ(RecordFiles(Work() + "/line-b"), ModelRecords(Sent("b")));
    EXPECT_EQ(CountLines(Errors("intruder"), "waiting for " + portA), 1u)
        << "the port lock refuses a second capture of the line";
    EXPECT_TRUE(RecordFiles(Work() + "/intruder").empty());
    // The one waiting for line A goes first, so that it never tries the line once its device
    // has gone and its pseudo-terminal's number may belong to another test.
    for (CChild* child : {intruder.get(), captureB.get(), captureA.get()}) {
        child->Signal(SIGTERM);
        EXPECT_EQ(child->Wait(30s), std::optional<int>(0));
    }
}

// Refused access names the device's group, since a user outside it is the usual cause.
TEST_F(CaptureCommandTest, APortItMayNotOpenNamesTheDevicesGroup) {
    std::string port;
    auto device = Simulator({"--hold-ms", "30000"}, port);
    ASSERT_EQ(chown(port.c_str(), 0, 20), 0);  // group dialout (20) on Debian
    ASSERT_EQ(chmod(port.c_str(), 0660), 0);
    chmod(Root().c_str(), 0755);
    chmod(Work().c_str(), 0777);
    auto command = Command({"--port", port}, "errors", false, /*unprivileged=*/true);
    ASSERT_TRUE(WaitForLine("waiting for " + port + ": Permission denied"));
    const std::string group = getgrgid(20) != nullptr ? getgrgid(20)->gr_name : "20";
    EXPECT_NE(Errors().front().find("the device belongs to group " + group), std::string::npos)
        << Errors().front();
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

// A folder that cannot hold records: one line for the episode, not one per record or pass.
TEST_F(CaptureCommandTest, TellsOfRecordsItCannotStoreOncePerEpisode) {
    auto command = CaptureIntoABrokenFolder(
        {}, {"--count", "6", "--silence-ms", "6000", "--silence-every", "3", "--hold-ms", "20000"});
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 0 records stored", 2));
    const auto lines = Errors();
    EXPECT_EQ(CountLines(lines, "cannot store record records/exp-data/OP-"), 1u);
    EXPECT_NE(lines[2].find(": Not a directory; capture goes on"), std::string::npos) << lines[2];
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
    fs::remove(Path("line"));
}

TEST_F(CaptureCommandTest, OnceEndsWithStatusOneWhenARecordCouldNotBeStored) {
    auto command = CaptureIntoABrokenFolder({"--once"}, {"--count", "2", "--hold-ms", "20000"});
    EXPECT_EQ(command->Wait(40s), std::optional<int>(1));
    EXPECT_EQ(CountLines(Errors(), "cannot store record records/exp-data/OP-"), 1u);
    fs::remove(Path("line"));
}

// A port that leads to no terminal is a wrong name, not a device yet to come: one line and
// status 2, which the service does not restart (a missing port is still waited for).
TEST_F(CaptureCommandTest, APortThatIsNoTerminalEndsWithStatusTwo) {
    WriteWholeFile(Work() + "/file", "not a line");
    ASSERT_EQ(mkfifo((Work() + "/fifo").c_str(), 0600), 0);
    fs::create_directory(Work() + "/folder");
    const std::pair<std::string, std::string> rows[] = {
        {Work() + "/file", "Not a terminal device"},
        {Work() + "/fifo", "Not a terminal device"},
        {"/dev/null", "Not a terminal device"},
        {Work() + "/folder", std::strerror(EISDIR)},
    };
    for (const auto& [port, reason] : rows) {
        SCOPED_TRACE(port);
        fs::remove(ErrorsFile());
        auto command = Command({"--port", port});
        ASSERT_EQ(command->Wait(20s), std::optional<int>(2)) << ::testing::PrintToString(Errors());
        EXPECT_EQ(Errors(), std::vector<std::string>{"corvinetta-capture: the port " + port +
                                                     " is no serial line: " + reason +
                                                     " (name a serial device with --port or "
                                                     "com_port)"});
    }
}

// The record folder is made at the start, with its parents, so that a wrong one is told of
// before the device comes; the check leaves nothing in it.
TEST_F(CaptureCommandTest, MakesTheRecordFolderWithItsParentsAtTheStart) {
    const std::string line = Path("line");  // no device yet: the command waits
    auto command = Command({"--port", line, "--records", "lab/line 1/records"});
    ASSERT_TRUE(WaitForLine("waiting for " + line));
    EXPECT_TRUE(fs::is_directory(Work() + "/lab/line 1/records"));
    EXPECT_TRUE(fs::is_empty(Work() + "/lab/line 1/records"));
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

struct FolderRow {
    const char* name;
    const char* records;  // --records, in the working folder
    bool unprivileged;    // run as an ordinary user, for whom ro/ is not writable
    const char* said;     // after "corvinetta-capture: "
};

// A record folder that cannot be made or written ends the start with one line and status 1,
// which the service retries (the folder may come later, on a late mount), before any port.
TEST_F(CaptureCommandTest, AFolderThatCannotHoldRecordsEndsTheStartWithStatusOne) {
    WriteWholeFile(Work() + "/blocker", "a file where a folder would be");
    fs::create_directory(Work() + "/ro");  // root's, and not writable by others
    chmod(Root().c_str(), 0755);
    chmod(Work().c_str(), 0777);
    const std::string denied = std::strerror(EACCES);
    const FolderRow rows[] = {
        {"a file in the way", "blocker/exp-data", false,
         "cannot make the record folder blocker/exp-data: Not a directory"},
        {"the folder itself is a file", "blocker", false,
         "cannot make the record folder blocker: Not a directory"},
        {"a level it may not make", "ro/sub/exp-data", true,
         "cannot make the record folder ro/sub/exp-data: Permission denied"},
        {"a folder it may not write", "ro", true,
         "cannot write into the record folder ro: Permission denied"},
    };
    for (const FolderRow& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(ErrorsFile());
        auto command = Command({"--port", Path("absent"), "--records", row.records}, "errors",
                               false, row.unprivileged);
        ASSERT_EQ(command->Wait(20s), std::optional<int>(1)) << ::testing::PrintToString(Errors());
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{std::string("corvinetta-capture: ") + row.said});
    }
    EXPECT_TRUE(fs::is_empty(Work() + "/ro"));
}

// A port's name with a line end or another control character in it shows it escaped, and the
// waiting line stays one line with the system's reason after the name.
TEST_F(CaptureCommandTest, ControlCharactersOfAPortsNameShowEscaped) {
    auto command = Command({"--port", Work() + "/line\n2\x1b"});
    ASSERT_TRUE(WaitForLine("waiting for "));
    EXPECT_EQ(Errors(), std::vector<std::string>{"waiting for " + Work() +
                                                 "/line\\n2\\x1B: No such file or directory; "
                                                 "retrying every 4 s"});
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

// Bytes of a name that are no UTF-8 (a line's file saved in a code page) show escaped as
// well, so that a log read as UTF-8 stays whole; UTF-8 letters stay as they are.
TEST_F(CaptureCommandTest, BytesOfAPortsNameThatAreNoUtf8ShowEscaped) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"/линия-\xff", "/линия-\\xFF"},
        {"/cp1251-\xeb\xe8\xed\xe8\xff", "/cp1251-\\xEB\\xE8\\xED\\xE8\\xFF"},
        {"/cut-\xd0", "/cut-\\xD0"},
        {"/overlong-\xc0\xaf", "/overlong-\\xC0\\xAF"},
        {"/surrogate-\xed\xa0\x80", "/surrogate-\\xED\\xA0\\x80"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string errors = "errors" + std::to_string(++run);
        auto command = Command({"--port", Work() + c.name}, errors);
        ASSERT_TRUE(WaitForLine("waiting for ", 1, errors));
        EXPECT_EQ(Errors(errors), std::vector<std::string>{"waiting for " + Work() + c.shown +
                                                           ": No such file or directory; "
                                                           "retrying every 4 s"});
        command->Signal(SIGTERM);
        EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
    }
}

// The restart after silence keeps the port, and the next pass goes on with the stream: an
// empty line that comes after the pause ends the record before it, not the next one.
TEST_F(CaptureCommandTest, AnEmptyLineThatComesAfterThePauseIsNoPartOfTheNextRecord) {
    CPlayedLine line;
    auto command = Command({"--port", line.Path()});
    ASSERT_TRUE(WaitForLine("connected to " + line.Path()));
    line.Send("A1\r\nA2\r\n");
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 1 record stored, 8 bytes"));
    std::this_thread::sleep_for(1s);  // in the wait before the next pass, as a device pauses
    line.Send("\r\nB1\r\n\r\n");
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 1 record stored, 8 bytes", 2));
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"),
              (std::vector<std::string>{"A1\r\nA2\r\n", "B1\r\n"}));
    EXPECT_EQ(CountLines(Errors(), "connected to "), 1u);
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

// A signal in the wait between passes: what the device sent just before it is still in the
// driver, and is stored before the port closes.
TEST_F(CaptureCommandTest, ASignalInTheWaitStoresWhatTheDriverHolds) {
    CPlayedLine line;
    auto command = Command({"--port", line.Path()});
    ASSERT_TRUE(WaitForLine("connected to " + line.Path()));
    line.Send("first\r\n\r\n");
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 1 record stored"));
    line.Send("cut short by SIGTERM");
    std::this_thread::sleep_for(300ms);
    command->Signal(SIGTERM);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));
    EXPECT_EQ(RecordFiles(Work() + "/exp-data"),
              (std::vector<std::string>{"first\r\n", "cut short by SIGTERM"}));
    for (const auto& entry : fs::directory_iterator(Work() + "/exp-data")) {
        EXPECT_EQ(entry.path().filename().string().rfind("OP-", 0), 0u) << "nothing hidden left";
    }
    EXPECT_EQ(Errors().back(), "ending on SIGTERM");
}

// Between a pass that ended in silence and the restart the kept port is read on: a record
// the device finishes in that wait, a second before its cable is pulled, is stored whole,
// and the restart opens the port anew at once instead of keeping the dead one.
TEST_F(CaptureCommandTest, ARecordSentInTheWaitBeforeAnUnplugIsStored) {
    CPluggedDevice device(Path("device"));
    device.Plug();
    auto command = Command({"--port", device.Link()});
    ASSERT_TRUE(WaitForLine("connected to " + device.Link()));
    device.Send("first\r\n\r\n");
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 1 record stored"));
    device.Send("COMPLETE-RECORD-BEFORE-UNPLUG\r\n\r\n");
    // Stored while nothing asks for a pass; the cable pulled then loses nothing.
    EXPECT_TRUE(WaitUntil([&] {
        return RecordFiles(Work() + "/exp-data") ==
               std::vector<std::string>{"first\r\n", "COMPLETE-RECORD-BEFORE-UNPLUG\r\n"};
    })) << "not read in the wait";
    device.Unplug();
    ASSERT_TRUE(WaitForLine("waiting for " + device.Link() + ": No such file or directory"));
    EXPECT_EQ(CountLines(Errors(), "pass ended (the line failed)"), 0u)
        << "no pass over the dead port";
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

// A record of about 8000 bytes in lines of 60, different for every index.
std::string LongRecord(int index) {
    std::string record;
    while (record.size() < 8000) {
        std::string text =
            "record " + std::to_string(index) + " line " + std::to_string(record.size() / 60) + " ";
        text.resize(58, static_cast<char>('a' + index % 26));
        record += text + "\r\n";
    }
    return record;
}

// The folder fills, stays full for a pass and more, then the picker makes room: one line
// when the first record cannot be stored, none for the records lost after it, and "stored
// again" only once a record begun after the failure is stored whole. A pass counts only the
// records it stored whole.
TEST_F(CaptureCommandTest, AFullDiskIsOneEpisodeUntilARecordBegunAfterItIsStoredWhole) {
    const std::string disk = Work() + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string folder = disk + "/exp-data";
    CPlayedLine line;
    auto command = Command({"--port", line.Path(), "--records", "disk/exp-data", "--verbose"});
    ASSERT_TRUE(WaitForLine("connected to " + line.Path()));
    std::set<std::string> sent;
    int index = 0;
    const auto sendRecords = [&](int count) {
        std::string bytes;
        for (int at = 0; at < count; ++at) {
            sent.insert(LongRecord(index));
            bytes += LongRecord(index++) + "\r\n";
        }
        line.Send(bytes);
        return static_cast<long>(bytes.size());
    };
    const std::string silent = "pass ended (the line fell silent): ";
    const auto wholeRecords = [&] {
        const std::vector<std::string> files = RecordFiles(folder);
        return static_cast<long>(std::count_if(files.begin(), files.end(),
                                               [&](const auto& file) { return sent.count(file); }));
    };

    // 24 records of 8000 bytes into 128 KiB, at full speed.
    const long filling = sendRecords(24);
    ASSERT_TRUE(WaitForLine(silent));
    EXPECT_EQ(NumberBefore(Errors(), silent, "bytes"), filling) << "everything was read";
    EXPECT_EQ(NumberBefore(Errors(), silent, "records"), wholeRecords());
    EXPECT_LT(wholeRecords(), 24);
    // Still full: the next pass loses its records too, and says nothing more.
    const long stillFull = sendRecords(3);
    ASSERT_TRUE(WaitForLine(silent, 2));
    auto lines = Errors();
    ASSERT_EQ(CountLines(lines, "cannot store record disk/exp-data/OP-"), 1u);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& text) {
        return text.rfind("cannot store record ", 0) == 0 &&
               text.find(std::string(": ") + std::strerror(ENOSPC)) != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, "records are stored again"), 0u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(),
              silent + "0 records stored, " + std::to_string(stillFull) + " bytes received");

    // The picker takes everything away.
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove(entry.path());
    }
    const long afterRoom = sendRecords(2);
    ASSERT_TRUE(WaitForLine(silent, 3));
    lines = Errors();
    EXPECT_EQ(CountLines(lines, "cannot store record "), 1u);
    ASSERT_EQ(CountLines(lines, "records are stored again"), 1u);
    const auto back = std::find(lines.begin(), lines.end(), "records are stored again");
    const auto secondEnd = std::find_if(lines.rbegin(), lines.rend(), [&](const auto& text) {
                               return text.rfind(silent + "0 records", 0) == 0;
                           }).base();
    EXPECT_GT(back, secondEnd) << "told before room was made";
    EXPECT_GT(std::count_if(secondEnd, back,
                            [](const auto& text) { return text.rfind("record disk/", 0) == 0; }),
              0)
        << "told before a record begun after the failure was stored";
    EXPECT_EQ(lines.back(),
              silent + "2 records stored, " + std::to_string(afterRoom) + " bytes received");
    EXPECT_EQ(RecordFiles(folder), (std::vector<std::string>{LongRecord(27), LongRecord(28)}));
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));
}

}  // namespace
