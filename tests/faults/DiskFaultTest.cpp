// A full disk and failing file calls under the record folder while a capture runs: the
// operator's notice reaches the host, the capture goes on reading (the byte total counts
// everything), nothing crashes, and records are stored whole again once the fault is gone.
// The full disk is a real small tmpfs where the test may mount one; the seam of the file
// calls gives the same faults everywhere.

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "FaultSupport.h"
#include "SmallDisk.h"
#include "bench/CaptureRig.h"
#include "system/DataFile.h"
#include "system/FileCallsPosix.h"

namespace {

using namespace faults;

const std::string kFailurePrefix = "Не удалось записать файл ";

TEST(DiskFaultTest, FullTmpfsIsReportedAndRecordsAreStoredAgainOnceThereIsRoom) {
    CTempDir dir;
    const std::string disk = dir / "disk";
    std::filesystem::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "no tmpfs may be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string folder = disk + "/exp-data";
    std::filesystem::create_directory(folder);

    CPlayedCapture capture(folder);
    int index = 0;
    // 8 KiB records into 128 KiB: the disk is full within twenty.
    while (capture.Rig().Failures().empty() && index < 40) {
        capture.Send(RecordBytes(index++, 8192));
    }
    const std::vector<std::string> failures = capture.Rig().Failures();
    ASSERT_EQ(failures.size(), 1u) << "no notice of the full disk";
    EXPECT_EQ(failures[0].rfind(kFailurePrefix, 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find(std::strerror(ENOSPC)), std::string::npos) << failures[0];
    // Still full for several records: read all the same, lost without another notice, and
    // the records that closed before the failure and were named after it end nothing.
    for (int more = 0; more < 4; ++more) {
        capture.Send(RecordBytes(index++, 8192));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CRecordWriter::kBatchDelayMs));
    EXPECT_EQ(capture.Rig().Failures().size(), 1u);
    EXPECT_EQ(capture.Rig().Recoveries(), 0) << "told stored again while the disk is full";

    // The picker takes the records away once they have their names.
    ASSERT_TRUE(WaitUntil([&] { return ReadRecordFolder(folder).others.empty(); }));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove(entry.path());
    }
    for (int more = 0; more < 3; ++more) {
        const std::string record = RecordBytes(index++, 8192);
        capture.Send(record);
        EXPECT_TRUE(capture.Stored(record)) << "record " << index - 1 << " after room was made";
        EXPECT_TRUE(WaitUntil([&] { return capture.Rig().Recoveries() == 1; }));
    }
    EXPECT_EQ(capture.Rig().Failures().size(), 1u);
}

// Records that do not fit in whole pages: the one the disk cuts short keeps a name no picker
// of OP-*.txt takes, and the notice names that file.
TEST(DiskFaultTest, ARecordCutShortByAFullDiskNeverTakesARecordName) {
    CTempDir dir;
    const CSmallDisk disk(dir / "disk", "256k");
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs may be mounted here: " << disk.Why();
    }
    const std::string folder = dir / "disk/exp-data";
    std::filesystem::create_directory(folder);

    std::vector<std::string> sent;
    std::vector<std::string> failures;
    {
        CPlayedCapture capture(folder);
        while (capture.Rig().Failures().empty() && sent.size() < 40) {
            sent.push_back(RecordBytes(static_cast<int>(sent.size()), 20000));
            capture.Send(sent.back());
        }
        for (int more = 0; more < 3; ++more) {  // still full: read all the same
            sent.push_back(RecordBytes(static_cast<int>(sent.size()), 20000));
            capture.Send(sent.back());
        }
        failures = capture.Rig().Failures();
    }
    const RecordFolder seen = ReadRecordFolder(folder);
    ASSERT_FALSE(seen.records.empty());
    for (const auto& [number, bytes] : seen.records) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), bytes), sent.end())
            << "OP-" << number << ".txt holds " << bytes.size() << " bytes, no whole record";
    }
    ASSERT_EQ(seen.others.size(), 1u) << "the record the disk cut short, and nothing else";
    const auto& [name, bytes] = *seen.others.begin();
    EXPECT_EQ(name, "OP-" + std::to_string(seen.records.rbegin()->first + 1) + ".incomplete");
    EXPECT_EQ(sent[seen.records.size()].rfind(bytes, 0), 0u) << name << " is not the cut one";
    EXPECT_LT(bytes.size(), sent[seen.records.size()].size());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], kFailurePrefix + folder + "/" + name + "\n" + std::strerror(ENOSPC));
}

