#include "capture/RecordFlusher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "system/Process.h"

CByteString RecordFailureText(const CByteString& path, int systemError) {
    CByteString text("Не удалось записать файл ");
    text.AppendString(path);
    text.Append("\n");
    text.AppendString(SystemErrorText(systemError));
    return text;
}

CByteString CutLeftoverText(const CByteString& path) {
    CByteString text("record ");
    text.AppendString(path);
    text.Append(" was cut short: the program that wrote it ended while writing it");
    return text;
}

uint32_t CRecordFlusher::MostWaiting() {
    constexpr uint64_t kFewThousand = 4096;
    const uint64_t quarter = OpenFileLimit() / 4;
    return static_cast<uint32_t>(std::max<uint64_t>(kMaxBatch, std::min(kFewThousand, quarter)));
}

CRecordFlusher::CRecordFlusher(IRecordNamer& namer, Clock clock, const CByteString& folder)
    : m_namer(namer),
      m_clock(std::move(clock)),
      m_folder(folder),
      m_mostWaiting(MostWaiting()),
      m_thread([this] { Run(); }) {}

CRecordFlusher::~CRecordFlusher() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    m_work.notify_one();
    m_thread.join();
}

void CRecordFlusher::Take(SClosedRecord record) {
    std::unique_lock<std::mutex> hold(m_lock);
    // While flushes fail the oldest records let go of their files instead: reading goes on.
    m_done.wait(hold, [&] { return m_failing || m_waiting.size() + m_inFlight < m_mostWaiting; });
    const bool first = m_waiting.empty();
    if (first && !m_failing) {
        m_firstAt = m_clock();
    }
    m_waiting.push_back(std::move(record));
    // A retry in progress holds its batch open as well.
    if (m_failing && m_waiting.size() + m_inFlight > kMaxHeldOpen) {
        ParkOldest();
    }
    // The flusher sleeps without a deadline while nothing waits; otherwise it wakes when the
    // batch is due, and only a full batch is news to it.
    if (first || (m_waiting.size() == kMaxBatch && !m_failing)) {
        m_work.notify_one();
    }
}

int CRecordFlusher::Drain(CByteString& failure) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_waiting.empty() && m_parked.empty() && m_inFlight == 0) {
        return 1;
    }
    m_draining = true;
    m_drainResult = 1;
    m_drainFailure.Clear();
    m_work.notify_one();
    m_done.wait(hold, [&] { return !m_draining; });
    failure = m_drainFailure;
    return m_drainResult;
}

uint32_t CRecordFlusher::Waiting() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<uint32_t>(m_waiting.size() + m_parked.size() + m_inFlight);
}

CRecordFlusher::LeftoverOpen CRecordFlusher::OpenLeftover(CDataFile& file,
                                                         const CByteString& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const SClosedRecord& parked : m_parked) {
        if (parked.hidden.Equals(path)) {
            return LeftoverOpen::Parked;
        }
    }
    return file.OpenLeftover(path) ? LeftoverOpen::Opened : LeftoverOpen::Failed;
}

// 0 when the waiting records are due. A clock that is not the steady one (a test's) is
// looked at again at least every kBatchDelayMs.
int64_t CRecordFlusher::MsUntilDue() const {
    if (m_draining || m_dueNow || (!m_failing && m_waiting.size() >= kMaxBatch)) {
        return 0;
    }
    const int64_t left = m_firstAt + kBatchDelayMs - m_clock();
    return std::clamp<int64_t>(left, 0, kBatchDelayMs);
}

void CRecordFlusher::Run() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_ending) {
        if (m_waiting.empty() && m_parked.empty()) {
            m_draining = false;
            m_dueNow = false;
            m_done.notify_all();
            m_work.wait(hold);
            continue;
        }
        const int64_t left = MsUntilDue();
        if (left > 0) {
            m_work.wait_for(hold, std::chrono::milliseconds(left));
            continue;
        }
        if (m_waiting.empty()) {
            UnparkTelling(hold);  // only let-go records wait: a batch of them is held again
            continue;
        }
        std::vector<SClosedRecord> batch;
        batch.swap(m_waiting);
        m_inFlight = batch.size();
        m_dueNow = false;
        hold.unlock();
        const bool namedAll = NameBatch(batch);
        hold.lock();
        m_inFlight = 0;
        if (namedAll) {
            m_failing = false;
            if (!m_parked.empty()) {
                UnparkTelling(hold);  // older than what came meanwhile
            }
        } else {
            // What was not named is older than what came meanwhile: it goes first, and waits
            // kBatchDelayMs again.
            std::move(m_waiting.begin(), m_waiting.end(), std::back_inserter(batch));
            m_waiting.swap(batch);
            m_failing = true;
            m_firstAt = m_clock();
            while (m_waiting.size() > kMaxHeldOpen) {
                ParkOldest();
            }
            m_draining = false;
        }
        m_done.notify_all();
    }
}

