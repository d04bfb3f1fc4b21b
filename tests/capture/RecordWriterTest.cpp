#include "capture/RecordWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FlushFaults.h"
#include "RecordWriterFixture.h"
#include "Within.h"

namespace {

TEST(RecordWriterNamesTest, RecordNamesAreFolderOpAndDigits) {
    CRecordWriter writer;
    EXPECT_EQ(TextOf(writer.RecordPath(705)), "exp-data/OP-705.txt");
    EXPECT_EQ(TextOf(writer.RecordPath(0)), "exp-data/OP-0.txt");
    EXPECT_EQ(TextOf(writer.RecordPath(16777215)), "exp-data/OP-16777215.txt");
}

TEST(UsedNumbersTest, KeepsTheNumbersOfItsRangeOnly) {
    CUsedNumbers used;
    used.Reset(1000);
    const int32_t last = 1000 + static_cast<int32_t>(CUsedNumbers::kRange) - 1;
    const struct {
        const char* name;
        int32_t number;
        bool covered;
    } cases[] = {
        {"before the range", 999, false},
        {"first", 1000, true},
        {"next", 1001, true},
        {"a page further", 1000 + 65536 + 7, true},
        {"last", last, true},
        {"after the range", last + 1, false},
        {"far below", INT32_MIN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(used.Covers(c.number), c.covered);
        EXPECT_FALSE(used.IsMarked(c.number));
        used.Mark(c.number);
        EXPECT_EQ(used.IsMarked(c.number), c.covered);
        EXPECT_FALSE(used.IsMarked(c.number + 1)) << "a neighbour is marked with it";
    }
    used.Reset(1000);
    EXPECT_FALSE(used.IsMarked(1000));
}

TEST_F(RecordWriterTest, BeginPassMakesAMissingFolder) {
    ASSERT_EQ(m_writer.BeginPass(kStart), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_EQ(Store("A\r\n"), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "A\r\n"}}));
}

TEST_F(RecordWriterTest, EachRecordTakesTheNextNumber) {
    m_writer.BeginPass(kStart);
    for (const char* record : {"one", "two", "three"}) {
        Write(record);
        m_writer.EndRecord();
    }
    EXPECT_EQ(m_writer.WaitingRecords(), 3u);
    EXPECT_EQ(m_writer.EndPass(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "one"},
                                        {RecordName(kStart + 1), "two"},
                                        {RecordName(kStart + 2), "three"}}));
    EXPECT_EQ(m_writer.Counter(), kStart + 3);
    EXPECT_EQ(m_writer.EndRecord(), 1);  // nothing open: nothing to do
}

TEST_F(RecordWriterTest, ExistingRecordsAreNeverOverwritten) {
    MakeFolder();
    WriteWholeFile(RecordFile(kStart), "old 705");
    WriteWholeFile(RecordFile(kStart + 1), "old 706");
    m_writer.BeginPass(kStart);
    Store("new");
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "old 705"},
                                        {RecordName(kStart + 1), "old 706"},
                                        {RecordName(kStart + 2), "new"}}));
}

TEST_F(RecordWriterTest, RecordFileAppearingMeanwhileMovesTheRecordOn) {
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    Write("new");
    WriteWholeFile(RecordFile(kStart), "someone else's");  // after the scan
    ASSERT_EQ(m_writer.EndRecord(), 1);
    ASSERT_EQ(m_writer.NameBatch(), 1);
    Store("next");
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "someone else's"},
                                        {RecordName(kStart + 1), "new"},
                                        {RecordName(kStart + 2), "next"}}));
}

TEST_F(RecordWriterTest, DestroyingTheWriterEndsTheRecord) {
    {
        CRecordWriter writer(CByteString(Folder().c_str()));
        writer.BeginPass(kStart);
        writer.Write("cut short", 9);
    }
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "cut short"}}));
}

