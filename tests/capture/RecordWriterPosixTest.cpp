// The record writer where POSIX shows more: the system's reasons in strerror's words, a record
// file read while it is written or waits for its name (Windows holds it exclusively), FIFOs,
// links and files of another user in the folder, and file calls that fail or are counted
// through the seam.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "FlushFaults.h"
#include "RecordWriterFixture.h"
#include "Unprivileged.h"
#include "Within.h"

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
    // Closed, it waits for its batch under the same name.
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-705.part", "first half, second half\r\n"}}));
    ASSERT_EQ(m_writer.NameBatch(), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "first half, second half\r\n"}}));
}

struct StrangeLeftoverCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};

// Anyone who may write into the folder can put such things there: none of them may stop the
// capture, and none of them is ever given a record name.
TEST(RecordWriterLeftoverTest, OnlyRegularFilesOfOursAreTakenAndNothingMakesThePassWait) {
    const StrangeLeftoverCase cases[] = {
        {"FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0666); }},
        {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"link to a file",
         [](const std::string& path) {
             WriteWholeFile(path + ".target", "data");
             std::filesystem::create_symlink(path + ".target", path);
         }},
        {"link to a terminal",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/tty", path); }},
        {"link to a FIFO",
         [](const std::string& path) {
             mkfifo((path + ".fifo").c_str(), 0666);
             std::filesystem::create_symlink(path + ".fifo", path);
         }},
    };
    for (const StrangeLeftoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        c.make(dir / ".OP-77.part");
        const auto before = std::filesystem::symlink_status(dir / ".OP-77.part").type();
        const int stored = FinishesWithinBound([&] {
            CRecordWriter writer(CByteString(dir.Path().c_str()));
            writer.BeginPass(1000);
            const int scanned = writer.FinishScan();
            const int wrote = writer.Write("A\r\n", 3);
            return scanned & wrote & writer.EndPass();
        });
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(std::filesystem::symlink_status(dir / ".OP-77.part").type(), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "OP-77.txt"));
        EXPECT_EQ(ReadWholeFile(dir / "OP-1000.txt"), "A\r\n");
    }
}

TEST(RecordWriterLeftoverTest, HiddenRecordOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    CTempDir dir;
    WriteWholeFile(dir / ".OP-5.part", "theirs");
    ASSERT_EQ(chown((dir / ".OP-5.part").c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
    CRecordWriter writer(CByteString(dir.Path().c_str()));
    writer.BeginPass(1000);
    EXPECT_EQ(ScanAndName(writer), 1);
    EXPECT_EQ(FilesIn(dir.Path().string()), (Files{{".OP-5.part", "theirs"}}));
}

TEST_F(RecordWriterTest, HiddenRecordStillBeingWrittenIsLeftAlone) {
    MakeFolder();
    CDataFile live;
    ASSERT_EQ(live.Open(CByteString((Folder() + "/.OP-5.part").c_str()), kAccessReadWrite,
                        kCreateNew, kShareNone),
              1);
    live.WriteBytes("busy", 4);
    m_writer.BeginPass(kStart);
    EXPECT_EQ(ScanAndName(m_writer), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-5.part", "busy"}}));
}

// Two programs that share one folder (two lines captured into one drop folder): neither
// takes a record of the other's, whether it is still empty, being written, or closed and
// waiting for its name.
TEST_F(RecordWriterTest, WritersSharingAFolderLeaveEachOthersRecordsAlone) {
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    m_writer.BeginPass(kStart);
    ASSERT_EQ(Write("A"), 1);
    const auto seenByOther = [&] {
        other.BeginPass(2000);
        EXPECT_EQ(ScanAndName(other), 1);
        return FilesIn(Folder());
    };
    EXPECT_EQ(seenByOther(), (Files{{".OP-705.part", "A"}}));
    ASSERT_EQ(Write("B"), 1);
    ASSERT_EQ(m_writer.EndRecord(), 1);
    EXPECT_EQ(seenByOther(), (Files{{".OP-705.part", "AB"}}));
    EXPECT_EQ(m_writer.NameBatch(), 1);
    EXPECT_EQ(TextOf(m_writer.FailureText()), "");
    EXPECT_EQ(seenByOther(), (Files{{RecordName(kStart), "AB"}}));
}

// A record file that is created and only then held could be taken by another program's scan
// in between, as an empty left-over: it never shows up unheld.
TEST_F(RecordWriterTest, NewRecordIsHeldFromItsFirstAppearance) {
    MakeFolder();
    static int s_seenUnheld = 0;
    s_seenUnheld = 0;
    CFileCallsOverride seam;
    // Right after every call that can make a name appear, try to take the file as a scan of
    // another program would.
    seam.Calls().linkat = [](int fromFolder, const char* from, int toFolder, const char* to,
                             int flags) {
        const int result = ::linkat(fromFolder, from, toFolder, to, flags);
        CDataFile probe;
        if (probe.OpenLeftover(CByteString(to))) {
            ++s_seenUnheld;
        }
        return result;
    };
    seam.Calls().open = [](const char* path, int flags, mode_t mode) {
        const int fd = ::open(path, flags, mode);
        if ((flags & O_CREAT) != 0 && std::strstr(path, ".OP-") != nullptr) {
            CDataFile probe;
            if (probe.OpenLeftover(CByteString(path))) {
                ++s_seenUnheld;
            }
        }
        return fd;
    };
    m_writer.BeginPass(kStart);
    ASSERT_EQ(Write("A"), 1);
    EXPECT_EQ(s_seenUnheld, 0);
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-705.part", "A"}}));
}

TEST_F(RecordWriterTest, HiddenRecordThatCannotBeReadIsReported) {
    MakeFolder();
    WriteWholeFile(Folder() + "/.OP-5.part", "data");
    CFileCallsOverride seam;
    seam.Calls().open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    m_writer.BeginPass(kStart);
    EXPECT_EQ(m_writer.FinishScan(), 0);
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
    EXPECT_EQ(m_writer.EndRecord(), 1);  // its empty line
    EXPECT_EQ(Store("kept"), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart + 1), "kept"}}));
    EXPECT_EQ(m_writer.OpenedRecords(), 1u);  // the one that could not be made has no place
    EXPECT_EQ(m_writer.LatestStoredRecord(), 1u);
}

