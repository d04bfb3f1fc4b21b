#pragma once
// The capture pass: one whole capture on the worker thread. It reads the line in pieces of
// up to 100 bytes, adds them to the received-byte total, cuts the stream into records at
// empty lines (CR LF CR LF) and writes each record into a numbered file of its own under
// exp-data. It ends on a failed read, on silence after data, or when the capture is stopped,
// and then asks for a restart.
//
// The pass sees the rest of the program only through ICaptureHost, so it runs against any
// byte source that reads like CSerialPort::Read.

#include <cstdint>

#include "text/ByteString.h"

class ICaptureHost {
public:
    virtual ~ICaptureHost() = default;

    // Reads up to count bytes, storing a zero byte after them (the buffer holds count + 1).
    // The number of bytes read (0 on a time-out), or -1 on failure.
    virtual int ReadLine(unsigned char* buffer, int count) = 0;
    // True while the capture is to go on; asked before every read.
    virtual bool IsRunning() = 0;
    // Sleeps after an empty read; wakes early when the capture is stopped.
    virtual void Pause(int milliseconds) = 0;
    // The pause after an empty read, in milliseconds (setting stream_size), read at each pause.
    virtual int StreamSize() = 0;
    // Adds a read's byte count to the received-byte total.
    virtual void AddReceived(int64_t count) = 0;
    // Asks for the restart timer (4000 ms); called once at every end of a pass.
    virtual void RequestRestart() = 0;
    // A record could not be stored; called at most once per pass with the text the operator
    // is to see.
    virtual void ReportWriteFailure(const CByteString& message) = 0;
    // Seconds since 1970-01-01 UTC; the record counter starts from it.
    virtual int64_t CalendarSeconds() = 0;
};
