// The Windows data file on real files: the sharing codes against a second opener, the error
// codes the system's failures map to, the no-replace rename and the other folder operations.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "system/DataFile.h"

namespace {

// Copies by pointer and length, so a null byte inside the text would not cut it short, and a
// failed check prints as readable text.
std::string Str(const CByteString& text) {
    return std::string(text.Text(), text.Length());
}

// googletest builds a new fixture object for each TEST_F, so every test has its own m_dir and may
// reuse names such as "from.txt".
class DataFileWin32Test : public ::testing::Test {
protected:
    CByteString PathOf(const std::string& name) const {
        return CByteString((m_dir / name).c_str());
    }

    // Locals of a test body are destroyed before this member, so a CDataFile left open at the end
    // of a test goes before the folder object does.
    CTempDir m_dir;
};

// One pairing of two openers. The first always asks for read and write access, so a row varies
// only what it shares and what the second asks for and shares.
struct SharingCase {
    const char* name;
    int32_t firstSharing;
    int32_t secondAccess;
    int32_t secondSharing;
    bool secondOpens;
};

// Windows checks sharing in both directions: the second opener's access against what the first
// shares, and the first one's access against what the second shares. With kShareRead first, a
// second kAccessWrite fails on the first check. In the last row the first shares everything, yet
// the second fails, because its kShareNone clashes with the read and write access already held.
TEST_F(DataFileWin32Test, SharingCodesDecideWhatASecondOpenerMayDo) {
    static const SharingCase cases[] = {
        {"exclusive refuses a reader", kShareNone, kAccessRead, kShareReadWrite, false},
        {"exclusive refuses a writer", kShareNone, kAccessWrite, kShareReadWrite, false},
        {"a code outside the table is exclusive", 9, kAccessRead, kShareReadWrite, false},
        {"read sharing lets a reader in", kShareRead, kAccessRead, kShareReadWrite, true},
        {"read sharing refuses a writer", kShareRead, kAccessWrite, kShareReadWrite, false},
        {"write sharing lets a writer in", kShareWrite, kAccessWrite, kShareReadWrite, true},
        {"write sharing refuses a reader", kShareWrite, kAccessRead, kShareReadWrite, false},
        {"read and write sharing lets both in", kShareReadWrite, kAccessReadWrite, kShareReadWrite,
         true},
        {"delete sharing refuses a reader", kShareDelete, kAccessRead, kShareReadWrite, false},
        // The second opener must share what the first one holds: read and write access.
        {"a second opener that shares nothing is refused", kShareReadWrite, kAccessRead, kShareNone,
         false},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row uses the same name. No row closes its files, so the next kCreateAlways
        // succeeds only because the destructors of first and second release their handles at the
        // end of the pass.
        const CByteString path = PathOf("shared.txt");
        CDataFile first;
        ASSERT_EQ(first.Open(path, kAccessReadWrite, kCreateAlways, c.firstSharing), 1);
        CDataFile second;
        // kOpenExisting keeps the second opener from creating or emptying the file, so the sharing
        // codes alone decide the result.
        EXPECT_EQ(second.Open(path, c.secondAccess, kOpenExisting, c.secondSharing),
                  c.secondOpens ? 1 : 0);
        if (!c.secondOpens) {
            // A refused Open leaves both the mapped code and the system's raw code on the object,
            // and no open file behind it.
            EXPECT_EQ(second.Error(), FileError::SharingViolation);
            EXPECT_EQ(second.SystemError(), ERROR_SHARING_VIOLATION);
            EXPECT_FALSE(second.IsOpen());
        }
        // The first opener is untouched either way.
        CByteString bytes("held");
        EXPECT_EQ(first.Write(bytes, bytes.Length()), 4u);
    }
}

// Deleting or renaming by path needs an open with delete access, which kShareNone refuses. The
// holder stays open through all the checks, and FileExists still has to answer for a file it could
// not open for reading.
TEST_F(DataFileWin32Test, AnExclusivelyHeldFileCannotBeDeletedOrRenamed) {
    const CByteString path = PathOf("held.txt");
    CDataFile holder;
    ASSERT_EQ(holder.Open(path, kAccessReadWrite, kCreateNew, kShareNone), 1);
    EXPECT_EQ(ForceDeleteFile(path), 0);
    EXPECT_EQ(RenameFileNoReplace(path, PathOf("moved.txt")), 0);
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(PathOf("moved.txt")));
}