// Whoever keeps an account of the records hears of each one named, under the name it got:
// a left-over of a crash, a record moved on past a taken number; never an empty one.
TEST_F(RecordWriterTest, EveryNamedRecordIsToldWithTheNameItGot) {
    MakeFolder();
    WriteWholeFile(Folder() + "/.OP-42.part", "left over");
    WriteWholeFile(RecordFile(kStart), "taken");
    std::vector<std::string> named;
    m_writer.SetNamedSink([&](const CByteString& path) { named.push_back(TextOf(path)); });
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();  // takes the left-over
    Write("new");
    m_writer.EndRecord();
    m_writer.Write("", 0);
    m_writer.EndRecord();  // nothing open: nothing named
    m_writer.EndPass();    // names the batch
    EXPECT_EQ(named, (std::vector<std::string>{Folder() + "/OP-42.txt",
                                               Folder() + "/" + RecordName(kStart + 1)}));
}

// Within the writer's life numbers only grow: a pass soon after a busy one goes on above the
// numbers used, also once a picker has taken those files away, and a clock that has moved
// further wins.
TEST_F(RecordWriterTest, ANewPassGoesOnAboveTheNumbersUsedBefore) {
    m_writer.BeginPass(kStart);
    for (int record = 0; record < 50; ++record) {
        Store("first pass " + std::to_string(record));
    }
    m_writer.EndPass();
    std::filesystem::remove_all(Folder());  // the picker took them
    m_writer.BeginPass(kStart + 7);         // seven seconds on: fewer than the records
    Store("second pass");
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart + 50), "second pass"}}));
    m_writer.BeginPass(kStart + 1000);
    Store("third pass");
    EXPECT_EQ(FilesIn(Folder()).count(RecordName(kStart + 1000)), 1u);
}

// The records of each writer, sorted by the numbers of their files; "writer record" texts.
std::vector<std::string> RecordsOfWriter(const Files& files, const std::string& writer) {
    std::map<long, std::string> byNumber;
    for (const auto& [name, content] : files) {
        if (name.rfind("OP-", 0) == 0 && content.rfind(writer, 0) == 0) {
            byNumber[std::stol(name.substr(3))] = content;
        }
    }
    std::vector<std::string> records;
    for (const auto& [number, content] : byNumber) {
        records.push_back(content);
    }
    return records;
}

// Two captures of two lines into one folder, each losing names to the other now and then:
// each one's records, sorted by number, are in the order it wrote them, and none is lost.
TEST_F(RecordWriterTest, EachOfTwoWritersInOneFolderKeepsItsRecordsInOrder) {
    MakeFolder();
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    other.BeginPass(kStart);
    other.FinishScan();
    std::vector<std::string> writtenA, writtenB;
    const auto write = [](CRecordWriter& writer, std::vector<std::string>& written,
                          const std::string& name) {
        written.push_back(name + " " + std::to_string(written.size()));
        writer.Write(written.back().data(), static_cast<uint32_t>(written.back().size()));
        writer.EndRecord();
    };
    for (int round = 0; round < 40; ++round) {
        for (int record = 0; record <= round % 3; ++record) {
            write(m_writer, writtenA, "A");
        }
        if (round % 2 == 0) {
            m_writer.NameBatch();
        }
        for (int record = 0; record <= round % 4; ++record) {
            write(other, writtenB, "B");
        }
        if (round % 3 == 0) {
            other.NameBatch();
        }
    }
    m_writer.EndPass();
    other.EndPass();
    const Files files = FilesIn(Folder());
    EXPECT_EQ(files.size(), writtenA.size() + writtenB.size());
    EXPECT_EQ(RecordsOfWriter(files, "A"), writtenA);
    EXPECT_EQ(RecordsOfWriter(files, "B"), writtenB);
}

// A record loses its name to another writer while the next one is still being written: the
// next one moves on above it, although it was numbered first.
TEST_F(RecordWriterTest, ARecordBeingWrittenWhenAnEarlierOneLosesItsNameStillComesAfterIt) {
    MakeFolder();
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    other.BeginPass(kStart);
    other.Write("theirs", 6);
    other.EndPass();  // OP-705.txt, after this writer's scan
    Write("first");
    m_writer.EndRecord();    // .OP-705.part
    Write("second, begun");  // .OP-706.part, being written
    m_writer.NameBatch();    // the first loses 705 and moves above 706
    Write(" and ended");
    m_writer.EndPass();
    std::map<long, std::string> byNumber;
    for (const auto& [name, content] : FilesIn(Folder())) {
        byNumber[std::stol(name.substr(3))] = content;
    }
    std::vector<std::string> inOrder;
    for (const auto& [number, content] : byNumber) {
        inOrder.push_back(content);
    }
    EXPECT_EQ(inOrder, (std::vector<std::string>{"theirs", "first", "second, begun and ended"}));
}