std::atomic<bool> s_flushFails{false};
FileSystemCalls s_realCalls;

// Flushes fail for a while during a stream: the records closed meanwhile wait, and are named
// in order once a flush succeeds: with a later batch while the stream goes on, or, when the
// capture is stopped while flushes still fail, as the program ends.
TEST(DiskFaultTest, RecordsWhoseFlushFailedAreNamedInOrderOnceAFlushSucceeds) {
    CFileCallsOverride seam;
    s_realCalls = seam.Calls();
    seam.Calls().fdatasync = [](int fd) {
        return s_flushFails ? (errno = EIO, -1) : s_realCalls.fdatasync(fd);
    };
    seam.Calls().syncfs = [](int fd) {
        return s_flushFails ? (errno = EIO, -1) : s_realCalls.syncfs(fd);
    };
    for (const bool stopWhileFailing : {false, true}) {
        SCOPED_TRACE(stopWhileFailing ? "stopped while failing" : "the stream goes on");
        CTempDir dir;
        const std::string folder = dir / "exp-data";
        std::vector<std::string> sent;
        const auto send = [&](CPlayedCapture& capture, int count) {
            for (int i = 0; i < count; ++i) {
                sent.push_back(RecordBytes(static_cast<int>(sent.size()), 300));
                capture.Send(sent.back());
            }
        };
        {
            CPlayedCapture capture(folder);
            send(capture, 5);
            ASSERT_TRUE(capture.Stored(sent.back()));
            s_flushFails = true;
            send(capture, 300);
            EXPECT_TRUE(WaitUntil([&] { return !capture.Rig().Failures().empty(); }));
            if (stopWhileFailing) {
                capture.Rig().Disconnect();
                EXPECT_EQ(ReadRecordFolder(folder).records.size(), 5u);
                s_flushFails = false;
            } else {
                s_flushFails = false;
                send(capture, 5);
                EXPECT_TRUE(WaitUntil([&] { return ReadRecordFolder(folder).others.empty(); }))
                    << "records still wait while the stream goes on";
            }
        }
        const RecordFolder seen = ReadRecordFolder(folder);
        EXPECT_TRUE(seen.others.empty()) << seen.others.size() << " hidden";
        EXPECT_EQ(seen.Contents(), sent);
    }
}

// Which file call of the record writer fails, and how.
enum class Call { Write, Open, Flush, Rename, Close };

std::atomic<int> s_failingErrno{0};
std::atomic<Call> s_failingCall{Call::Write};

bool FailsNow(Call call) {
    if (s_failingErrno == 0 || s_failingCall != call) {
        return false;
    }
    errno = s_failingErrno;
    return true;
}

struct SeamCase {
    const char* name;
    Call call;
    int error;
};

