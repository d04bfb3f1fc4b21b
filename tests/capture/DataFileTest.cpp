/*
 * Drives CDataFile and the file functions around it against a real file system and checks each
 * result code together with the error kept beside it. The fixture's tests work in temporary
 * folders and confirm outcomes a second way, by reading the folder directly or by letting a second
 * CDataFile try the same file. Failures that are hard to bring about are made by putting plain
 * functions into the call table of a CFileCallsOverride. Those functions keep their state in
 * globals and statics, so a test sets that state before the call it examines. Later tests build on
 * the basic opens, reads and writes: renames, files that are held from creation, leftovers of
 * earlier runs, and flushes of many files at once.
 */
#include "system/DataFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CaptureTestSupport.h"
#include "Unprivileged.h"

namespace {

// Copies by length, so zero bytes inside the text are kept. The length is narrowed to 32 bits,
// which the short texts here stay far below.
CByteString Bytes(const std::string& text) {
    CByteString bytes;
    bytes.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    return bytes;
}

// Counts the entries Linux lists for the process's open descriptors. The listing itself holds a
// descriptor open and so counts itself; only the difference between two calls means something, not
// the number alone.
size_t OpenDescriptorCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// The framework builds a new fixture object for every test, so no test sees another's files. Tests
// that loop over cases often make a further CTempDir per case, because files left by one case
// would change the outcome of the next.
class DataFileTest : public ::testing::Test {
protected:
    CByteString At(const std::string& name) const { return CByteString((m_dir / name).c_str()); }
    std::string PathOf(const std::string& name) const { return m_dir / name; }

    // Opens for reading and writing, held exclusively: how the program opens its files.
    int OpenExclusive(CDataFile& file, const std::string& name, int32_t disposition) {
        return file.Open(At(name), kAccessReadWrite, disposition, kShareNone);
    }

    CTempDir m_dir;
};

// One open that must fail. At most one of the two existing names is set in a row, and the checks
// after the open depend on which one it is.
struct OpenFailureCase {
    const char* name;
    const char* existingFile;  // made with some content first, or null
    const char* existingFolder;
    // Relative to the case's folder, and not necessarily the existing name itself: "x.txt/y.txt"
    // walks through the regular file x.txt as if it were a folder.
    std::string path;
    int32_t access;
    int32_t disposition;
    FileError expected;
};

// The system answers ENOENT both for a missing file and for a missing folder on the way to it, yet
// the two must be told apart as FileNotFound and BadPath. The plain error map gives FileNotFound
// for ENOENT, so the folder cases ask for more than a lookup. The name of 300 characters is over
// the usual limit of 255 bytes for one name.
TEST_F(DataFileTest, OpenFailuresSayWhy) {
    const OpenFailureCase cases[] = {
        {"missing folder", nullptr, nullptr, "no-such/x.txt", kAccessReadWrite, kOpenAlways,
         FileError::BadPath},
        {"missing folder, open existing", nullptr, nullptr, "no-such/x.txt", kAccessRead,
         kOpenExisting, FileError::BadPath},
        {"missing file", nullptr, nullptr, "x.txt", kAccessReadWrite, kOpenExisting,
         FileError::FileNotFound},
        {"missing file, truncate", nullptr, nullptr, "x.txt", kAccessReadWrite, kTruncateExisting,
         FileError::FileNotFound},
        {"existing file, create new", "x.txt", nullptr, "x.txt", kAccessReadWrite, kCreateNew,
         FileError::AccessDenied},
        {"file used as a folder", "x.txt", nullptr, "x.txt/y.txt", kAccessReadWrite, kOpenAlways,
         FileError::BadPath},
        {"folder opened for writing", nullptr, "d", "d", kAccessWrite, kOpenExisting,
         FileError::AccessDenied},
        {"name too long", nullptr, nullptr, std::string(300, 'n'), kAccessReadWrite, kOpenAlways,
         FileError::BadPath},
        {"disposition 0", nullptr, nullptr, "x.txt", kAccessReadWrite, 0, FileError::Generic},
        {"disposition 6", nullptr, nullptr, "x.txt", kAccessReadWrite, 6, FileError::Generic},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case: x.txt made for "existing file, create new" would otherwise turn a
        // later missing-file case into a successful open.
        CTempDir dir;
        if (c.existingFile != nullptr) {
            WriteWholeFile(dir / c.existingFile, "old");
        }
        if (c.existingFolder != nullptr) {
            std::filesystem::create_directory(dir / c.existingFolder);
        }
        CDataFile file;
        EXPECT_EQ(
            file.Open(CByteString((dir / c.path).c_str()), c.access, c.disposition, kShareNone), 0);
        EXPECT_EQ(file.Error(), c.expected);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Name().Length(), 0u);
        // A refused open must leave no trace: an existing file keeps its content, and where
        // nothing existed, nothing has been created, not even for a disposition code that is
        // refused.
        if (c.existingFile != nullptr) {
            EXPECT_EQ(ReadWholeFile(dir / c.existingFile), "old");
        } else if (c.existingFolder == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(dir / "x.txt"));
        }
    }
}

// The content after the write shows whether the open emptied the file. Writing "new" over
// "old-content" from the start replaces three bytes and leaves "new-content"; an emptied file ends
// up as just "new".
struct DispositionCase {
    const char* name;
    int32_t disposition;
    const char* before;  // null: no file
    const char* after;   // after writing "new" at the start
};

