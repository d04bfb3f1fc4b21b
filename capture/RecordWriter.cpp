#include "capture/RecordWriter.h"

#include <algorithm>
#include <chrono>

#include "text/Format.h"

namespace {

int32_t NextOf(int32_t number) {
    return static_cast<int32_t>(static_cast<uint32_t>(number) + 1u);  // wraps, never overflows
}

}  // namespace

int64_t CRecordWriter::SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CRecordWriter::CRecordWriter(const CByteString& folder, Clock clock)
    : m_folder(folder), m_clock(std::move(clock)) {
    m_batch.reserve(kMaxBatch);
    m_used.Reset(0);
}

CRecordWriter::~CRecordWriter() {
    EndPass();
}

// The folder, then the format's text for the number, then the suffix.
CByteString CRecordWriter::NumberedPath(const char* format, int32_t number,
                                        const char* suffix) const {
    CByteString name;
    FormatTyped(name, format, number);
    CByteString path(m_folder);
    path.AppendString(name);
    path.Append(suffix);
    return path;
}

CByteString CRecordWriter::RecordPath(int32_t number) const {
    return NumberedPath("/OP-%L", number, kRecordSuffix);
}

CByteString CRecordWriter::IncompletePath(int32_t number) const {
    return NumberedPath("/OP-%L", number, kIncompleteSuffix);
}

CByteString CRecordWriter::NamePath(const SWaiting& waiting) const {
    return waiting.cut ? IncompletePath(waiting.number) : RecordPath(waiting.number);
}

CByteString CRecordWriter::HiddenPath(int32_t number) const {
    return NumberedPath("/.OP-%L", number, kHiddenSuffix);
}

int32_t CRecordWriter::TakeNumber() {
    const int32_t number = m_counter;
    m_counter = NextOf(m_counter);
    m_numbered = true;
    return number;
}

// Once the scan has seen the whole folder, the bits answer without a system call; before,
// a name the scan has not reached yet is looked up.
bool CRecordWriter::IsTaken(int32_t number) const {
    if (m_used.IsMarked(number)) {
        return true;
    }
    if (m_usedKnown && m_used.Covers(number)) {
        return false;
    }
    return FileExists(RecordPath(number));
}

// The next number from the counter whose record file does not exist yet (as far as is
// known: the no-replace rename has the last word).
int32_t CRecordWriter::TakeFreeNumber() {
    int32_t number = TakeNumber();
    for (uint32_t attempt = 1; attempt < kMaxNameAttempts && IsTaken(number); ++attempt) {
        number = TakeNumber();
    }
    return number;
}

std::unique_ptr<CDataFile> CRecordWriter::SpareFile() {
    if (m_spare.empty()) {
        return std::make_unique<CDataFile>();
    }
    std::unique_ptr<CDataFile> file = std::move(m_spare.back());
    m_spare.pop_back();
    return file;
}

void CRecordWriter::Recycle(std::unique_ptr<CDataFile> file) {
    if (file->IsOpen()) {
        file->Close();
    }
    m_spare.push_back(std::move(file));
}

void CRecordWriter::SetFailure(const CByteString& path, int errnoValue) {
    m_failure = CByteString("Не удалось записать файл ");
    m_failure.AppendString(path);
    m_failure.Append("\n");
    m_failure.AppendString(SystemErrorText(errnoValue));
}

int CRecordWriter::BeginPass(int32_t counter) {
    const int ended = EndPass();
    // A pass right after a busy one would otherwise reuse its numbers once a picker has moved
    // those files away.
    m_counter = m_numbered ? std::max(counter, m_counter) : counter;
    m_used.Reset(counter);
    m_usedKnown = false;
    // A failure here shows itself at the first record that cannot be opened, with this
    // reason: the later "no such file" would hide it.
    m_folderError =
        MakeDirectory(m_folder) || LastSystemError() == kNameTakenError ? 0 : LastSystemError();
    m_current.reset();
    FollowFolder();
    // A folder that cannot be read leaves every record to look its name up.
    m_scan.Open(m_folder);
    return ended;
}

int CRecordWriter::Step() {
    int result = ScanSlice(kScanSlice);
    if (WaitingRecords() > 0 && m_clock() - m_firstClosedAt >= kBatchDelayMs) {
        result &= NameBatch();
    }
    return result;
}

// New records go into the folder the path names now; records already made keep the folder
// they were made in. On Windows a folder with open files cannot be moved: it always stays.
void CRecordWriter::FollowFolder() {
    if (m_current && m_current->IsAt(m_folder)) {
        return;
    }
    m_current = std::make_shared<CFolderHandle>();
    // A folder moved away a moment ago (a picker's mv before its mkdir) is made again; one that
    // cannot be held leaves the names to be given by path.
    if (!m_current->Open(m_folder) && MakeDirectory(m_folder)) {
        m_current->Open(m_folder);
    }
}

