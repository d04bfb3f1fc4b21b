// The single-instance lock on Windows: the named mutex, held by one thread and waited for by
// another (a mutex is recursive for the thread that owns it, so the other instance is played
// by a second thread; the end-to-end tests use a second process).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "system/InstanceLock.h"

namespace {

// A name of the test's own, so that a running program is never disturbed.
std::string TestName() {
    return "Rodo Count Corvinetta Object test " + std::to_string(GetCurrentProcessId());
}

// Lock(timeoutMs) on a thread of its own: the result, the failure and the time it took.
struct Attempt {
    int result = -1;
    CInstanceLock::Failure failure = CInstanceLock::Failure::None;
    std::chrono::milliseconds took{0};
};

Attempt LockOnAnotherThread(const std::string& name, int timeoutMs) {
    Attempt attempt;
    std::thread other([&] {
        CInstanceLock lock(name.c_str());
        const auto start = std::chrono::steady_clock::now();
        attempt.result = lock.Lock(timeoutMs);
        attempt.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        attempt.failure = lock.Error();
    });
    other.join();
    return attempt;
}

TEST(InstanceLockWin32, ASecondHolderWaitsItsTimeAndIsRefused) {
    const std::string name = TestName();
    CInstanceLock first(name.c_str());
    ASSERT_EQ(first.Lock(1000), 1);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(first.Lock(1000), 1);  // held already

    const Attempt refused = LockOnAnotherThread(name, 300);
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.failure, CInstanceLock::Failure::HeldElsewhere);
    EXPECT_GE(refused.took.count(), 250);  // it did wait, not give up at once

    first.Unlock();
    EXPECT_FALSE(first.IsHeld());
    const Attempt taken = LockOnAnotherThread(name, 1000);
    EXPECT_EQ(taken.result, 1);
    EXPECT_EQ(taken.failure, CInstanceLock::Failure::None);
}

TEST(InstanceLockWin32, AHolderThatEndsWithoutUnlockingLeavesTheLockFree) {
    const std::string name = TestName() + " abandoned";
    std::thread crashed([&] {
        CInstanceLock* lock = new CInstanceLock(name.c_str());
        EXPECT_EQ(lock->Lock(1000), 1);
        // Never unlocked nor destroyed: the thread ends holding the mutex.
    });
    crashed.join();
    CInstanceLock next(name.c_str());
    EXPECT_EQ(next.Lock(1000), 1);
}

TEST(InstanceLockWin32, DifferentNamesDoNotMeet) {
    CInstanceLock first((TestName() + " one").c_str());
    ASSERT_EQ(first.Lock(1000), 1);
    EXPECT_EQ(LockOnAnotherThread(TestName() + " two", 0).result, 1);
}

}  // namespace
