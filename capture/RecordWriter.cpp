#include "capture/RecordWriter.h"

#include <utility>

#include <algorithm>
#include <charconv>
#include <chrono>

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

// The folder, then the prefix, the number and the suffix, into a string that is kept for the
// next name: a record's names cost no allocation once the strings have grown.
void CRecordWriter::NumberedPath(CByteString& path, const char* prefix, int32_t number,
                                 const char* suffix) const {
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    path.Clear();
    path.AppendString(m_folder);
    path.Append(prefix);
    path.AppendBytes(digits, static_cast<uint32_t>(end.ptr - digits));
    path.Append(suffix);
}

CByteString CRecordWriter::RecordPath(int32_t number) const {
    CByteString path;
    NumberedPath(path, "/OP-", number, kRecordSuffix);
    return path;
}

CByteString CRecordWriter::IncompletePath(int32_t number) const {
    CByteString path;
    NumberedPath(path, "/OP-", number, kIncompleteSuffix);
    return path;
}

CByteString CRecordWriter::NamePath(const SClosedRecord& record) const {
    return record.cut ? IncompletePath(record.number) : RecordPath(record.number);
}

// Kept in a string of the reader's own: the hidden path of the record being opened.
const CByteString& CRecordWriter::HiddenPath(int32_t number) {
    NumberedPath(m_hiddenPath, "/.OP-", number, kHiddenSuffix);
    return m_hiddenPath;
}

void CRecordWriter::NamePathInto(CByteString& path, const SClosedRecord& record) const {
    NumberedPath(path, "/OP-", record.number, record.cut ? kIncompleteSuffix : kRecordSuffix);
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
    std::lock_guard<std::mutex> hold(m_spareLock);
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
    std::lock_guard<std::mutex> hold(m_spareLock);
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

// The number and the record's place in the sequence are taken with the numbering held, so
// that a record the flusher moves on meanwhile is either before this one or moves it on too;
// the file is made without it, so the flusher names records meanwhile.
int CRecordWriter::OpenRecord() {
    FollowFolder();
    std::unique_ptr<CDataFile> file = SpareFile();
    bool folderMadeAgain = false;
    bool placed = false;
    for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        if (!TakeNumberAndPlace(placed)) {
            continue;  // an earlier record has this number
        }
        if (file->CreateLocked(HiddenPath(m_number)) ||
            (!std::exchange(folderMadeAgain, true) && CreateInFolderMadeAgain(*file))) {
            m_opened = m_sequence;
            m_file = std::move(file);
            m_recordLength = 0;
            m_recordWhole = !m_restCut;
            return 1;
        }
        const int error = file->SystemError();
        if (error != kNameTakenError) {
            const bool folderMissing =
                file->Error() == FileError::FileNotFound || file->Error() == FileError::BadPath;
            GiveBackPlace();
            SetFailure(RecordPath(m_number),
                       folderMissing && m_folderError != 0 ? m_folderError : error);
            Recycle(std::move(file));
            return 0;
        }
    }
    if (placed) {
        GiveBackPlace();
    }
    Recycle(std::move(file));
    SetFailure(RecordPath(m_number), kNameTakenError);
    return 0;
}

// The next number into m_number; false when an earlier record has it. The first number that
// is free also takes the next place in the sequence, which the record keeps while it tries
// further numbers.
bool CRecordWriter::TakeNumberAndPlace(bool& placed) {
    std::lock_guard<std::mutex> hold(m_numbers);
    m_number = TakeNumber();
    if (IsTaken(m_number)) {
        return false;
    }
    if (!std::exchange(placed, true)) {
        m_sequence = ++m_placed;
    }
    if (m_settledUpTo < m_renumberUpTo) {
        m_renumberUpTo = m_sequence;  // an earlier record has yet to move on above this one
    }
    return true;
}

