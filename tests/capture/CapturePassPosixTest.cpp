// The capture pass where POSIX shows more: a record file read while it is written (Windows
// holds it exclusively), and file calls made to count or to fail through the seam.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "CapturePassScript.h"
#include "CaptureTestSupport.h"

namespace {

TEST_F(CapturePassTest, RecordIsWithTheSystemBeforeTheNextReadAndHiddenUntilWhole) {
    CScriptedHost host(DataReads({"AB", "CD\r", "\nEF"}));
    std::vector<Files> seen;
    host.m_beforeRead = [&] { seen.push_back(FilesIn(Folder())); };
    const std::string hidden = ".OP-" + std::to_string(CScriptedHost::kFirstNumber) + ".part";
    EXPECT_EQ(RunPass(host), Records({"ABCD\r\nEF"}));
    // The CR waits for the byte after it; everything else is in the file at once.
    EXPECT_EQ(seen, (std::vector<Files>{{}, {{hidden, "AB"}}, {{hidden, "ABCD"}}}));
}

int g_writes = 0;

ssize_t CountingWrite(int fd, const void* buffer, size_t count) {
    ++g_writes;
    return ::write(fd, buffer, count);
}

struct WriteCountCase {
    const char* name;
    std::vector<std::string> reads;
    int writes;
};

TEST_F(CapturePassTest, EachRunOfARecordWithinAReadIsOneWrite) {
    const WriteCountCase cases[] = {
        {"one record in one read", {"AB\r\nCD\r\nEF"}, 1},
        {"two records in one read", {"AB\r\n\r\nCD"}, 2},
        {"a full read", {std::string(100, 'x')}, 1},
        {"a CR held over", {"AB\r", "\nCD"}, 2},
        {"a held CR stored at the end", {"AB\r"}, 2},
    };
    for (const WriteCountCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CFileCallsOverride seam;
        seam.Calls().write = CountingWrite;
        g_writes = 0;
        CScriptedHost host(DataReads(c.reads));
        RunPass(host);
        EXPECT_EQ(g_writes, c.writes);
    }
}

TEST_F(CapturePassTest, WriteFailureIsReportedOncePerPassAndCaptureGoesOn) {
    const std::string firstFile = Folder() + "/" + PassRecordName(0);
    {
        CFileCallsOverride seam;
        FailRecordOpens(seam.Calls(), ENOSPC);
        CScriptedHost host(DataReads({"A\r\n\r\nB\r\n", "\r\nC"}));
        EXPECT_EQ(RunPass(host), Files{});
        EXPECT_EQ(host.m_reads, 2u);  // the pass went on reading
        EXPECT_EQ(host.m_reports, std::vector<std::string>{FailureFor(firstFile, ENOSPC)});
    }
    CScriptedHost next(DataReads({"D\r\n\r\nE"}));  // the next pass stores again
    EXPECT_EQ(RunPass(next), Records({"D\r\n", "E"}));
    EXPECT_TRUE(next.m_reports.empty());
}

}  // namespace
