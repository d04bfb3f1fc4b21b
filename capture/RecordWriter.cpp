#include "capture/RecordWriter.h"

#include <utility>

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
    : m_folder(folder), m_flusher(*this, std::move(clock), folder) {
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

CByteString CRecordWriter::NamePath(const SClosedRecord& record) const {
    return record.cut ? IncompletePath(record.number) : RecordPath(record.number);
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

int32_t CRecordWriter::Counter() const {
    std::lock_guard<std::mutex> hold(m_numbers);
    return m_counter;
}

void CRecordWriter::MarkUsed(int32_t number) {
    std::lock_guard<std::mutex> hold(m_numbers);
    m_used.Mark(number);
}

std::unique_ptr<CDataFile> CRecordWriter::SpareFile() {
    std::lock_guard<std::mutex> hold(m_numbers);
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
    std::lock_guard<std::mutex> hold(m_numbers);
    m_spare.push_back(std::move(file));
}

void CRecordWriter::SetFailure(const CByteString& path, int errnoValue) {
    m_failure = RecordFailureText(path, errnoValue);
}

int CRecordWriter::BeginPass(int32_t counter) {
    const int ended = EndPass();
    {
        std::lock_guard<std::mutex> hold(m_numbers);
        // A pass right after a busy one would otherwise reuse its numbers once a picker has
        // moved those files away.
        m_counter = m_numbered ? std::max(counter, m_counter) : counter;
        m_used.Reset(counter);
        m_usedKnown = false;
    }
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
    return ScanSlice(kScanSlice);
}

// New records go into the folder the path names now; records already made keep the folder
// they were made in. On Windows a folder with open files cannot be moved: it always stays.
void CRecordWriter::FollowFolder() {
    if (m_current && m_current->IsAt(m_folder)) {
        return;
    }
    m_current = std::make_shared<CFolderHandle>();
    m_closedPermissions = 0;  // looked up again at the first record closed there
    // A folder moved away a moment ago (a picker's mv before its mkdir) is made again; one that
    // cannot be held leaves the names to be given by path.
    if (!m_current->Open(m_folder) && MakeDirectory(m_folder)) {
        m_current->Open(m_folder);
    }
}

// The numbering is held from the number's choice to the record's place in the sequence, so
// that a record the flusher moves on meanwhile is either before this one or moves it on too.
int CRecordWriter::OpenRecord() {
    FollowFolder();
    std::unique_ptr<CDataFile> file = SpareFile();
    bool folderMadeAgain = false;
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::unique_lock<std::mutex> hold(m_numbers);
        m_number = TakeNumber();
        if (IsTaken(m_number)) {
            continue;  // an earlier record has this number
        }
        if (file->CreateLocked(HiddenPath(m_number)) ||
            (!std::exchange(folderMadeAgain, true) && CreateInFolderMadeAgain(*file))) {
            ++m_opened;
            if (m_settledUpTo < m_renumberUpTo) {
                m_renumberUpTo = m_opened;  // an earlier record has yet to move on above this one
            }
            hold.unlock();
            m_file = std::move(file);
            m_recordLength = 0;
            m_recordWhole = !m_restCut;
            return 1;
        }
        hold.unlock();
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

// A folder moved away after the look at it (a picker's mv before its mkdir) is made again,
// and the record created there under the same number.
bool CRecordWriter::CreateInFolderMadeAgain(CDataFile& file) {
    if (file.Error() != FileError::FileNotFound && file.Error() != FileError::BadPath) {
        return false;
    }
    m_current.reset();
    FollowFolder();
    return file.CreateLocked(HiddenPath(m_number)) != 0;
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
        {
            std::lock_guard<std::mutex> hold(m_numbers);
            m_settledUpTo = std::max(m_settledUpTo, m_opened.load());
        }
        file->Discard();
        Recycle(std::move(file));
        return 1;
    }
    // A left-over of it is whole from here on; a cut one keeps the mark, and is incomplete
    // either way. Where the folder's file system keeps no such mark, the call fails, and a
    // left-over is taken as whole, as before: nothing of this record is lost by it.
    if (m_recordWhole) {
        file->MarkClosed(m_closedPermissions);
    }
    return Wait(SClosedRecord{std::move(file), m_current, m_number, false, m_recordWhole,
                              !m_recordWhole, m_opened, CByteString()});
}

// The record joins the flusher's waiting list, still open and held.
int CRecordWriter::Wait(SClosedRecord record) {
    m_flusher.Take(std::move(record));
    return 1;
}

int CRecordWriter::NameBatch() {
    CByteString failure;
    if (m_flusher.Drain(failure)) {
        return 1;
    }
    m_failure = failure;
    return 0;
}

void CRecordWriter::BatchEnded(int result, const CByteString& failure,
                               const std::vector<CByteString>& named, uint64_t whole,
                               uint64_t latestWhole) {
    m_stored += whole;
    if (latestWhole > m_latestStored) {
        m_latestStored = latestWhole;  // only this thread raises it
    }
    if (m_named) {
        for (const CByteString& path : named) {
            m_named(path);
        }
    }
    for (const CByteString& path : m_cutLeftovers) {
        if (m_cutLeftover) {
            m_cutLeftover(path);
        }
    }
    m_cutLeftovers.clear();
    if (m_batchEnded) {
        m_batchEnded(result, failure);
    }
}

// Renames the open hidden file to the first free name from its number on; the number ends as
// the one last tried. A left-over moves on from its own number. A record of this writer moves
// on to the next free number above the last used, and so do the records opened after it
// before that (see NoteLostName), so that no later record gets a lower number.
// The number is chosen with the numbering held, the rename made without it, so the reader
// opens records meanwhile.
int CRecordWriter::GiveName(SClosedRecord& record, CByteString& failure) {
    int error = kNameTakenError;
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        {
            std::lock_guard<std::mutex> hold(m_numbers);
            if (attempt > 0) {
                record.number = record.leftover ? NextOf(record.number) : TakeFreeNumber();
            } else if (!record.leftover && record.sequence > m_renumberAfter &&
                       record.sequence <= m_renumberUpTo) {
                record.number = TakeFreeNumber();
            }
        }
        const CByteString path = NamePath(record);
        const int renamed = record.folder && record.folder->IsOpen()
                                ? record.file->RenameNoReplaceIn(*record.folder, path)
                                : record.file->RenameNoReplace(path);
        std::lock_guard<std::mutex> hold(m_numbers);
        if (renamed) {
            m_used.Mark(record.number);
            Settle(record);
            if (record.leftover && record.cut) {
                m_cutLeftovers.push_back(NamePath(record));
            }
            return 1;
        }
        error = record.file->SystemError();
        if (error != kNameTakenError) {
            break;
        }
        m_used.Mark(record.number);  // appeared since the scan
        if (!record.leftover) {
            NoteLostName(record.sequence);
        }
    }
    // It waits to be tried again, so later records still move on after it.
    failure = RecordFailureText(NamePath(record), error);
    return 0;
}

void CRecordWriter::LetGo(const SClosedRecord& record) {
    ++m_lost;
    std::lock_guard<std::mutex> hold(m_numbers);
    Settle(record);
}

void CRecordWriter::Settle(const SClosedRecord& record) {
    if (!record.leftover) {
        m_settledUpTo = std::max(m_settledUpTo, record.sequence);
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
    result &= NameBatch();
    m_scan.Close();
    return result;
}
