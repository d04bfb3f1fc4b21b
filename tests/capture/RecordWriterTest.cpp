#include "capture/RecordWriter.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "RecordWriterFixture.h"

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

}  // namespace