// The operator is told why the folder could not be made, not that a file in it is missing.
TEST(RecordWriterFolderTest, FolderThatCannotBeMadeIsReportedWithItsReason) {
    CTempDir dir;
    std::filesystem::create_directory(dir / "locked");
    chmod(dir.Path().c_str(), 0755);
    chmod((dir / "locked").c_str(), 0555);
    const std::string folder = dir / "locked/exp-data";
    const std::string expected = FailureFor(folder + "/" + RecordName(705), EACCES);
    const int result = RunUnprivileged([&] {
        CRecordWriter writer(CByteString(folder.c_str()));
        writer.BeginPass(705);
        if (writer.Write("x", 1) != 0) {
            return 1;
        }
        return TextOf(writer.FailureText()) == expected ? 0 : 2;
    });
    EXPECT_EQ(result, 0) << "expected: " << expected;
}

struct WriteFailureCase {
    const char* name;
    size_t bytesBeforeFailure;
    std::string reported;  // the file the report names
    Files after;
};

// What a failed write let through, and the rest of that record, are kept under names no
// picker of OP-*.txt takes; the next record is a record again.
TEST_F(RecordWriterTest, FailedWriteKeepsWhatWasStoredAndStartsANewRecord) {
    const WriteFailureCase cases[] = {
        {"part stored",
         3,
         "OP-705.incomplete",
         {{"OP-705.incomplete", "abc"},
          {"OP-706.incomplete", "gh"},
          {RecordName(kStart + 2), "next"}}},
        {"nothing stored",  // no empty file
         0,
         RecordName(kStart),
         {{"OP-706.incomplete", "gh"}, {RecordName(kStart + 2), "next"}}},
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);  // numbers from kStart
        std::vector<std::string> named;
        writer.SetNamedSink([&](const CByteString& path) { named.push_back(TextOf(path)); });
        writer.BeginPass(kStart);
        {
            CFileCallsOverride seam;
            FailWritesAfter(seam.Calls(), c.bytesBeforeFailure, ENOSPC);
            EXPECT_EQ(writer.Write("abcdef", 6), 0);
            EXPECT_EQ(TextOf(writer.FailureText()),
                      FailureFor(Folder() + "/" + c.reported, ENOSPC));
            EXPECT_FALSE(writer.IsRecordOpen());
        }
        EXPECT_EQ(writer.Write("gh", 2), 1);  // the rest of the record
        EXPECT_EQ(writer.EndRecord(), 1);
        EXPECT_EQ(writer.Write("next", 4), 1);
        EXPECT_EQ(writer.EndPass(), 1);
        EXPECT_EQ(FilesIn(Folder()), c.after);
        EXPECT_EQ(writer.StoredRecords(), 1u);  // the cut one is not whole
        EXPECT_EQ(named, std::vector<std::string>{RecordFile(kStart + 2)});
        for (const auto& [name, content] : c.after) {
            struct stat info {};
            ASSERT_EQ(stat((Folder() + "/" + name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & S_ISVTX, 0u) << name << " keeps the writing mark";
        }
    }
}

// Records that take numbers above a lost name and then find the folder full keep those
// numbers while their names are tried again every batch: a long episode uses up no more.
TEST_F(RecordWriterTest, RecordsRenumberedAfterALostNameKeepTheirNumbersWhileTheFolderIsFull) {
    MakeFolder();
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    other.BeginPass(kStart);
    other.Write("theirs", 6);
    other.EndPass();  // takes OP-705 after this writer's scan
    static std::atomic<bool> s_full{true};
    s_full = true;
    CFileCallsOverride seam;
    seam.Calls().renameNoReplace = [](int fromFolder, const char* from, int toFolder,
                                      const char* to) {
        struct stat taken {};
        if (s_full && ::fstatat(toFolder, to, &taken, 0) != 0) {
            errno = ENOSPC;  // no room for one more entry; a taken name is still told as such
            return -1;
        }
        return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
    };
    for (int i = 0; i < 5; ++i) {
        Write("record " + std::to_string(i));
        m_writer.EndRecord();
    }
    for (int retry = 0; retry < 50; ++retry) {
        g_now += CRecordWriter::kBatchDelayMs;
        ASSERT_EQ(m_writer.NameBatch(), 0);
    }
    s_full = false;
    EXPECT_EQ(m_writer.EndPass(), 1);
    std::vector<std::string> names;
    for (const auto& [name, content] : FilesIn(Folder())) {
        names.push_back(name);
    }
    // Theirs, then the five above the last number used when the first lost its name.
    EXPECT_EQ(names, (std::vector<std::string>{RecordName(kStart), RecordName(kStart + 5),
                                                RecordName(kStart + 6), RecordName(kStart + 7),
                                                RecordName(kStart + 8), RecordName(kStart + 9)}));
}

TEST_F(RecordWriterTest, RecordThatCannotBeNamedStaysHiddenForTheNextPass) {
    m_writer.BeginPass(kStart);
    Write("data");
    {
        CFileCallsOverride seam;
        seam.Calls().renameNoReplace = [](int, const char*, int, const char*) {
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(m_writer.EndRecord(), 1);
        EXPECT_EQ(m_writer.NameBatch(), 0);
        EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), EIO));
    }
    EXPECT_EQ(FilesIn(Folder()), (Files{{".OP-705.part", "data"}}));
    EXPECT_EQ(m_writer.BeginPass(kStart + 10), 1);
    EXPECT_EQ(ScanAndName(m_writer), 1);
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "data"}}));
}

