#pragma once
// Data flushes of files that fail or wait on purpose, through each system's file-call seam
// (FlushFaultsPosix.cpp: fdatasync and syncfs; FlushFaultsWin32.cpp: FlushFileBuffers; the
// gate and the counts in FlushFaults.cpp), so that the record writer's flusher is tested on
// every system. The folder's flush is left as it is. One at a time; the seam is restored
// when it goes.

#include <memory>
#include <mutex>
#include <string>

// For each system's faulty flush: counts the flush and waits at the gate; true when it is to
// fail.
bool FlushFaultBegins();

class CFlushFaults {
public:
    CFlushFaults();
    ~CFlushFaults();
    CFlushFaults(const CFlushFaults&) = delete;
    CFlushFaults& operator=(const CFlushFaults&) = delete;

    // While set, every data flush fails with the system's input/output error.
    void SetFailing(bool failing);
    // Every data flush waits from Hold until Release.
    void Hold();
    void Release();
    // How many data flushes have begun since it was made.
    int Entered() const;
    // The system's words for that error, as a failure report ends.
    static std::string ErrorText();

private:
    // The seam with the faulty flushes in place (one file per system).
    struct SSeam;
    struct SSeamDeleter {
        void operator()(SSeam* seam) const;
    };
    static std::unique_ptr<SSeam, SSeamDeleter> MakeSeam();

    std::unique_lock<std::mutex> m_held;
    std::unique_ptr<SSeam, SSeamDeleter> m_seam;
};
