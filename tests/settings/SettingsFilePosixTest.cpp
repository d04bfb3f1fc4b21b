// The settings store where POSIX shows more: file modes, the exclusive hold seen by a second
// opener, the file beside the program through /proc, and file calls that fail through the
// seam. SettingsFileWin32Test.cpp has the Windows side of the first three.
#include "settings/SettingsFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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
#include "capture/DataFile.h"
#include "capture/FileCallsPosix.h"

namespace {

TEST_F(SettingsFileTest, AReadOnlyFileIsReplacedAndComesBackWritable) {
    LoadFrom("com_port=COM1:\r\n");
    ASSERT_EQ(chmod(m_path.c_str(), 0444), 0);
    m_store.Set(kKeyComPort, CTypedValue("COM2:"));
    ASSERT_EQ(m_store.Save(), 1);
    EXPECT_EQ(FileBytes(), "com_port=COM2:\r\n");
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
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

}  // namespace
