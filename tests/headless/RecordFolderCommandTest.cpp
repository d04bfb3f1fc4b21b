// The real corvinetta-capture and what it leaves in its record folder: a full disk, a folder
// moved away mid-stream, a pass soon after a busy one whose files a picker has taken.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "CommandRig.h"
#include "RecordFolders.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

class RecordFolderCommandTest : public ::testing::Test, public CCommandRig {};

// Records of 20000 bytes into a tmpfs of 256 KiB: no OP-*.txt holds less than its record; the
// one the disk cut short is named OP-<n>.incomplete, and the line about it names that file.
TEST_F(RecordFolderCommandTest, ARecordCutShortByAFullDiskNeverTakesARecordName) {
    const std::string disk = Work() + "/disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::string port;
    auto device = Simulator({"--count", "30", "--size", "20000", "--hold-ms", "20000"}, port);
    auto command = Command({"--port", port, "--records", "disk/exp-data", "--once"});
    ASSERT_EQ(command->Wait(60s), std::optional<int>(1)) << "a record could not be stored";

    const std::vector<std::string> sent = ModelRecords(Sent());
    ASSERT_EQ(sent.size(), 30u);
    std::vector<std::string> incomplete;
    for (const auto& [name, content] : EntriesOf(disk + "/exp-data")) {
        const bool whole = std::find(sent.begin(), sent.end(), content) != sent.end();
        if (name.ends_with(".txt")) {
            EXPECT_TRUE(whole) << name << " holds " << content.size() << " bytes, no whole record";
        } else {
            EXPECT_TRUE(name.ends_with(".incomplete")) << name;
            EXPECT_FALSE(whole) << name;
            incomplete.push_back(name);
        }
    }
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(CountLines(Errors(), "cannot store record disk/exp-data/" + incomplete[0] + ": " +
                                       std::strerror(ENOSPC)),
              1u)
        << ::testing::PrintToString(Errors());
}

// A picker rotates the folder while the line streams: the records that waited for their names
// are named where their files went, the later ones in the new folder; nothing stays hidden,
// nothing is lost, and both folders' records by number are in the order sent.
TEST_F(RecordFolderCommandTest, MovingTheFolderAwayMidStreamStrandsNoRecord) {
    std::string port;
    // Whole records with a pause between them: a machine too busy to keep the pace ends a
    // pass between records, never within one.
    auto device = Simulator(
        {"--count", "400", "--size", "200", "--pause-ms", "10", "--hold-ms", "30000"}, port);
    auto command = Command({"--port", port});
    const std::string folder = Work() + "/exp-data";
    const std::string rotated = Work() + "/exp-data.rotated";
    ASSERT_TRUE(WaitUntil([&] { return NumberedRecords({folder}).size() >= 50; }));
    fs::rename(folder, rotated);
    fs::create_directory(folder);
    EXPECT_TRUE(WaitUntil([&] { return NumberedRecords({rotated, folder}).size() >= 400; }));
    command->Signal(SIGTERM);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));

    for (const std::string& place : {folder, rotated}) {
        for (const auto& [name, content] : EntriesOf(place)) {
            EXPECT_EQ(name.rfind("OP-", 0), 0u) << place << ": " << name << " left behind";
        }
    }
    EXPECT_FALSE(NumberedRecords({folder}).empty()) << "nothing went into the new folder";
    EXPECT_EQ(ContentsOf(NumberedRecords({rotated, folder})), ModelRecords(Sent()));
}

// A second pass seconds after a pass of many records: a picker has taken the first pass's
// files away meanwhile, and the second pass's numbers still lie above all of them.
TEST_F(RecordFolderCommandTest, ASecondPassDoesNotReuseTheNumbersOfABusyFirstPass) {
    std::string port;
    auto device = Simulator({"--count", "600", "--size", "40", "--silence-ms", "7000",
                             "--silence-after", "300", "--hold-ms", "20000"},
                            port);
    auto command = Command({"--port", port});
    const std::string folder = Work() + "/exp-data";
    const fs::path picked = Work() + "/picked";
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 300 records stored"));
    fs::create_directory(picked);
    for (const auto& entry : fs::directory_iterator(folder)) {  // the picker takes them all
        fs::rename(entry.path(), picked / entry.path().filename());
    }
    ASSERT_TRUE(WaitForLine("pass ended (the line fell silent): 300 records stored", 2));
    command->Signal(SIGTERM);
    EXPECT_EQ(command->Wait(30s), std::optional<int>(0));

    const std::map<long, std::string> first = NumberedRecords({picked.string()});
    const std::map<long, std::string> second = NumberedRecords({folder});
    ASSERT_EQ(first.size(), 300u);
    ASSERT_EQ(second.size(), 300u);
    EXPECT_GT(second.begin()->first, first.rbegin()->first);
    EXPECT_EQ(Concatenated(ContentsOf(first), ContentsOf(second)), ModelRecords(Sent()));
}

// Two captures of two lines into one folder, each losing names to the other: each line's
// records, sorted by number, are in the order its device sent them.
TEST_F(RecordFolderCommandTest, TwoCapturesInOneFolderKeepEachLinesRecordsInOrder) {
    std::map<std::string, std::unique_ptr<CChild>> devices, captures;
    for (const std::string line : {"a", "b"}) {
        std::string records;
        for (int i = 0; i < 400; ++i) {
            records += line + " " + std::to_string(i) + " " + std::string(60, 'x') + "\r\n\r\n";
        }
        WriteWholeFile(Path(line + ".records"), records);
        std::string port;
        devices[line] =
            Simulator({"--file", Path(line + ".records"), "--pause-ms", "4", "--hold-ms", "30000"},
                      port, line);
        captures[line] = Command({"--port", port}, line);
    }
    EXPECT_TRUE(WaitUntil([&] { return NumberedRecords({Work() + "/exp-data"}).size() >= 800; }));
    for (const std::string line : {"a", "b"}) {
        captures[line]->Signal(SIGTERM);
        ASSERT_EQ(captures[line]->Wait(30s), std::optional<int>(0)) << line;
    }
    for (const std::string line : {"a", "b"}) {
        std::map<long, std::string> ofLine;
        for (const auto& [number, content] : NumberedRecords({Work() + "/exp-data"})) {
            if (content.rfind(line + " ", 0) == 0) {
                ofLine[number] = content;
            }
        }
        EXPECT_EQ(ContentsOf(ofLine), ModelRecords(Sent(line))) << "line " << line;
    }
}

}  // namespace
