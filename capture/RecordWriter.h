#pragma once
// CRecordWriter: stores the records of a capture, one numbered file each, in the record
// folder ("exp-data" in the working directory unless told otherwise).
//
// A record is written under a hidden name in the folder (".OP-705.part") and takes its name
// (OP-705.txt) only when it is complete, through a rename that never replaces a file. A
// process that picks records up from the folder therefore sees only whole records, and a
// record file that is already there is never overwritten nor mixed with a new record: the
// new one moves on to the next free number. Hidden records that a crash left behind are given
// their names when the next pass begins, so no byte that was read is lost.
//
// Return codes: 1 on success, 0 on failure; FailureText() then holds the text for the
// operator. Not thread-safe: it belongs to the capture pass on the worker thread.

#include <cstdint>
#include <functional>

#include "capture/DataFile.h"
#include "text/ByteString.h"

class CRecordWriter {
public:
    // How many numbers one record tries before it gives up on finding a free name.
    static constexpr uint32_t kMaxNameAttempts = 1u << 20;

    explicit CRecordWriter(const CByteString& folder = CByteString("exp-data"));
    ~CRecordWriter();  // ends an open record
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Starts a pass: makes the folder when it is missing (one level), names the hidden
    // records a crash left behind, and sets the number of the next record file. 0 when a
    // left-over record could not be named (it stays hidden for the next pass).
    int BeginPass(int32_t counter);
    // Appends bytes to the current record; the first bytes of a record open its file under
    // the next number (which is used up whether the open succeeds or not). 0 when not all
    // bytes reached the file: the rest are lost, and what was stored becomes a record of its
    // own, so the next bytes start a new file.
    int Write(const void* bytes, uint32_t count);
    // Closes the current record and gives it its name. 1 as well when no record is open.
    int EndRecord();

    bool IsRecordOpen() const { return m_file.IsOpen(); }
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
    CByteString NumberedPath(const char* format, int32_t number, const char* suffix) const;
    CByteString HiddenPath(int32_t number) const;
    int32_t TakeNumber();
    int OpenRecord();
    template <class NextNumber>
    int GiveName(const CByteString& hidden, int32_t& number, NextNumber next);
    int NameLeftover(const CByteString& name);
    void SetFailure(const CByteString& path, int errnoValue);

    CByteString m_folder;
    CDataFile m_file;
    int32_t m_counter = 0;
    int32_t m_number = 0;         // the open record's number
    uint64_t m_recordLength = 0;  // bytes in the open record's file
    CByteString m_failure;
    std::function<void(const CByteString& path)> m_named;
};
