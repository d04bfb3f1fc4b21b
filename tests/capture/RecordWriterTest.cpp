#include "capture/RecordWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RecordWriterFixture.h"

namespace {

TEST(RecordWriterNamesTest, RecordNamesAreFolderOpAndDigits) {
    CRecordWriter writer;
    EXPECT_EQ(TextOf(writer.RecordPath(705)), "exp-data/OP-705.txt");
    EXPECT_EQ(TextOf(writer.RecordPath(0)), "exp-data/OP-0.txt");
    EXPECT_EQ(TextOf(writer.RecordPath(16777215)), "exp-data/OP-16777215.txt");
}

TEST_F(RecordWriterTest, BeginPassMakesAMissingFolder) {
    ASSERT_EQ(m_writer.BeginPass(kStart), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Folder()));
    EXPECT_EQ(Write("A\r\n"), 1);
    EXPECT_EQ(m_writer.EndRecord(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "A\r\n"}}));
}

TEST_F(RecordWriterTest, EachRecordTakesTheNextNumber) {
    m_writer.BeginPass(kStart);
    for (const char* record : {"one", "two", "three"}) {
        Write(record);
        m_writer.EndRecord();
    }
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
    Write("new");
    m_writer.EndRecord();
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "old 705"},
                                        {RecordName(kStart + 1), "old 706"},
                                        {RecordName(kStart + 2), "new"}}));
}

TEST_F(RecordWriterTest, RecordFileAppearingMeanwhileMovesTheRecordOn) {
    m_writer.BeginPass(kStart);
    Write("new");
    WriteWholeFile(RecordFile(kStart), "someone else's");
    ASSERT_EQ(m_writer.EndRecord(), 1);
    Write("next");
    m_writer.EndRecord();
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
        EXPECT_EQ(FilesIn(dir.Path().string()), c.after);
        EXPECT_EQ(writer.Counter(), 1000);  // naming leftovers uses up no record numbers
    }
}

}  // namespace