// The same, with a third record begun before the second has its name: the second moves
// above the first when it is named, and the third, numbered after the loss, above it.
TEST_F(RecordWriterTest, ARecordBegunAfterTheLossButBeforeTheOneBeingWrittenIsNamedComesLast) {
    MakeFolder();
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    other.BeginPass(kStart);
    other.Write("theirs", 6);
    other.EndPass();  // OP-705.txt, after this writer's scan
    Write("first");
    m_writer.EndRecord();    // .OP-705.part
    Write("second, begun");  // .OP-706.part, being written
    m_writer.NameBatch();    // the first loses 705 and moves above 706
    m_writer.EndRecord();    // the second waits for its name
    Write("third");          // numbered from the counter, above the first
    m_writer.EndPass();
    std::map<long, std::string> byNumber;
    for (const auto& [name, content] : FilesIn(Folder())) {
        byNumber[std::stol(name.substr(3))] = content;
    }
    std::vector<std::string> inOrder;
    for (const auto& [number, content] : byNumber) {
        inOrder.push_back(content);
    }
    EXPECT_EQ(inOrder, (std::vector<std::string>{"theirs", "first", "second, begun", "third"}));
}

struct LeftoverCase {
    const char* name;
    Files before;
    Files after;
};

TEST(RecordWriterLeftoverTest, HiddenRecordsOfACrashAreNamedAtTheNextPass) {
    const LeftoverCase cases[] = {
        {"named after its number", {{".OP-5.part", "data"}}, {{"OP-5.txt", "data"}}},
        {"leading zeros", {{".OP-007.part", "data"}}, {{"OP-7.txt", "data"}}},
        {"its number taken",
         {{".OP-5.part", "data"}, {"OP-5.txt", "old"}},
         {{"OP-5.txt", "old"}, {"OP-6.txt", "data"}}},
        {"empty one removed", {{".OP-5.part", ""}}, {}},
        {"several",
         {{".OP-5.part", "five"}, {".OP-6.part", "six"}},
         {{"OP-5.txt", "five"}, {"OP-6.txt", "six"}}},
        {"other names left alone",
         {{".OP-x.part", "a"},
          {".OP-.part", "b"},
          {".OP-5.part.bak", "c"},
          {".other", "d"},
          {"OP-8.part", "e"},
          {".OP-99999999999.part", "f"}},
         {{".OP-x.part", "a"},
          {".OP-.part", "b"},
          {".OP-5.part.bak", "c"},
          {".other", "d"},
          {"OP-8.part", "e"},
          {".OP-99999999999.part", "f"}}},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        for (const auto& [name, content] : c.before) {
            WriteWholeFile(dir / name, content);
        }
        CRecordWriter writer(CByteString(dir.Path().string().c_str()));
        EXPECT_EQ(writer.BeginPass(1000), 1);
        EXPECT_EQ(ScanAndName(writer), 1);
        EXPECT_EQ(FilesIn(dir.Path().string()), c.after);
        EXPECT_EQ(writer.Counter(), 1000);  // naming leftovers uses up no record numbers
    }
}

