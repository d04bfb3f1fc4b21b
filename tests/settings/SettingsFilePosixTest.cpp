// The settings store where POSIX shows more: file modes, the exclusive hold seen by a second
// opener, the file beside the program through /proc, and file calls that fail through the
// seam. SettingsFileWin32Test.cpp has the Windows side of the first three.
#include "settings/SettingsFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SettingsFileFixture.h"
#include "TempDir.h"
#include "Unprivileged.h"
#include "system/DataFile.h"
#include "system/FileCallsPosix.h"

namespace {

TEST_F(SettingsFileTest, AReadOnlyFileIsReplacedAndStaysReadOnly) {
    LoadFrom("com_port=COM1:\r\n");
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    m_store.Set(kKeyComPort, CTypedValue("COM2:"));
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(FileBytes(), "com_port=COM2:\r\n");
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
}

// A file the user may read but not write, in a folder the user may not write (a system's
// shared folder): its settings are read, and a save says why it cannot be made.
TEST_F(SettingsFileTest, AFileThatRefusesWritingIsReadAndItsSaveNamesTheReason) {
    LoadFrom("com_port=/dev/ttyUSB2\r\ncom_speed=9600\r\n");
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
    const std::string path = m_path;
    EXPECT_EQ(RunUnprivileged([&path] {
                  CSettingsFile store;
                  if (store.Load(CByteString(path.c_str())) == 0) {
                      return 1;
                  }
                  if (store.Get(kKeyComSpeed, ValueKind::Long).AsLong() != 9600) {
                      return 2;
                  }
                  store.Set(kKeyComSpeed, CTypedValue(57600));
                  return store.Save() == 0 && store.SystemError() == EACCES ? 0 : 3;
              }),
              0);
    EXPECT_EQ(FileBytes(), "com_port=/dev/ttyUSB2\r\ncom_speed=9600\r\n");
}

// A signal while the start saves ends the program at once and leaves the temporary file:
// the next save removes it once its saver has gone, and nothing else.
TEST_F(SettingsFileTest, ASaveRemovesTheTemporariesOfSaversThatHaveGone) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: its id names no process now
    const std::string gone = std::to_string(child);
    const std::vector<std::string> kept = {
        ".corvinetta.$$$." + std::to_string(getpid()) + ".2",  // a saver that runs
        ".corvinetta.$$$." + gone,                             // not a temporary's name
        ".other.$$$." + gone + ".0",                           // another file's
    };
    LoadFrom("a=1\r\n");
    for (const std::string& name : kept) {
        WriteWholeFile((m_dir.Path() / name).string(), "kept");
    }
    WriteWholeFile((m_dir.Path() / (".corvinetta.$$$." + gone + ".0")).string(), "half");
    ASSERT_EQ(m_store.Save(), 1);
    std::vector<std::string> expected = kept;
    expected.push_back("corvinetta.$$$");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(), expected);
}

// Failures made through the file-system seam. The hooks are plain functions, so they keep
// their state in statics that each case resets.
int s_writeCalls = 0;

struct SaveFailureCase {
    const char* name;
    void (*install)(FileSystemCalls& calls);
};

