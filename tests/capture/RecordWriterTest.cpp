#include "capture/RecordWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"

namespace {

class RecordWriterTest : public ::testing::Test {
protected:
    static constexpr int32_t kStart = 705;

    std::string Folder() const { return m_dir / "exp-data"; }
    std::string RecordFile(int32_t number) const { return Folder() + "/" + RecordName(number); }
    void MakeFolder() const { std::filesystem::create_directory(Folder()); }
    int Write(const std::string& bytes) {
        return m_writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    CTempDir m_dir;
    CRecordWriter m_writer{CByteString(Folder().c_str())};
};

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

TEST_F(RecordWriterTest, RecordsWithoutAFolderAreReportedAndUseUpNumbers) {
    CRecordWriter writer(CByteString((m_dir / "a/b").c_str()));  // two levels are not made
    writer.BeginPass(kStart);
    for (int32_t number = kStart; number < kStart + 3; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(writer.Write("x", 1), 0);
        EXPECT_EQ(TextOf(writer.FailureText()),
                  FailureFor(m_dir / ("a/b/" + RecordName(number)), ENOENT));
        EXPECT_FALSE(writer.IsRecordOpen());
    }
    EXPECT_EQ(writer.Counter(), kStart + 3);
}

TEST_F(RecordWriterTest, PickerSeesOnlyWholeRecords) {
    m_writer.BeginPass(kStart);
    ASSERT_EQ(Write("first half, "), 1);
    // What was written is with the system already, under a name no picker takes.
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-705.part", "first half, "}}));
    ASSERT_EQ(Write("second half\r\n"), 1);
    ASSERT_EQ(m_writer.EndRecord(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "first half, second half\r\n"}}));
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

// Whoever keeps an account of the records hears of each one named, under the name it got:
// a left-over of a crash, a record moved on past a taken number; never an empty one.
TEST_F(RecordWriterTest, EveryNamedRecordIsToldWithTheNameItGot) {
    MakeFolder();
    WriteWholeFile(Folder() + "/.OP-42.part", "left over");
    WriteWholeFile(RecordFile(kStart), "taken");
    std::vector<std::string> named;
    m_writer.SetNamedSink([&](const CByteString& path) { named.push_back(TextOf(path)); });
    m_writer.BeginPass(kStart);
    Write("new");
    m_writer.EndRecord();
    m_writer.Write("", 0);
    m_writer.EndRecord();  // nothing open: nothing named
    EXPECT_EQ(named, (std::vector<std::string>{Folder() + "/OP-42.txt",
                                               Folder() + "/" + RecordName(kStart + 1)}));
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
        CRecordWriter writer(CByteString(dir.Path().c_str()));
        EXPECT_EQ(writer.BeginPass(1000), 1);
        EXPECT_EQ(FilesIn(dir.Path().string()), c.after);
        EXPECT_EQ(writer.Counter(), 1000);  // naming leftovers uses up no record numbers
    }
}

TEST_F(RecordWriterTest, HiddenRecordStillBeingWrittenIsLeftAlone) {
    MakeFolder();
    CDataFile live;
    ASSERT_EQ(live.Open(CByteString((Folder() + "/.OP-5.part").c_str()), kAccessReadWrite,
                        kCreateNew, kShareNone),
              1);
    live.WriteBytes("busy", 4);
    EXPECT_EQ(m_writer.BeginPass(kStart), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-5.part", "busy"}}));
}

TEST_F(RecordWriterTest, HiddenRecordThatCannotBeReadIsReported) {
    MakeFolder();
    WriteWholeFile(Folder() + "/.OP-5.part", "data");
    CFileCallsOverride seam;
    seam.Calls().open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    EXPECT_EQ(m_writer.BeginPass(kStart), 0);
    EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(5), EMFILE));
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-5.part", "data"}}));
}

TEST_F(RecordWriterTest, RecordFileThatCannotBeCreatedIsReportedAndTheNextNumberTried) {
    m_writer.BeginPass(kStart);
    {
        CFileCallsOverride seam;
        FailRecordOpens(seam.Calls(), EACCES);
        EXPECT_EQ(Write("lost"), 0);
        EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), EACCES));
    }
    EXPECT_EQ(Write("kept"), 1);
    m_writer.EndRecord();
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart + 1), "kept"}}));
}

struct WriteFailureCase {
    const char* name;
    size_t bytesBeforeFailure;
    Files after;
};

TEST_F(RecordWriterTest, FailedWriteKeepsWhatWasStoredAndStartsANewRecord) {
    const WriteFailureCase cases[] = {
        {"part stored", 3, {{RecordName(kStart), "abc"}, {RecordName(kStart + 1), "gh"}}},
        {"nothing stored", 0, {{RecordName(kStart + 1), "gh"}}},  // no empty record file
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        m_writer.BeginPass(kStart);
        {
            CFileCallsOverride seam;
            FailWritesAfter(seam.Calls(), c.bytesBeforeFailure, ENOSPC);
            EXPECT_EQ(Write("abcdef"), 0);
            EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), ENOSPC));
            EXPECT_FALSE(m_writer.IsRecordOpen());
        }
        EXPECT_EQ(Write("gh"), 1);
        m_writer.EndRecord();
        EXPECT_EQ(FilesIn(Folder()), c.after);
    }
}

TEST_F(RecordWriterTest, RecordThatCannotBeNamedStaysHiddenForTheNextPass) {
    m_writer.BeginPass(kStart);
    Write("data");
    {
        CFileCallsOverride seam;
        seam.Calls().renameNoReplace = [](const char*, const char*) {
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(m_writer.EndRecord(), 0);
        EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), EIO));
    }
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-705.part", "data"}}));
    EXPECT_EQ(m_writer.BeginPass(kStart + 10), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "data"}}));
}

TEST_F(RecordWriterTest, FailedCloseIsReportedAndTheRecordNamedAnyway) {
    m_writer.BeginPass(kStart);
    Write("data");
    CFileCallsOverride seam;
    seam.Calls().close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(m_writer.EndRecord(), 0);
    EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), EIO));
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "data"}}));
}

TEST_F(RecordWriterTest, FolderWithEveryNameTakenEndsInAReportNotAHang) {
    m_writer.BeginPass(kStart);
    CFileCallsOverride seam;
    seam.Calls().stat = [](const char*, struct stat*) { return 0; };  // everything "exists"
    EXPECT_EQ(Write("lost"), 0);
    EXPECT_NE(TextOf(m_writer.FailureText()).find(std::strerror(EEXIST)), std::string::npos);
    EXPECT_EQ(m_writer.Counter(), kStart + static_cast<int32_t>(CRecordWriter::kMaxNameAttempts));
}

}  // namespace
