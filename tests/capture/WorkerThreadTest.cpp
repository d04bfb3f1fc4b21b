// The worker thread: starting and stopping from either thread, the run loop, the start gate,
// and a pause that Stop cuts short.

#include "system/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "Within.h"

namespace {

using namespace std::chrono_literals;

// A one-shot event the worker raises and the test waits for.
class CEvent {
public:
    void Raise() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    bool WaitFor(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

// A worker whose Pass is given by the test; it counts what ran and says when its body ended.
class CTestWorker : public CWorkerThread {
public:
    ~CTestWorker() override { Stop(); }

    int ThreadBody() override {
        ++m_bodies;
        m_bodyResult = CWorkerThread::ThreadBody();
        m_bodyEnded.Raise();
        return 1;
    }
    int Pass() override {
        ++m_passes;
        return m_pass ? m_pass(*this) : 1;
    }

    std::function<int(CTestWorker&)> m_pass;
    std::atomic<int> m_passes{0};
    std::atomic<int> m_bodies{0};
    std::atomic<int> m_bodyResult{-1};
    CEvent m_bodyEnded;
};

// Stop on another thread, so that a Stop that never returns fails the test.
bool StopsWithin(CWorkerThread& worker) {
    auto stop = std::async(std::launch::async, [&] { return worker.Stop(); });
    return Within(stop, "Stop") == 1;
}

TEST(WorkerThreadTest, ANewWorkerIsIdleAndStopWithoutAThreadSucceeds) {
    CTestWorker worker;
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.ThreadId(), std::thread::id());
    EXPECT_EQ(worker.RunLoop(), 1);  // no thread held: Pass never runs
    EXPECT_EQ(worker.m_passes, 0);
}

TEST(WorkerThreadTest, StartTwiceCreatesOneThread) {
    CTestWorker worker;
    worker.m_pass = [](CTestWorker& self) {
        self.Pause(3600 * 1000);
        return 1;
    };
    ASSERT_EQ(worker.Start(), 1);
    std::thread::id first = worker.ThreadId();
    EXPECT_EQ(worker.Start(), 0);
    EXPECT_EQ(worker.ThreadId(), first);
    ASSERT_TRUE(StopsWithin(worker));
    EXPECT_EQ(worker.m_bodies, 1);
}

TEST(WorkerThreadTest, APassReturningZeroEndsTheLoopButKeepsTheWorkerRunning) {
    CTestWorker worker;
    worker.m_pass = [](CTestWorker& self) { return self.m_passes < 3 ? 1 : 0; };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(worker.m_bodyEnded.WaitFor(kGenerous));
    EXPECT_EQ(worker.m_passes, 3);  // repeated at once while nonzero
    EXPECT_EQ(worker.m_bodyResult, 0);
    // Ended by itself: still "running" until stopped, and Start refuses.
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_EQ(worker.Start(), 0);

    ASSERT_TRUE(StopsWithin(worker));
    EXPECT_FALSE(worker.IsRunning());
    worker.m_pass = [](CTestWorker&) { return 0; };
    EXPECT_EQ(worker.Start(), 1);
    ASSERT_TRUE(StopsWithin(worker));
    EXPECT_EQ(worker.m_bodies, 2);
}

TEST(WorkerThreadTest, StopWaitsForThePassInProgress) {
    CTestWorker worker;
    CEvent inPass;
    std::atomic<bool> passFinished{false};
    worker.m_pass = [&](CTestWorker& self) {
        inPass.Raise();
        while (self.IsRunning()) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);  // work after the flag went down
        passFinished = true;
        return 1;
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(inPass.WaitFor(kGenerous));
    ASSERT_TRUE(StopsWithin(worker));
    EXPECT_TRUE(passFinished);
    EXPECT_TRUE(worker.m_bodyEnded.WaitFor(0s));
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_EQ(worker.ThreadId(), std::thread::id());
}

TEST(WorkerThreadTest, StopFromInsideThePassDoesNotWaitForItself) {
    CTestWorker worker;
    std::atomic<int> stopResult{-1};
    worker.m_pass = [&](CTestWorker& self) {
        stopResult = self.Stop();
        return 1;  // nonzero, yet the loop ends: the flag is down
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(worker.m_bodyEnded.WaitFor(kGenerous));
    EXPECT_EQ(stopResult, 1);
    EXPECT_EQ(worker.m_passes, 1);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.HoldsThread());
    // The thread that let itself go is joined by the next Stop; a new one can start.
    ASSERT_TRUE(StopsWithin(worker));
    worker.m_pass = [](CTestWorker&) { return 0; };
    EXPECT_EQ(worker.Start(), 1);
    ASSERT_TRUE(StopsWithin(worker));
}

TEST(WorkerThreadTest, AStopFromInsideThePassMeetsAStopFromOutside) {
    CTestWorker worker;
    CEvent inPass;
    CEvent release;
    worker.m_pass = [&](CTestWorker& self) {
        inPass.Raise();
        release.WaitFor(kGenerous);
        self.Stop();  // the outside Stop has already taken the thread
        return 1;
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(inPass.WaitFor(kGenerous));
    auto stop = std::async(std::launch::async, [&] { return worker.Stop(); });
    std::this_thread::sleep_for(10ms);
    release.Raise();
    EXPECT_EQ(Within(stop, "Stop"), 1);
    EXPECT_EQ(worker.m_passes, 1);
}

TEST(WorkerThreadTest, ALongPauseIsCutShortByStop) {
    CTestWorker worker;
    CEvent pausing;
    std::atomic<int> pauseResult{-1};
    worker.m_pass = [&](CTestWorker& self) {
        pausing.Raise();
        pauseResult = self.Pause(3600 * 1000);  // a stream_size of an hour
        return 1;
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(pausing.WaitFor(kGenerous));
    ASSERT_TRUE(StopsWithin(worker));
    EXPECT_EQ(pauseResult, 1);
    EXPECT_EQ(worker.m_passes, 1);
}

TEST(WorkerThreadTest, ANegativePauseReturnsAtOnce) {
    CTestWorker worker;
    std::atomic<int> pauses{0};
    worker.m_pass = [&](CTestWorker& self) {
        // Were a negative pause taken as a huge unsigned one, the pass would never return.
        self.Pause(-1);
        self.Pause(-2147483647 - 1);
        ++pauses;
        return 0;
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(worker.m_bodyEnded.WaitFor(kGenerous));
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(worker.IsRunning());  // the pauses did not need a Stop to end
    ASSERT_TRUE(StopsWithin(worker));
}

TEST(WorkerThreadTest, TheThreadBeginsOnlyOnceItIsRecorded) {
    // Without the gate, the first IsRunning of a fresh thread could see no handle yet.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        CTestWorker worker;
        std::atomic<bool> sawOwnId{false};
        worker.m_pass = [&](CTestWorker& self) {
            sawOwnId = self.ThreadId() == std::this_thread::get_id();
            return 0;
        };
        // RunLoop asks IsRunning before the first Pass: the pass runs only if it was true.
        ASSERT_EQ(worker.Start(), 1);
        ASSERT_TRUE(worker.m_bodyEnded.WaitFor(kGenerous));
        EXPECT_EQ(worker.m_passes, 1);
        EXPECT_TRUE(sawOwnId);
        ASSERT_TRUE(StopsWithin(worker));
    }
}

TEST(WorkerThreadTest, CloseThreadHandleLetsGoWithoutWaiting) {
    CTestWorker worker;
    CEvent inPass;
    CEvent release;
    worker.m_pass = [&](CTestWorker&) {
        inPass.Raise();
        release.WaitFor(kGenerous);
        return 1;
    };
    ASSERT_EQ(worker.Start(), 1);
    ASSERT_TRUE(inPass.WaitFor(kGenerous));
    EXPECT_EQ(worker.CloseThreadHandle(), 1);  // returns while the pass still waits
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_FALSE(worker.IsRunning());
    release.Raise();
    ASSERT_TRUE(worker.m_bodyEnded.WaitFor(kGenerous));
    EXPECT_EQ(worker.m_passes, 1);  // the loop saw no thread held and ended
}

TEST(WorkerThreadTest, TheDestructorStopsAndJoinsAWorkerStillRunning) {
    auto destroy = std::async(std::launch::async, [] {
        CWorkerThread worker;  // the base Pass returns 1: it would loop for ever
        EXPECT_EQ(worker.Start(), 1);
        EXPECT_TRUE(worker.IsRunning());
        return true;
    });
    EXPECT_TRUE(Within(destroy, "the destructor"));
}

}  // namespace