int CRecordWriter::OpenRecord() {
    FollowFolder();
    std::unique_ptr<CDataFile> file = SpareFile();
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        m_number = TakeNumber();
        if (IsTaken(m_number)) {
            continue;  // an earlier record has this number
        }
        if (file->CreateLocked(HiddenPath(m_number))) {
            m_file = std::move(file);
            ++m_opened;
            if (m_settledUpTo < m_renumberUpTo) {
                m_renumberUpTo = m_opened;  // an earlier record has yet to move on above this one
            }
            m_recordLength = 0;
            m_recordWhole = !m_restCut;
            return 1;
        }
        const int error = file->SystemError();
        if (error != kNameTakenError) {
            const bool folderMissing =
                file->Error() == FileError::FileNotFound || file->Error() == FileError::BadPath;
            SetFailure(RecordPath(m_number),
                       folderMissing && m_folderError != 0 ? m_folderError : error);
            Recycle(std::move(file));
            return 0;
        }
    }
    Recycle(std::move(file));
    SetFailure(RecordPath(m_number), kNameTakenError);
    return 0;
}

int CRecordWriter::Write(const void* bytes, uint32_t count) {
    if (count == 0) {
        return 1;
    }
    if (!IsRecordOpen() && !OpenRecord()) {
        m_restCut = true;
        return 0;
    }
    const uint32_t wrote = m_file->WriteBytes(bytes, count);
    m_recordLength += wrote;
    if (wrote == count) {
        return 1;
    }
    // The file of what was stored, or the record that got nothing stored.
    const CByteString path = m_recordLength > 0 ? IncompletePath(m_number) : RecordPath(m_number);
    const int error = m_file->SystemError();
    m_recordWhole = false;
    m_restCut = true;
    CloseRecord();
    SetFailure(path, error);  // the write's own reason, whatever the end reported
    return 0;
}

int CRecordWriter::EndRecord() {
    m_restCut = false;
    return CloseRecord();
}

int CRecordWriter::CloseRecord() {
    if (!IsRecordOpen()) {
        return 1;
    }
    std::unique_ptr<CDataFile> file = std::move(m_file);
    if (m_recordLength == 0) {  // nothing reached it: no empty record files
        m_settledUpTo = std::max(m_settledUpTo, m_opened);
        file->Discard();
        Recycle(std::move(file));
        return 1;
    }
    return Wait(SWaiting{std::move(file), m_current, m_number, false, m_recordWhole, !m_recordWhole,
                         m_opened, CByteString()});
}

// The record joins the batch, still open and held; a full batch is named at once, unless its
// flush has just failed: then it is tried again when the batch is due.
int CRecordWriter::Wait(SWaiting waiting) {
    if (m_batch.empty()) {
        m_firstClosedAt = m_clock();
    }
    m_batch.push_back(std::move(waiting));
    if (m_batch.size() > kMaxHeldOpen) {
        ParkOldest();
    }
    return m_batch.size() >= kMaxBatch && !m_flushFailing ? NameBatch() : 1;
}

// Lets go of the oldest waiting record's file, so that a long failure of the flush does not
// run the process out of descriptors. Its hidden file stays where it is.
void CRecordWriter::ParkOldest() {
    SWaiting oldest = std::move(m_batch.front());
    m_batch.erase(m_batch.begin());
    oldest.hidden = oldest.file->Name();
    Recycle(std::move(oldest.file));
    m_parked.push_back(std::move(oldest));
}

// Opens parked records again, as many as a batch takes; due at once. One that cannot be held
// again (another writer took it as a left-over and named it, say) is no longer ours.
void CRecordWriter::Unpark() {
    size_t taken = 0;
    while (taken < m_parked.size() && m_batch.size() < kMaxBatch) {
        SWaiting parked = std::move(m_parked[taken++]);
        parked.file = SpareFile();
        if (parked.file->OpenLeftover(parked.hidden)) {
            m_batch.push_back(std::move(parked));
        } else {
            Settle(parked);
            Recycle(std::move(parked.file));
        }
    }
    m_parked.erase(m_parked.begin(), m_parked.begin() + static_cast<ptrdiff_t>(taken));
    m_firstClosedAt = m_clock() - kBatchDelayMs;
}

int64_t CRecordWriter::MsUntilDue() const {
    if (m_batch.empty() && m_parked.empty()) {
        return -1;
    }
    const int64_t left = m_firstClosedAt + kBatchDelayMs - m_clock();
    return left > 0 ? left : 0;
}

