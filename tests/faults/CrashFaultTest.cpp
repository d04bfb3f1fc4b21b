// A process killed (SIGKILL) in the middle of a record: a picker never sees a half-written
// record under an OP- name, and the next start of a pass gives the hidden record the crash
// left its name, so no byte that was read is lost.

#include <signal.h>

#include "FaultSupport.h"
#include "bench/CaptureRig.h"

namespace {

using namespace faults;

TEST(CrashFaultTest, KillMidRecordLeavesOnlyAHiddenRecordThatTheNextPassNames) {
    CTempDir dir;
    const std::string folder = dir / "exp-data";
    std::filesystem::create_directory(folder);
    const std::string record = RecordBytes(3, 3000);
    const std::string firstPart = record.substr(0, 1000);

    CPtyLine line;
    CChild capture({FAULT_HELPER_PATH, "capture", line.SlavePath(), folder});
    ASSERT_EQ(capture.ReadLine(), "ready");
    line.Write(firstPart);
    // Stored as it came: the hidden record holds every byte read. The kill follows well
    // within the second of silence after which the pass would end by itself.
    ASSERT_TRUE(WaitUntil([&] {
        const RecordFolder seen = ReadRecordFolder(folder);
        return seen.others.size() == 1 && seen.others.begin()->second == firstPart;
    }));
    const int status = capture.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));

    RecordFolder afterCrash = ReadRecordFolder(folder);
    EXPECT_TRUE(afterCrash.records.empty()) << "a half-written record under its OP- name";
    ASSERT_EQ(afterCrash.others.size(), 1u);
    EXPECT_EQ(afterCrash.others.begin()->first.front(), '.') << "the record is not hidden";

    // The next start of a pass, on the same line, as after a restart of the program.
    CCaptureRig rig(folder);
    ASSERT_TRUE(rig.Connect(line.SlavePath()));
    ASSERT_TRUE(WaitUntil([&] { return ReadRecordFolder(folder).others.empty(); }));
    rig.Disconnect();
    const RecordFolder named = ReadRecordFolder(folder);
    EXPECT_EQ(named.Contents(), std::vector<std::string>{firstPart});
}

}  // namespace