TEST_F(RecordWriterTest, FailedCloseIsReportedAndTheRecordNamedAnyway) {
    m_writer.BeginPass(kStart);
    Write("data");
    m_writer.EndRecord();
    CFileCallsOverride seam;
    seam.Calls().close = [](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(m_writer.NameBatch(), 0);
    EXPECT_EQ(TextOf(m_writer.FailureText()), FailureFor(RecordFile(kStart), EIO));
    EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "data"}}));
}

TEST_F(RecordWriterTest, FolderWithEveryNameTakenEndsInAReportNotAHang) {
    m_writer.BeginPass(kStart);
    EXPECT_EQ(Write("data"), 1);
    EXPECT_EQ(m_writer.EndRecord(), 1);
    CFileCallsOverride seam;
    seam.Calls().renameNoReplace = [](int, const char*, int, const char*) {  // all "exist"
        errno = EEXIST;
        return -1;
    };
    EXPECT_EQ(m_writer.NameBatch(), 0);
    EXPECT_NE(TextOf(m_writer.FailureText()).find(std::strerror(EEXIST)), std::string::npos);
    EXPECT_EQ(m_writer.Counter(), kStart + static_cast<int32_t>(CRecordWriter::kMaxNameAttempts));
}

// What the file calls did, in order, as far as naming is concerned.
struct SFileEvent {
    enum Kind { Write, FlushFile, FlushAll, Rename, FlushFolder } kind;
    ino_t file;        // the file written, flushed or renamed (a record begins unnamed)
    std::string path;  // the folder flushed, the rename's target
};
std::vector<SFileEvent> g_events;
std::mutex g_eventsLock;  // the flusher's thread records its calls as well
void Note(SFileEvent event) {
    std::lock_guard<std::mutex> hold(g_eventsLock);
    g_events.push_back(std::move(event));
}

