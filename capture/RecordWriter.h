#pragma once
// CRecordWriter: stores the records of a capture, one numbered file each, in the record
// folder ("exp-data" in the working directory unless told otherwise).
//
// A record is written under a hidden name in the folder (".OP-705.part"), in a file that is
// held exclusively from the moment the name appears until it is named, and takes its name
// (OP-705.txt) only when it is complete and its data is on the disk, through a rename that
// never replaces a file. A process that picks records up from the folder therefore sees only
// whole records, also after a power cut, and a record file that is already there is never
// overwritten nor mixed with a new record: the new one moves on to the next free number.
//
// Naming goes in batches on a thread of its own (CRecordFlusher, capture/RecordFlusher.h), so
// that one flush serves many records and the reader never waits for the disk: a closed
// record is handed over, still open and held under its hidden name, and named with its batch
// (kBatchDelayMs after the first of them closed, at once when kMaxBatch wait, and at the end
// of the pass, which waits for it). When the flush fails nothing is named: the records go on
// waiting, held (past kMaxHeldOpen the oldest let go of their files), and are tried again
// with the next batch, at the end of the pass and when the writer ends; so do the records from
// one whose rename failed (a folder with no room for its entry) on.
//
// Names are given, and let-go files opened again, through a descriptor of the folder the
// records were made in, so a batch is named where its files are even when the folder has been
// moved away meanwhile; the next record is made in the folder that then has the path.
//
// A record that could not be stored whole (a write failed part way, a full disk) is never
// given a record name: it is named OP-<number>.incomplete, which no picker of OP-*.txt takes.
//
// Within the writer's life numbers only grow: a pass starts from the number it is given or
// one above the last number used, whichever is higher, and a record that lost its name to
// another writer, and every record opened after it until then, takes the next free number
// above the last used, so that the records sorted by number are in the order they were
// written.
//
// The folder is scanned once a pass, a slice at a time between reads (Step), never as a list
// of every name: the numbers in use are kept as bits, and hidden records that an earlier run
// left behind (regular files of this user, not held by a live writer) are named like closed
// ones, so no byte that was read is lost. A record carries a mark from its create until it
// closes (CDataFile::MarkClosed), so a left-over that its writer was still writing when it
// ended (a crash, a power cut) is named OP-<number>.incomplete, never as a whole record.
//
// Return codes: 1 on success, 0 on failure; FailureText() then holds the text for the
// operator. The writer belongs to the capture pass on the worker thread: every call but the
// counters' comes from there. The sinks are called from the flusher's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/RecordFlusher.h"
#include "capture/UsedNumbers.h"
#include "system/DataFile.h"
#include "text/ByteString.h"

class CRecordWriter : private IRecordNamer {
public:
    // The parts of the names in the folder: OP-<n>.txt, OP-<n>.incomplete, .OP-<n>.part.
    static constexpr char kRecordSuffix[] = ".txt";
    static constexpr char kIncompleteSuffix[] = ".incomplete";
    static constexpr char kHiddenPrefix[] = ".OP-";
    static constexpr char kHiddenSuffix[] = ".part";

    // How many numbers one record tries before it gives up on finding a free name.
    static constexpr uint32_t kMaxNameAttempts = 1u << 20;
    // A closed record waits at most this long (plus a batch's flush) for its name.
    static constexpr int64_t kBatchDelayMs = CRecordFlusher::kBatchDelayMs;
    // A batch is named at once when this many records wait; each holds its file open.
    static constexpr uint32_t kMaxBatch = CRecordFlusher::kMaxBatch;
    // While flushes fail, at most this many waiting records hold their files open.
    static constexpr uint32_t kMaxHeldOpen = CRecordFlusher::kMaxHeldOpen;
    // Entries of the folder that one Step looks at.
    static constexpr uint32_t kScanSlice = 4096;

    // Milliseconds of a clock that never goes back.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyMilliseconds();

