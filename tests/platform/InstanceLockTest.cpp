#include "system/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "TempDir.h"
#include "system/FileCallsPosix.h"

namespace {

// Points XDG_RUNTIME_DIR somewhere for one test and puts it back afterwards.
class CRuntimeDirSetting {
public:
    explicit CRuntimeDirSetting(const char* value) {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        if (value != nullptr) {
            setenv("XDG_RUNTIME_DIR", value, 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~CRuntimeDirSetting() {
        if (m_had) {
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    bool m_had;
    std::string m_old;
};

const char kName[] = "Rodo Count Corvinetta Object";

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override { chmod(m_dir.Path().c_str(), 0700); }
    CTempDir m_dir;
    CRuntimeDirSetting m_setting{m_dir.Path().c_str()};
};

TEST_F(InstanceLockTest, TheLockFileLiesInTheRuntimeFolderAndIsNamedAfterTheLock) {
    CInstanceLock lock(kName);
    EXPECT_EQ(std::string(lock.Path().Text()), m_dir / "Rodo Count Corvinetta Object.lock");
    ASSERT_EQ(lock.Lock(1000), 1);
    EXPECT_TRUE(lock.IsHeld());
    struct stat info {};
    EXPECT_EQ(stat(lock.Path().Text(), &info), 0);
}

// Its file calls go through the program's seam like every other, so a failure of the system
// (here: no descriptors left) is reported with its cause, and the lock is not taken.
TEST_F(InstanceLockTest, ALockFileThatCannotBeOpenedIsReportedWithTheSystemsReason) {
    CFileCallsOverride calls;
    calls.Calls().open = [](const char*, int, mode_t) {
        errno = EMFILE;
        return -1;
    };
    CInstanceLock lock(kName);
    EXPECT_EQ(lock.Lock(100), 0);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.Error(), CInstanceLock::Failure::NoLockFile);
    EXPECT_EQ(lock.SystemError(), EMFILE);
}

TEST_F(InstanceLockTest, ASecondHolderIsRefusedAfterItsWait) {
    CInstanceLock first(kName);
    ASSERT_EQ(first.Lock(1000), 1);
    CInstanceLock second(kName);
    EXPECT_EQ(second.Lock(50), 0);
    EXPECT_EQ(second.Error(), CInstanceLock::Failure::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    first.Unlock();
    EXPECT_EQ(second.Lock(0), 1);
}

TEST_F(InstanceLockTest, ALockReleasedDuringTheWaitIsTaken) {
    CInstanceLock first(kName);
    ASSERT_EQ(first.Lock(1000), 1);
    CInstanceLock second(kName);
    std::thread releaser([&first] { first.Unlock(); });
    // The bound is generous: what counts is that the wait ends with the lock.
    EXPECT_EQ(second.Lock(30000), 1);
    releaser.join();
}

TEST_F(InstanceLockTest, ADestroyedHolderLeavesTheLockFree) {
    {
        CInstanceLock first(kName);
        ASSERT_EQ(first.Lock(1000), 1);
    }
    CInstanceLock second(kName);
    EXPECT_EQ(second.Lock(0), 1);
}

// Deleting or replacing the lock file under a running holder must not let a second one in:
// the second would otherwise lock a fresh file of the same name at once.
struct LostFileCase {
    const char* name;
    void (*lose)(const std::string& path);
};

const LostFileCase kLostFileCases[] = {
    {"deleted", [](const std::string& path) { ASSERT_EQ(unlink(path.c_str()), 0); }},
    {"replaced by another file",
     [](const std::string& path) {
         WriteWholeFile(path + ".new", "");
         ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
     }},
};

TEST_F(InstanceLockTest, ALockFileLostUnderItsHolderStillKeepsASecondHolderOut) {
    for (const LostFileCase& c : kLostFileCases) {
        SCOPED_TRACE(c.name);
        CInstanceLock first(kName);
        ASSERT_EQ(first.Lock(1000), 1);
        c.lose(first.Path().Text());
        CInstanceLock second(kName);
        EXPECT_EQ(second.Lock(100), 0);
        EXPECT_EQ(second.Error(), CInstanceLock::Failure::HeldElsewhere);
        EXPECT_FALSE(second.IsHeld());
        // Once the first has gone, the file at the path is free to take.
        first.Unlock();
        EXPECT_EQ(second.Lock(0), 1);
    }
}

// A child process that holds the lock until it is let go or the test ends.
class CChildHolder {
public:
    CChildHolder() {
        int ready[2];
        int quit[2];
        if (pipe(ready) != 0 || pipe(quit) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(quit[1]);
            CInstanceLock holder(kName);
            const char held = holder.Lock(1000) == 1 ? 'y' : 'n';
            char ignored;
            const bool told = write(ready[1], &held, 1) == 1 && read(quit[0], &ignored, 1) >= 0;
            _exit(told ? 0 : 1);
        }
        close(ready[1]);
        close(quit[0]);
        m_quit = quit[1];
        char held = 0;
        m_holds = m_pid > 0 && read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }
    ~CChildHolder() { End(); }
    bool Holds() const { return m_holds; }
    // The exit status of the child, which ends with its lock.
    int End() {
        if (m_quit >= 0) {
            close(m_quit);
            m_quit = -1;
        }
        int status = -1;
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = -1;
        }
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_quit = -1;
    bool m_holds = false;
};

TEST_F(InstanceLockTest, AHolderInAnotherProcessKeepsItsLockWhenItsFileIsDeleted) {
    CChildHolder child;
    ASSERT_TRUE(child.Holds());
    CInstanceLock second(kName);
    ASSERT_EQ(unlink(second.Path().Text()), 0);
    EXPECT_EQ(second.Lock(100), 0);
    EXPECT_EQ(second.Error(), CInstanceLock::Failure::HeldElsewhere);
    EXPECT_EQ(child.End(), 0);
    EXPECT_EQ(second.Lock(1000), 1);
}

TEST(InstanceLockFolderTest, WithoutARuntimeFolderAFolderOfTheUsersOwnUnderTmpServes) {
    const std::string expected = "/tmp/runtime-" + std::to_string(geteuid());
    for (const char* setting :
         {static_cast<const char*>(nullptr), "", "relative/dir", "/nonexistent/runtime"}) {
        SCOPED_TRACE(setting != nullptr ? setting : "(unset)");
        CRuntimeDirSetting runtime(setting);
        EXPECT_EQ(std::string(CInstanceLock::LockFolder().Text()), expected);
    }
}

TEST(InstanceLockFolderTest, AFolderOthersMayWriteToIsNotTrusted) {
    CTempDir shared;
    chmod(shared.Path().c_str(), 0777);
    CRuntimeDirSetting runtime(shared.Path().c_str());
    EXPECT_NE(std::string(CInstanceLock::LockFolder().Text()), shared.Path().string());
}

}  // namespace