TEST(DiskFaultTest, FailingFileCallsAreReportedAndCaptureGoesOn) {
    const SeamCase cases[] = {
        {"write, disk full", Call::Write, ENOSPC},
        {"write, quota", Call::Write, EDQUOT},
        {"write, device error", Call::Write, EIO},
        {"create, too many files", Call::Open, EMFILE},
        {"create, disk full", Call::Open, ENOSPC},
        {"flush, device error", Call::Flush, EIO},
        {"naming, device error", Call::Rename, EIO},
        {"close, delayed write error", Call::Close, EIO},
    };
    CFileCallsOverride seam;
    static FileSystemCalls real;
    real = seam.Calls();
    seam.Calls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
        return FailsNow(Call::Write) ? -1 : real.write(fd, bytes, count);
    };
    seam.Calls().open = [](const char* path, int flags, mode_t mode) {
        const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
        return creates && FailsNow(Call::Open) ? -1 : real.open(path, flags, mode);
    };
    seam.Calls().fdatasync = [](int fd) { return FailsNow(Call::Flush) ? -1 : real.fdatasync(fd); };
    seam.Calls().syncfs = [](int fd) { return FailsNow(Call::Flush) ? -1 : real.syncfs(fd); };
    seam.Calls().renameNoReplace = [](int fromFolder, const char* from, int toFolder,
                                      const char* to) {
        return FailsNow(Call::Rename) ? -1 : real.renameNoReplace(fromFolder, from, toFolder, to);
    };
    seam.Calls().close = [](int fd) {
        const int closed = real.close(fd);  // the descriptor goes either way
        return FailsNow(Call::Close) ? -1 : closed;
    };

    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string folder = dir / "exp-data";
        std::filesystem::create_directory(folder);
        const std::string before = RecordBytes(1, 500);
        const std::string during = RecordBytes(2, 500);
        const std::string after = RecordBytes(3, 500);
        {
            CPlayedCapture capture(folder);
            capture.Send(before);
            ASSERT_TRUE(capture.Stored(before));

            s_failingCall = c.call;
            s_failingErrno = c.error;
            capture.Send(during);
            // Flushing, naming and closing come after the empty line, with the batch.
            EXPECT_TRUE(WaitUntil([&] { return !capture.Rig().Failures().empty(); }));
            s_failingErrno = 0;
            const std::vector<std::string> failures = capture.Rig().Failures();
            ASSERT_EQ(failures.size(), 1u) << "the failure did not reach the host";
            EXPECT_EQ(failures[0].rfind(kFailurePrefix + folder + "/OP-", 0), 0u) << failures[0];
            EXPECT_TRUE(failures[0].ends_with(std::string("\n") + std::strerror(c.error)))
                << failures[0];

            capture.Send(after);
            EXPECT_TRUE(capture.Stored(after));
        }
        const RecordFolder seen = ReadRecordFolder(folder);
        EXPECT_EQ(seen.Contents().front(), before);
        EXPECT_EQ(seen.Contents().back(), after);
        // What the failing call let through is kept, hidden if it could not be named: pieces
        // of that record alone. Which piece depends on when the failing call stopped failing
        // (the test lets it go once the report is in, while the rest of the record may still
        // be on its way), so a piece after the failure is one of the record's own as well.
        for (const auto& [name, bytes] : seen.others) {
            EXPECT_NE(during.find(bytes), std::string::npos) << name;
        }
    }
}

// Anyone who may write into a shared drop folder can leave things under a hidden record's
// name: none of them holds the capture up or keeps it from stopping, and none is renamed.
TEST(DiskFaultTest, ThingsUnderHiddenRecordNamesNeitherHoldUpNorStopTheCapture) {
    CTempDir dir;
    const std::string folder = dir / "exp-data";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(mkfifo((folder + "/.OP-77.part").c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/tty", folder + "/.OP-78.part");
    std::filesystem::create_directory(folder + "/.OP-79.part");
    // Only the record names are read here: reading the FIFO would hold the test up itself.
    const auto records = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("OP-", 0) == 0) {
                found.push_back(ReadWholeFile(entry.path().string()));
            }
        }
        return found;
    };
    const std::string record = RecordBytes(1, 300);
    FinishesWithin(std::chrono::milliseconds(kGenerousMs), [&] {
        CPlayedCapture capture(folder);
        capture.Send(record);
        EXPECT_TRUE(WaitUntil([&] { return records() == std::vector<std::string>{record}; }));
        return 0;  // and the capture stops
    });
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(folder + "/.OP-77.part")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/.OP-78.part"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/.OP-79.part"));
}

}  // namespace