TEST_F(SettingsFileTest, AFailedSaveLeavesTheOldFileByteForByte) {
    static const SaveFailureCase cases[] = {
        {"the temporary file cannot be made",
         [](FileSystemCalls& calls) {
             calls.open = [](const char* path, int flags, mode_t mode) {
                 if ((flags & O_EXCL) != 0) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         }},
        {"a write fails at once",
         [](FileSystemCalls& calls) {
             calls.write = [](int, const void*, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         }},
        {"a write fails half-way",
         [](FileSystemCalls& calls) {
             calls.write = [](int fd, const void* bytes, size_t count) -> ssize_t {
                 if (s_writeCalls++ == 0) {
                     return ::write(fd, bytes, count / 2);
                 }
                 errno = EIO;
                 return -1;
             };
         }},
        {"the flush fails",
         [](FileSystemCalls& calls) {
             calls.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         }},
        {"closing reports a lost write",
         [](FileSystemCalls& calls) {
             calls.close = [](int fd) {
                 ::close(fd);
                 errno = EIO;
                 return -1;
             };
         }},
        {"the rename fails",
         [](FileSystemCalls& calls) {
             calls.rename = [](const char*, const char*) {
                 errno = EIO;
                 return -1;
             };
         }},
    };
    const std::string old = std::string(kDefaultFile) + ";a comment\r\n";
    for (const SaveFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom(old);
        m_store.Set(kKeyComPort, CTypedValue("a rather longer port name than before"));
        m_store.Set("extra", CTypedValue(1));
        s_writeCalls = 0;
        {
            CFileCallsOverride failing;
            c.install(failing.Calls());
            EXPECT_EQ(m_store.Save(), 0);
        }
        EXPECT_EQ(FileBytes(), old);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
        // The store still holds the changes, and the next save stores them.
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_NE(FileBytes().find("extra=1\r\n"), std::string::npos);
    }
}

TEST_F(SettingsFileTest, ATakenTemporaryNameIsPassedOver) {
    LoadFrom("a=1\r\n");
    m_store.Set("a", CTypedValue(2));
    static int s_refusals;
    s_refusals = 0;
    CFileCallsOverride taken;
    taken.Calls().open = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_EXCL) != 0 && s_refusals < 3) {
            ++s_refusals;
            errno = EEXIST;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(s_refusals, 3);
    EXPECT_EQ(FileBytes(), "a=2\r\n");
}

TEST_F(SettingsFileTest, AReadErrorEndsTheFileWithWhatWasRead) {
    WriteWholeFile(m_path, "a=1\r\nb=2\r\nc=3\r\n");
    static int s_reads;
    s_reads = 0;
    CFileCallsOverride failing;
    failing.Calls().read = [](int fd, void* buffer, size_t count) -> ssize_t {
        if (++s_reads > 7) {  // "a=1\r\nb=" and then the error
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, count);
    };
    ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
    EXPECT_EQ(EntriesOf(m_store), (Entries{{"a", "1"}, {"b", ""}}));
}

// --- Exclusive use of the file ---

std::string s_probedPath;
int s_probes = 0;
int s_refusedProbes = 0;

// Whether another opener could take the file right now.
void ProbeHold() {
    const int fd = ::open(s_probedPath.c_str(), O_RDONLY | O_CLOEXEC);
    ++s_probes;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ++s_refusedProbes;
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

TEST_F(SettingsFileTest, LoadAndSaveHoldTheFileWhileTheyUseIt) {
    WriteWholeFile(m_path, "a=1\r\n");
    s_probedPath = m_path;
    s_probes = s_refusedProbes = 0;
    {
        CFileCallsOverride probing;
        probing.Calls().read = [](int fd, void* buffer, size_t count) -> ssize_t {
            ProbeHold();
            return ::read(fd, buffer, count);
        };
        probing.Calls().write = [](int fd, const void* bytes, size_t count) -> ssize_t {
            ProbeHold();
            return ::write(fd, bytes, count);
        };
        ASSERT_NE(m_store.Load(CByteString(m_path.c_str())), 0u);
        EXPECT_EQ(m_store.Save(), 1);
    }
    EXPECT_GT(s_probes, 0);
    EXPECT_EQ(s_refusedProbes, s_probes);
}

TEST_F(SettingsFileTest, AFileHeldByAnotherIsNeitherLoadedNorSaved) {
    LoadFrom("a=1\r\n");
    m_store.Set("a", CTypedValue(2));
    CDataFile other;
    ASSERT_EQ(other.Open(CByteString(m_path.c_str()), kAccessReadWrite, kOpenExisting, kShareNone),
              1);
    EXPECT_EQ(m_store.Save(), 0);
    EXPECT_EQ(FileBytes(), "a=1\r\n");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});

    CSettingsFile second;
    EXPECT_EQ(second.Load(CByteString(m_path.c_str())), 0u);
    EXPECT_FALSE(second.IsBound());

    other.Close();
    EXPECT_EQ(m_store.Save(), 1);
    EXPECT_EQ(FileBytes(), "a=2\r\n");
}

// --- The file beside the program ---