// Data first, names after, then the names themselves: a power cut at any point leaves
// either a hidden record or a named one that holds all its bytes.
int CRecordWriter::NameBatch() {
    if (m_batch.empty()) {
        if (m_parked.empty()) {
            return 1;
        }
        Unpark();
    }
    std::vector<CDataFile*> files;
    files.reserve(m_batch.size());
    for (SWaiting& waiting : m_batch) {
        files.push_back(waiting.file.get());
    }
    if (!CDataFile::FlushDataOfAll(files.data(), static_cast<uint32_t>(files.size()))) {
        // Named unflushed, a record could come back empty after a power cut: they all wait,
        // held, for a flush that succeeds.
        SetFailure(NamePath(m_batch.front()), LastSystemError());
        m_flushFailing = true;
        m_firstClosedAt = m_clock();
        return 0;
    }
    m_flushFailing = false;
    int result = 1;
    uint64_t whole = 0;
    uint64_t latestWhole = 0;
    std::vector<FolderPtr> named;
    int32_t lastNumber = 0;
    for (SWaiting& waiting : m_batch) {
        if (GiveName(waiting)) {
            if (named.empty() || named.back() != waiting.folder) {
                named.push_back(waiting.folder);
            }
            if (waiting.whole) {
                ++whole;
                latestWhole = waiting.sequence;
            }
        } else {
            result = 0;
        }
        lastNumber = waiting.number;
        if (!waiting.file->Close()) {  // what was written may not have been stored
            SetFailure(NamePath(waiting), waiting.file->SystemError());
            result = 0;
        }
        Recycle(std::move(waiting.file));
    }
    m_batch.clear();
    if (!m_parked.empty()) {
        Unpark();  // named with the next batch, due at once
    }
    if (!SyncFolders(named, lastNumber)) {
        return 0;
    }
    m_stored += whole;
    m_latestStored = std::max(m_latestStored, latestWhole);
    return result;
}

int CRecordWriter::SyncFolders(const std::vector<FolderPtr>& folders, int32_t lastNumber) {
    for (const FolderPtr& folder : folders) {
        if (folder->IsOpen() ? !folder->Sync() : !SyncDirectory(m_folder)) {
            SetFailure(RecordPath(lastNumber), LastSystemError());
            return 0;
        }
    }
    return 1;
}

// Renames the open hidden file to the first free name from its number on; the number ends as
// the one last tried. A left-over moves on from its own number. A record of this writer moves
// on to the next free number above the last used, and so do the records opened after it
// before that (see NoteLostName), so that no later record gets a lower number.
int CRecordWriter::GiveName(SWaiting& waiting) {
    int error = kNameTakenError;
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        if (attempt > 0) {
            waiting.number = waiting.leftover ? NextOf(waiting.number) : TakeFreeNumber();
        } else if (!waiting.leftover && waiting.sequence > m_renumberAfter &&
                   waiting.sequence <= m_renumberUpTo) {
            waiting.number = TakeFreeNumber();
        }
        const CByteString path = NamePath(waiting);
        const int renamed = waiting.folder && waiting.folder->IsOpen()
                                ? waiting.file->RenameNoReplaceIn(*waiting.folder, path)
                                : waiting.file->RenameNoReplace(path);
        if (renamed) {
            m_used.Mark(waiting.number);
            Settle(waiting);
            if (m_named && !waiting.cut) {
                m_named(path);
            }
            return 1;
        }
        error = waiting.file->SystemError();
        if (error != kNameTakenError) {
            break;
        }
        m_used.Mark(waiting.number);  // appeared since the scan
        if (!waiting.leftover) {
            NoteLostName(waiting.sequence);
        }
    }
    Settle(waiting);
    SetFailure(NamePath(waiting), error);
    return 0;
}

void CRecordWriter::Settle(const SWaiting& waiting) {
    if (!waiting.leftover) {
        m_settledUpTo = std::max(m_settledUpTo, waiting.sequence);
    }
}

// The record of this sequence moves above every number used so far: the records opened after
// it up to now, waiting or still being written, hold lower numbers and must move on as well.
void CRecordWriter::NoteLostName(uint64_t sequence) {
    if (sequence > m_renumberUpTo) {
        m_renumberAfter = sequence;
    }
    m_renumberUpTo = m_opened;
}

int CRecordWriter::EndPass() {
    int result = EndRecord();
    do {  // each round names a batch, or gives up the parked records it cannot hold again
        result &= NameBatch();
    } while (!m_flushFailing && WaitingRecords() > 0);
    m_scan.Close();
    return result;
}