TEST_F(DataFileTest, DispositionsCreateKeepOrEmpty) {
    const DispositionCase cases[] = {
        {"create new", kCreateNew, nullptr, "new"},
        {"create always, missing", kCreateAlways, nullptr, "new"},
        {"create always, existing", kCreateAlways, "old-content", "new"},
        {"open existing", kOpenExisting, "old-content", "new-content"},
        {"open always, missing", kOpenAlways, nullptr, "new"},
        {"open always, existing", kOpenAlways, "old-content", "new-content"},
        {"truncate existing", kTruncateExisting, "old-content", "new"},
    };
    for (const DispositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string path = dir / "f.txt";
        if (c.before != nullptr) {
            WriteWholeFile(path, c.before);
        }
        CDataFile file;
        ASSERT_EQ(file.Open(CByteString(path.c_str()), kAccessReadWrite, c.disposition, kShareNone),
                  1);
        EXPECT_TRUE(file.Name().Equals(CByteString(path.c_str())));
        EXPECT_EQ(file.Write(Bytes("new"), 3), 3u);
        EXPECT_EQ(file.Close(), 1);
        EXPECT_EQ(ReadWholeFile(path), c.after);
    }
}

// The system reports EBADF for a write through a read-only descriptor, and the error map turns
// EBADF into FileNotFound. AccessDenied therefore cannot come from the map alone. Both opens share
// reading and writing, since the reader is still open when the writer comes.
TEST_F(DataFileTest, AccessCodesLimitWhatTheFileAllows) {
    WriteWholeFile(PathOf("f.txt"), "data");
    CDataFile reader;
    ASSERT_EQ(reader.Open(At("f.txt"), kAccessRead, kOpenExisting, kShareReadWrite), 1);
    EXPECT_EQ(reader.Write(Bytes("xx"), 2), 0u);
    EXPECT_EQ(reader.Error(), FileError::AccessDenied);

    CDataFile writer;
    ASSERT_EQ(writer.Open(At("f.txt"), kAccessWrite, kOpenExisting, kShareReadWrite), 1);
    CByteString target;
    EXPECT_EQ(writer.Read(target, 10), 0u);
    EXPECT_EQ(writer.Error(), FileError::AccessDenied);
    EXPECT_EQ(ReadWholeFile(PathOf("f.txt")), "data");
}

// Filled by the replaced open below. A lambda that captures nothing can become the plain function
// pointer the seam takes, but then it can hand its result out only through a global.
int g_lastOpened = -1;

TEST_F(DataFileTest, DescriptorsAreNotInheritedByChildren) {
    CFileCallsOverride seam;
    seam.Calls().open = [](const char* path, int flags, mode_t mode) {
        g_lastOpened = ::open(path, flags, mode);
        return g_lastOpened;
    };
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kOpenAlways), 1);
    // The flag is read from the real descriptor, not from the flags passed to open, so it counts
    // however it was set. Without it a program started by this one would keep the file open.
    EXPECT_NE(fcntl(g_lastOpened, F_GETFD) & FD_CLOEXEC, 0);
}

// Two opens of one file with their sharing codes. A code outside 1 to 4 has to act as exclusive,
// so an odd value can only make access stricter.
struct SharingCase {
    const char* name;
    int32_t first;
    int32_t second;
    bool secondOpens;
};

TEST_F(DataFileTest, ExclusiveSharingRefusesASecondOpener) {
    const SharingCase cases[] = {
        {"both exclusive", kShareNone, kShareNone, false},
        {"code outside 1 to 4 is exclusive", 9, kShareNone, false},
        {"exclusive after one outside 1 to 4", kShareNone, -1, false},
        {"both share read and write", kShareReadWrite, kShareReadWrite, true},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDataFile first;
        CDataFile second;
        ASSERT_EQ(first.Open(At("f.txt"), kAccessReadWrite, kOpenAlways, c.first), 1);
        // Taken while the first file is open, so a refused second open must bring the count back
        // to exactly this. The first opener of each case is destroyed at the end of the loop body,
        // which is why f.txt can be used again by the next case.
        const size_t descriptors = OpenDescriptorCount();
        EXPECT_EQ(second.Open(At("f.txt"), kAccessReadWrite, kOpenAlways, c.second),
                  c.secondOpens ? 1 : 0);
        EXPECT_EQ(second.IsOpen(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(second.Error(), FileError::SharingViolation);
            EXPECT_EQ(OpenDescriptorCount(), descriptors);  // the refused descriptor is closed
        }
    }
}

// Leaving the block destroys the holder without a call to Close, and that alone has to free the
// file. The same object that was refused then opens it, so a refusal must not leave the object
// unusable.
TEST_F(DataFileTest, ClosingOrDestroyingTheHolderLetsTheNextOpenerIn) {
    CDataFile next;
    {
        CDataFile holder;
        ASSERT_EQ(OpenExclusive(holder, "f.txt", kOpenAlways), 1);
        ASSERT_EQ(OpenExclusive(next, "f.txt", kOpenAlways), 0);
    }
    EXPECT_EQ(OpenExclusive(next, "f.txt", kOpenAlways), 1);
}

// Emptying has to come after the file is held. If the truncation were part of the system's open,
// the holder's data would be gone before the sharing violation was noticed. Read-only access is
// tried too, because emptying is asked for by the disposition and not by the access code.
TEST_F(DataFileTest, RefusedOpenerDoesNotEmptyTheHoldersFile) {
    CDataFile holder;
    ASSERT_EQ(OpenExclusive(holder, "f.txt", kCreateAlways), 1);
    ASSERT_EQ(holder.Write(Bytes("held"), 4), 4u);
    for (int32_t access : {kAccessReadWrite, kAccessWrite, kAccessRead}) {
        for (int32_t disposition : {kCreateAlways, kTruncateExisting}) {
            SCOPED_TRACE(testing::Message()
                         << "access " << access << ", disposition " << disposition);
            CDataFile intruder;
            EXPECT_EQ(intruder.Open(At("f.txt"), access, disposition, kShareNone), 0);
            EXPECT_EQ(intruder.Error(), FileError::SharingViolation);
            EXPECT_EQ(ReadWholeFile(PathOf("f.txt")), "held");
        }
    }
}

// A file cannot be truncated through a descriptor opened only for reading, so this combination
// needs care of its own in Open. The read returning 0 shows that the reader sees the emptied file,
// with sharing and without.
TEST_F(DataFileTest, ReadOnlyOpenerStillEmptiesWhenAsked) {
    for (int32_t sharing : {kShareNone, kShareReadWrite}) {
        for (int32_t disposition : {kCreateAlways, kTruncateExisting}) {
            SCOPED_TRACE(testing::Message()
                         << "sharing " << sharing << ", disposition " << disposition);
            WriteWholeFile(PathOf("f.txt"), "old");
            CDataFile reader;
            ASSERT_EQ(reader.Open(At("f.txt"), kAccessRead, disposition, sharing), 1);
            CByteString target;
            EXPECT_EQ(reader.Read(target, 10), 0u);
            EXPECT_EQ(ReadWholeFile(PathOf("f.txt")), "");
        }
    }
}

// The refusal comes before anything is done to the second path, so b.txt is not even created. The
// error is set on an object that goes on working: its name, its descriptor and its later write
// still belong to a.txt.
TEST_F(DataFileTest, OpenOnAnOpenFileKeepsTheFirstFile) {
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "a.txt", kOpenAlways), 1);
    EXPECT_EQ(OpenExclusive(file, "b.txt", kOpenAlways), 0);
    EXPECT_EQ(file.Error(), FileError::AlreadyOpen);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Name().Equals(At("a.txt")));
    EXPECT_EQ(file.Write(Bytes("still a"), 7), 7u);
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(ReadWholeFile(PathOf("a.txt")), "still a");
    EXPECT_FALSE(std::filesystem::exists(PathOf("b.txt")));
}