    explicit CRecordWriter(const CByteString& folder = CByteString("exp-data"),
                           Clock clock = SteadyMilliseconds);
    ~CRecordWriter() override;  // ends the pass
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Starts a pass: ends the one before, makes the folder when it is missing (one level),
    // begins the scan of it and sets the number of the next record file: counter, or one above
    // the last number this writer used when that is higher.
    int BeginPass(int32_t counter);
    // Between reads: the next slice of the scan. 0 when a left-over could not be taken.
    int Step();
    // The rest of the scan at once.
    int FinishScan();
    // Appends bytes to the current record; the first bytes of a record open its file under
    // the next number (which is used up whether the open succeeds or not). 0 when not all
    // bytes reached the file: the rest are lost, and what was stored becomes a record of its
    // own, so the next bytes start a new file. What was stored of such a record, and of the
    // rest of it up to EndRecord, is named as incomplete.
    int Write(const void* bytes, uint32_t count);
    // The record ends (its empty line, or the end of the pass): the current file is handed to
    // the flusher to wait for its name with the batch (or is removed when nothing reached
    // it). 1 as well when no record is open. A record whose write failed is named
    // OP-<number>.incomplete. Waits only while the flusher holds CRecordFlusher::MostWaiting()
    // records whose flush goes through.
    int EndRecord();
    // Flushes and names the waiting records now, and waits until they are named or their
    // flush has failed (they go on waiting then). 0 when a step failed.
    int NameBatch();
    // Ends the record, names every waiting one (as NameBatch) and stops the scan.
    int EndPass();

    bool IsRecordOpen() const { return m_file != nullptr; }
    bool IsScanning() const { return m_scan.IsOpen(); }
    uint32_t WaitingRecords() const { return m_flusher.Waiting(); }
    // The counters may be read from any thread.
    // Records stored whole and named so far (every byte written, flushed, named).
    uint64_t StoredRecords() const { return m_stored; }
    // Records opened so far; each record's place in this count is its sequence.
    uint64_t OpenedRecords() const { return m_opened; }
    // The sequence of the latest record that was stored whole; 0 before the first.
    uint64_t LatestStoredRecord() const { return m_latestStored; }
    // Records that let go of their files while flushes failed and could not be found again
    // (gone from their folder): they will never be named by this writer.
    uint64_t LostRecords() const { return m_lost; }
    // The number the next record file will try first.
    int32_t Counter() const;
    // "Не удалось записать файл <record file>\n<the system's reason>" of the latest failure.
    const CByteString& FailureText() const { return m_failure; }
    // <folder>/OP-<number>.txt
    CByteString RecordPath(int32_t number) const;
    // <folder>/OP-<number>.incomplete: a record that could not be stored whole.
    CByteString IncompletePath(int32_t number) const;
    // Told the path of every record that has just been given its name, left-overs included,
    // once its batch's folder has been flushed; not of one named as incomplete. From the
    // flusher's thread; set it before the first pass.
    void SetNamedSink(std::function<void(const CByteString& path)> sink) {
        m_named = std::move(sink);
    }
    // Told after every batch the flusher tried: 1, or 0 with the text of its first failure
    // (a flush that failed, a name that could not be given, a failed close or folder flush).
    // From the flusher's thread, after the batch's named paths; set it before the first pass.
    void SetBatchSink(std::function<void(int result, const CByteString& failure)> sink) {
        m_batchEnded = std::move(sink);
    }
    // Told the path of every left-over that was still being written when its writer ended
    // (a crash, a power cut), once it has been named as incomplete. From the flusher's thread,
    // after the batch's named paths; set it before the first pass.
    void SetCutLeftoverSink(std::function<void(const CByteString& path)> sink) {
        m_cutLeftover = std::move(sink);
    }

private:
    using FolderPtr = std::shared_ptr<CFolderHandle>;