// Data first, names after, then the names themselves: a power cut at any point leaves either
// a hidden record or a named one that holds all its bytes. False when not every record was
// named: the flush failed (nothing was named), or a name could not be given (the records
// before it were named); the batch then holds what still waits, in its order, still held.
bool CRecordFlusher::NameBatch(std::vector<SClosedRecord>& batch) {
    std::vector<CDataFile*> files;
    files.reserve(batch.size());
    for (SClosedRecord& record : batch) {
        files.push_back(record.file.get());
    }
    if (!CDataFile::FlushDataOfAll(files.data(), static_cast<uint32_t>(files.size()),
                                   &m_flushHelpers)) {
        TellFailure(RecordFailureText(m_namer.ReportPath(batch.front()), LastSystemError()));
        return false;
    }
    int result = 1;
    CByteString failure;
    const auto fail = [&](const CByteString& text) {
        if (result != 0) {
            failure = text;
        }
        result = 0;
    };
    std::vector<CByteString> named;
    std::vector<std::shared_ptr<CFolderHandle>> folders;
    uint64_t whole = 0;
    uint64_t latestWhole = 0;
    CByteString why;
    const size_t given = m_namer.GiveNames(batch.data(), batch.size(), why);
    for (size_t at = 0; at < given; ++at) {
        SClosedRecord& record = batch[at];
        if (folders.empty() || folders.back() != record.folder) {
            folders.push_back(record.folder);
        }
        if (!record.cut) {
            named.push_back(record.file->Name());
        }
        if (record.whole) {
            ++whole;
            latestWhole = record.sequence;
        }
        if (!record.file->Close()) {  // what was written may not have been stored
            fail(RecordFailureText(m_namer.ReportPath(record), record.file->SystemError()));
        }
        m_namer.Recycle(std::move(record.file));
    }
    if (given < batch.size()) {
        fail(why);  // it waits, and so do the records after it: names go in their order
    }
    int synced = 1;
    CByteString syncFailure;
    if (given > 0) {
        SyncFolders(folders, batch[given - 1], synced, syncFailure);
    }
    if (synced == 0) {
        fail(syncFailure);
        whole = 0;  // named, but the names may not survive a power cut
        latestWhole = 0;
    }
    batch.erase(batch.begin(), batch.begin() + static_cast<ptrdiff_t>(given));
    bool behind = !batch.empty();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        behind = behind || !m_parked.empty();
    }
    m_namer.BatchEnded(result, failure, named, whole, LatestToTell(latestWhole, behind));
    if (result == 0) {
        NoteDrainFailure(failure);
    }
    return batch.empty();
}

// While an older record still waits after a failure, the latest record stored is kept back:
// a later one's name does not end the episode that record is part of.
uint64_t CRecordFlusher::LatestToTell(uint64_t latestWhole, bool behind) {
    m_heldLatest = std::max(m_heldLatest, latestWhole);
    return behind ? 0 : std::exchange(m_heldLatest, 0);
}

// A failure that named nothing, told as a batch's.
void CRecordFlusher::TellFailure(const CByteString& failure) {
    m_namer.BatchEnded(0, failure, {}, 0, 0);
    NoteDrainFailure(failure);
}

void CRecordFlusher::NoteDrainFailure(const CByteString& failure) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_draining && m_drainResult != 0) {
        m_drainResult = 0;
        m_drainFailure = failure;
    }
}

// A folder that could not be held is flushed by its path.
void CRecordFlusher::SyncFolders(const std::vector<std::shared_ptr<CFolderHandle>>& folders,
                                 const SClosedRecord& last, int& result, CByteString& failure) {
    for (const std::shared_ptr<CFolderHandle>& folder : folders) {
        const bool synced = folder && folder->IsOpen() ? folder->Sync() : SyncDirectory(m_folder);
        if (!synced) {
            if (result != 0) {
                failure = RecordFailureText(m_namer.ReportPath(last), LastSystemError());
            }
            result = 0;
            return;
        }
    }
}

// Lets go of the oldest waiting record's file, so that a long failure of the flush does not
// run the process out of descriptors. Its hidden file stays where it is.
void CRecordFlusher::ParkOldest() {
    SClosedRecord oldest = std::move(m_waiting.front());
    m_waiting.erase(m_waiting.begin());
    oldest.hidden = oldest.file->Name();
    m_namer.Recycle(std::move(oldest.file));
    m_parked.push_back(std::move(oldest));
}

// Opens parked records again, as many as a batch takes, due at once, each through the folder
// it was made in, wherever that has been moved. One that cannot be held again (gone from its
// folder, taken by another writer as a left-over) is no longer ours to name: false then, and
// lost holds the text of the first. With m_lock held.
bool CRecordFlusher::Unpark(CByteString& lost) {
    size_t taken = 0;
    bool allHeld = true;
    std::vector<SClosedRecord> reopened;
    while (taken < m_parked.size() && reopened.size() < kMaxBatch) {
        SClosedRecord parked = std::move(m_parked[taken++]);
        parked.file = m_namer.SpareFile();
        const bool held = parked.folder ? parked.file->OpenLeftoverIn(*parked.folder, parked.hidden)
                                        : parked.file->OpenLeftover(parked.hidden);
        if (held) {
            reopened.push_back(std::move(parked));
            continue;
        }
        if (allHeld) {
            const int error = parked.file->SystemError();
            lost = RecordFailureText(m_namer.ReportPath(parked), error != 0 ? error : kNotFoundError);
        }
        allHeld = false;
        m_namer.LetGo(parked);
        m_namer.Recycle(std::move(parked.file));
    }
    m_parked.erase(m_parked.begin(), m_parked.begin() + static_cast<ptrdiff_t>(taken));
    std::move(m_waiting.begin(), m_waiting.end(), std::back_inserter(reopened));
    m_waiting.swap(reopened);
    m_dueNow = true;
    return allHeld;
}

// Unpark, and a record it lost told as a failure, without m_lock.
void CRecordFlusher::UnparkTelling(std::unique_lock<std::mutex>& hold) {
    CByteString lost;
    if (!Unpark(lost)) {
        hold.unlock();
        TellFailure(lost);
        hold.lock();
    }
}