// The wrapped methods return different types, so the lambdas bring them to one unsigned result in
// which 0 means failure.
struct NotOpenCase {
    const char* name;
    // True for the rows that test a bad count: with a file open, the count is the only thing left
    // to refuse.
    bool open;
    std::function<uint32_t(CDataFile&, CByteString&)> call;
};

// Besides failing with NotOpen, the calls must leave their argument alone: the string still holds
// "keep" after a refused read, unlike after a read the device fails, which releases the target. A
// count of Capacity() + 1 would read past the string's buffer, so it has to be refused before any
// byte is written.
TEST_F(DataFileTest, CallsWithoutAFileOrWithABadCountFailWithNotOpen) {
    const NotOpenCase cases[] = {
        {"read, closed", false, [](CDataFile& f, CByteString& s) { return f.Read(s, 10); }},
        {"read of 0 bytes", true, [](CDataFile& f, CByteString& s) { return f.Read(s, 0); }},
        {"write, closed", false,
         [](CDataFile& f, CByteString& s) { return f.Write(s, s.Length()); }},
        {"write over the capacity", true,
         [](CDataFile& f, CByteString& s) { return f.Write(s, s.Capacity() + 1); }},
        {"write bytes, closed", false,
         [](CDataFile& f, CByteString&) { return f.WriteBytes("ab", 2); }},
        {"flush, closed", false,
         [](CDataFile& f, CByteString&) { return static_cast<uint32_t>(f.Flush()); }},
        {"close, closed", false,
         [](CDataFile& f, CByteString&) { return static_cast<uint32_t>(f.Close()); }},
    };
    WriteWholeFile(PathOf("f.txt"), "");
    for (const NotOpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDataFile file;
        if (c.open) {
            ASSERT_EQ(OpenExclusive(file, "f.txt", kOpenExisting), 1);
        }
        CByteString strings = Bytes("keep");
        EXPECT_EQ(c.call(file, strings), 0u);
        EXPECT_EQ(file.Error(), FileError::NotOpen);
        EXPECT_EQ(TextOf(strings), "keep");
    }
    EXPECT_EQ(ReadWholeFile(PathOf("f.txt")), "");
}

// Five bytes are read as 2, then 3 of the 100 asked for, then 0 at the end. The error left by the
// first call survives the good reads and the end of the file, so Error says something about a call
// only when that call has failed.
TEST_F(DataFileTest, ReadsGoOnSequentiallyAndEndWithZero) {
    WriteWholeFile(PathOf("f.txt"), "hello");
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kOpenExisting), 1);
    CByteString target;
    EXPECT_EQ(file.Read(target, 0), 0u);  // leaves NotOpen behind
    EXPECT_EQ(file.Read(target, 2), 2u);
    EXPECT_EQ(TextOf(target), "he");
    // Two bytes read plus a closing zero. The zero is written after each read's data, as the check
    // of index 3 shows for the three bytes of "llo".
    EXPECT_GE(target.Capacity(), 3u);
    EXPECT_EQ(file.Read(target, 100), 3u);
    EXPECT_EQ(TextOf(target), "llo");
    EXPECT_EQ(target.Buffer()[3], 0);
    EXPECT_EQ(file.Read(target, 100), 0u);
    EXPECT_EQ(target.Length(), 0u);
    EXPECT_EQ(file.Error(), FileError::NotOpen);  // the end of the file is no failure
}

// Writing nothing to an open file is no failure, while reading 0 bytes is one. Since both return
// 0, a caller has to look at Error to tell them apart. With a count of 0 the null pointer must not
// be touched.
TEST_F(DataFileTest, WriteOfNothingSetsNoError) {
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kCreateNew), 1);
    EXPECT_EQ(file.Write(Bytes("abc"), 0), 0u);
    EXPECT_EQ(file.WriteBytes(nullptr, 0), 0u);
    EXPECT_EQ(file.Error(), FileError::None);
}

// A successful Close wipes an error left by an earlier call as well as the name. The second Close
// then fails and sets NotOpen afresh, so the error seen there cannot be the old one.
TEST_F(DataFileTest, CloseClearsErrorAndName) {
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kCreateNew), 1);
    CByteString target;
    file.Read(target, 0);
    ASSERT_EQ(file.Error(), FileError::NotOpen);
    EXPECT_EQ(file.Close(), 1);
    EXPECT_EQ(file.Error(), FileError::None);
    EXPECT_EQ(file.Name().Length(), 0u);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Error(), FileError::NotOpen);
}