// Each row states both codes: the coarse FileError that callers branch on and the exact Windows
// code it came from.
struct OpenFailureCase {
    const char* name;
    const char* path;  // in the test's folder; "existing.txt" is there
    int32_t disposition;
    FileError error;
    DWORD systemError;
};

// Different system errors can fall together: an existing file met with kCreateNew gives
// AccessDenied, the same as a real denial, so only SystemError tells a taken name apart. The
// missing folder and bad name rows use kOpenAlways, which would create a missing file, so the path
// itself must be the cause of the failure.
TEST_F(DataFileWin32Test, FailedOpensMapTheSystemsErrorThroughTheTable) {
    // Two rows need this file: the kCreateNew one, which must collide with it, and the one with
    // disposition 9, which must fail although the file is there.
    WriteWholeFile(m_dir / "existing.txt", "x");
    static const OpenFailureCase cases[] = {
        {"a missing file", "missing.txt", kOpenExisting, FileError::FileNotFound,
         ERROR_FILE_NOT_FOUND},
        {"a missing folder", "no-folder/file.txt", kOpenAlways, FileError::BadPath,
         ERROR_PATH_NOT_FOUND},
        {"a file that exists, created new", "existing.txt", kCreateNew, FileError::AccessDenied,
         ERROR_FILE_EXISTS},
        {"truncating a missing file", "missing.txt", kTruncateExisting, FileError::FileNotFound,
         ERROR_FILE_NOT_FOUND},
        {"a disposition the system does not know", "existing.txt", 9, FileError::Generic,
         ERROR_INVALID_PARAMETER},
        {"a bad name", "bad<name>.txt", kOpenAlways, FileError::BadPath, ERROR_INVALID_NAME},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDataFile file;
        EXPECT_EQ(file.Open(PathOf(c.path), kAccessReadWrite, c.disposition, kShareNone), 0);
        EXPECT_EQ(file.Error(), c.error);
        EXPECT_EQ(static_cast<DWORD>(file.SystemError()), c.systemError);
        EXPECT_FALSE(file.IsOpen());
        // A failed Open leaves the name empty, so an error message has to take the path from the
        // caller and not from Name().
        EXPECT_EQ(Str(file.Name()), "");
    }
}

struct MapCase {
    DWORD systemError;
    FileError error;
};

// The table's own rows at their edges, and what it does with codes it does not list.
TEST(DataFileWin32ErrorTable, MapsTheSystemsCodesByRow) {
    // The mapping is many to one. ERROR_HANDLE_DISK_FULL (39) and ERROR_DISK_FULL (112) both
    // become DiskFull, and codes with no closer match, such as ERROR_INVALID_PARAMETER, become
    // Generic.
    static const MapCase cases[] = {
        {ERROR_SUCCESS, FileError::None},
        {ERROR_DISK_CHANGE, FileError::FileNotFound},
        {ERROR_DIRECTORY, FileError::BadPath},
        {ERROR_NO_MORE_SEARCH_HANDLES, FileError::TooManyOpenFiles},
        {ERROR_ALREADY_EXISTS, FileError::AccessDenied},
        {ERROR_SWAPERROR, FileError::AccessDenied},
        {ERROR_BAD_EXE_FORMAT, FileError::BadFile},
        {ERROR_DIR_NOT_EMPTY, FileError::DirectoryInUse},
        {ERROR_NO_SPOOL_SPACE, FileError::NoSpoolSpace},
        {ERROR_SEEK_ON_DEVICE, FileError::BadSeek},
        {ERROR_NOT_READY, FileError::DeviceError},
        {ERROR_IO_PENDING, FileError::DeviceError},
        {ERROR_LOCK_FAILED, FileError::LockViolation},
        {ERROR_HANDLE_DISK_FULL, FileError::DiskFull},
        {ERROR_DISK_FULL, FileError::DiskFull},
        {ERROR_HANDLE_EOF, FileError::EndOfFile},
        {ERROR_INVALID_PARAMETER, FileError::Generic},
        {ERROR_NOT_ENOUGH_MEMORY, FileError::Generic},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.systemError);
        EXPECT_EQ(MapFileError(static_cast<int>(c.systemError)), c.error);
        // The form without an argument reads the calling thread's last error. It is set directly
        // before the call, since any system call in between could overwrite it.
        SetLastError(c.systemError);
        EXPECT_EQ(MapFileError(), c.error);
    }
}

