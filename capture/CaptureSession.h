#pragma once
// CCaptureSession: the port side of a capture. It opens the serial port with the line set for
// it (by default 8 data bits, no parity, one stop bit, XON/XOFF; never overlapped) and 1 ms
// time-outs, and keeps the received-byte total that the capture pass adds to and the
// window shows. The owner opens and closes the port only while no worker thread reads it.

#include <atomic>
#include <cstdint>

#include "system/SerialLineFormat.h"
#include "system/SerialPort.h"
#include "text/ByteString.h"

// The program's time-outs: every value 1 ms, so a read of n bytes returns when n bytes have
// come, after 1 ms of quiet following the first byte, or after n + 1 ms without a byte.
constexpr SerialTimeouts kCaptureTimeouts{1, 1, 1, 1, 1};

class CCaptureSession {
public:
    CCaptureSession() = default;
    CCaptureSession(const CCaptureSession&) = delete;
    CCaptureSession& operator=(const CCaptureSession&) = delete;

    // The data bits, parity, stop bits and flow control of the opens from now on; an open port
    // keeps its line until it is opened again.
    void SetLineFormat(const SerialLineFormat& format) { m_format = format; }

    // ClosePort, then Open with the line format and the time-outs. 1 when the port opened
    // and took the time-outs, 0 otherwise (the port has shown its message; it is closed). A
    // negative speed is refused like 0.
    int OpenPort(const CByteString& name, int32_t speed);
    // For a restart after a pass that ended by silence: whether the open port may be kept, so
    // that its stream goes on (closing a terminal discards its unread input). It may when it
    // is open on the same name at the same speed and line format, and its device has neither
    // hung up nor been replaced (CSerialPort::StillThere). Asked by the owner, also while a
    // worker reads the port.
    bool CanKeepPort(const CByteString& name, int32_t speed) const;
    // Closes the port and sets the byte total to 0.
    void ClosePort();

    // A number of its own for every opening of the port, kept while it stays open (a kept
    // port goes on with its stream); 0 while closed. What ICaptureHost::StreamNumber tells.
    uint64_t StreamNumber() const { return m_stream; }

    CSerialPort& Port() { return m_port; }
    const CSerialPort& Port() const { return m_port; }
    // Added to by the worker thread, read by the window's thread; set to 0 by the owner only
    // while no worker runs.
    std::atomic<int64_t>& ByteTotal() { return m_byteTotal; }
    const std::atomic<int64_t>& ByteTotal() const { return m_byteTotal; }

private:
    CSerialPort m_port;
    SerialLineFormat m_format;
    int32_t m_openSpeed = 0;  // the speed and line format the open port was asked for
    SerialLineFormat m_openFormat;
    uint64_t m_stream = 0;
    uint64_t m_openings = 0;
    std::atomic<int64_t> m_byteTotal{0};
};
