#include "capture/CapturePass.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"

namespace {

// One scripted answer of the line: bytes, or a result without bytes (-1: failure).
struct Read {
    std::string bytes;
    int result;
};

Read Data(const std::string& bytes) {
    return {bytes, static_cast<int>(bytes.size())};
}
Read Empty() {
    return {"", 0};
}
Read Failure() {
    return {"", -1};
}

std::vector<Read> DataReads(const std::vector<std::string>& pieces) {
    std::vector<Read> reads;
    for (const std::string& piece : pieces) {
        reads.push_back(Data(piece));
    }
    return reads;
}

std::vector<Read> Repeat(const Read& read, int times) {
    return std::vector<Read>(times, read);
}

std::vector<Read> Script(std::initializer_list<std::vector<Read>> parts) {
    std::vector<Read> reads;
    for (const std::vector<Read>& part : parts) {
        reads.insert(reads.end(), part.begin(), part.end());
    }
    return reads;
}

// Plays a list of reads; once they are all played the capture counts as stopped.
class CScriptedHost : public ICaptureHost {
public:
    static constexpr int64_t kSeconds = 0x7F12ABCDEFLL;  // masked: 0xABCDEF
    static constexpr int32_t kFirstNumber = 0xABCDEF;

    explicit CScriptedHost(std::vector<Read> script) : m_script(std::move(script)) {}

    int ReadLine(unsigned char* buffer, int count) override {
        EXPECT_EQ(count, 100);
        if (m_beforeRead) {
            m_beforeRead();
        }
        m_now += m_msPerRead;
        const Read& read = m_script.at(m_reads++);
        std::memcpy(buffer, read.bytes.data(), read.bytes.size());
        buffer[read.bytes.size()] = 0;
        return read.result;
    }
    bool IsRunning() override { return m_reads < m_script.size() && m_reads < m_stopAfter; }
    void Pause(int milliseconds) override {
        m_pauses.push_back(milliseconds);
        m_now += milliseconds;
    }
    int StreamSize() override { return m_streamSize; }
    void AddReceived(int64_t count) override { m_received.push_back(count); }
    void RequestRestart() override { ++m_restarts; }
    void ReportWriteFailure(const CByteString& message) override {
        m_reports.emplace_back(message.Text(), message.Length());
    }
    int64_t CalendarSeconds() override { return kSeconds; }
    int64_t SteadyMilliseconds() override { return m_now; }

    int64_t ReceivedTotal() const {
        int64_t total = 0;
        for (int64_t count : m_received) {
            total += count;
        }
        return total;
    }

    std::vector<Read> m_script;
    size_t m_reads = 0;
    int64_t m_now = 0;  // the steady clock: moves only by the reads and the pauses
    int64_t m_msPerRead = 0;
    size_t m_stopAfter = SIZE_MAX;
    int m_streamSize = 15;
    std::function<void()> m_beforeRead;
    std::vector<int> m_pauses;
    std::vector<int64_t> m_received;
    int m_restarts = 0;
    std::vector<std::string> m_reports;
};

// The name of the pass's record file that comes offset places after its first.
std::string PassRecordName(int32_t offset) {
    return RecordName(CScriptedHost::kFirstNumber + offset);
}

// The record files of a pass, numbered from the pass's first number on.
Files Records(const std::vector<std::string>& contents) {
    Files files;
    for (size_t i = 0; i < contents.size(); ++i) {
        files[PassRecordName(static_cast<int32_t>(i))] = contents[i];
    }
    return files;
}

class CapturePassTest : public ::testing::Test {
protected:
    std::string Folder() const { return m_dir / "exp-data"; }
    Files RunPass(CScriptedHost& host) {
        CCapturePass pass(host, CByteString(Folder().c_str()));
        EXPECT_EQ(pass.Run(), 0);
        EXPECT_EQ(host.m_restarts, 1);
        return FilesIn(Folder());
    }

    CTempDir m_dir;
};

struct RecordCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> records;
};