// Left by writers that ended without naming them: one closed (its mark taken off), one still
// being written (the mark it was made with). The next pass names the first as a record and the
// second as incomplete, and tells of that one.
TEST(RecordWriterLeftoverTest, ALeftoverThatWasStillBeingWrittenIsNamedIncomplete) {
    CTempDir dir;
    const std::string folder = dir.Path().string();
    const struct {
        const char* name;
        const char* content;
        bool closed;
    } left[] = {{".OP-5.part", "closed\r\n", true}, {".OP-6.part", "half of it", false}};
    for (const auto& record : left) {
        CDataFile file;
        ASSERT_EQ(file.CreateLocked(CByteString((folder + "/" + record.name).c_str())), 1);
        const auto length = static_cast<uint32_t>(std::strlen(record.content));
        ASSERT_EQ(file.WriteBytes(record.content, length), length);
        uint32_t permissions = 0;
        ASSERT_EQ(file.CarriesWritingMark(), 1);
        if (record.closed) {
            ASSERT_EQ(file.MarkClosed(permissions), 1);
            EXPECT_EQ(file.CarriesWritingMark(), 0);
        }
        ASSERT_EQ(file.Close(), 1);
    }
    CRecordWriter writer(CByteString(folder.c_str()));
    std::vector<std::string> told;
    writer.SetCutLeftoverSink([&](const CByteString& path) { told.push_back(TextOf(path)); });
    EXPECT_EQ(writer.BeginPass(1000), 1);
    EXPECT_EQ(ScanAndName(writer), 1);
    EXPECT_EQ(FilesIn(folder), (Files{{"OP-5.txt", "closed\r\n"}, {"OP-6.incomplete", "half of it"}}));
    EXPECT_EQ(told, std::vector<std::string>{folder + "/OP-6.incomplete"});
    CDataFile named;
    ASSERT_EQ(named.OpenLeftover(CByteString((folder + "/OP-6.incomplete").c_str())), 1);
    EXPECT_EQ(named.CarriesWritingMark(), 0) << "the incomplete file keeps the mark";
}

// The names in a folder; a held record's content cannot be read on every system.
std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Long enough for the flusher to have acted on what it was due to do.
void GiveTheFlusherTime() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * CRecordWriter::kBatchDelayMs));
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A flush that fails names nothing: the records stay hidden, the failure is told with each
// batch tried, and once a flush goes through they are named with the next batch, in order.
TEST_F(RecordWriterTest, RecordsStayHiddenWhileTheirFlushFailsAndAreNamedOnceItSucceeds) {
    CFlushFaults flushes;
    std::mutex lock;
    std::vector<std::pair<int, std::string>> batches;  // each batch's result and failure
    const auto batchesTold = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return batches;
    };
    m_writer.SetBatchSink([&](int result, const CByteString& failure) {
        std::lock_guard<std::mutex> hold(lock);
        batches.emplace_back(result, TextOf(failure));
    });
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    flushes.SetFailing(true);
    for (const char* record : {"one", "two", "three"}) {
        Write(record);
        m_writer.EndRecord();
    }
    g_now += CRecordWriter::kBatchDelayMs;
    ASSERT_TRUE(Eventually([&] { return !batchesTold().empty(); }));
    EXPECT_EQ(batchesTold().front().first, 0);
    EXPECT_TRUE(EndsWith(batchesTold().front().second, CFlushFaults::ErrorText()))
        << batchesTold().front().second;
    EXPECT_EQ(NamesIn(Folder()),
              (std::set<std::string>{".OP-705.part", ".OP-706.part", ".OP-707.part"}));
    EXPECT_EQ(m_writer.NameBatch(), 0) << "asked at once, it fails again";
    EXPECT_TRUE(EndsWith(TextOf(m_writer.FailureText()), CFlushFaults::ErrorText()));
    EXPECT_EQ(m_writer.WaitingRecords(), 3u);
    EXPECT_EQ(m_writer.StoredRecords(), 0u);

    flushes.SetFailing(false);
    Write("four");
    m_writer.EndRecord();
    g_now += CRecordWriter::kBatchDelayMs;  // the next batch is due
    EXPECT_TRUE(Eventually([&] { return m_writer.WaitingRecords() == 0; }));
    EXPECT_EQ(batchesTold().back().first, 1);
    EXPECT_EQ(m_writer.StoredRecords(), 4u);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "one"},
                                        {RecordName(kStart + 1), "two"},
                                        {RecordName(kStart + 2), "three"},
                                        {RecordName(kStart + 3), "four"}}));
}

