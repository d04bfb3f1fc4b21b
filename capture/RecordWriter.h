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
// Naming goes in batches, so that one flush serves many records: a closed record waits under
// its hidden name until the batch is due, kBatchDelayMs after the first of them closed (Step
// looks, between reads), at once when kMaxBatch wait, and at the end of the pass. A batch is
// flushed, then named in order, then the folder is flushed. When the flush fails nothing is
// named; those records stay hidden for the next pass.
//
// The folder is scanned once a pass, a slice at a time between reads (Step), never as a list
// of every name: the numbers in use are kept as bits, and hidden records that an earlier run
// left behind (regular files of this user, not held by a live writer) are named like closed
// ones, so no byte that was read is lost.
//
// Return codes: 1 on success, 0 on failure; FailureText() then holds the text for the
// operator. Not thread-safe: it belongs to the capture pass on the worker thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/DataFile.h"
#include "text/ByteString.h"

// Numbers of the record files of a folder, from a first number on, a bit each. Pages of bits
// are made when a number in them is first marked, so it never takes more than 2 MiB, whatever
// the folder holds.
class CUsedNumbers {
public:
    static constexpr uint32_t kRange = 1u << 24;

    void Reset(int32_t first);
    bool Covers(int32_t number) const { return Offset(number) < kRange; }
    void Mark(int32_t number);
    bool IsMarked(int32_t number) const;

private:
    static constexpr uint32_t kPageBits = 1u << 16;
    uint32_t Offset(int32_t number) const {
        return static_cast<uint32_t>(number) - static_cast<uint32_t>(m_first);
    }

    int32_t m_first = 0;
    std::vector<std::unique_ptr<uint64_t[]>> m_pages;
};

class CRecordWriter {
public:
    // How many numbers one record tries before it gives up on finding a free name.
    static constexpr uint32_t kMaxNameAttempts = 1u << 20;
    // A closed record waits at most this long (plus the read in progress) for its name.
    static constexpr int64_t kBatchDelayMs = 100;
    // At most this many records wait; each holds its file open until it is named.
    static constexpr uint32_t kMaxBatch = 128;
    // Entries of the folder that one Step looks at.
    static constexpr uint32_t kScanSlice = 4096;

    // Milliseconds of a clock that never goes back.
    using Clock = std::function<int64_t()>;
    static int64_t SteadyMilliseconds();

    explicit CRecordWriter(const CByteString& folder = CByteString("exp-data"),
                           Clock clock = SteadyMilliseconds);
    ~CRecordWriter();  // ends the pass
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Starts a pass: ends the one before, makes the folder when it is missing (one level),
    // begins the scan of it and sets the number of the next record file.
    int BeginPass(int32_t counter);
    // Between reads: the next slice of the scan, then the batch when it is due. 0 when a
    // left-over or a batch could not be named.
    int Step();
    // The rest of the scan at once.
    int FinishScan();
    // Appends bytes to the current record; the first bytes of a record open its file under
    // the next number (which is used up whether the open succeeds or not). 0 when not all
    // bytes reached the file: the rest are lost, and what was stored becomes a record of its
    // own, so the next bytes start a new file.
    int Write(const void* bytes, uint32_t count);
    // Closes the current record: it waits for its name with the batch (or is removed when
    // nothing reached it). 1 as well when no record is open.
    int EndRecord();
    // Flushes and names the waiting records now.
    int NameBatch();
    // Ends the record, names every waiting one and stops the scan.
    int EndPass();

    bool IsRecordOpen() const { return m_file != nullptr; }
    bool IsScanning() const { return m_scan.IsOpen(); }
    uint32_t WaitingRecords() const { return static_cast<uint32_t>(m_batch.size()); }
    // Milliseconds until the waiting records are due; -1 when none wait.
    int64_t MsUntilDue() const;
    // Records stored whole and named so far (every byte written, flushed, named).
    uint64_t StoredRecords() const { return m_stored; }
    // Records opened so far; each record's place in this count is its sequence.
    uint64_t OpenedRecords() const { return m_opened; }
    // The sequence of the latest record that was stored whole; 0 before the first.
    uint64_t LatestStoredRecord() const { return m_latestStored; }
    // The number the next record file will try first.
    int32_t Counter() const { return m_counter; }
    // "Не удалось записать файл <record file>\n<the system's reason>" of the latest failure.
    const CByteString& FailureText() const { return m_failure; }
    // <folder>/OP-<number>.txt
    CByteString RecordPath(int32_t number) const;
    // Told the path of every record that has just been given its name, left-overs included.
    void SetNamedSink(std::function<void(const CByteString& path)> sink) {
        m_named = std::move(sink);
    }

private:
    struct SWaiting {
        std::unique_ptr<CDataFile> file;
        int32_t number;
        bool leftover;  // named from its own number on, not from the counter
        bool whole;     // every byte of the record reached the file
        uint64_t sequence;
    };

    CByteString NumberedPath(const char* format, int32_t number, const char* suffix) const;
    CByteString HiddenPath(int32_t number) const;
    int32_t TakeNumber();
    int32_t TakeFreeNumber();
    bool IsTaken(int32_t number) const;
    std::unique_ptr<CDataFile> SpareFile();
    void Recycle(std::unique_ptr<CDataFile> file);
    int OpenRecord();
    int Wait(SWaiting waiting);
    int GiveName(CDataFile& file, int32_t& number, bool leftover);
    int ScanSlice(uint32_t entries);
    int TakeLeftover(const char* name, int32_t number);
    void SetFailure(const CByteString& path, int errnoValue);

    CByteString m_folder;
    Clock m_clock;
    std::unique_ptr<CDataFile> m_file;  // the record being written; null between records
    int32_t m_counter = 0;
    int32_t m_number = 0;         // the open record's number
    uint64_t m_recordLength = 0;  // bytes in the open record's file
    bool m_recordWhole = true;    // no write of the open record has failed
    std::vector<SWaiting> m_batch;
    int64_t m_firstClosedAt = 0;
    std::vector<std::unique_ptr<CDataFile>> m_spare;  // closed file objects, kept for reuse
    CFolderReader m_scan;
    CUsedNumbers m_used;
    bool m_usedKnown = false;  // the scan has seen every name of the folder
    int m_folderError = 0;     // why the folder could not be made, 0 when it could
    uint64_t m_stored = 0;
    uint64_t m_opened = 0;
    uint64_t m_latestStored = 0;
    CByteString m_failure;
    std::function<void(const CByteString& path)> m_named;
};
