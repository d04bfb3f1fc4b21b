// The record writer where POSIX shows more: the system's reasons in strerror's words, a record
// file read while it is written (Windows holds it exclusively), and file calls that fail
// through the seam.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "CaptureTestSupport.h"
#include "RecordWriterFixture.h"

namespace {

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