// Seam replacements keep their state here: they are plain function pointers.
int g_failuresLeft = 0;
// The errno given by the failing calls: EINTR stands for an interruption to be retried, EIO for a
// failure to be reported.
int g_failWith = 0;
// The most bytes a single replaced write takes, which forces the caller to go on with the rest.
size_t g_writeLimit = 0;

// Uses up g_failuresLeft first and then reads for real. The same function therefore serves both
// the retry test and the hard failure, depending on g_failWith.
ssize_t InterruptedRead(int fd, void* buffer, size_t count) {
    if (g_failuresLeft > 0) {
        --g_failuresLeft;
        errno = g_failWith;
        return -1;
    }
    return ::read(fd, buffer, count);
}

// Fails the first calls, then alternates an interruption with a short write.
ssize_t InterruptedShortWrite(int fd, const void* buffer, size_t count) {
    // Lives as long as the program, so the first call of a later test would go on from where the
    // last one stopped.
    static bool s_interrupt = false;
    if (g_failuresLeft > 0) {
        --g_failuresLeft;
        errno = g_failWith;
        return -1;
    }
    // Turned over before it is looked at, so when starting from false the first call after the
    // counted failures is an interruption and the next one writes.
    s_interrupt = !s_interrupt;
    if (s_interrupt) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, buffer, std::min(count, g_writeLimit));
}

// Three interruptions, then the real read. The caller must see only the 4 bytes, never the
// interruptions.
TEST_F(DataFileTest, InterruptedReadIsRetried) {
    WriteWholeFile(PathOf("f.txt"), "data");
    CFileCallsOverride seam;
    seam.Calls().read = InterruptedRead;
    g_failuresLeft = 3;
    g_failWith = EINTR;
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kOpenExisting), 1);
    CByteString target;
    EXPECT_EQ(file.Read(target, 10), 4u);
    EXPECT_EQ(TextOf(target), "data");
}

// The target held "old" before the call. Its capacity dropping to 0 means a caller that ignores
// the result cannot mistake earlier bytes for data just read. The failure does not close the file.
TEST_F(DataFileTest, FailedReadReleasesTheTarget) {
    WriteWholeFile(PathOf("f.txt"), "data");
    CFileCallsOverride seam;
    seam.Calls().read = InterruptedRead;
    g_failuresLeft = 1;
    g_failWith = EIO;
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kOpenExisting), 1);
    CByteString target = Bytes("old");
    EXPECT_EQ(file.Read(target, 10), 0u);
    EXPECT_EQ(file.Error(), FileError::DeviceError);
    EXPECT_EQ(file.SystemError(), EIO);
    EXPECT_EQ(target.Capacity(), 0u);
    EXPECT_TRUE(file.IsOpen());
}

// The content is 25 bytes and each write takes at most 3, so it needs nine storing writes, the
// last of a single byte, with interruptions in between. Each retry has to go on from the bytes
// already stored; starting over would repeat text in the file.
TEST_F(DataFileTest, InterruptedAndShortWritesStoreEverything) {
    CFileCallsOverride seam;
    seam.Calls().write = InterruptedShortWrite;
    g_failuresLeft = 2;
    g_failWith = EINTR;
    g_writeLimit = 3;
    const std::string content = "a record of some length\r\n";
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kCreateNew), 1);
    EXPECT_EQ(file.Write(Bytes(content), static_cast<uint32_t>(content.size())), content.size());
    EXPECT_EQ(file.Error(), FileError::None);
    EXPECT_EQ(ReadWholeFile(PathOf("f.txt")), content);
}

// With a limit of 3, the first write stores "abc" and the one for the rest fails, so WriteBytes
// returns 3 and still reports DiskFull. A result above 0 is thus no proof of success; it has to be
// compared with the count asked for. With a limit of 0, nothing reaches the file.
TEST_F(DataFileTest, FullDiskIsReportedWithWhatReachedTheFile) {
    for (size_t limit : {size_t{0}, size_t{3}}) {
        SCOPED_TRACE(limit);
        CFileCallsOverride seam;
        FailWritesAfter(seam.Calls(), limit, ENOSPC);
        CTempDir dir;
        CDataFile file;
        ASSERT_EQ(file.Open(CByteString((dir / "f.txt").c_str()), kAccessReadWrite, kCreateNew,
                            kShareNone),
                  1);
        EXPECT_EQ(file.WriteBytes("abcdef", 6), limit);
        EXPECT_EQ(file.Error(), FileError::DiskFull);
        EXPECT_EQ(file.SystemError(), ENOSPC);
        EXPECT_EQ(ReadWholeFile(dir / "f.txt"), std::string("abcdef", limit));
    }
}

TEST_F(DataFileTest, FailedFlushAndCloseAreReported) {
    CFileCallsOverride seam;
    seam.Calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    // Closes the descriptor for real before reporting failure, as the system does. An object that
    // kept the number and closed it again could hit another file that had been given the same
    // number since.
    seam.Calls().close = [](int fd) {
        ::close(fd);
        errno = EIO;  // a delayed write error: the descriptor is gone all the same
        return -1;
    };
    CDataFile file;
    ASSERT_EQ(OpenExclusive(file, "f.txt", kCreateNew), 1);
    EXPECT_EQ(file.Flush(), 0);
    EXPECT_EQ(file.Error(), FileError::DeviceError);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Error(), FileError::DeviceError);
    EXPECT_FALSE(file.IsOpen());
    // Works although the replaced close is still in place, because the exclusive open only needs
    // the earlier descriptor to be gone.
    EXPECT_EQ(OpenExclusive(file, "f.txt", kOpenExisting), 1);  // the lock went with it
}

TEST_F(DataFileTest, OpenReportsTheSystemsRefusal) {
    CFileCallsOverride seam;
    seam.Calls().open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    CDataFile file;
    EXPECT_EQ(OpenExclusive(file, "f.txt", kOpenAlways), 0);
    EXPECT_EQ(file.Error(), FileError::TooManyOpenFiles);
    EXPECT_EQ(file.SystemError(), EMFILE);
}