std::string PathOfDescriptor(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// A name relative to a folder's descriptor, as an absolute path.
std::string PathIn(int folder, const char* name) {
    const std::filesystem::path base = folder == AT_FDCWD
                                           ? std::filesystem::current_path()
                                           : std::filesystem::path(PathOfDescriptor(folder));
    return (base / name).lexically_normal().string();
}

ino_t FileOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

void RecordFileEvents(FileSystemCalls& calls) {
    g_events.clear();
    calls.write = [](int fd, const void* bytes, size_t count) {
        Note({SFileEvent::Write, FileOf(fd), ""});
        return ::write(fd, bytes, count);
    };
    calls.fdatasync = [](int fd) {
        Note({SFileEvent::FlushFile, FileOf(fd), ""});
        return ::fdatasync(fd);
    };
    calls.syncfs = [](int fd) {
        Note({SFileEvent::FlushAll, 0, ""});
        return ::syncfs(fd);
    };
    calls.fsync = [](int fd) {
        const std::string path = PathOfDescriptor(fd);
        if (std::filesystem::is_directory(path)) {
            Note({SFileEvent::FlushFolder, 0, path});
        }
        return ::fsync(fd);
    };
    calls.renameNoReplace = [](int fromFolder, const char* from, int toFolder, const char* to) {
        const int result = ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
        struct stat named {};
        if (result == 0 && ::fstatat(toFolder, to, &named, 0) == 0) {
            Note({SFileEvent::Rename, named.st_ino, PathIn(toFolder, to)});
        }
        return result;
    };
}

bool IsRecordName(const std::string& path) {
    return std::filesystem::path(path).filename().string().rfind("OP-", 0) == 0;
}

// Every rename to a record name follows a flush that covers all that was written to the
// file, and the folder is flushed after the renames. The number of the renamed files that were
// written through the seam.
size_t ExpectFlushedBeforeNamedAndFolderAfter(const std::string& folder) {
    std::map<ino_t, size_t> lastWrite, lastFlush;
    size_t lastFlushAll = 0, lastRename = 0, lastFolderFlush = 0, renames = 0, written = 0;
    for (size_t at = 1; at <= g_events.size(); ++at) {
        const SFileEvent& event = g_events[at - 1];
        switch (event.kind) {
            case SFileEvent::Write:
                lastWrite[event.file] = at;
                break;
            case SFileEvent::FlushFile:
                lastFlush[event.file] = at;
                break;
            case SFileEvent::FlushAll:
                lastFlushAll = at;
                break;
            case SFileEvent::FlushFolder:
                if (event.path == folder) {
                    lastFolderFlush = at;
                }
                break;
            case SFileEvent::Rename:
                if (IsRecordName(event.path)) {
                    SCOPED_TRACE(event.path);
                    EXPECT_GT(std::max(lastFlush[event.file], lastFlushAll), lastWrite[event.file])
                        << "named before its data was flushed";
                    lastRename = at;
                    ++renames;
                    written += lastWrite[event.file] > 0;
                }
                break;
        }
    }
    EXPECT_GT(renames, 0u);
    EXPECT_GT(lastFolderFlush, lastRename) << "the folder is not flushed after the names";
    return written;
}

TEST_F(RecordWriterTest, RecordsAreFlushedBeforeTheyAreNamedAndTheFolderAfter) {
    const struct {
        const char* name;
        int records;
    } cases[] = {{"a record alone", 1}, {"a batch", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        MakeFolder();
        WriteWholeFile(Folder() + "/.OP-5.part", "left over");  // named with the first batch
        CFileCallsOverride seam;
        RecordFileEvents(seam.Calls());
        m_writer.BeginPass(kStart);
        for (int record = 0; record < c.records; ++record) {
            Write("record " + std::to_string(record));
            m_writer.EndRecord();
        }
        EXPECT_EQ(m_writer.FinishScan(), 1);
        EXPECT_EQ(m_writer.NameBatch(), 1);
        EXPECT_EQ(
            ExpectFlushedBeforeNamedAndFolderAfter(std::filesystem::absolute(Folder()).string()),
            static_cast<size_t>(c.records));
        EXPECT_EQ(FilesIn(Folder()).size(), static_cast<size_t>(c.records) + 1);
        EXPECT_EQ(ReadWholeFile(Folder() + "/OP-5.txt"), "left over");
    }
}

size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Records whose flush failed wait, held, and are named once a flush succeeds: with a later
// batch while the stream goes on, at the end of the pass, or when the writer ends. However
// long the failure, every record ends named, in the order written, the failure is told with
// every batch tried, and the writer holds no more than a bounded number of files open
// meanwhile.
TEST_F(RecordWriterTest, RecordsWhoseFlushFailedWaitHeldAndAreNamedOnceAFlushSucceeds) {
    enum class End { NextBatch, EndOfPass, EndOfWriter };
    const struct {
        const char* name;
        uint32_t failing;  // records closed while flushes fail
        End end;
    } cases[] = {
        {"a short failure, named with the next batch", 40, End::NextBatch},
        {"more records than it holds open", CRecordWriter::kMaxHeldOpen + 300, End::NextBatch},
        {"a stop while failing, flushed at the end of the pass", 200, End::EndOfPass},
        {"flushed when the writer ends", 200, End::EndOfWriter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        CFlushFaults flushes;
        std::vector<std::string> written;
        std::atomic<int> failedBatches{0};
        std::mutex reportLock;
        std::string reported;
        size_t most = 0;
        size_t before = 0;
        {
            CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);
            writer.SetBatchSink([&](int result, const CByteString& failure) {
                if (result == 0) {
                    std::lock_guard<std::mutex> hold(reportLock);
                    reported = TextOf(failure);
                    ++failedBatches;
                }
            });
            writer.BeginPass(kStart);
            writer.FinishScan();
            before = OpenDescriptors();
            const auto record = [&] {
                written.push_back("record " + std::to_string(written.size()) + "\r\n");
                writer.Write(written.back().data(), static_cast<uint32_t>(written.back().size()));
                writer.EndRecord();
                g_now += 7;
                most = std::max(most, OpenDescriptors());
            };
            for (int i = 0; i < 10; ++i) {
                record();
            }
            EXPECT_EQ(writer.NameBatch(), 1);
            flushes.SetFailing(true);
            record();
            EXPECT_EQ(writer.NameBatch(), 0);
            EXPECT_EQ(TextOf(writer.FailureText()), FailureFor(RecordFile(kStart + 10), EIO));
            for (uint32_t i = 1; i < c.failing; ++i) {
                record();
            }
            EXPECT_GT(writer.WaitingRecords(), 0u);
            const int failedBefore = failedBatches;
            g_now += CRecordWriter::kBatchDelayMs;
            EXPECT_TRUE(Eventually([&] { return failedBatches > failedBefore; }))
                << "a failing flush is told again when tried again";
            {
                std::lock_guard<std::mutex> hold(reportLock);
                EXPECT_NE(reported.find(std::strerror(EIO)), std::string::npos) << reported;
            }
            EXPECT_LT(writer.StoredRecords(), written.size());
            flushes.SetFailing(false);
            if (c.end == End::NextBatch) {
                for (int i = 0; i < 10; ++i) {
                    record();
                }
                g_now += CRecordWriter::kBatchDelayMs;
                EXPECT_TRUE(Eventually([&] { return writer.WaitingRecords() == 0; }))
                    << "named while the stream goes on";
            } else if (c.end == End::EndOfPass) {
                EXPECT_EQ(writer.EndPass(), 1);
            }
            EXPECT_EQ(writer.StoredRecords() == written.size(), c.end != End::EndOfWriter);
        }
        EXPECT_LE(most, before + CRecordWriter::kMaxHeldOpen + 1);
        Files expected;
        for (size_t i = 0; i < written.size(); ++i) {
            expected[RecordName(kStart + static_cast<int32_t>(i))] = written[i];
        }
        EXPECT_EQ(FilesIn(Folder()), expected);
    }
}

// The bound where the reader waits for a slow disk is a quarter of the process's descriptors
// (a few thousand at most), and the files held meanwhile stay within it; none is left open.
TEST_F(RecordWriterTest, TheBoundOfWaitingRecordsKeepsTheDescriptorsWithinTheProcesssLimit) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const uint32_t bound = CRecordFlusher::MostWaiting();
    EXPECT_EQ(bound, lowered.rlim_cur / 4);
    size_t before = 0;
    size_t most = 0;
    {
        CFlushFaults flushes;
        flushes.Hold();
        CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);
        writer.BeginPass(kStart);
        writer.FinishScan();
        before = OpenDescriptors();
        std::atomic<uint32_t> closed{0};
        std::thread reader([&] {
            for (uint32_t i = 0; i < bound + CRecordWriter::kMaxBatch; ++i) {
                writer.Write("r", 1);
                writer.EndRecord();
                ++closed;
            }
        });
        EXPECT_TRUE(Eventually([&] {
            most = std::max(most, OpenDescriptors());
            return closed >= bound;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * CRecordWriter::kBatchDelayMs));
        most = std::max(most, OpenDescriptors());
        flushes.Release();
        reader.join();
        EXPECT_EQ(writer.EndPass(), 1);
        EXPECT_EQ(OpenDescriptors(), before) << "a named record's file is still open";
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LE(most, before + bound + 1);  // and the one being written
    EXPECT_EQ(FilesIn(Folder()).size(), bound + CRecordWriter::kMaxBatch);
}

// A picker that rotates the folder (mv exp-data exp-data.rotated; mkdir exp-data) while
// records wait for their names: they are named where their files are, and the records made
// afterwards go into the new folder, also when the next one begins before the mkdir.
TEST_F(RecordWriterTest, RecordsWaitingWhileTheFolderIsMovedAreNamedWhereTheyAre) {
    const std::string rotated = Folder() + ".rotated";
    for (const bool madeAgainFirst : {true, false}) {
        SCOPED_TRACE(madeAgainFirst ? "mkdir, then a record" : "a record before the mkdir");
        std::filesystem::remove_all(Folder());
        std::filesystem::remove_all(rotated);
        CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);
        writer.BeginPass(kStart);
        for (const char* record : {"before 1", "before 2"}) {
            writer.Write(record, 8);
            writer.EndRecord();
        }
        std::filesystem::rename(Folder(), rotated);
        if (madeAgainFirst) {
            MakeFolder();
        }
        EXPECT_EQ(writer.Write("after", 5), 1);
        writer.EndRecord();
        std::filesystem::create_directory(Folder());  // the picker's mkdir, late or not
        EXPECT_EQ(writer.EndPass(), 1);
        EXPECT_EQ(FilesIn(rotated),
                  (Files{{RecordName(kStart), "before 1"}, {RecordName(kStart + 1), "before 2"}}));
        EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart + 2), "after"}}));
    }
}

