// A process killed (SIGKILL) in the middle of a record: a picker never sees a half-written
// record under an OP- name, and the next start of a pass names the hidden record the crash
// left OP-<n>.incomplete, so no byte that was read is lost and none is taken for a whole
// record. Killed are the real program (started with -auto) and a helper built from the
// capture library alone.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <memory>

#include "FaultSupport.h"

namespace {

using namespace faults;

// Starts a capture of the line into <dir>/work/exp-data and reports when it reads.
using CaptureStarter = std::unique_ptr<CChild> (*)(const CTempDir& dir, const std::string& port);

std::unique_ptr<CChild> StartHelper(const CTempDir& dir, const std::string& port) {
    auto helper = std::make_unique<CChild>(
        std::vector<std::string>{FAULT_HELPER_PATH, "capture", port, dir / "work/exp-data"});
    EXPECT_EQ(helper->ReadLine(), "ready");
    return helper;
}

// The real program, copied beside a settings folder that names the line, in a working folder
// of its own, on the offscreen platform with a lock folder of its own.
std::unique_ptr<CChild> StartProgram(const CTempDir& dir, const std::string& port) {
    const std::string program = dir / "prog/corvinetta";
    if (!std::filesystem::exists(program)) {
        std::filesystem::create_directories(dir.Path() / "prog/settings");
        std::filesystem::create_directories(dir.Path() / "run");
        chmod((dir / "run").c_str(), 0700);
        std::filesystem::copy_file(CORVINETTA_BINARY, program);
    }
    WriteWholeFile(dir / "prog/settings/corvinetta.$$$",
                   "com_port=" + port + "\r\ncom_speed=57600\r\nauto_restore=1\r\n");
    return std::make_unique<CChild>(
        std::vector<std::string>{program, "-auto"}, dir / "work",
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir / "run"});
}

struct CrashCase {
    const char* name;
    CaptureStarter start;
};

TEST(CrashFaultTest, KillMidRecordLeavesOnlyAHiddenRecordThatTheNextPassNamesIncomplete) {
    const CrashCase cases[] = {{"capture helper", StartHelper}, {"the program", StartProgram}};
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string folder = dir / "work/exp-data";
        std::filesystem::create_directories(folder);
        // The part sent before the kill ends in a CR inside a line, so the last read ends in
        // it: that CR is stored at once, since no empty line can begin with it.
        const std::string firstPart = RecordBytes(3, 3000).substr(0, 999) + "\r";
        ASSERT_NE(firstPart[firstPart.size() - 2], '\n');
        CPtyLine line;

        std::unique_ptr<CChild> capture = c.start(dir, line.SlavePath());
        ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(capture->Pid(), line.SlavePath()); }));
        line.Write(firstPart);
        // Stored as it came: the hidden record holds every byte read. The kill follows well
        // within the second of silence after which the pass would end by itself.
        ASSERT_TRUE(WaitUntil([&] {
            const RecordFolder seen = ReadRecordFolder(folder);
            return seen.others.size() == 1 && seen.others.begin()->second == firstPart;
        }));
        ASSERT_TRUE(WIFSIGNALED(capture->Kill(SIGKILL)));

        RecordFolder afterCrash = ReadRecordFolder(folder);
        EXPECT_TRUE(afterCrash.records.empty()) << "a half-written record under its OP- name";
        ASSERT_EQ(afterCrash.others.size(), 1u);
        EXPECT_EQ(afterCrash.others.begin()->first.front(), '.') << "the record is not hidden";

        // Started again on the same line, as an operator would after the crash.
        const std::string hidden = afterCrash.others.begin()->first;
        const std::string incomplete = hidden.substr(1, hidden.find(".part") - 1) + ".incomplete";
        capture = c.start(dir, line.SlavePath());
        EXPECT_TRUE(WaitUntil([&] { return ReadRecordFolder(folder).others.count(hidden) == 0; }));
        capture.reset();
        const RecordFolder named = ReadRecordFolder(folder);
        EXPECT_TRUE(named.records.empty()) << "the cut record was named as a whole one";
        EXPECT_EQ(named.others, (std::map<std::string, std::string>{{incomplete, firstPart}}));
    }
}

}  // namespace