// Several errors share one meaning, and E2BIG stands for those without an entry, which become
// Generic. EWOULDBLOCK is what a lock request that does not wait gets when the file is held, hence
// SharingViolation.
TEST(MapFileErrorTest, SystemErrorsMapByMeaning) {
    const struct {
        int errnoValue;
        FileError expected;
    } cases[] = {
        {0, FileError::None},
        {ENOENT, FileError::FileNotFound},
        {EBADF, FileError::FileNotFound},
        {ENOTDIR, FileError::BadPath},
        {ENAMETOOLONG, FileError::BadPath},
        {ELOOP, FileError::BadPath},
        {EINVAL, FileError::BadPath},
        {EMFILE, FileError::TooManyOpenFiles},
        {ENFILE, FileError::TooManyOpenFiles},
        {EACCES, FileError::AccessDenied},
        {EPERM, FileError::AccessDenied},
        {EEXIST, FileError::AccessDenied},
        {EROFS, FileError::AccessDenied},
        {EISDIR, FileError::AccessDenied},
        {ENOTEMPTY, FileError::DirectoryInUse},
        {ESPIPE, FileError::BadSeek},
        {EIO, FileError::DeviceError},
        {EWOULDBLOCK, FileError::SharingViolation},
        {ENOLCK, FileError::LockViolation},
        {ENOSPC, FileError::DiskFull},
        {EDQUOT, FileError::DiskFull},
        {E2BIG, FileError::Generic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errnoValue);
        EXPECT_EQ(MapFileError(c.errnoValue), c.expected);
        // Set right before the call, since the form without an argument takes whatever errno holds
        // at that moment and the check above may have changed it.
        errno = c.errnoValue;
        EXPECT_EQ(MapFileError(), c.expected);
    }
}

TEST(SystemErrorTextTest, GivesTheSystemsText) {
    EXPECT_EQ(TextOf(SystemErrorText(ENOSPC)), std::strerror(ENOSPC));
}