TEST_F(CapturePassTest, RecordsAreCutAtEmptyLines) {
    const RecordCase cases[] = {
        {"two records in one read", {"A\r\n\r\nB\r\n\r\n"}, {"A\r\n", "B\r\n"}},
        {"two records over several reads", {"A\r\n", "\r\nB", "\r\n\r", "\n"}, {"A\r\n", "B\r\n"}},
        {"line end split between reads", {"A\r", "\n\r\nB"}, {"A\r\n", "B"}},
        {"empty line split between reads", {"A\r\n\r", "\nB"}, {"A\r\n", "B"}},
        {"line end ends one read, the next begins with one", {"A\r\n", "\r\nB"}, {"A\r\n", "B"}},
        {"many line ends end the record once", {"A\r\n\r\n\r\n\r\n", "\r\nB"}, {"A\r\n", "B"}},
        {"pass that starts with an empty line", {"\r\n\r\nA"}, {"\r\n", "A"}},
        {"stray CR and LF are ordinary bytes", {"A\rB\nC\n\r\r\n\r\n"}, {"A\rB\nC\n\r\r\n"}},
        {"CR CR LF is a CR and a line end", {"A\r\r\n\r\nB"}, {"A\r\r\n", "B"}},
        {"CR held at the end of the pass is stored", {"A\r\n", "B\r"}, {"A\r\nB\r"}},
        {"CR after a line end held at the end of the pass is stored", {"A\r\n", "\r"}, {"A\r\n\r"}},
        {"CR after a line end, then an ordinary byte", {"A\r\n\r", "B\r\n\r\n"}, {"A\r\n\rB\r\n"}},
        {"CR after a line end, then a CR", {"A\r\n\r", "\r\n\r\n"}, {"A\r\n\r\r\n"}},
        {"reads of one byte are data", {"A", "\r", "\n", "\r", "\n", "B"}, {"A\r\n", "B"}},
        {"binary bytes are kept",
         {std::string("\0\xff\x1a\r\n\r\n", 7)},
         {std::string("\0\xff\x1a\r\n", 5)}},
        {"record cut by the end of the pass", {"A\r\nB"}, {"A\r\nB"}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());  // also: a missing folder is made
        CScriptedHost host(DataReads(c.reads));
        EXPECT_EQ(RunPass(host), Records(c.records));
        size_t total = 0;
        for (const std::string& read : c.reads) {
            total += read.size();
        }
        EXPECT_EQ(host.ReceivedTotal(), static_cast<int64_t>(total));  // line ends included
        EXPECT_EQ(host.m_received.size(), c.reads.size());
        EXPECT_TRUE(host.m_reports.empty());
    }
}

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

// The same stream gives the same files however the reads divide it.
TEST_F(CapturePassTest, RecordsDependOnTheBytesNotOnTheReads) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string stream;
        const std::vector<std::string> pieces = {"\r\n", "\r\n\r\n", "\r", "\n", "\r\r\n", "line"};
        while (stream.size() < 4000) {
            const unsigned kind = random() % 8;
            if (kind < pieces.size()) {
                stream += pieces[kind];
            } else {
                stream += static_cast<char>(random() % 256);
            }
        }
        Files expected;
        for (int chunking = 0; chunking < 40; ++chunking) {
            SCOPED_TRACE(chunking);
            std::vector<std::string> reads;
            for (size_t at = 0; at < stream.size();) {
                const size_t size = chunking == 0 ? 100 : 1 + random() % 100;
                reads.push_back(stream.substr(at, size));
                at += size;
            }
            std::filesystem::remove_all(Folder());
            CScriptedHost host(DataReads(reads));
            const Files files = RunPass(host);
            EXPECT_EQ(host.ReceivedTotal(), static_cast<int64_t>(stream.size()));
            if (chunking == 0) {
                expected = files;
                EXPECT_GT(expected.size(), 10u);
            } else {
                ASSERT_EQ(files, expected);
            }
        }
    }
}

struct SilenceCase {
    const char* name;
    std::vector<Read> script;
    size_t reads;   // made before the pass ended
    size_t pauses;  // one after every empty read that did not end the pass
    std::vector<std::string> records;
};

TEST_F(CapturePassTest, SilenceAfterDataEndsThePass) {
    const SilenceCase cases[] = {
        {"ten empty reads after data",
         Script({{Data("AB")}, Repeat(Empty(), 10), {Data("X")}}),
         11,
         9,
         {"AB"}},
        {"one-byte data among empty reads starts the count again",
         Script({{Data("AB")},
                 Repeat(Empty(), 9),
                 {Data("C")},
                 Repeat(Empty(), 9),
                 {Data("D")},
                 Repeat(Empty(), 10),
                 {Data("X")}}),
         31,
         27,
         {"ABCD"}},
        {"before data, silence never ends it", Repeat(Empty(), 50), 50, 50, {}},
        {"silence before data does not count",
         Script({Repeat(Empty(), 20), {Data("AB")}, Repeat(Empty(), 10), {Data("X")}}),
         31,
         29,
         {"AB"}},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CScriptedHost host(c.script);
        EXPECT_EQ(RunPass(host), Records(c.records));
        EXPECT_EQ(host.m_reads, c.reads);
        EXPECT_EQ(host.m_pauses.size(), c.pauses);
    }
}