TEST(SettingsFileBeside, OpenBesideBindsTheSettingsFolderBesideTheProgram) {
    const std::filesystem::path folder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings";
    const std::string name = "corvinetta-test-" + std::to_string(getpid());
    const std::filesystem::path file = folder / (name + ".$$$");
    const bool folderWasThere = std::filesystem::exists(folder);

    CSettingsFile store;
    EXPECT_EQ(store.OpenBeside(name.c_str()), 1);
    EXPECT_EQ(Str(store.Path()), file.string());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(store.OpenBeside(nullptr), 0);
    EXPECT_FALSE(store.IsBound());

    std::filesystem::remove(file);
    if (!folderWasThere) {
        std::error_code ignored;
        std::filesystem::remove(folder, ignored);  // only when empty
    }
}

// --- What Load refuses to read ---

// Makes path something other than a settings file that may be read; target is a spare
// name in the same folder.
struct UnreadCase {
    const char* name;
    void (*make)(const std::string& path, const std::string& target);
};

const UnreadCase kUnreadCases[] = {
    {"a FIFO", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); }},
    {"a link to a FIFO",
     [](const std::string& path, const std::string& target) {
         mkfifo(target.c_str(), 0600);
         symlink(target.c_str(), path.c_str());
     }},
    {"a link to /dev/zero",
     [](const std::string& path, const std::string&) { symlink("/dev/zero", path.c_str()); }},
    {"a folder", [](const std::string& path, const std::string&) { mkdir(path.c_str(), 0700); }},
    {"a file one byte larger than 1 MiB",
     [](const std::string& path, const std::string&) {
         WriteWholeFile(path, ShortLines(CSettingsFile::kMaxFileBytes + 1));
     }},
    {"a link to a larger file",
     [](const std::string& path, const std::string& target) {
         WriteWholeFile(target, ShortLines(3 * CSettingsFile::kMaxFileBytes));
         symlink(target.c_str(), path.c_str());
     }},
};

