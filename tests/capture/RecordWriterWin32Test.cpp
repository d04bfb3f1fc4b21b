// The record writer on the Windows data file: the hidden name held exclusively while written,
// the no-replace rename, and left-over records named at the next pass.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "TempDir.h"
#include "capture/RecordWriter.h"

namespace {

using Files = std::map<std::string, std::string>;

// The length is passed explicitly, so a zero byte inside the text would not cut a comparison
// short.
std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// Each file name maps to its whole content, so one equality on the result proves both what the
// expected files hold and that nothing else, such as a left-over hidden file, is in the folder.
Files FilesIn(const std::string& folder) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    }
    return files;
}

class RecordWriterWin32Test : public ::testing::Test {
protected:
    static constexpr int32_t kStart = 705;

    std::string Folder() const { return m_dir / "exp-data"; }
    int Write(CRecordWriter& writer, const std::string& bytes) {
        return writer.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // Must stay declared before m_writer, whose initializer calls Folder() and so reads m_dir. The
    // folder itself is not created here: tests that plant files make it first, the others leave it
    // to the writer.
    CTempDir m_dir;
    CRecordWriter m_writer{CByteString(Folder().c_str())};
};

TEST_F(RecordWriterWin32Test, ARecordBeingWrittenIsHeldAndHiddenUntilWhole) {
    ASSERT_EQ(m_writer.BeginPass(kStart), 1);
    ASSERT_EQ(Write(m_writer, "first half, "), 1);
    // A picker can neither take the hidden file nor find a record name yet.
    const std::string hidden = Folder() + "/.OP-705.part";
    ASSERT_TRUE(std::filesystem::exists(hidden));
    CDataFile picker;
    // The picker itself offers to share reading and writing, so a sharing violation can come only
    // from the terms on which the writer holds its handle.
    EXPECT_EQ(picker.Open(CByteString(hidden.c_str()), kAccessRead, kOpenExisting, kShareReadWrite),
              0);
    EXPECT_EQ(picker.Error(), FileError::SharingViolation);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/OP-705.txt"));

    ASSERT_EQ(Write(m_writer, "second half\r\n"), 1);
    ASSERT_EQ(m_writer.EndRecord(), 1);
    // Closed, it waits for its batch under the same name, still held.
    EXPECT_EQ(picker.Open(CByteString(hidden.c_str()), kAccessRead, kOpenExisting, kShareReadWrite),
              0);
    EXPECT_EQ(picker.Error(), FileError::SharingViolation);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/OP-705.txt"));
    ASSERT_EQ(m_writer.NameBatch(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{"OP-705.txt", "first half, second half\r\n"}}));
}

TEST_F(RecordWriterWin32Test, ExistingRecordsAreNeverOverwritten) {
    std::filesystem::create_directory(Folder());
    WriteWholeFile(Folder() + "/OP-705.txt", "older");
    m_writer.BeginPass(kStart);
    ASSERT_EQ(Write(m_writer, "newer"), 1);
    ASSERT_EQ(m_writer.EndRecord(), 1);
    ASSERT_EQ(m_writer.NameBatch(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{"OP-705.txt", "older"}, {"OP-706.txt", "newer"}}));
}

// A record whose name a picker's file took while it was written moves on to the next number.
TEST_F(RecordWriterWin32Test, ANameTakenDuringTheRecordMovesItOn) {
    m_writer.BeginPass(kStart);
    ASSERT_EQ(Write(m_writer, "mine"), 1);
    // The name is taken after the first Write, when the record is already under way, so the clash
    // can show only when the batch is named.
    WriteWholeFile(Folder() + "/OP-705.txt", "someone else's");
    ASSERT_EQ(m_writer.EndRecord(), 1);
    ASSERT_EQ(m_writer.NameBatch(), 1);
    const Files files = FilesIn(Folder());
    EXPECT_EQ(files.at("OP-705.txt"), "someone else's");
    ASSERT_EQ(files.size(), 2u);
    // The map is sorted and '.' comes before 'O', so a hidden file left behind would sort first,
    // "OP-705.txt" would be last, and this check would fail. The new number itself is left open.
    EXPECT_EQ(files.rbegin()->second, "mine");
}

TEST_F(RecordWriterWin32Test, LeftOversAreNamedUnlessALiveWriterHoldsThem) {
    std::filesystem::create_directory(Folder());
    WriteWholeFile(Folder() + "/.OP-10.part", "crashed\r\n");
    // An empty left-over is neither named nor kept: it is missing from the listing expected at the
    // end.
    WriteWholeFile(Folder() + "/.OP-11.part", "");
    WriteWholeFile(Folder() + "/.OP-12.part", "still being written");
    CDataFile liveWriter;
    // Opened with no sharing, as a writer at work would hold it. The pass must step over it and
    // still report success.
    ASSERT_EQ(liveWriter.Open(CByteString((Folder() + "/.OP-12.part").c_str()), kAccessReadWrite,
                              kOpenExisting, kShareNone),
              1);
    EXPECT_EQ(m_writer.BeginPass(kStart), 1);
    EXPECT_EQ(m_writer.FinishScan(), 1);
    EXPECT_EQ(m_writer.NameBatch(), 1);
    // Released before the listing, because FilesIn has to open every file to read it.
    liveWriter.Close();
    EXPECT_EQ(FilesIn(Folder()),
              (Files{{"OP-10.txt", "crashed\r\n"}, {".OP-12.part", "still being written"}}));
}

TEST_F(RecordWriterWin32Test, ARecordThatCannotBeMadeIsReportedInTheSystemsWords) {
    CRecordWriter writer(CByteString((m_dir / "a/b").c_str()));  // two levels are not made
    writer.BeginPass(kStart);
    EXPECT_EQ(Write(writer, "x"), 0);
    const std::string expected = "Не удалось записать файл " + (m_dir / "a/b") + "/OP-705.txt\n" +
                                 Str(SystemErrorText(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Str(writer.FailureText()), expected);
    // Guards the comparison above: with an empty system text it would still pass and prove nothing
    // about the reason.
    EXPECT_FALSE(Str(SystemErrorText(ERROR_PATH_NOT_FOUND)).empty());
}

}  // namespace