TEST_F(CapturePassTest, FailedReadEndsThePassAtOnce) {
    const struct {
        const char* name;
        Read failure;
    } cases[] = {
        {"read failure", Failure()},
        {"any negative result", {"", -7}},
        {"more bytes than asked for", {"", 101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CScriptedHost host({Data("AB\r"), c.failure, Data("X")});
        EXPECT_EQ(RunPass(host), Records({"AB\r"}));
        EXPECT_EQ(host.m_reads, 2u);
        EXPECT_TRUE(host.m_pauses.empty());
        EXPECT_EQ(host.ReceivedTotal(), 3);
    }
}

TEST_F(CapturePassTest, StopIsSeenBeforeTheNextRead) {
    CScriptedHost host(Repeat(Data("AB"), 10));
    host.m_stopAfter = 3;
    EXPECT_EQ(RunPass(host), Records({"ABABAB"}));
    EXPECT_EQ(host.m_reads, 3u);
}

TEST_F(CapturePassTest, PauseAfterAnEmptyReadIsBounded) {
    const struct {
        int streamSize;
        int pause;
    } cases[] = {
        {15, 15}, {0, 0}, {-5, 0}, {INT_MIN, 0}, {1000, 1000}, {1001, 1000}, {INT_MAX, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.streamSize);
        CScriptedHost host({Data("AB"), Data("CD"), Empty()});
        host.m_streamSize = c.streamSize;
        RunPass(host);
        EXPECT_EQ(host.m_pauses, std::vector<int>{c.pause});  // none after data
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

TEST_F(CapturePassTest, CounterStartsFromTheMaskedClockEveryPass) {
    std::filesystem::create_directory(Folder());
    WriteWholeFile(Folder() + "/" + PassRecordName(0), "earlier");
    CScriptedHost host(DataReads({"A\r\n\r\nB"}));
    EXPECT_EQ(RunPass(host), (Files{{PassRecordName(0), "earlier"},  // never overwritten
                                    {PassRecordName(1), "A\r\n"},
                                    {PassRecordName(2), "B"}}));
}

TEST_F(CapturePassTest, ClosedRecordIsNamedWithinTheBoundOfItsBatch) {
    // Ten reads that take 30 ms each after the record's end; the pauses count as well.
    CScriptedHost host(Script({{Data("A\r\n\r\n")}, Repeat(Empty(), 10)}));
    host.m_msPerRead = 30;
    std::vector<std::pair<int64_t, bool>> seen;  // the clock at each read, and named by then
    host.m_beforeRead = [&] {
        seen.emplace_back(host.m_now, FilesIn(Folder()).count(PassRecordName(0)) == 1);
    };
    EXPECT_EQ(RunPass(host), Records({"A\r\n"}));
    const int64_t closedAt = 30;  // the first read's clock
    size_t first = 0;
    while (first < seen.size() && !seen[first].second) {
        ++first;
    }
    ASSERT_LT(first, seen.size()) << "named only at the end of the pass";
    EXPECT_GE(seen[first].first - closedAt, CRecordWriter::kBatchDelayMs);
    // By the read after: at most one read and one pause late.
    EXPECT_LE(seen[first].first - closedAt, CRecordWriter::kBatchDelayMs + 30 + 15);
    EXPECT_EQ(std::accumulate(host.m_pauses.begin(), host.m_pauses.end(), 0), 9 * 15)
        << "the pauses after empty reads keep their length";
}

TEST_F(CapturePassTest, EndOfThePassNamesWaitingRecordsAtOnce) {
    CScriptedHost host(DataReads({"A\r\n\r\nB\r\n\r\n", "C"}));  // the clock stands still
    EXPECT_EQ(RunPass(host), Records({"A\r\n", "B\r\n", "C"}));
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
    static bool s_failing = false;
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
    host.m_beforeRead = [&] { s_failing = failingAtRead.at(host.m_reads); };
    // B, C, E and F used up their numbers.
    EXPECT_EQ(RunPass(host), (Files{{PassRecordName(0), "A\r\n"}, {PassRecordName(3), "D\r\n"}}));
    EXPECT_EQ(host.m_reports,
              (std::vector<std::string>{FailureFor(Folder() + "/" + PassRecordName(1), ENOSPC),
                                        FailureFor(Folder() + "/" + PassRecordName(4), ENOSPC)}));
}

}  // namespace
