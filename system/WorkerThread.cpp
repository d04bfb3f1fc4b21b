#include "system/WorkerThread.h"

#include <chrono>
#include <system_error>
#include <utility>

CWorkerThread::~CWorkerThread() {
    CWorkerThread::Stop();
    JoinParkedThreads();
    // Only a worker destroying its own object is left here; it cannot wait for itself.
    for (std::thread& thread : m_parked) {
        thread.detach();
    }
}

int CWorkerThread::Start() {
    m_lock.Lock();
    if (m_running) {
        m_lock.Unlock();
        return 0;
    }
    if (m_thread.joinable()) {
        ParkThread(std::move(m_thread));
    }
    int result = 0;
    try {
        // The new thread waits at the lock (ThreadEntry) until everything below is recorded.
        m_thread = std::thread(ThreadEntry, this);
        m_threadId = m_thread.get_id();
        m_running = true;
        result = 1;
    } catch (const std::system_error&) {
        m_threadId = std::thread::id();
    }
    m_lock.Unlock();
    return result;
}

int CWorkerThread::Stop() {
    m_lock.Lock();
    ClearRunningFlag();
    std::thread thread = std::move(m_thread);
    const bool onWorker = thread.joinable() && m_threadId == std::this_thread::get_id();
    m_threadId = std::thread::id();
    if (onWorker) {
        // A thread cannot wait for itself: it is joined by a later Stop or the destructor.
        // Set aside under the same lock, so that a Stop from outside always finds it.
        ParkThread(std::move(thread));
    }
    m_lock.Unlock();

    if (onWorker) {
        return 1;
    }
    if (thread.joinable()) {
        thread.join();
    }
    JoinParkedThreads();
    return 1;
}

int CWorkerThread::CloseThreadHandle() {
    m_lock.Lock();
    if (m_thread.joinable()) {
        ParkThread(std::move(m_thread));
    }
    m_threadId = std::thread::id();
    m_lock.Unlock();
    return 1;
}

int CWorkerThread::ThreadBody() {
    return RunLoop();
}

int CWorkerThread::Pass() {
    return 1;
}

int CWorkerThread::RunLoop() {
    int result = 1;
    while (IsRunning()) {
        result = Pass();
        if (result == 0) {
            break;
        }
    }
    return result;
}

bool CWorkerThread::IsRunning() const {
    m_lock.Lock();
    bool running = m_running && m_thread.joinable();
    m_lock.Unlock();
    return running;
}

int CWorkerThread::Pause(int milliseconds) {
    if (milliseconds < 0) {
        milliseconds = 0;
    }
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !m_running; });
    return 1;
}

bool CWorkerThread::HoldsThread() const {
    m_lock.Lock();
    bool holds = m_thread.joinable();
    m_lock.Unlock();
    return holds;
}

std::thread::id CWorkerThread::ThreadId() const {
    m_lock.Lock();
    std::thread::id id = m_threadId;
    m_lock.Unlock();
    return id;
}

void CWorkerThread::ThreadEntry(CWorkerThread* worker) {
    if (worker == nullptr) {
        return;
    }
    // The start gate: Start holds the lock until the handle, the id and the flag are set.
    worker->m_lock.Lock();
    worker->m_lock.Unlock();
    worker->ThreadBody();
}

void CWorkerThread::ClearRunningFlag() {
    // Under the pause mutex, so that a Pause between its test and its wait cannot miss it.
    {
        std::lock_guard<std::mutex> guard(m_pauseMutex);
        m_running = false;
    }
    m_wake.notify_all();
}

void CWorkerThread::ParkThread(std::thread thread) {
    m_parked.push_back(std::move(thread));
}

void CWorkerThread::JoinParkedThreads() {
    m_lock.Lock();
    std::vector<std::thread> parked = std::move(m_parked);
    m_parked.clear();
    m_lock.Unlock();

    std::vector<std::thread> keep;
    for (std::thread& thread : parked) {
        if (thread.get_id() == std::this_thread::get_id()) {
            keep.push_back(std::move(thread));
        } else {
            thread.join();
        }
    }
    if (!keep.empty()) {
        m_lock.Lock();
        for (std::thread& thread : keep) {
            ParkThread(std::move(thread));
        }
        m_lock.Unlock();
    }
}