// The folder goes in the moment between the writer's look at it and the record's create:
// moved away only (the folder is made again for the record), or moved away and made again by
// the picker (the record is made in the new folder, not the one held, and named there).
TEST_F(RecordWriterTest, AFolderMovedAwayJustBeforeARecordIsCreatedIsMadeAgainForIt) {
    static std::string s_folder;
    static bool s_moved = false;
    static bool s_madeAgain = false;
    for (const bool madeAgain : {false, true}) {
        SCOPED_TRACE(madeAgain ? "mv, then mkdir" : "mv");
        std::filesystem::remove_all(Folder());
        std::filesystem::remove_all(Folder() + ".rotated");
        s_folder = Folder();
        s_moved = false;
        s_madeAgain = madeAgain;
        CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);
        writer.BeginPass(kStart);
        writer.FinishScan();
        CFileCallsOverride seam;
        seam.Calls().open = [](const char* path, int flags, mode_t mode) {
            const bool makesAFile = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
            if (makesAFile && std::string_view(path).starts_with(s_folder) && !s_moved) {
                s_moved = true;
                std::filesystem::rename(s_folder, s_folder + ".rotated");
                if (s_madeAgain) {
                    std::filesystem::create_directory(s_folder);
                }
            }
            return ::open(path, flags, mode);
        };
        EXPECT_EQ(writer.Write("A\r\n", 3), 1) << TextOf(writer.FailureText());
        EXPECT_EQ(writer.EndRecord(), 1);
        EXPECT_EQ(writer.EndPass(), 1) << TextOf(writer.FailureText());
        EXPECT_TRUE(s_moved);
        EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "A\r\n"}}));
        EXPECT_TRUE(FilesIn(Folder() + ".rotated").empty());
    }
}

