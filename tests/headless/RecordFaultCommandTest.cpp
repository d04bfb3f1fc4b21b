// The real corvinetta-capture when storing records fails for a while and comes back: flushes
// that fail while the folder is rotated, names a full folder refuses, and a crash in the
// middle of a record. The faults come from a preloaded shim (StorageFaultShim.cpp) or the
// flush gate (FlushGateShim.cpp).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <regex>

#include "CommandRig.h"
#include "RecordFolders.h"

namespace {

using namespace rig;
using namespace std::chrono_literals;

class RecordFaultCommandTest : public ::testing::Test, public CCommandRig {
protected:
    std::string Folder() const { return Work() + "/exp-data"; }

    // Preloads a shim; a sanitized build wants its runtime first, which the shim does not mind.
    void Preload(const std::string& shim) {
        SetEnvironment("LD_PRELOAD", shim);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        SetEnvironment("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") +
                                           ":verify_asan_link_order=0");
    }
};

std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& [name, content] : EntriesOf(folder)) {
        if (name.front() == '.') {
            hidden.push_back(name);
        }
    }
    return hidden;
}

size_t FirstLine(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].rfind(start, 0) == 0) {
            return at;
        }
    }
    return lines.size();
}

// Flushes fail while 2000 records arrive, so most of them let go of their files; the folder is
// rotated and one of the let-go records vanishes; then the flushes succeed. Every other record
// is named where its file is, nothing stays hidden, and the vanished one is reported.
TEST_F(RecordFaultCommandTest, RecordsThatLetGoOfTheirFilesAreNamedInTheFolderTheyWentTo) {
    const std::string failing = Path("flushes-fail");
    WriteWholeFile(failing, "");
    Preload(STORAGE_FAULT_SHIM);
    SetEnvironment("CORVINETTA_TEST_FAIL_FLUSHES", failing);
    std::string port;
    auto device = Simulator({"--count", "2000", "--size", "100", "--hold-ms", "60000"}, port);
    auto command = Command({"--port", port, "--pause", "1000"});
    ASSERT_TRUE(WaitUntil([&] { return Hidden(Folder()).size() == 2000; }))
        << Hidden(Folder()).size() << " hidden records";
    ASSERT_TRUE(WaitForLine("cannot store record exp-data/"));

    const std::string rotated = Work() + "/exp-data.rotated";
    fs::rename(Folder(), rotated);
    fs::create_directory(Folder());
    // The oldest record has let go of its file long ago: a picker's clean-up takes it.
    std::map<long, std::string> byNumber;
    for (const std::string& name : Hidden(rotated)) {
        byNumber[std::stol(name.substr(4))] = name;
    }
    const long vanished = byNumber.begin()->first;
    fs::remove(rotated + "/" + byNumber.begin()->second);
    fs::remove(failing);

    EXPECT_TRUE(WaitUntil([&] { return NumberedRecords({rotated, Folder()}).size() == 1999; }))
        << NumberedRecords({rotated, Folder()}).size() << " records named";
    command->Signal(SIGTERM);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));

    EXPECT_TRUE(Hidden(rotated).empty()) << Hidden(rotated).size() << " left hidden";
    EXPECT_TRUE(Hidden(Folder()).empty());
    std::vector<std::string> sent = ModelRecords(Sent());
    ASSERT_EQ(sent.size(), 2000u);
    sent.erase(sent.begin());
    EXPECT_EQ(ContentsOf(NumberedRecords({rotated, Folder()})), sent);
    // The vanished one is told although the episode was told already: it will not come back.
    const std::vector<std::string> lines = Errors();
    const std::string lost = "cannot store record exp-data/OP-" + std::to_string(vanished) +
                             ".txt: " + std::strerror(ENOENT);
    EXPECT_EQ(CountLines(lines, lost), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, "cannot store record exp-data/"), 2u);
}

