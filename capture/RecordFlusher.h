#pragma once
// CRecordFlusher: the record writer's thread that flushes closed records and names them, so
// that the reader goes on reading while the disk works (group commit).
//
// The reader hands over each closed record, still open and held under its hidden name. A
// batch is due kBatchDelayMs after the first record that waits in it, at once when kMaxBatch
// wait, and when the writer asks (the end of a pass, which waits for it). A due batch is all
// that has closed so far: its files are flushed, then named in their order through the
// writer's naming rule, then closed, then their folders are flushed. When the flush fails
// nothing is named, and when a name cannot be given (a full folder) the records from that one
// on are not: they go on waiting, held, and are tried again with the next batch; past
// kMaxHeldOpen of them the oldest let go of their files, to be opened again through the
// folder they were made in once a flush has gone through. A let-go record that cannot be
// found again is told as a failure, never dropped unsaid. The reader waits only when MostWaiting() records wait while
// flushes succeed (the disk is slower than the line), so descriptors stay bounded.
//
// Every call of IRecordNamer comes from the flusher's own thread, one at a time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "system/DataFile.h"
#include "text/ByteString.h"

// A closed record on its way to its name.
struct SClosedRecord {
    std::unique_ptr<CDataFile> file;        // open and held; null while parked
    std::shared_ptr<CFolderHandle> folder;  // the folder it was made in
    int32_t number = 0;
    bool leftover = false;  // named from its own number on, not from the counter
    bool whole = false;     // counts as stored once named: a record of this writer, not cut
    bool cut = false;       // a write of it failed: it is named as incomplete
    uint64_t sequence = 0;
    CByteString hidden;       // its hidden path while parked
    bool renumbered = false;  // given a number above a lost name: a retry keeps it
};

// "Не удалось записать файл <path>\n<the system's reason>", what the operator is shown.
CByteString RecordFailureText(const CByteString& path, int systemError);
// The one line that tells of a left-over named as incomplete (its path): its program ended
// while writing it.
CByteString CutLeftoverText(const CByteString& path);

// What the writer does for the flusher, on the flusher's thread.
class IRecordNamer {
public:
    virtual ~IRecordNamer() = default;
    // Gives the records their names in their order, never replacing a file, up to the first
    // that cannot be named (failure then holds the text for the operator); how many were named.
    virtual size_t GiveNames(SClosedRecord* records, size_t count, CByteString& failure) = 0;
    // The path a report about the record names.
    virtual CByteString ReportPath(const SClosedRecord& record) const = 0;
    // A parked record that could not be held again: it is no longer this writer's to name.
    virtual void LetGo(const SClosedRecord& record) = 0;
    // File objects: a closed one back for reuse, and one to open a parked record in again.
    virtual void Recycle(std::unique_ptr<CDataFile> file) = 0;
    virtual std::unique_ptr<CDataFile> SpareFile() = 0;
    // After each batch tried: 1 when every step went through, else 0 with the text of its
    // first failure; the paths named (in order), how many of them were whole records of this
    // writer and the latest sequence among those (0 while an older record still waits after a
    // failure: it is told once none does); named is empty when the flush failed.
    virtual void BatchEnded(int result, const CByteString& failure,
                            const std::vector<CByteString>& named, uint64_t whole,
                            uint64_t latestWhole) = 0;
};

class CRecordFlusher {
public:
    using Clock = std::function<int64_t()>;

    // A closed record waits at most this long (plus a batch's flush) for its name.
    static constexpr int64_t kBatchDelayMs = 20;
    // A batch is due at once when this many records wait.
    static constexpr uint32_t kMaxBatch = 128;
    // While flushes fail, at most this many waiting records hold their files open.
    static constexpr uint32_t kMaxHeldOpen = 512;
    // The reader waits once this many records wait while flushes succeed: a few thousand, and
    // no more than a quarter of the process's descriptors.
    static uint32_t MostWaiting();

    CRecordFlusher(IRecordNamer& namer, Clock clock, const CByteString& folder);
    // Waits for the batch in progress; records still waiting (their flush failed) stay
    // hidden and closed, for a later scan to name.
    ~CRecordFlusher();
    CRecordFlusher(const CRecordFlusher&) = delete;
    CRecordFlusher& operator=(const CRecordFlusher&) = delete;

    // On the reader's thread: the record joins the waiting list.
    void Take(SClosedRecord record);
    // Makes what waits due now and waits until all of it has been named, or a flush has
    // failed (those records go on waiting). 1 when every batch since went through; else 0
    // with the text of the first failure.
    int Drain(CByteString& failure);
    // Records waiting for their names, the batch being named included.
    uint32_t Waiting() const;
    // For the writer's scan: opens a hidden record found in the folder as a left-over, unless
    // it is one of the records parked here (their files let go of while flushes fail, not left
    // behind by anyone), which is told as Parked. Under the lock that parks records and takes
    // them up again, so no record changes hands meanwhile.
    enum class LeftoverOpen { Opened, Failed, Parked };
    LeftoverOpen OpenLeftover(CDataFile& file, const CByteString& path);

private:
    void Run();
    int64_t MsUntilDue() const;
    bool NameBatch(std::vector<SClosedRecord>& batch);
    uint64_t LatestToTell(uint64_t latestWhole, bool behind);
    void TellFailure(const CByteString& failure);
    void NoteDrainFailure(const CByteString& failure);
    void SyncFolders(const std::vector<std::shared_ptr<CFolderHandle>>& folders,
                     const SClosedRecord& last, int& result, CByteString& failure);
    void ParkOldest();
    bool Unpark(CByteString& lost);
    void UnparkTelling(std::unique_lock<std::mutex>& hold);

    IRecordNamer& m_namer;
    Clock m_clock;
    CByteString m_folder;
    const uint32_t m_mostWaiting;
    mutable std::mutex m_lock;
    std::condition_variable m_work;        // the flusher waits on it for records and due times
    std::condition_variable m_done;        // the reader waits on it for room and for a drain
    std::vector<SClosedRecord> m_waiting;  // held open, oldest first
    std::vector<SClosedRecord> m_parked;   // their files let go of while flushes fail
    size_t m_inFlight = 0;                 // records of the batch being named
    bool m_failing = false;                // the last flush failed
    bool m_dueNow = false;                 // parked records opened again: name them at once
    int64_t m_firstAt = 0;                 // when the oldest waiting record began to wait
    bool m_draining = false;
    int m_drainResult = 1;
    CByteString m_drainFailure;
    bool m_ending = false;
    uint64_t m_heldLatest = 0;  // the latest record stored while older ones still wait
    CFlushHelpers m_flushHelpers;
    std::thread m_thread;  // last: it uses the rest
};
