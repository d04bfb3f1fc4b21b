#include "capture/CapturePass.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "CapturePassScript.h"
#include "bench/RecordModel.h"

namespace {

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

// However the reads divide a stream, the files are the records that the record rule, as the
// model states it, finds in the stream: pieces of the read rule, and backlogs taken whole in
// reads of up to 4 KiB.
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
        stream += "\r\n\r\n";  // the last record ends too, so no byte waits for more
        const Files expected = Records(ModelRecords(stream));
        EXPECT_GT(expected.size(), 10u);
        for (int chunking = 0; chunking < 40; ++chunking) {
            SCOPED_TRACE(chunking);
            // The last ten: a line that has fallen behind, where every read is full (a backlog
            // is asked for after a read that got all it asked for) and most are backlogs.
            const bool behind = chunking >= 30;
            std::vector<std::string> reads;
            for (size_t at = 0; at < stream.size();) {
                const size_t size = chunking == 0 ? 100
                                    : behind ? (random() % 4 == 0 ? 100 : 101 + random() % 1500)
                                             : 1 + random() % 100;
                reads.push_back(stream.substr(at, size));
                at += size;
            }
            std::filesystem::remove_all(Folder());
            CScriptedHost host(DataReads(reads));
            const Files files = RunPass(host);
            EXPECT_EQ(host.ReceivedTotal(), static_cast<int64_t>(stream.size()));
            ASSERT_EQ(files, expected);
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

TEST_F(CapturePassTest, CounterStartsFromTheMaskedClockEveryPass) {
    std::filesystem::create_directory(Folder());
    WriteWholeFile(Folder() + "/" + PassRecordName(0), "earlier");
    CScriptedHost host(DataReads({"A\r\n\r\nB"}));
    EXPECT_EQ(RunPass(host), (Files{{PassRecordName(0), "earlier"},  // never overwritten
                                    {PassRecordName(1), "A\r\n"},
                                    {PassRecordName(2), "B"}}));
}

struct StreamCase {
    const char* name;
    std::string first;   // the first pass's data, then the silence that ends it
    std::string second;  // the next pass's data
    bool keptPort;       // the next pass reads the same stream
    std::vector<std::string> records;
};

// A pass after a restart that kept the port open goes on with the stream, in the line-end
// state the pass before ended in; a pass after a fresh open starts afresh.
TEST_F(CapturePassTest, APassOverAKeptPortGoesOnWithTheStream) {
    const StreamCase cases[] = {
        {"empty line after the pause",
         "A1\r\nA2\r\n",
         "\r\nB1\r\n\r\n",
         true,
         {"A1\r\nA2\r\n", "B1\r\n"}},
        {"the pause inside the empty line", "A1\r\n\r", "\nB1\r\n\r\n", true, {"A1\r\n", "B1\r\n"}},
        {"a CR after a line end, then data after the pause",
         "A1\r\n\r",
         "B1\r\n\r\n",
         true,
         {"A1\r\n", "\rB1\r\n"}},
        {"a new stream starts afresh",
         "A1\r\nA2\r\n",
         "\r\nB1\r\n\r\n",
         false,
         {"A1\r\nA2\r\n", "\r\nB1\r\n"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CScriptedHost host(Script({{Data(c.first)}, Repeat(Empty(), 10), {Data(c.second)}}));
        host.m_stream = 1;
        CCapturePass pass(host, CByteString(Folder().c_str()));
        pass.Run();
        ASSERT_EQ(host.m_reads, 11u) << "the first pass ends in silence";
        host.m_stream = c.keptPort ? 1 : 2;
        pass.Run();
        EXPECT_EQ(FilesIn(Folder()), Records(c.records));
    }
}

struct StopCase {
    const char* name;
    std::vector<std::string> reads;    // before the stop
    std::vector<std::string> waiting;  // in the driver at the stop, a read's worth each
    std::vector<std::string> records;
};

TEST_F(CapturePassTest, AStopStoresWhatTheDriverHoldsAsTheRecordBeingWritten) {
    const StopCase cases[] = {
        {"the rest of the record", {"A1\r\n"}, {"A2"}, {"A1\r\nA2"}},
        {"records in what waits", {"A\r\n"}, {"\r\nB\r\n\r\nC"}, {"A\r\n", "B\r\n", "C"}},
        {"a CR held, and the LF waits", {"A\r\n\r"}, {"\nB"}, {"A\r\n", "B"}},
        {"more than a read waits",
         {"A"},
         {std::string(100, 'x'), std::string(100, 'y'), "z"},
         {"A" + std::string(100, 'x') + std::string(100, 'y') + "z"}},
        {"nothing waits: a CR held is stored", {"A\r\n\r"}, {}, {"A\r\n\r"}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CScriptedHost host(DataReads(c.reads));
        host.m_waiting = c.waiting;
        EXPECT_EQ(RunPass(host), Records(c.records));
        size_t total = 0;
        for (const Read& piece : Script({DataReads(c.reads), DataReads(c.waiting)})) {
            total += piece.bytes.size();
        }
        EXPECT_EQ(host.ReceivedTotal(), static_cast<int64_t>(total));
    }
}

// Bytes that come after the pass's own reads at a stop, until the stream ends and the port
// closes, are still the record being written: the stop does not cut it in two.
TEST_F(CapturePassTest, BytesThatComeWhileAStopEndsJoinTheRecordBeingWritten) {
    CScriptedHost host(DataReads({"A\r\n\r\nB1"}));
    host.m_waiting = {"B2"};
    CCapturePass pass(host, CByteString(Folder().c_str()));
    pass.Run();
    host.m_waiting = {"B3\r\n"};  // came while the worker was joined
    pass.EndStream(true);
    EXPECT_EQ(FilesIn(Folder()), Records({"A\r\n", "B1B2B3\r\n"}));
    EXPECT_EQ(pass.RecordsStored(), 2);
}

// A line that delivers without end cannot hold a stop up.
TEST_F(CapturePassTest, AStopTakesABoundedAmountFromALineThatNeverFallsSilent) {
    CScriptedHost host(DataReads({"A"}));
    host.m_endlessWaiting = true;
    RunPass(host);
    EXPECT_GE(host.ReceivedTotal(), CCapturePass::kMostWaitingBytes);
    EXPECT_LE(host.ReceivedTotal(), CCapturePass::kMostWaitingBytes + CCapturePass::kReadCount + 1);
}

struct EndCase {
    const char* name;
    std::string data;  // the pass's, then the silence that ends it
    std::vector<std::string> waiting;
    bool readWaiting;
    std::vector<std::string> records;
};

// A stop while no pass runs, or the end of the program: the stream ends there.
TEST_F(CapturePassTest, EndingTheStreamBetweenPassesStoresWhatWaitsAndAHeldCR) {
    const EndCase cases[] = {
        {"bytes that came in the wait", "A\r\n\r\n", {"late\r\n"}, true, {"A\r\n", "late\r\n"}},
        {"a CR held over the pause", "A\r\n\r", {}, true, {"A\r\n", "\r"}},
        {"a CR held, and the LF waits", "A\r\n\r", {"\nB"}, true, {"A\r\n", "B"}},
        {"without reading the driver", "A\r\n\r\n", {"late"}, false, {"A\r\n"}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CScriptedHost host(Script({{Data(c.data)}, Repeat(Empty(), 10)}));
        host.m_stream = 1;
        CCapturePass pass(host, CByteString(Folder().c_str()));
        pass.Run();
        host.m_waiting = c.waiting;
        pass.EndStream(c.readWaiting);
        EXPECT_EQ(FilesIn(Folder()), Records(c.records));
        EXPECT_EQ(host.m_restarts, 1) << "no restart asked for";
    }
}

TEST_F(CapturePassTest, EndOfThePassNamesWaitingRecordsAtOnce) {
    CScriptedHost host(DataReads({"A\r\n\r\nB\r\n\r\n", "C"}));  // the clock stands still
    EXPECT_EQ(RunPass(host), Records({"A\r\n", "B\r\n", "C"}));
}

}  // namespace
