#pragma once
// CWorkerThread: a base class that owns one worker thread. Start creates the thread, which
// runs ThreadBody (by default RunLoop: Pass again and again while the running flag is set);
// Stop clears the flag and waits for the thread to end. A class customises it by overriding
// the virtual operations, whose order is fixed: destructor, Start, Stop, CloseThreadHandle,
// ThreadBody, Pass.
//
// Results are 1 for success and 0 for failure. A thread that ends by itself (its Pass
// returned 0) leaves the flag set and the thread held: IsRunning stays true and Start refuses
// until Stop has been called. The owner calls Stop before it destroys the worker; the
// destructor stops and joins as a last resort.
//
// CCriticalLock: the small lock that guards the worker's Start and Stop bookkeeping.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CCriticalLock {
public:
    CCriticalLock() = default;
    CCriticalLock(const CCriticalLock&) = delete;
    CCriticalLock& operator=(const CCriticalLock&) = delete;
    virtual ~CCriticalLock() = default;

    // Not recursive: each Lock is paired with one Unlock on the same thread.
    void Lock() { m_section.lock(); }
    void Unlock() { m_section.unlock(); }

private:
    std::mutex m_section;
};

class CWorkerThread {
public:
    CWorkerThread() = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    // Clears the running flag, wakes a pause and joins the thread (there is no forced
    // termination here). A derived class must stop the worker in its own destructor, since
    // its Pass cannot run once its part of the object is gone.
    virtual ~CWorkerThread();

    // 0 without doing anything when the running flag is set; else 1 when the thread was
    // created, 0 when its creation failed. The new thread does not begin its body before its
    // handle, its id and the running flag are recorded.
    virtual int Start();
    // Clears the running flag, wakes a pause and, unless called on the worker thread itself,
    // waits for the thread to end. On the worker thread the thread is kept to be joined later
    // (by the next Stop from another thread, or the destructor). Always 1.
    virtual int Stop();
    // Lets go of the thread without waiting: it is kept aside to be joined later. 1.
    virtual int CloseThreadHandle();
    // What the new thread runs; the base version is RunLoop.
    virtual int ThreadBody();
    // One unit of work on the worker thread; 0 ends the run loop. The base version returns 1.
    virtual int Pass();

    // Repeats Pass while IsRunning; the result of the last Pass, or 1 when none ran.
    int RunLoop();
    // True while the running flag is set and a thread is held.
    bool IsRunning() const;
    // Sleeps on the calling thread for the given milliseconds (a negative pause is 0) but no
    // longer than the running flag stays set: Stop wakes it at once. 1.
    int Pause(int milliseconds);

    // Whether a thread is held, and its id (a default id when none); for observers and tests.
    bool HoldsThread() const;
    std::thread::id ThreadId() const;

private:
    static void ThreadEntry(CWorkerThread* worker);
    void ClearRunningFlag();
    void ParkThread(std::thread thread);
    void JoinParkedThreads();

    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable CCriticalLock m_lock;
    std::thread::id m_threadId;
    // Threads let go of without waiting (Stop on the worker itself, CloseThreadHandle): they
    // are joined later, never left running past the destructor.
    std::vector<std::thread> m_parked;
    // Wakes Pause when the running flag is cleared.
    std::mutex m_pauseMutex;
    std::condition_variable m_wake;
};