TEST_F(SettingsFileTest, WhatIsNoRegularFileOrTooLargeIsNotReadAndSaysSoOnce) {
    const std::string target = m_dir / "elsewhere";
    for (const UnreadCase& c : kUnreadCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_path);
        std::filesystem::remove_all(target);
        LoadFrom("a=1\r\n");  // the store was bound; a refused Load unbinds it
        std::filesystem::remove_all(m_path);
        c.make(m_path, target);
        struct stat before {};
        ASSERT_EQ(lstat(m_path.c_str(), &before), 0);
        const LoadOutcome outcome = LoadWatched(m_store, m_path);
        EXPECT_EQ(outcome.bound, 0u);
        EXPECT_FALSE(m_store.IsBound());
        EXPECT_EQ(m_store.Count(), 0u);
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
            << outcome.errors;
        EXPECT_NE(outcome.errors.find(m_path), std::string::npos) << outcome.errors;

        // Unbound, the store neither writes nor replaces what is there.
        EXPECT_EQ(m_store.Save(), 0);
        struct stat after {};
        ASSERT_EQ(lstat(m_path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

TEST_F(SettingsFileTest, AFifoPutInPlaceAfterTheLoadIsNotSavedOver) {
    LoadFrom("a=1\r\n");
    m_store.Set("a", CTypedValue(2));
    std::filesystem::remove(m_path);
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    std::future<int> saving = std::async(std::launch::async, [this] { return m_store.Save(); });
    EXPECT_EQ(Within(saving, "Save"), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(m_path));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"corvinetta.$$$"});
}

TEST_F(SettingsFileTest, ALinkToARegularFileIsRead) {
    const std::string target = m_dir / "kept elsewhere";
    WriteWholeFile(target, "com_port=COM2:\r\n");
    ASSERT_EQ(symlink(target.c_str(), m_path.c_str()), 0);
    const LoadOutcome outcome = LoadWatched(m_store, m_path);
    EXPECT_NE(outcome.bound, 0u);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(EntriesOf(m_store), (Entries{{"com_port", "COM2:"}}));
}

// A FIFO put in place between the look at the path and the open is still refused, after an
// open that does not wait for a writer.
TEST_F(SettingsFileTest, AFifoTheFirstLookMissesIsRefusedAfterTheOpen) {
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    CFileCallsOverride blind;
    blind.Calls().stat = [](const char*, struct stat*) {
        errno = ENOENT;
        return -1;
    };
    const LoadOutcome outcome = LoadWatched(m_store, m_path);
    EXPECT_EQ(outcome.bound, 0u);
    EXPECT_NE(outcome.errors.find("not a regular file"), std::string::npos) << outcome.errors;
}

// --- The saved file keeps its owner and permissions ---

struct ModeCase {
    const char* name;
    mode_t before;
    mode_t after;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(SettingsFileTest, TheSavedFileKeepsItsPermissions) {
    static const ModeCase cases[] = {
        {"private to its owner", 0600, 0600},
        {"readable by its group", 0640, 0640},
        {"writable by its group", 0660, 0660},
        {"readable by all", 0644, 0644},
        {"read-only stays read-only", 0444, 0444},
        {"no rights at all for the owner", 0040, 0040},
        {"set-user-ID is not kept", 04644, 0644},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadFrom("com_port=COM1:\r\n");
        ASSERT_EQ(chmod(m_path.c_str(), c.before), 0);
        m_store.Set(kKeyComPort, CTypedValue("COM2:"));
        ASSERT_EQ(m_store.Save(), 1);
        EXPECT_EQ(FileBytes(), "com_port=COM2:\r\n");
        EXPECT_EQ(ModeOf(m_path), c.after);
    }
}

TEST_F(SettingsFileTest, ASaveByRootLeavesTheFileToItsOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    LoadFrom("com_port=COM1:\r\n");
    ASSERT_EQ(chown(m_path.c_str(), kUnprivilegedUid, kUnprivilegedGid), 0);
    ASSERT_EQ(chmod(m_path.c_str(), 0640), 0);
    m_store.Set(kKeyComPort, CTypedValue("COM2:"));
    ASSERT_EQ(m_store.Save(), 1);
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUnprivilegedUid);
    EXPECT_EQ(info.st_gid, kUnprivilegedGid);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(FileBytes(), "com_port=COM2:\r\n");
}

// Results of a save run as an ordinary user, as exit codes of the child.
enum SaverResult { kSaved = 0, kNotLoaded = 10, kNotSaved, kWrongContent, kWrongOwner, kWrongMode };

// Loads, changes and saves the file as an ordinary user, and checks the file that results
// from that user's side: its content, that it belongs to the saver, and its mode.
int SaveAsOrdinaryUser(const std::string& path, mode_t mode) {
    CSettingsFile store;
    if (store.Load(CByteString(path.c_str())) == 0) {
        return kNotLoaded;
    }
    store.Set(kKeyComPort, CTypedValue("COM2:"));
    if (store.Save() != 1) {
        return kNotSaved;
    }
    struct stat info {};
    if (ReadWholeFile(path) != "com_port=COM2:\r\n" || stat(path.c_str(), &info) != 0) {
        return kWrongContent;
    }
    if (info.st_uid != geteuid()) {
        return kWrongOwner;
    }
    return (info.st_mode & 0777) == mode ? kSaved : kWrongMode;
}

// A folder of the ordinary user's own, with the settings file in it.
class SettingsSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(m_folder.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
        WriteWholeFile(m_path, "com_port=COM1:\r\n");
    }
    CTempDir m_dir;
    std::string m_folder = m_dir / "settings";
    std::string m_path = m_folder + "/corvinetta.$$$";
};

TEST_F(SettingsSaverTest, AnOrdinaryUserSavesItsOwnFileAndKeepsItsMode) {
    ASSERT_EQ(chown(m_path.c_str(), UnprivilegedUid(), UnprivilegedGid()), 0);
    ASSERT_EQ(chmod(m_path.c_str(), 0640), 0);
    EXPECT_EQ(RunUnprivileged([this] { return SaveAsOrdinaryUser(m_path, 0640); }), kSaved);
}

// A saver that may not give the file back to its owner still saves, and says nothing.
TEST_F(SettingsSaverTest, AFileTheSaverCannotGiveBackIsStillSaved) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a file of another user, which only root can make";
    }
    ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);  // root's, and open to the saver
    testing::internal::CaptureStderr();
    const int result = RunUnprivileged([this] { return SaveAsOrdinaryUser(m_path, 0666); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(result, kSaved);
}

}  // namespace