// Due by the writer's clock: kBatchDelayMs after the first record closed, or at once when a
// full batch waits.
TEST_F(RecordWriterTest, ClosedRecordIsNamedOnceTheBatchIsDue) {
    const auto namedCount = [&] {
        size_t named = 0;
        for (const auto& [name, content] : FilesIn(Folder())) {
            named += IsRecordName(name);
        }
        return named;
    };
    const auto waitAWhile = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * CRecordWriter::kBatchDelayMs));
    };
    m_writer.BeginPass(kStart);
    g_now = 1000;
    Write("first");
    m_writer.EndRecord();
    g_now = 1000 + CRecordWriter::kBatchDelayMs / 2;
    Write("second");
    m_writer.EndRecord();
    g_now = 1000 + CRecordWriter::kBatchDelayMs - 1;
    waitAWhile();
    EXPECT_EQ(m_writer.WaitingRecords(), 2u);
    EXPECT_EQ(FilesIn(Folder()).count(".OP-705.part"), 1u);
    g_now = 1000 + CRecordWriter::kBatchDelayMs;  // from the first closed record on
    EXPECT_TRUE(Eventually([&] { return m_writer.WaitingRecords() == 0; }));
    EXPECT_EQ(FilesIn(Folder()),
              (Files{{RecordName(kStart), "first"}, {RecordName(kStart + 1), "second"}}));

    for (uint32_t record = 1; record < CRecordWriter::kMaxBatch; ++record) {
        Write("r");
        m_writer.EndRecord();
    }
    waitAWhile();
    EXPECT_EQ(m_writer.WaitingRecords(), CRecordWriter::kMaxBatch - 1);
    Write("r");
    m_writer.EndRecord();  // a full batch: named without the clock
    EXPECT_TRUE(Eventually([&] { return m_writer.WaitingRecords() == 0; }));
    EXPECT_EQ(namedCount(), CRecordWriter::kMaxBatch + 2);
}

