#include "platform/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "TempDir.h"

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