// A folder with no room for one more entry refuses the records' names: they wait, hidden and
// held, the episode goes on, and once names can be given again they are all named, in their
// order, before the records are "stored again".
TEST_F(RecordFaultCommandTest, RecordsWhoseNamesWereRefusedWaitAndAreNamedInOrder) {
    const std::string failing = Path("names-fail");
    WriteWholeFile(failing, "");
    Preload(STORAGE_FAULT_SHIM);
    SetEnvironment("CORVINETTA_TEST_FAIL_NAMES", failing);
    std::string port;
    auto device = Simulator(
        {"--count", "30", "--size", "200", "--pause-ms", "5", "--hold-ms", "60000"}, port);
    // A pause of 1000 ms: some ten seconds of silence before the pass would end.
    auto command = Command({"--port", port, "--pause", "1000", "--verbose"});
    ASSERT_TRUE(WaitForLine("cannot store record exp-data/"));
    ASSERT_TRUE(WaitUntil([&] { return Hidden(Folder()).size() == 30; }));
    std::this_thread::sleep_for(200ms);  // a few rounds of tries, each refused
    EXPECT_TRUE(NumberedRecords({Folder()}).empty());
    fs::remove(failing);

    ASSERT_TRUE(WaitForLine("records are stored again"));
    command->Signal(SIGTERM);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));
    EXPECT_TRUE(Hidden(Folder()).empty()) << ::testing::PrintToString(Hidden(Folder()));
    EXPECT_EQ(ContentsOf(NumberedRecords({Folder()})), ModelRecords(Sent()));

    const std::vector<std::string> lines = Errors();
    const std::regex named(R"(^record exp-data/OP-(\d+)\.txt$)");
    std::vector<long> order;
    size_t lastNamed = 0;
    for (size_t at = 0; at < lines.size(); ++at) {
        std::smatch match;
        if (std::regex_match(lines[at], match, named)) {
            order.push_back(std::stol(match[1]));
            lastNamed = at;
        }
    }
    EXPECT_EQ(order.size(), 30u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
    EXPECT_GT(FirstLine(lines, "records are stored again"), lastNamed);
    EXPECT_EQ(CountLines(lines, "cannot store record exp-data/"), 1u);
    EXPECT_EQ(CountLines(lines, std::string("cannot store record exp-data/OP-") +
                                    std::to_string(order.front()) + ".txt: " +
                                    std::strerror(ENOSPC)),
              1u)
        << ::testing::PrintToString(lines);
}

// Killed while five closed records wait for their flush and a sixth is half written: the next
// start names the five as records and the half one as incomplete, and says so in one line.
TEST_F(RecordFaultCommandTest, ARecordCutByACrashIsNamedIncompleteAtTheNextStart) {
    std::string stream;
    std::vector<std::string> whole;
    for (int i = 0; i < 5; ++i) {
        whole.push_back("record " + std::to_string(i) + " " + std::string(200, 'a' + i) + "\r\n");
        stream += whole.back() + "\r\n";
    }
    const std::string half = std::string(2500, 'h') + "\r\n" + std::string(500, 'i');
    stream += half;
    WriteWholeFile(Path("before.records"), stream);
    const std::string gate = Path("gate");
    Preload(FLUSH_GATE_SHIM);
    SetEnvironment("CORVINETTA_TEST_FLUSH_GATE", gate);
    std::string port;
    auto device =
        Simulator({"--file", Path("before.records"), "--hold-ms", "60000"}, port, "before");
    auto command = Command({"--port", port, "--pause", "1000"}, "first");
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> hidden = Hidden(Folder());
        return fs::exists(gate + ".waiting") && hidden.size() == 6 &&
               std::count_if(hidden.begin(), hidden.end(), [&](const std::string& name) {
                   return ReadWholeFile(Folder() + "/" + name) == half;
               }) == 1;
    })) << ::testing::PrintToString(Hidden(Folder()));
    command->Signal(SIGKILL);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(-1));
    device.reset();

    SetEnvironment("LD_PRELOAD", "");
    WriteWholeFile(Path("after.records"), "after the crash\r\n\r\n");
    auto next = Simulator({"--file", Path("after.records"), "--hold-ms", "60000"}, port, "after");
    command = Command({"--port", port, "--pause", "1000", "--verbose"}, "second");
    ASSERT_TRUE(WaitUntil([&] { return NumberedRecords({Folder()}).size() == 6; }));
    command->Signal(SIGTERM);
    ASSERT_EQ(command->Wait(30s), std::optional<int>(0));

    std::vector<std::string> records, incomplete;
    for (const auto& [name, content] : EntriesOf(Folder())) {
        (name.ends_with(".incomplete") ? incomplete : records).push_back(name);
    }
    EXPECT_TRUE(Hidden(Folder()).empty());
    ASSERT_EQ(incomplete.size(), 1u) << ::testing::PrintToString(EntriesOf(Folder()));
    EXPECT_EQ(ReadWholeFile(Folder() + "/" + incomplete[0]), half);
    std::vector<std::string> named = ContentsOf(NumberedRecords({Folder()}));
    std::sort(named.begin(), named.end());
    whole.push_back("after the crash\r\n");
    std::sort(whole.begin(), whole.end());
    EXPECT_EQ(named, whole);
    const std::vector<std::string> lines = Errors("second");
    EXPECT_EQ(CountLines(lines, "record exp-data/" + incomplete[0] +
                                    " was cut short: the program that wrote it ended while "
                                    "writing it"),
              1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(CountLines(lines, "cannot store"), 0u);
}

}  // namespace