    // IRecordNamer, on the flusher's thread.
    size_t GiveNames(SClosedRecord* records, size_t count, CByteString& failure) override;
    CByteString ReportPath(const SClosedRecord& record) const override { return NamePath(record); }
    void LetGo(const SClosedRecord& record) override;
    void Recycle(std::unique_ptr<CDataFile> file) override;
    std::unique_ptr<CDataFile> SpareFile() override;
    void BatchEnded(int result, const CByteString& failure, const std::vector<CByteString>& named,
                    uint64_t whole, uint64_t latestWhole) override;

    void NumberedPath(CByteString& path, const char* prefix, int32_t number,
                      const char* suffix) const;
    const CByteString& HiddenPath(int32_t number);
    CByteString NamePath(const SClosedRecord& record) const;
    void NamePathInto(CByteString& path, const SClosedRecord& record) const;
    void ChooseNumbers(SClosedRecord* records, size_t count, bool afterLoss);
    int Rename(SClosedRecord& record);
    bool MoveOn(SClosedRecord& record, CByteString& failure);
    bool TakeNumberAndPlace(bool& placed);
    void GiveBackPlace();
    // These five with m_numbers held.
    int32_t TakeNumber();
    int32_t TakeFreeNumber();
    bool IsTaken(int32_t number) const;
    void NoteLostName(uint64_t sequence);
    void Settle(const SClosedRecord& record);
    void MarkUsed(int32_t number);
    void FollowFolder();
    int CloseRecord();
    bool CreateInFolderMadeAgain(CDataFile& file);
    int OpenRecord();
    int Wait(SClosedRecord record);
    int ScanSlice(uint32_t entries);
    int TakeLeftover(const char* name, int32_t number);
    void SetFailure(const CByteString& path, int errnoValue);

    CByteString m_folder;
    FolderPtr m_current;                // the folder new records are made in
    std::unique_ptr<CDataFile> m_file;  // the record being written; null between records
    int32_t m_number = 0;               // the open record's number
    uint64_t m_sequence = 0;            // the open record's place in the sequence
    CByteString m_hiddenPath;           // kept for the next record's hidden path
    CByteString m_namerPath;            // the same for the names given, on the flusher's thread
    uint64_t m_recordLength = 0;        // bytes in the open record's file
    bool m_recordWhole = true;          // no write of the open record has failed
    bool m_restCut = false;             // a write of the record failed: the rest of it is no record
    CFolderReader m_scan;
    int m_folderError = 0;  // why the folder could not be made, 0 when it could
    CByteString m_failure;
    std::function<void(const CByteString& path)> m_named;
    std::function<void(int result, const CByteString& failure)> m_batchEnded;
    std::function<void(const CByteString& path)> m_cutLeftover;
    std::vector<CByteString> m_cutLeftovers;  // named as incomplete in the batch being named
    uint32_t m_closedPermissions = 0;         // a closed record's bits in m_current; 0: unknown

    // The numbering, shared by the reader (opening records) and the flusher (naming them).
    mutable std::mutex m_numbers;
    int32_t m_counter = 0;
    bool m_numbered = false;  // a number has been used: later passes go on above it
    // Records of a sequence in (m_renumberAfter, m_renumberUpTo] take new numbers when named:
    // they were numbered before an earlier record lost its name and moved above them.
    uint64_t m_renumberAfter = 0;
    uint64_t m_renumberUpTo = 0;
    // The latest record of this writer that has its final name (or will have none): while an
    // earlier one still waits for its new number, records opened meanwhile move on after it.
    uint64_t m_settledUpTo = 0;
    uint64_t m_placed = 0;  // places in the sequence taken by records being opened or opened
    CUsedNumbers m_used;
    bool m_usedKnown = false;  // the scan has seen every name of the folder
    std::mutex m_spareLock;
    std::vector<std::unique_ptr<CDataFile>> m_spare;  // closed file objects, kept for reuse

    std::atomic<uint64_t> m_stored{0};
    std::atomic<uint64_t> m_opened{0};
    std::atomic<uint64_t> m_latestStored{0};
    std::atomic<uint64_t> m_lost{0};
    // Last: its thread names records through the rest until it goes.
    CRecordFlusher m_flusher;
};