// Records parked during a long failure of the flush (their files let go of) are this writer's
// own: the next pass's scan of the folder, which the reading between passes brings, leaves
// them to the flusher instead of taking them as left-overs, so none is told lost once the
// flush goes through.
TEST_F(RecordWriterTest, ParkedRecordsAreNoLeftoversForTheNextPassesScan) {
    CFlushFaults flushes;
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    flushes.SetFailing(true);
    const uint32_t count = CRecordWriter::kMaxHeldOpen + 20;
    for (uint32_t i = 0; i < count; ++i) {
        Write("record " + std::to_string(i));
        m_writer.EndRecord();
    }
    EXPECT_EQ(m_writer.EndPass(), 0);
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    flushes.SetFailing(false);
    EXPECT_EQ(m_writer.EndPass(), 1) << TextOf(m_writer.FailureText());
    EXPECT_EQ(m_writer.LostRecords(), 0u);
    const Files files = FilesIn(Folder());
    EXPECT_EQ(files.size(), count);
    for (const auto& [name, content] : files) {
        EXPECT_TRUE(EndsWith(name, ".txt")) << name;
    }
}

// An end (the end of the pass, the writer going) names what waits, whether the batch is not
// due yet or its flush is under way: it waits for the batch, and every record has its name.
TEST_F(RecordWriterTest, AnEndWaitsForTheLastBatchAndLeavesEveryRecordNamed) {
    const struct {
        const char* name;
        bool flushUnderWay;
        bool writerGoes;
    } cases[] = {
        {"the end of a pass, the batch not due", false, false},
        {"the end of a pass during the batch's flush", true, false},
        {"the writer going, the batch not due", false, true},
        {"the writer going during the batch's flush", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CFlushFaults flushes;
        auto writer = std::make_unique<CRecordWriter>(CByteString(Folder().c_str()), ManualClock);
        writer->BeginPass(kStart);
        writer->FinishScan();
        for (const char* record : {"one", "two"}) {
            writer->Write(record, 3);
            writer->EndRecord();
        }
        writer->Write("three", 5);  // still being written: the end closes it
        if (c.flushUnderWay) {
            flushes.Hold();
            g_now += CRecordWriter::kBatchDelayMs;
            ASSERT_TRUE(Eventually([&] { return flushes.Entered() > 0; }));
        }
        auto ended = std::async(std::launch::async, [&] {
            if (c.writerGoes) {
                writer.reset();
                return 1;
            }
            return writer->EndPass();
        });
        if (c.flushUnderWay) {
            GiveTheFlusherTime();
            EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "the end did not wait for the flush under way";
            flushes.Release();
        }
        EXPECT_EQ(Within(ended, "the end"), 1);
        EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "one"},
                                            {RecordName(kStart + 1), "two"},
                                            {RecordName(kStart + 2), "three"}}));
    }
}

// A disk slower than the line: the reader closes records while a flush lasts and waits only
// once the bound of waiting records is reached; nothing is lost.
TEST_F(RecordWriterTest, TheReaderWaitsOnlyBeyondTheBoundOfWaitingRecordsAndLosesNothing) {
    const uint32_t bound = CRecordFlusher::MostWaiting();
    const uint32_t records = bound + CRecordWriter::kMaxBatch;
    CFlushFaults flushes;
    flushes.Hold();
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    std::vector<std::string> written;
    std::atomic<uint32_t> closed{0};
    auto reader = std::async(std::launch::async, [&] {
        for (uint32_t i = 0; i < records; ++i) {
            written.push_back("r" + std::to_string(i));
            Write(written.back());
            m_writer.EndRecord();
            ++closed;
        }
        return 1;
    });
    EXPECT_TRUE(Eventually([&] { return closed >= bound; }))
        << "the reader waited before the bound";
    GiveTheFlusherTime();
    EXPECT_EQ(closed, bound) << "the reader went on beyond the bound";
    flushes.Release();
    EXPECT_EQ(Within(reader, "the reader"), 1);
    EXPECT_EQ(m_writer.EndPass(), 1);
    EXPECT_EQ(m_writer.StoredRecords(), records);
    Files expected;
    for (size_t i = 0; i < written.size(); ++i) {
        expected[RecordName(kStart + static_cast<int32_t>(i))] = written[i];
    }
    EXPECT_EQ(FilesIn(Folder()), expected);
}

}  // namespace