// A record that could not be made leaves its place to the next one. A record that lost its
// name meanwhile may have counted this place among those to move on above it: the next
// record takes it over, and moves on as well, which keeps the order either way.
void CRecordWriter::GiveBackPlace() {
    std::lock_guard<std::mutex> hold(m_numbers);
    --m_placed;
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
            m_settledUpTo = std::max(m_settledUpTo, m_sequence);
        }
        file->Discard();
        Recycle(std::move(file));
        return 1;
    }
    // A left-over of it is whole from here on (a cut one is named incomplete either way, and
    // then looks like any other file: on Windows the mark would hide it from a listing). Where
    // the folder's file system keeps no such mark, the call fails, and a left-over is taken as
    // whole, as before: nothing of this record is lost by it.
    file->MarkClosed(m_closedPermissions);
    return Wait(SClosedRecord{std::move(file), m_current, m_number, false, m_recordWhole,
                              !m_recordWhole, m_sequence, CByteString()});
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

// Renames the batch's open hidden files, in their order, each to the first free name from its
// number on, up to the first that cannot be named; how many were named. A left-over moves on
// from its own number. A record of this writer moves on to the next free number above the last
// used, and so do the records opened after it before that (see NoteLostName), so that no later
// record gets a lower number. The numbering is held to choose the numbers and to note the
// names given, once each a batch (and at each name found taken), never across a rename, so the
// reader opens records meanwhile.
size_t CRecordWriter::GiveNames(SClosedRecord* records, size_t count, CByteString& failure) {
    ChooseNumbers(records, count, false);
    size_t given = 0;
    for (; given < count; ++given) {
        SClosedRecord& record = records[given];
        if (Rename(record)) {
            continue;
        }
        if (!MoveOn(record, failure)) {
            break;  // it waits to be tried again, so later records still move on after it
        }
        if (!record.leftover) {
            ChooseNumbers(records + given + 1, count - given - 1, true);
        }
    }
    std::lock_guard<std::mutex> hold(m_numbers);
    for (size_t at = 0; at < given; ++at) {
        SClosedRecord& record = records[at];
        m_used.Mark(record.number);
        Settle(record);
        if (record.leftover && record.cut) {
            m_cutLeftovers.push_back(record.file->Name());
        }
    }
    return given;
}

// The records numbered before an earlier one lost its name take new numbers above it. A
// record that waits to be tried again (its name refused) keeps the number it was given, which
// is above the lost one already, unless another name has been lost since (afterLoss).
void CRecordWriter::ChooseNumbers(SClosedRecord* records, size_t count, bool afterLoss) {
    std::lock_guard<std::mutex> hold(m_numbers);
    for (size_t at = 0; at < count; ++at) {
        SClosedRecord& record = records[at];
        if (!record.leftover && record.sequence > m_renumberAfter &&
            record.sequence <= m_renumberUpTo && (afterLoss || !record.renumbered)) {
            record.number = TakeFreeNumber();
            record.renumbered = true;
        }
    }
}

int CRecordWriter::Rename(SClosedRecord& record) {
    NamePathInto(m_namerPath, record);
    if (!record.folder || !record.folder->IsOpen()) {
        return record.file->RenameNoReplace(m_namerPath);
    }
    if (record.file->RenameNoReplaceIn(*record.folder, m_namerPath)) {
        return 1;
    }
    // Not in the folder held: a picker's mv and mkdir came between the writer's look at the
    // folder and the create by its path, which made the file in the new folder. It is named
    // there, and that folder is flushed by its path.
    if (record.file->Error() != FileError::FileNotFound ||
        !record.file->RenameNoReplace(m_namerPath)) {
        return 0;
    }
    record.folder.reset();
    return 1;
}

// The record's name was refused: while it is taken (it appeared since the scan) the record
// moves on, and the number it ends with is the one last tried. false, with the text for the
// operator, when no name could be given.
bool CRecordWriter::MoveOn(SClosedRecord& record, CByteString& failure) {
    int error = record.file->SystemError();
    for (uint32_t attempt = 1; error == kNameTakenError; ++attempt) {
        {
            std::lock_guard<std::mutex> hold(m_numbers);
            m_used.Mark(record.number);
            if (!record.leftover) {
                NoteLostName(record.sequence);
            }
            if (attempt == kMaxNameAttempts) {
                break;
            }
            record.number = record.leftover ? NextOf(record.number) : TakeFreeNumber();
        }
        if (Rename(record)) {
            return true;
        }
        error = record.file->SystemError();
    }
    failure = RecordFailureText(NamePath(record), error);
    return false;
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
    m_renumberUpTo = m_placed;
}

int CRecordWriter::EndPass() {
    int result = EndRecord();
    result &= NameBatch();
    m_scan.Close();
    return result;
}