int g_stats = 0;
int CountingStat(const char* path, struct stat* info) {
    g_stats += std::strstr(path, "/OP-") != nullptr;  // a look-up of a record name
    return ::stat(path, info);
}

// Numbers already used are skipped: from what the scan saw, without a look-up per record
// once it has seen the whole folder, and with one while it has not.
TEST_F(RecordWriterTest, UsedNumbersAreSkippedWithoutALookUpOnceTheScanIsDone) {
    const struct {
        const char* name;
        bool scanDone;
        bool lookUps;
    } cases[] = {{"scan done", true, false}, {"scan not done yet", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Folder());
        MakeFolder();
        for (int32_t used : {kStart, kStart + 1, kStart + 3}) {
            WriteWholeFile(RecordFile(used), "old");
        }
        WriteWholeFile(Folder() + "/OP-0707.txt", "not a name the program gives");
        CFileCallsOverride seam;
        seam.Calls().stat = CountingStat;
        CRecordWriter writer(CByteString(Folder().c_str()), ManualClock);  // numbers from kStart
        writer.BeginPass(kStart);
        if (c.scanDone) {
            writer.FinishScan();
        }
        g_stats = 0;
        for (const char* record : {"a", "b", "c"}) {
            writer.Write(record, 1);
            writer.EndRecord();
        }
        EXPECT_EQ(g_stats > 0, c.lookUps);
        writer.EndPass();
        EXPECT_EQ(FilesIn(Folder()), (Files{{RecordName(kStart), "old"},
                                            {RecordName(kStart + 1), "old"},
                                            {RecordName(kStart + 2), "a"},
                                            {RecordName(kStart + 3), "old"},
                                            {RecordName(kStart + 4), "b"},
                                            {RecordName(kStart + 5), "c"},
                                            {"OP-0707.txt", "not a name the program gives"}}));
    }
}

int g_readdirs = 0;
struct dirent* CountingReaddir(DIR* folder) {
    ++g_readdirs;
    return ::readdir(folder);
}

TEST_F(RecordWriterTest, FolderIsScannedASliceAtATime) {
    MakeFolder();
    const int files = CRecordWriter::kScanSlice + 100;
    for (int file = 0; file < files; ++file) {
        WriteWholeFile(RecordFile(kStart + file), "");
    }
    WriteWholeFile(Folder() + "/.OP-5.part", "left over");
    CFileCallsOverride seam;
    seam.Calls().readdir = CountingReaddir;
    g_readdirs = 0;
    m_writer.BeginPass(kStart);
    EXPECT_EQ(g_readdirs, 0);  // the first read of the pass waits for none of it
    EXPECT_TRUE(m_writer.IsScanning());
    m_writer.Step();
    EXPECT_LE(g_readdirs, static_cast<int>(CRecordWriter::kScanSlice) + 2);
    EXPECT_TRUE(m_writer.IsScanning());
    m_writer.Step();
    EXPECT_FALSE(m_writer.IsScanning());
    Write("new");
    m_writer.EndPass();
    EXPECT_EQ(ReadWholeFile(RecordFile(kStart + files)), "new");
    EXPECT_EQ(ReadWholeFile(RecordFile(5)), "left over");
}

