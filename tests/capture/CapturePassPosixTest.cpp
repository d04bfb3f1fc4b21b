// The capture pass where POSIX shows more: a record file read while it is written or waits for
// its name (Windows holds it exclusively), and file calls made to count or to fail through the
// seam.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "CapturePassScript.h"
#include "CaptureTestSupport.h"

namespace {

TEST_F(CapturePassTest, RecordIsWithTheSystemBeforeTheNextReadAndHiddenUntilWhole) {
    CScriptedHost host(DataReads({"AB", "CD\r", "\n\r", "\nEF"}));
    std::vector<Files> seen;
    host.m_beforeRead = [&] { seen.push_back(FilesIn(Folder())); };
    const std::string hidden = ".OP-" + std::to_string(CScriptedHost::kFirstNumber) + ".part";
    EXPECT_EQ(RunPass(host), Records({"ABCD\r\n", "EF"}));
    // Every byte is in the file at once, a CR that ends a read too; only the CR right after a
    // line end waits, since it may begin the empty line that is not stored.
    EXPECT_EQ(seen, (std::vector<Files>{
                        {}, {{hidden, "AB"}}, {{hidden, "ABCD\r"}}, {{hidden, "ABCD\r\n"}}}));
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
        {"a CR that ends a read", {"AB\r"}, 1},
        {"a held CR stored at the end", {"AB\r\n\r"}, 2},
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

// Named by the flusher while the pass goes on reading, once its batch is due by the pass's
// clock; the pauses after empty reads keep their length.
TEST_F(CapturePassTest, ClosedRecordIsNamedWhileThePassGoesOnReading) {
    CScriptedHost host(Script({{Data("A\r\n\r\n")}, Repeat(Empty(), 10)}));
    host.m_msPerRead = 30;  // due by the second read
    bool namedWhileReading = false;
    host.m_beforeRead = [&] {
        if (host.m_reads == 3) {
            namedWhileReading =
                Eventually([&] { return FilesIn(Folder()).count(PassRecordName(0)) == 1; });
        }
    };
    EXPECT_EQ(RunPass(host), Records({"A\r\n"}));
    EXPECT_TRUE(namedWhileReading) << "named only at the end of the pass";
    EXPECT_EQ(std::accumulate(host.m_pauses.begin(), host.m_pauses.end(), 0), 9 * 15)
        << "the pauses after empty reads keep their length";
}

TEST_F(CapturePassTest, FirstReadDoesNotWaitForTheScanOfTheFolder) {
    std::filesystem::create_directory(Folder());
    WriteWholeFile(Folder() + "/.OP-5.part", "left over");
    static int s_readdirs = 0;
    s_readdirs = 0;
    CFileCallsOverride seam;
    seam.Calls().readdir = [](DIR* folder) {
        ++s_readdirs;
        return ::readdir(folder);
    };
    CScriptedHost host(Repeat(Empty(), 3));
    std::vector<int> readdirs;
    host.m_beforeRead = [&] { readdirs.push_back(s_readdirs); };
    EXPECT_EQ(RunPass(host), (Files{{"OP-5.txt", "left over"}}));
    ASSERT_EQ(readdirs.size(), 3u);
    EXPECT_EQ(readdirs[0], 0);
    EXPECT_GT(readdirs[1], 0);  // the scan goes on between reads
}

// The disk fills, is freed, fills again: each episode is reported, however long the pass.
TEST_F(CapturePassTest, EveryEpisodeOfFailuresIsReportedOnce) {
    static std::atomic<bool> s_failing{false};
    s_failing = false;
    CFileCallsOverride seam;
    seam.Calls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
        if (s_failing) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    // Failing at the second and third reads, and from the sixth on; the quiet fifth read lets
    // the record of the fourth be named.
    const std::vector<bool> failingAtRead = {false, true, true, false, false, true, true};
    CScriptedHost host({Data("A\r\n\r\n"), Data("B\r\n\r\n"), Data("C\r\n\r\n"), Data("D\r\n\r\n"),
                        Empty(), Data("E\r\n\r\n"), Data("F\r\n\r\n")});
    host.m_msPerRead = 200;  // every closed record is due by the next read
    host.m_beforeRead = [&] {
        if (host.m_reads == 5) {  // D is due: the flusher names it while the line is quiet
            EXPECT_TRUE(
                Eventually([&] { return FilesIn(Folder()).count(PassRecordName(3)) == 1; }));
        }
        s_failing = failingAtRead.at(host.m_reads);
    };
    CCapturePass pass(host, CByteString(Folder().c_str()));
    pass.Run();
    // B, C, E and F used up their numbers.
    EXPECT_EQ(FilesIn(Folder()),
              (Files{{PassRecordName(0), "A\r\n"}, {PassRecordName(3), "D\r\n"}}));
    // A, closed before the first failure, is named after it: that ends nothing. D, begun
    // after it, does.
    EXPECT_EQ(host.m_reports,
              (std::vector<std::string>{FailureFor(Folder() + "/" + PassRecordName(1), ENOSPC),
                                        CScriptedHost::kRecovered,
                                        FailureFor(Folder() + "/" + PassRecordName(4), ENOSPC)}));
    EXPECT_EQ(pass.RecordsStored(), 2);
}

// An episode goes on across passes: a pass that begins while it lasts tells nothing new.
TEST_F(CapturePassTest, AnEpisodeGoesOnIntoTheNextPass) {
    CFileCallsOverride seam;
    FailRecordOpens(seam.Calls(), ENOSPC);
    CScriptedHost host(DataReads({"A\r\n\r\n", "B\r\n\r\n"}));
    host.m_stopAfter = 1;
    CCapturePass pass(host, CByteString(Folder().c_str()));
    pass.Run();
    host.m_stopAfter = SIZE_MAX;
    pass.Run();
    EXPECT_EQ(host.m_reports,
              std::vector<std::string>{FailureFor(Folder() + "/" + PassRecordName(0), ENOSPC)});
    EXPECT_EQ(pass.RecordsStored(), 0);
}

// A record cut by a failed write is no record stored.
TEST_F(CapturePassTest, ARecordCutShortIsNotCountedAsStored) {
    static std::atomic<bool> s_failing{false};
    s_failing = false;
    CFileCallsOverride seam;
    seam.Calls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
        if (s_failing) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };
    CScriptedHost host(DataReads({"A\r\n\r\nB1", "B2\r\n\r\n"}));
    host.m_beforeRead = [&] { s_failing = host.m_reads == 1; };
    CCapturePass pass(host, CByteString(Folder().c_str()));
    pass.Run();
    EXPECT_EQ(FilesIn(Folder()).at(PassRecordName(0)), "A\r\n");
    EXPECT_EQ(pass.RecordsStored(), 1);
}

}  // namespace