TEST(DataFileWin32ErrorTable, SystemTextIsTheSystemsWording) {
    // The wording depends on the system's language, so the test asks only that the two texts exist
    // and differ.
    const std::string missing = Str(SystemErrorText(ERROR_FILE_NOT_FOUND));
    const std::string denied = Str(SystemErrorText(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(missing.empty());
    EXPECT_FALSE(denied.empty());
    EXPECT_NE(missing, denied);
    EXPECT_EQ(Str(SystemErrorText(0x2BADBEEF)), "");  // no text for a code the system lacks
}

// The two writes make a file of 10 bytes: 6 for "line\r\n" and 4 for "more". Reading it back in
// steps gives 4, then the remaining 6, then 0.
TEST_F(DataFileWin32Test, ReadsAndWritesGoOnFromWhereTheLastStopped) {
    const CByteString path = PathOf("data.txt");
    CDataFile file;
    ASSERT_EQ(file.Open(path, kAccessReadWrite, kCreateNew, kShareNone), 1);
    CByteString bytes("line\r\n");
    EXPECT_EQ(file.Write(bytes, bytes.Length()), 6u);
    EXPECT_EQ(file.WriteBytes("more", 4), 4u);
    EXPECT_EQ(file.Flush(), 1);
    EXPECT_EQ(file.Close(), 1);
    // Read back only after Close, because kShareNone would refuse any other opener before that.
    // The carriage return and line feed arrive as written, with no newline translation.
    EXPECT_EQ(ReadWholeFile(m_dir / "data.txt"), "line\r\nmore");

    // A closed object can be opened again, here with other access and on the same file.
    ASSERT_EQ(file.Open(path, kAccessRead, kOpenExisting, kShareNone), 1);
    CByteString target;
    EXPECT_EQ(file.Read(target, 4), 4u);
    EXPECT_EQ(Str(target), "line");
    // Asking for 100 bytes with 6 left gives a short count and no failure. The target holds just
    // the new bytes; the earlier "line" is replaced, not extended.
    EXPECT_EQ(file.Read(target, 100), 6u);
    EXPECT_EQ(Str(target), "\r\nmore");
    EXPECT_EQ(file.Read(target, 100), 0u);  // the end of the file
    EXPECT_EQ(Str(target), "");
    // The end of the file counts as success: zero bytes with no error. A caller tells it from a
    // failed read, which may also give zero, by looking at Error.
    EXPECT_EQ(file.Error(), FileError::None);
    // Written to a file opened for reading only: refused by the system.
    EXPECT_EQ(file.WriteBytes("x", 1), 0u);
    EXPECT_EQ(file.Error(), FileError::AccessDenied);
    EXPECT_EQ(file.Close(), 1);
    // A successful Close clears the error that the refused write left. A second Close has nothing
    // to close and reports NotOpen.
    EXPECT_EQ(file.Error(), FileError::None);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Error(), FileError::NotOpen);
}

// The object must refuse before it reaches the system. Otherwise kCreateNew would leave an empty
// b.txt behind, and the handle or the name of a.txt could be lost.
TEST_F(DataFileWin32Test, OpenOnAnOpenObjectLeavesTheFirstFileAlone) {
    CDataFile file;
    ASSERT_EQ(file.Open(PathOf("a.txt"), kAccessReadWrite, kCreateNew, kShareNone), 1);
    EXPECT_EQ(file.Open(PathOf("b.txt"), kAccessReadWrite, kCreateNew, kShareNone), 0);
    EXPECT_EQ(file.Error(), FileError::AlreadyOpen);
    EXPECT_FALSE(FileExists(PathOf("b.txt")));
    EXPECT_EQ(file.WriteBytes("a", 1), 1u);
    EXPECT_EQ(Str(file.Name()), Str(PathOf("a.txt")));
}

TEST_F(DataFileWin32Test, RenameWithoutReplaceNeverTouchesAnExistingTarget) {
    WriteWholeFile(m_dir / "from.txt", "new");
    WriteWholeFile(m_dir / "to.txt", "old");
    EXPECT_EQ(RenameFileNoReplace(PathOf("from.txt"), PathOf("to.txt")), 0);
    // The last error is read straight after the refused rename, before ReadWholeFile makes system
    // calls that may change it. The mapped code on the next line comes from that same value.
    EXPECT_EQ(LastSystemError(), kNameTakenError);
    EXPECT_EQ(MapFileError(), FileError::AccessDenied);
    EXPECT_EQ(ReadWholeFile(m_dir / "to.txt"), "old");
    EXPECT_EQ(ReadWholeFile(m_dir / "from.txt"), "new");

    // The refusal left the source in place, so the same file can still be moved to a free name.
    EXPECT_EQ(RenameFileNoReplace(PathOf("from.txt"), PathOf("free.txt")), 1);
    EXPECT_EQ(ReadWholeFile(m_dir / "free.txt"), "new");
    EXPECT_FALSE(FileExists(PathOf("from.txt")));
}

TEST_F(DataFileWin32Test, RenameReplacesAnExistingTargetReadOnlyOrNot) {
    // The second round is the harder one: Windows does not by default replace a read-only file, so
    // RenameFile has to get past the attribute itself.
    for (const DWORD attribute : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
        SCOPED_TRACE(attribute);
        // A successful round moves from.txt away, so both files are written again for the next
        // one.
        WriteWholeFile(m_dir / "from.txt", "new");
        WriteWholeFile(m_dir / "to.txt", "old");
        // Set after the content is written, because a read-only file can't be opened for writing.
        ASSERT_TRUE(SetFileAttributesA(PathOf("to.txt").Text(), attribute));
        EXPECT_EQ(RenameFile(PathOf("from.txt"), PathOf("to.txt")), 1);
        EXPECT_EQ(ReadWholeFile(m_dir / "to.txt"), "new");
        EXPECT_FALSE(FileExists(PathOf("from.txt")));
    }
}

// A target that another opener holds is not replaced, and keeps its content.
TEST_F(DataFileWin32Test, RenameDoesNotReplaceAHeldTarget) {
    WriteWholeFile(m_dir / "from.txt", "new");
    WriteWholeFile(m_dir / "to.txt", "old");
    CDataFile holder;
    ASSERT_EQ(holder.Open(PathOf("to.txt"), kAccessRead, kOpenExisting, kShareNone), 1);
    EXPECT_EQ(RenameFile(PathOf("from.txt"), PathOf("to.txt")), 0);
    // Closed before the content checks, since the exclusive hold would refuse ReadWholeFile as
    // well.
    holder.Close();
    EXPECT_EQ(ReadWholeFile(m_dir / "to.txt"), "old");
    EXPECT_EQ(ReadWholeFile(m_dir / "from.txt"), "new");
}

TEST_F(DataFileWin32Test, ForceDeleteRemovesAReadOnlyFile) {
    WriteWholeFile(m_dir / "ro.txt", "x");
    ASSERT_TRUE(SetFileAttributesA(PathOf("ro.txt").Text(), FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(DeleteFileA(PathOf("ro.txt").Text()));  // what the attribute reset is for
    EXPECT_EQ(ForceDeleteFile(PathOf("ro.txt")), 1);
    EXPECT_FALSE(FileExists(PathOf("ro.txt")));
    // Deleting a file that is already gone counts as a failure, not as done.
    EXPECT_EQ(ForceDeleteFile(PathOf("ro.txt")), 0);
}

// For MakeDirectory an existing folder is success but an existing file is failure. Windows reports
// both as ERROR_ALREADY_EXISTS, so the result has to depend on what actually has the name.
TEST_F(DataFileWin32Test, FoldersAreMadeAndListed) {
    EXPECT_EQ(MakeDirectory(PathOf("exp-data")), 1);
    EXPECT_EQ(MakeDirectory(PathOf("exp-data")), 1);  // there already
    WriteWholeFile(m_dir / "plain.txt", "x");
    EXPECT_EQ(MakeDirectory(PathOf("plain.txt")), 0);  // a file of that name
    // Only the last part of a path is created. The parent "no" is missing, so the call fails with
    // a path error, which the next line reads while it is still the last one.
    EXPECT_EQ(MakeDirectory(PathOf("no/such")), 0);
    EXPECT_EQ(MapFileError(), FileError::BadPath);

    WriteWholeFile(m_dir / "exp-data/.OP-1.part", "a");
    WriteWholeFile(m_dir / "exp-data/OP-2.txt", "b");
    std::vector<CByteString> names;
    EXPECT_EQ(ListDirectory(PathOf("exp-data"), names), 1);
    std::vector<std::string> listed;
    for (const CByteString& name : names) {
        listed.push_back(Str(name));
    }
    // The listing promises no order, so it is sorted first. The exact match then shows that the
    // name with a leading dot is included and the "." and ".." entries are not.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{".OP-1.part", "OP-2.txt"}));
    EXPECT_EQ(ListDirectory(PathOf("missing"), names), 0);
    // The vector still held two names from the listing before, so a failed call must empty it and
    // not leave stale entries.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(SyncDirectory(PathOf("exp-data")), 1);
}

// Names outside any one code page, as a folder C:\\Users\\Иван or a record folder of
// run-Müller: every call takes and gives UTF-8, and the system gets the names whole.
TEST_F(DataFileWin32Test, NamesInAnyScriptReachTheSystemWhole) {
    namespace fs = std::filesystem;
    // Goes through std::u8string because a path made from plain char text is read in the system's
    // code page on Windows. This gives a view of the disk that does not pass through the functions
    // under test.
    const auto wide = [this](const std::string& utf8) {
        return fs::path(m_dir.Path()) / fs::path(std::u8string(utf8.begin(), utf8.end()));
    };
    const std::string folder = m_dir.Path().generic_string() + "/Иван";
    ASSERT_EQ(MakeDirectory(CByteString(folder.c_str())), 1);
    EXPECT_TRUE(fs::is_directory(wide("Иван")));
    const std::string inner = folder + "/run-Müller";
    ASSERT_EQ(MakeDirectory(CByteString(inner.c_str())), 1);
    EXPECT_EQ(MakeDirectory(CByteString(inner.c_str())), 1);  // there already

    const CByteString settings((inner + "/настройки.$$$").c_str());
    CDataFile file;
    ASSERT_EQ(file.Open(settings, kAccessWrite, kCreateNew, kShareNone), 1);
    ASSERT_EQ(file.WriteBytes("x", 1), 1u);
    ASSERT_EQ(file.Close(), 1);
    EXPECT_TRUE(FileExists(settings));
    // FileExists alone could agree with Open if both garbled the name in the same way; the wide
    // path shows which name is really on the disk.
    EXPECT_TRUE(fs::is_regular_file(wide("Иван/run-Müller/настройки.$$$")));
    const CByteString renamed((inner + "/Ärger.$$$").c_str());
    // Renamed away and back, so both rename calls see non-ASCII names and the file ends under the
    // name that the listing below expects.
    ASSERT_EQ(RenameFile(settings, renamed), 1);
    ASSERT_EQ(RenameFileNoReplace(renamed, settings), 1);

    CDataFile record;
    // The same check for the calls that work on an open handle: created under a temporary name,
    // then renamed while still open.
    ASSERT_EQ(record.CreateLocked(CByteString((inner + "/.OP-1.part").c_str())), 1);
    ASSERT_EQ(record.RenameNoReplace(CByteString((inner + "/OP-1.txt").c_str())), 1);
    ASSERT_EQ(record.Close(), 1);
    EXPECT_TRUE(fs::is_regular_file(wide("Иван/run-Müller/OP-1.txt")));
    CDataFile leftover;
    ASSERT_EQ(leftover.OpenLeftover(CByteString((inner + "/OP-1.txt").c_str())), 1);
    leftover.Close();

    std::vector<CByteString> names;
    ASSERT_EQ(ListDirectory(CByteString(inner.c_str()), names), 1);
    std::vector<std::string> listed;
    for (const CByteString& name : names) {
        listed.push_back(Str(name));
    }
    CFolderReader reader;
    ASSERT_EQ(reader.Open(CByteString(inner.c_str())), 1);
    std::vector<std::string> streamed;
    const char* name = nullptr;
    while (reader.Next(name)) {
        // Copied into a string before the next call to Next, so the result does not depend on how
        // long the reader keeps its pointer valid.
        streamed.push_back(name);
    }
    // Already in sorted order: std::string compares bytes as unsigned, and "O" (0x4F) comes before
    // the first UTF-8 byte of a Cyrillic letter (0xD0).
    const std::vector<std::string> expected = {"OP-1.txt", "настройки.$$$"};
    std::sort(listed.begin(), listed.end());
    std::sort(streamed.begin(), streamed.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(ForceDeleteFile(settings), 1);
    EXPECT_FALSE(fs::exists(wide("Иван/run-Müller/настройки.$$$")));
}

// The system's text comes in UTF-8 whatever the code page: the same text as its wide form.
TEST(DataFileWin32ErrorTable, SystemTextIsUtf8OfTheWideText) {
    wchar_t* wide = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast of &wide. The returned length leaves out the
    // terminating null.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_DISK_FULL, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    ASSERT_GT(length, 0u);
    // The path serves only as a converter from UTF-16 to UTF-8. It copies the text, so the
    // system's buffer can be freed on the next line.
    const std::filesystem::path asPath(std::wstring(wide, length));
    LocalFree(wide);
    const std::u8string utf8 = asPath.u8string();
    // The whole text is compared, so SystemErrorText must also keep a line break that the system
    // puts at the end.
    EXPECT_EQ(Str(SystemErrorText(ERROR_DISK_FULL)), std::string(utf8.begin(), utf8.end()));
}

// --- Record files: held from the first moment, named and discarded through the handle ---

TEST_F(DataFileWin32Test, ACreatedRecordIsHeldFromItsFirstMomentAndNeverReplacesAFile) {
    const CByteString path = PathOf(".OP-5.part");
    CDataFile record;
    ASSERT_EQ(record.CreateLocked(path), 1);
    // Even an opener that shares everything is refused, so the refusal comes from what the record
    // itself does not share.
    for (int32_t sharing : {kShareNone, kShareReadWrite}) {
        SCOPED_TRACE(sharing);
        CDataFile second;
        EXPECT_EQ(second.Open(path, kAccessRead, kOpenExisting, sharing), 0);
        EXPECT_EQ(second.Error(), FileError::SharingViolation);
    }
    CDataFile again;
    EXPECT_EQ(again.CreateLocked(path), 0);
    // The name is found taken before sharing matters: a second create reports kNameTakenError, not
    // a sharing violation, although the file is held.
    EXPECT_EQ(again.SystemError(), kNameTakenError);
    EXPECT_EQ(again.Error(), FileError::AccessDenied);
}

// The rename goes through the open handle, so there is no moment between the two names when
// another process could open the file. Name() follows the change, and the hold ends only with
// Close.
TEST_F(DataFileWin32Test, AnOpenRecordTakesAFreeNameAndStaysHeld) {
    CDataFile record;
    ASSERT_EQ(record.CreateLocked(PathOf(".OP-5.part")), 1);
    ASSERT_EQ(record.WriteBytes("data", 4), 4u);
    ASSERT_EQ(record.RenameNoReplace(PathOf("OP-5.txt")), 1);
    EXPECT_EQ(Str(record.Name()), Str(PathOf("OP-5.txt")));
    EXPECT_FALSE(FileExists(PathOf(".OP-5.part")));
    CDataFile second;
    EXPECT_EQ(second.Open(PathOf("OP-5.txt"), kAccessRead, kOpenExisting, kShareReadWrite), 0);
    EXPECT_EQ(second.Error(), FileError::SharingViolation);
    ASSERT_EQ(record.Close(), 1);
    EXPECT_EQ(ReadWholeFile(m_dir / "OP-5.txt"), "data");
}

// A refused rename costs nothing: the record stays open under its old name with its data. That
// allows a caller to try names in turn, as here, where OP-5.txt is taken and OP-6.txt is free.
TEST_F(DataFileWin32Test, AnOpenRecordNeverTakesTheNameOfAnExistingFile) {
    WriteWholeFile(m_dir / "OP-5.txt", "earlier");
    CDataFile record;
    ASSERT_EQ(record.CreateLocked(PathOf(".OP-5.part")), 1);
    ASSERT_EQ(record.WriteBytes("new", 3), 3u);
    EXPECT_EQ(record.RenameNoReplace(PathOf("OP-5.txt")), 0);
    EXPECT_EQ(record.SystemError(), kNameTakenError);
    // The code is left on the object and as the thread's last error, so either way of asking gives
    // the same answer.
    EXPECT_EQ(LastSystemError(), kNameTakenError);
    EXPECT_TRUE(record.IsOpen());
    EXPECT_EQ(Str(record.Name()), Str(PathOf(".OP-5.part")));
    ASSERT_EQ(record.RenameNoReplace(PathOf("OP-6.txt")), 1);  // the next one is free
    ASSERT_EQ(record.Close(), 1);
    EXPECT_EQ(ReadWholeFile(m_dir / "OP-5.txt"), "earlier");
    EXPECT_EQ(ReadWholeFile(m_dir / "OP-6.txt"), "new");
}

TEST_F(DataFileWin32Test, ADiscardedRecordLeavesNoName) {
    CDataFile record;
    ASSERT_EQ(record.CreateLocked(PathOf(".OP-5.part")), 1);
    // One call both closes the record and removes its file, so no separate delete by path is
    // needed.
    EXPECT_EQ(record.Discard(), 1);
    EXPECT_FALSE(record.IsOpen());
    EXPECT_FALSE(FileExists(PathOf(".OP-5.part")));
}

TEST_F(DataFileWin32Test, SizeAndFlushOfOpenRecords) {
    CDataFile one;
    CDataFile two;
    ASSERT_EQ(one.CreateLocked(PathOf("one")), 1);
    ASSERT_EQ(two.CreateLocked(PathOf("two")), 1);
    ASSERT_EQ(one.WriteBytes("12345", 5), 5u);
    // Size includes bytes just written, before any flush, and is kept apart for each object: 5 for
    // one, 0 for two.
    EXPECT_EQ(one.Size(), 5);
    EXPECT_EQ(two.Size(), 0);
    CDataFile* files[] = {&one, &two};
    // Takes an array of pointers and its count, and gives a single result for the whole group.
    EXPECT_EQ(CDataFile::FlushDataOfAll(files, 2), 1);
    FileStatus status;
    ASSERT_EQ(one.Status(status), 1);
    EXPECT_EQ(status.size, 5);
    EXPECT_EQ(one.SetOwnerAndMode(status), 1);  // nothing of the kind to keep here
}

struct LeftoverCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything and must work
    // from the path alone.
    void (*make)(const std::string& path);
    FileError error;  // None: opened
};

// A folder has to come out as BadFile. Windows answers a plain open of a folder with an access
// error, so its kind must be checked to tell it from a file that is merely denied.
TEST_F(DataFileWin32Test, OnlyARegularFileIsTakenAsALeftover) {
    static const LeftoverCase cases[] = {
        {"a regular file", [](const std::string& path) { WriteWholeFile(path, "left"); },
         FileError::None},
        {"a folder", [](const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); },
         FileError::BadFile},
        {"nothing", [](const std::string&) {}, FileError::FileNotFound},
    };
    for (const LeftoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder because all use the same file name, and the folder made by
        // one row would get in the way of the next.
        CTempDir dir;
        const std::string path = dir / ".OP-7.part";
        c.make(path);
        CDataFile leftover;
        EXPECT_EQ(leftover.OpenLeftover(CByteString(path.c_str())),
                  c.error == FileError::None ? 1 : 0);
        EXPECT_EQ(leftover.Error(), c.error);
        if (leftover.IsOpen()) {
            // The four bytes of "left": taking over a leftover keeps its content.
            EXPECT_EQ(leftover.Size(), 4);
            CDataFile second;  // held while it waits for its name
            EXPECT_EQ(
                second.Open(CByteString(path.c_str()), kAccessRead, kOpenExisting, kShareReadWrite),
                0);
            EXPECT_EQ(leftover.RenameNoReplace(CByteString((dir / "OP-7.txt").c_str())), 1);
        }
    }
}

// The hold is what separates a live record from an abandoned one. The system closes a process's
// handles when it ends, so a refusal for sharing means that a writer still has the file.
TEST_F(DataFileWin32Test, ALeftoverThatALiveWriterHoldsIsNotTaken) {
    CDataFile live;
    ASSERT_EQ(live.CreateLocked(PathOf(".OP-7.part")), 1);
    CDataFile leftover;
    EXPECT_EQ(leftover.OpenLeftover(PathOf(".OP-7.part")), 0);
    EXPECT_EQ(leftover.Error(), FileError::SharingViolation);
}

TEST_F(DataFileWin32Test, OpenRegularRefusesAFolderAndADevice) {
    CreateDirectoryA((m_dir / "folder").c_str(), nullptr);
    // Windows can open NUL like a file, so a successful open is not enough; the kind of the object
    // must be checked, and the file object must end up closed.
    for (const CByteString& path : {PathOf("folder"), CByteString("NUL")}) {
        SCOPED_TRACE(path.Text());
        CDataFile file;
        EXPECT_EQ(file.OpenRegular(path, kAccessRead, kOpenExisting, kShareReadWrite), 0);
        EXPECT_EQ(file.Error(), FileError::BadFile);
        EXPECT_FALSE(file.IsOpen());
    }
    WriteWholeFile(m_dir / "plain", "x");
    CDataFile plain;
    EXPECT_EQ(plain.OpenRegular(PathOf("plain"), kAccessRead, kOpenExisting, kShareReadWrite), 1);
}

// The folder holds 302 names: 300 text files, one with a leading dot and one subfolder, so that
// the scan has to go on well past a handful of entries.
TEST_F(DataFileWin32Test, AFolderScanGivesEveryNameOnce) {
    std::vector<std::string> made;
    for (int i = 0; i < 300; ++i) {
        made.push_back("OP-" + std::to_string(i) + ".txt");
        WriteWholeFile(m_dir / made.back(), "");
    }
    made.push_back(".OP-1.part");
    WriteWholeFile(m_dir / made.back(), "");
    made.push_back("sub");
    CreateDirectoryA((m_dir / "sub").c_str(), nullptr);
    CFolderReader reader;
    ASSERT_EQ(reader.Open(CByteString(m_dir.Path().string().c_str())), 1);
    std::vector<std::string> seen;
    const char* name = nullptr;
    while (reader.Next(name)) {
        seen.emplace_back(name);
    }
    // Next returns false both at the end and on a failure, and only the last error tells them
    // apart. It is read first, before other calls can change it.
    EXPECT_EQ(LastSystemError(), 0) << "the end, not a failure";
    std::sort(made.begin(), made.end());
    std::sort(seen.begin(), seen.end());
    // Both lists are sorted in the same way, so a missing name, a repeated one or a "." entry
    // would each break the match.
    EXPECT_EQ(seen, made);
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Open(PathOf("missing")), 0);
}

}  // namespace