// The flusher names records while the reader makes the next one's file: an earlier record that
// loses its name meanwhile still moves on above the record being made, which took its number
// and its place before.
TEST_F(RecordWriterTest, ARecordLosingItsNameWhileTheNextIsBeingMadeStillComesBeforeIt) {
    MakeFolder();
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    CRecordWriter other(CByteString(Folder().c_str()), ManualClock);
    other.BeginPass(kStart);
    other.Write("theirs", 6);
    other.EndPass();  // OP-705.txt, after this writer's scan
    Write("first");
    m_writer.EndRecord();  // .OP-705.part, waiting
    static std::string s_folder;
    static std::thread::id s_reader;
    static bool s_namedMeanwhile = false;
    s_folder = Folder();
    s_reader = std::this_thread::get_id();
    s_namedMeanwhile = false;
    CFileCallsOverride seam;
    // The second record's file is being made: the batch of the first falls due, and this
    // waits until it has been named.
    seam.Calls().flock = [](int fd, int operation) {
        if (std::this_thread::get_id() == s_reader && !s_namedMeanwhile) {
            g_now += CRecordWriter::kBatchDelayMs;
            s_namedMeanwhile = Eventually([] {
                for (const auto& [name, content] : FilesIn(s_folder)) {
                    if (content == "first" && name.front() != '.') {
                        return true;
                    }
                }
                return false;
            });
        }
        return ::flock(fd, operation);
    };
    Write("second");
    EXPECT_TRUE(s_namedMeanwhile);
    m_writer.EndPass();
    std::map<long, std::string> byNumber;
    for (const auto& [name, content] : FilesIn(Folder())) {
        byNumber[std::stol(name.substr(3))] = content;
    }
    std::vector<std::string> inOrder;
    for (const auto& [number, content] : byNumber) {
        inOrder.push_back(content);
    }
    EXPECT_EQ(inOrder, (std::vector<std::string>{"theirs", "first", "second"}));
}

struct FlushThreadsCase {
    const char* name;
    uint32_t recordsPerBatch;
    size_t mostThreads;  // that ever flush, over every batch
};

// Batch after batch, the flushes run on the same few threads: none is made for a batch, and
// a batch of one or two records is flushed on the flusher's own thread.
TEST_F(RecordWriterTest, BatchesAreFlushedOnThreadsThatAreKept) {
    static std::mutex s_lock;
    static std::set<long> s_flushers;  // the threads that called fdatasync
    CFileCallsOverride seam;
    seam.Calls().fdatasync = [](int fd) {
        {
            std::lock_guard<std::mutex> hold(s_lock);
            s_flushers.insert(syscall(SYS_gettid));
        }
        return ::fdatasync(fd);
    };
    const FlushThreadsCase cases[] = {
        {"one record", 1, 1},
        {"two records", 2, 1},
        {"eight records", 8, CFlushHelpers::kMostAtOnce},
    };
    for (const FlushThreadsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        CRecordWriter writer(CByteString((dir.Path() / "exp-data").c_str()), ManualClock);
        writer.BeginPass(kStart);
        {
            std::lock_guard<std::mutex> hold(s_lock);
            s_flushers.clear();
        }
        constexpr int kBatches = 20;
        for (int batch = 0; batch < kBatches; ++batch) {
            for (uint32_t record = 0; record < c.recordsPerBatch; ++record) {
                ASSERT_EQ(writer.Write("record", 6), 1);
                ASSERT_EQ(writer.EndRecord(), 1);
            }
            ASSERT_EQ(writer.NameBatch(), 1);
        }
        EXPECT_EQ(writer.StoredRecords(), kBatches * c.recordsPerBatch);
        std::lock_guard<std::mutex> hold(s_lock);
        EXPECT_GE(s_flushers.size(), 1u);
        EXPECT_LE(s_flushers.size(), c.mostThreads);
    }
}

// The held folder's identity is taken once, when it is held: each record looks at the path
// alone to see whether that still names the folder.
TEST_F(RecordWriterTest, TheHeldFolderIsNotLookedAtAgainForEachRecord) {
    MakeFolder();
    static std::atomic<int> s_folderLooks{0};
    CFileCallsOverride seam;
    seam.Calls().fstat = [](int fd, struct stat* info) {
        const int result = ::fstat(fd, info);
        if (result == 0 && S_ISDIR(info->st_mode)) {
            ++s_folderLooks;
        }
        return result;
    };
    m_writer.BeginPass(kStart);
    m_writer.FinishScan();
    ASSERT_EQ(Store("first"), 1);
    s_folderLooks = 0;
    for (const char* record : {"a", "b", "c"}) {
        ASSERT_EQ(Store(record), 1);
    }
    EXPECT_EQ(s_folderLooks, 0);
}

}  // namespace