// Removing a name needs permission on the folder, not on the file, so mode 0444 must not stand in
// the way. Success is checked only as nonzero. A missing file and a folder both give 0, and the
// folder stays.
TEST_F(DataFileTest, ForceDeleteRemovesReadOnlyFilesOnly) {
    WriteWholeFile(PathOf("ro.txt"), "x");
    chmod(PathOf("ro.txt").c_str(), 0444);
    EXPECT_NE(ForceDeleteFile(At("ro.txt")), 0);
    EXPECT_FALSE(std::filesystem::exists(PathOf("ro.txt")));
    EXPECT_EQ(ForceDeleteFile(At("ro.txt")), 0);  // missing

    std::filesystem::create_directory(PathOf("d"));
    EXPECT_EQ(ForceDeleteFile(At("d")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(PathOf("d")));
}

// Any step that makes a file writable before deleting it would follow the link and change the
// target's mode. The mode is therefore compared too, not only that the target is still there.
TEST_F(DataFileTest, ForceDeleteOfALinkLeavesItsTargetAlone) {
    WriteWholeFile(PathOf("target.txt"), "x");
    chmod(PathOf("target.txt").c_str(), 0444);
    std::filesystem::create_symlink(PathOf("target.txt"), PathOf("link.txt"));
    EXPECT_NE(ForceDeleteFile(At("link.txt")), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(PathOf("link.txt")));
    struct stat info {};
    ASSERT_EQ(stat(PathOf("target.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

// A folder that is already there counts as success, since the caller gets what it needs, but a
// file under that name fails with EEXIST. "a/b" fails because parents are not made along the way.
TEST_F(DataFileTest, MakeDirectoryMakesOneLevel) {
    WriteWholeFile(PathOf("file"), "");
    std::filesystem::create_directory(PathOf("there"));
    const struct {
        const char* name;
        const char* path;
        int result;
        int errnoValue;
    } cases[] = {
        {"new", "new", 1, 0},
        {"existing folder", "there", 1, 0},
        {"existing file", "file", 0, EEXIST},
        {"missing parent", "a/b", 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that an EEXIST left by an earlier case cannot satisfy the check of this one.
        errno = 0;
        EXPECT_EQ(MakeDirectory(At(c.path)), c.result);
        EXPECT_EQ(std::filesystem::is_directory(PathOf(c.path)), c.result == 1);
        if (c.result == 0) {
            EXPECT_EQ(errno, c.errnoValue);
        }
    }
}

// Makes RenameFileNoReplace take its other way, a link under the new name followed by removal of
// the old one.
int RefuseNoReplace(int, const char*, int, const char*) {
    errno = EINVAL;  // what a file system without the no-replace rename answers
    return -1;
}

// Runs all four combinations, since both ways must keep the same promise: a taken target keeps its
// content, the source keeps its name and data, and errno is EEXIST. In the fallback the promise
// rests on link, which fails when the new name exists.
TEST_F(DataFileTest, RenameNoReplaceNeverReplaces) {
    for (bool fallback : {false, true}) {
        for (bool targetExists : {false, true}) {
            SCOPED_TRACE(std::string(fallback ? "link and unlink" : "renameat2") +
                         (targetExists ? ", target exists" : ", target free"));
            CTempDir dir;
            CFileCallsOverride seam;
            if (fallback) {
                seam.Calls().renameNoReplace = RefuseNoReplace;
            }
            WriteWholeFile(dir / "from", "new");
            if (targetExists) {
                WriteWholeFile(dir / "to", "old");
            }
            errno = 0;
            const int result = RenameFileNoReplace(CByteString((dir / "from").c_str()),
                                                   CByteString((dir / "to").c_str()));
            EXPECT_EQ(result, targetExists ? 0 : 1);
            EXPECT_EQ(ReadWholeFile(dir / "to"), targetExists ? "old" : "new");
            EXPECT_EQ(std::filesystem::exists(dir / "from"), targetExists);
            if (targetExists) {
                EXPECT_EQ(errno, EEXIST);
                EXPECT_EQ(ReadWholeFile(dir / "from"), "new");
            }
        }
    }
}

// The link has already succeeded when the old name cannot be removed, so the file has two names at
// that point. The new one must be taken back, and errno must still tell the first failure and not
// the outcome of the undoing.
TEST_F(DataFileTest, FallbackRenameThatCannotDropTheOldNameUndoesTheLink) {
    CFileCallsOverride seam;
    seam.Calls().renameNoReplace = RefuseNoReplace;
    seam.Calls().unlinkat = [](int folder, const char* path, int flags) {
        // Only the old name is refused. Removing "to" goes through to the system, or the undoing
        // could not succeed either.
        if (std::strstr(path, "from") != nullptr) {
            errno = EIO;
            return -1;
        }
        return ::unlinkat(folder, path, flags);
    };
    WriteWholeFile(PathOf("from"), "new");
    EXPECT_EQ(RenameFileNoReplace(At("from"), At("to")), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ReadWholeFile(PathOf("from")), "new");
    EXPECT_FALSE(std::filesystem::exists(PathOf("to")));
}

TEST_F(DataFileTest, RenameFileReplaces) {
    WriteWholeFile(PathOf("from"), "new");
    WriteWholeFile(PathOf("to"), "old");
    EXPECT_EQ(RenameFile(At("from"), At("to")), 1);
    EXPECT_EQ(ReadWholeFile(PathOf("to")), "new");
    EXPECT_FALSE(std::filesystem::exists(PathOf("from")));
    EXPECT_EQ(RenameFile(At("from"), At("to")), 0);
    EXPECT_EQ(errno, ENOENT);
}

// EINVAL means the file system has no way to flush a folder, and that counts as success, or every
// save there would be reported as failed. EIO is a real loss and must come through with its errno.
TEST_F(DataFileTest, SyncDirectoryFlushesExistingFolders) {
    EXPECT_EQ(SyncDirectory(CByteString(m_dir.Path().c_str())), 1);
    EXPECT_EQ(SyncDirectory(At("missing")), 0);
    CFileCallsOverride seam;
    seam.Calls().fsync = [](int) {
        errno = EINVAL;  // a file system that cannot flush folders
        return -1;
    };
    EXPECT_EQ(SyncDirectory(CByteString(m_dir.Path().c_str())), 1);
    seam.Calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(SyncDirectory(CByteString(m_dir.Path().c_str())), 0);
    EXPECT_EQ(errno, EIO);
}

TEST_F(DataFileTest, ListDirectoryNamesTheEntries) {
    WriteWholeFile(PathOf("a.txt"), "");
    WriteWholeFile(PathOf(".hidden"), "");
    std::filesystem::create_directory(PathOf("sub"));
    // Starts with an entry to show that a listing replaces the old names instead of adding to
    // them. A failed listing empties the vector as well.
    std::vector<CByteString> names{Bytes("stale")};
    ASSERT_EQ(ListDirectory(CByteString(m_dir.Path().c_str()), names), 1);
    std::vector<std::string> texts;
    for (const CByteString& name : names) {
        texts.push_back(TextOf(name));
    }
    // The system lists entries in no fixed order. The entries for the folder itself and its parent
    // are left out, while other names that begin with a dot are kept.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{".hidden", "a.txt", "sub"}));
    EXPECT_EQ(ListDirectory(At("missing"), names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(FileExists(At("a.txt")));
    EXPECT_FALSE(FileExists(At("b.txt")));
}

// Opens that refuse unnamed files, as a file system without them does.
int RefuseUnnamed(const char* path, int flags, mode_t mode) {
    // O_TMPFILE is made of several bits, one of them shared with O_DIRECTORY. Testing for any bit
    // would also refuse ordinary opens of folders, so the whole pattern is compared.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(path, flags, mode);
}

// Every open seen through the seam, with its flags.
std::vector<std::pair<std::string, int>> g_opens;

int RecordingOpen(const char* path, int flags, mode_t mode) {
    g_opens.emplace_back(path, flags);
    return ::open(path, flags, mode);
}

// Both ways of making the file must end alike: one name, the data in it, and the file held. The
// second CreateLocked fails because the name is taken, so it reports EEXIST and AccessDenied and
// not a sharing violation, and it must leave neither a changed file nor a staging name behind.
TEST_F(DataFileTest, CreatedFileIsHeldFromItsFirstAppearance) {
    for (bool unnamedRefused : {false, true}) {
        SCOPED_TRACE(unnamedRefused ? "staged under another name" : "made unnamed, then linked");
        CTempDir dir;
        const CByteString path((dir / ".OP-5.part").c_str());
        CFileCallsOverride seam;
        g_opens.clear();
        seam.Calls().open = unnamedRefused ? RefuseUnnamed : RecordingOpen;
        CDataFile file;
        ASSERT_EQ(file.CreateLocked(path), 1);
        EXPECT_EQ(TextOf(file.Name()), dir / ".OP-5.part");
        if (!unnamedRefused) {
            // The name appears only once the file is held: nothing was opened by that name.
            ASSERT_EQ(g_opens.size(), 1u);
            // An unnamed file is opened by giving its folder's path, so the folder is the one path
            // seen here.
            EXPECT_EQ(g_opens[0].first, dir.Path().string());
        }
        EXPECT_EQ(file.WriteBytes("data", 4), 4u);
        CDataFile other;
        EXPECT_EQ(other.Open(path, kAccessRead, kOpenExisting, kShareNone), 0);
        EXPECT_EQ(other.Error(), FileError::SharingViolation);
        EXPECT_EQ(FilesIn(dir.Path()), (Files{{".OP-5.part", "data"}}));  // no staging name left

        CDataFile second;
        EXPECT_EQ(second.CreateLocked(path), 0);
        EXPECT_EQ(second.SystemError(), EEXIST);
        EXPECT_EQ(second.Error(), FileError::AccessDenied);
        EXPECT_EQ(FilesIn(dir.Path()), (Files{{".OP-5.part", "data"}}));
    }
}

// Linking an unnamed file in through its descriptor alone is for privileged processes; an
// operator's run must get the held file without the staging name as well.
TEST_F(DataFileTest, OrdinaryUserCreatesHeldFilesWithoutStaging) {
    // The folder was made by the user running the tests; the unprivileged user needs write
    // permission to create a name in it.
    chmod(m_dir.Path().c_str(), 0777);
    const std::string path = PathOf(".OP-5.part");
    static bool s_staged = false;
    // The number returned tells which step failed: 1 the file was not created, 2 it was not held
    // against a second opener, 3 a name containing ".new" was opened on the way. 0 means all three
    // were as they should be.
    const int result = RunUnprivileged([&] {
        CFileCallsOverride seam;
        s_staged = false;
        seam.Calls().open = [](const char* name, int flags, mode_t mode) {
            s_staged = s_staged || std::strstr(name, ".new") != nullptr;
            return ::open(name, flags, mode);
        };
        CDataFile file;
        if (!file.CreateLocked(CByteString(path.c_str()))) {
            return 1;
        }
        CDataFile other;
        if (other.Open(CByteString(path.c_str()), kAccessRead, kOpenExisting, kShareNone) ||
            other.Error() != FileError::SharingViolation) {
            return 2;
        }
        return s_staged ? 3 : 0;
    });
    EXPECT_EQ(result, 0);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The owner shows that the file really was made under the other user; a run that had kept its
    // privileges would pass the steps above without proving anything.
    EXPECT_EQ(info.st_uid, UnprivilegedUid());
}

// The raw error stays ENOENT while Error says BadPath, so both the reason and its meaning for the
// caller can be read afterwards.
TEST_F(DataFileTest, CreateInAMissingFolderSaysBadPath) {
    CDataFile file;
    EXPECT_EQ(file.CreateLocked(At("missing/.OP-5.part")), 0);
    EXPECT_EQ(file.Error(), FileError::BadPath);
    EXPECT_EQ(file.SystemError(), ENOENT);
}

// The file is renamed while open. A refused rename leaves it usable under its old name, so a
// caller can try the next name, as done here with "free.txt". After success Name follows the file,
// and it stays held throughout, so no other opener can get in between the rename and the close.
TEST_F(DataFileTest, OpenFileIsRenamedWithoutReplacingAndStaysHeld) {
    CDataFile file;
    ASSERT_EQ(file.CreateLocked(At(".a.part")), 1);
    file.WriteBytes("new", 3);
    WriteWholeFile(PathOf("taken.txt"), "old");
    EXPECT_EQ(file.RenameNoReplace(At("taken.txt")), 0);
    EXPECT_EQ(file.SystemError(), EEXIST);
    ASSERT_EQ(file.RenameNoReplace(At("free.txt")), 1);
    EXPECT_EQ(TextOf(file.Name()), PathOf("free.txt"));
    CDataFile other;
    EXPECT_EQ(other.Open(At("free.txt"), kAccessRead, kOpenExisting, kShareNone), 0);
    EXPECT_EQ(other.Error(), FileError::SharingViolation);
    EXPECT_EQ(FilesIn(m_dir.Path()), (Files{{"free.txt", "new"}, {"taken.txt", "old"}}));
}

TEST_F(DataFileTest, DiscardRemovesTheNameAndCloses) {
    CDataFile file;
    ASSERT_EQ(file.CreateLocked(At(".a.part")), 1);
    EXPECT_EQ(file.Discard(), 1);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(FilesIn(m_dir.Path()), Files{});
}

// One kind of thing that may stand under a leftover's name. The make function puts it at the given
// path, or does nothing for the missing case.
struct LeftoverOpenCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    FileError expected;  // None: opened
};

// Anything but a regular file owned by this user is refused as BadFile, while a missing one gives
// FileNotFound. Links are refused whatever they lead to: the linked file here is regular and has
// the right owner, so the link alone is the reason.
TEST_F(DataFileTest, OnlyRegularFilesOfOursAreTakenAsLeftovers) {
    const LeftoverOpenCase cases[] = {
        {"regular file", [](const std::string& path) { WriteWholeFile(path, "data"); },
         FileError::None},
        {"FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, FileError::BadFile},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         FileError::BadFile},
        {"link to a file",
         [](const std::string& path) {
             WriteWholeFile(path + ".target", "data");
             std::filesystem::create_symlink(path + ".target", path);
         },
         FileError::BadFile},
        {"link to a terminal",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/tty", path); },
         FileError::BadFile},
        {"someone else's file",
         [](const std::string& path) {
             WriteWholeFile(path, "data");
             if (chown(path.c_str(), geteuid() + 1, getegid()) != 0) {
                 ADD_FAILURE() << "chown needs root";
             }
         },
         FileError::BadFile},
        {"missing", [](const std::string&) {}, FileError::FileNotFound},
    };
    for (const LeftoverOpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root, so other users leave this case out instead of
        // failing it.
        if (geteuid() != 0 && std::string(c.name) == "someone else's file") {
            continue;
        }
        CTempDir dir;
        const std::string path = dir / ".OP-5.part";
        c.make(path);
        CDataFile file;
        // Opening a FIFO can wait forever for its other end. The time limit turns such a wait into
        // a failed test.
        const int opened =
            FinishesWithinBound([&] { return file.OpenLeftover(CByteString(path.c_str())); });
        EXPECT_EQ(opened, c.expected == FileError::None ? 1 : 0);
        EXPECT_EQ(file.Error(), c.expected);
        EXPECT_EQ(file.IsOpen(), opened == 1);
    }
}

// The lock tells a file still being written from one left behind: while the writer is open the
// leftover is refused, and after Close it is free. Whoever takes it then holds it in turn, so two
// openers cannot both work on one leftover.
TEST_F(DataFileTest, LeftoverHeldByItsWriterIsRefused) {
    CDataFile writer;
    ASSERT_EQ(writer.CreateLocked(At(".OP-5.part")), 1);
    CDataFile file;
    EXPECT_EQ(file.OpenLeftover(At(".OP-5.part")), 0);
    EXPECT_EQ(file.Error(), FileError::SharingViolation);
    writer.Close();
    ASSERT_EQ(file.OpenLeftover(At(".OP-5.part")), 1);
    EXPECT_EQ(file.Size(), 0);
    CDataFile again;  // and now held by this opener
    EXPECT_EQ(again.OpenLeftover(At(".OP-5.part")), 0);
    EXPECT_EQ(again.Error(), FileError::SharingViolation);
}

// The replaced flush may run on several threads at once, so entries in the set are added under
// this lock; the counters beside it are atomic for the same reason.
std::mutex g_flushedLock;
std::multiset<ino_t> g_flushed;  // the files fdatasync was called on
std::atomic<int> g_syncfses{0};
// The inode number of the file whose flush is to fail, or 0 for none.
std::atomic<ino_t> g_failingFile{0};

// A flush is given only a descriptor, while the test knows its files by name. The inode number is
// the same either way, so the two overloads give values that can be compared; 0 stands for a
// failed lookup.
ino_t FileOf(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

ino_t FileOf(const CDataFile& file) {
    struct stat info {};
    return stat(file.Name().Text(), &info) == 0 ? info.st_ino : 0;
}

// A small batch: each file's own flush, several at once (a flush of the whole file system
// would cost what other programs have written); a big one: one flush of the file system. A
// failing flush is told with its reason.
TEST_F(DataFileTest, DataOfSeveralFilesIsFlushedFileByFileOrInOneCallWhenThereAreMany) {
    CFileCallsOverride seam;
    seam.Calls().fdatasync = [](int fd) {
        const ino_t file = FileOf(fd);
        {
            std::lock_guard<std::mutex> hold(g_flushedLock);
            g_flushed.insert(file);
        }
        if (file == g_failingFile) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    };
    // One call covers the whole file system and cannot tell files apart, so it fails as soon as a
    // failing file is set at all.
    seam.Calls().syncfs = [](int fd) {
        ++g_syncfses;
        if (g_failingFile != 0) {
            errno = EIO;
            return -1;
        }
        return ::syncfs(fd);
    };
    // Has to agree with the limit inside FlushDataOfAll: the expected flushes and the number of
    // syncfs calls below are both worked out from it. One file more, 33, is the smallest batch
    // that goes the other way.
    constexpr uint32_t kOwnFlushesUpTo = 32;  // more than are flushed at once
    constexpr uint32_t kFiles = kOwnFlushesUpTo + 1;
    CDataFile files[kFiles];
    CDataFile* all[kFiles];
    for (uint32_t i = 0; i < kFiles; ++i) {
        ASSERT_EQ(files[i].CreateLocked(At(".OP-" + std::to_string(i) + ".part")), 1);
        files[i].WriteBytes("data", 4);
        all[i] = &files[i];
    }
    CFlushHelpers helpers;
    // With helpers or without, the outcome must be the same; only the threads that do the work
    // differ.
    for (CFlushHelpers* with : {static_cast<CFlushHelpers*>(nullptr), &helpers}) {
        for (uint32_t count : {0u, 1u, 3u, kOwnFlushesUpTo, kFiles}) {
            SCOPED_TRACE(count);
            SCOPED_TRACE(with == nullptr ? "on the caller's thread" : "with helpers");
            g_flushed.clear();
            g_syncfses = 0;
            EXPECT_EQ(CDataFile::FlushDataOfAll(all, count, with), 1);
            std::multiset<ino_t> expected;
            // For 3 files this expects three inode numbers and no syncfs. For 33 the condition is
            // false from the start, so no single flush is expected, only one syncfs. The multiset
            // would show a file flushed twice.
            for (uint32_t i = 0; i < count && count <= kOwnFlushesUpTo; ++i) {
                expected.insert(FileOf(files[i]));
            }
            EXPECT_EQ(g_flushed, expected) << "each file once";
            EXPECT_EQ(g_syncfses, count > kOwnFlushesUpTo ? 1 : 0);
        }
    }
    for (uint32_t count : {kOwnFlushesUpTo, kFiles}) {
        SCOPED_TRACE(count);
        g_flushed.clear();
        g_failingFile = FileOf(files[13]);
        // Each thread has its own errno, and the flush may fail on a helper's. The reason must be
        // carried over to the caller's thread, and clearing it here shows that it was.
        errno = 0;
        EXPECT_EQ(CDataFile::FlushDataOfAll(all, count, &helpers), 0);
        g_failingFile = 0;
        EXPECT_EQ(errno, EIO);
        // In a small batch the error is set on the file that failed, number 13. After a failed
        // flush of the whole file system no single file is to blame, and the first one carries it.
        EXPECT_EQ(files[count > kOwnFlushesUpTo ? 0 : 13].Error(), FileError::DeviceError);
        if (count <= kOwnFlushesUpTo) {
            EXPECT_EQ(g_flushed.size(), count) << "the others are flushed still";
        }
    }
}

TEST_F(DataFileTest, FolderReaderStreamsTheNames) {
    WriteWholeFile(PathOf("a.txt"), "");
    WriteWholeFile(PathOf(".hidden"), "");
    std::filesystem::create_directory(PathOf("sub"));
    CFolderReader reader;
    ASSERT_EQ(reader.Open(CByteString(m_dir.Path().c_str())), 1);
    std::vector<std::string> names;
    const char* name = nullptr;
    while (reader.Next(name)) {
        names.emplace_back(name);
    }
    // Next returns 0 both at the end and on failure; an errno of 0 is what marks a plain end.
    EXPECT_EQ(errno, 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));
    CFolderReader missing;
    EXPECT_EQ(missing.Open(At("missing")), 0);
    EXPECT_EQ(errno, ENOENT);
    // A reader whose Open failed simply has no names to give, so the loop above would end at once.
    EXPECT_EQ(missing.Next(name), 0);
}

}  // namespace
