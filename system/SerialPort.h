#pragma once
// CSerialPort: one serial line on a terminal device, opened by name with small numeric codes
// for parity, stop bits and flow control, read with emulated millisecond time-outs.
//
// Return codes: Open and SetTimeouts give 1 on success and 0 on failure. Read gives the number
// of bytes read (0 when the time-out passed without a byte) or -1: the port is closed, the
// buffer is null, the port was opened for overlapped I/O, or the line failed. A vanished
// device (hang-up, error, end of file, EIO) is a failed read at once, never an empty one;
// bytes that the read had already taken are handed over first, and the next read fails.
//
// Open reports its own failures as a message through the serial message sink (below):
//   "SERIAL: Failed to open up the comms port - <name>\n<system text>": the device did not
//   open (missing, in use, not a terminal);
//   "SERIAL: Err Set Param - <name>\n<system text>": the line settings were refused (the port
//   is closed again; on Windows also for time-outs refused at Open, and by SetTimeouts, which
//   then fails). A speed counts as refused when the device reports one more than 2 % away
//   from it. Data bits outside 5 to 8, 1.5 stop bits with other than 5 data bits and 2 stop
//   bits with 5 are refused before the device is asked, with a reason in words.
// A name of the form COMn or COMn: (any letter case, spaces around it no part of it) means
// /dev/ttyS<n-1>; the message then shows the device path after the name. Any other name is a
// device path used as it stands. On Windows COMn and COMn: mean \\.\COMn (any n), any other
// name goes to the system as it stands, less the spaces around it, and what it opens must be
// a serial device (a character device that answers for its line: a file, a folder or NUL is
// no terminal; a COM number is taken for a port whatever answers for it); the line is set up
// in full and put back at close with the driver's time-outs, the time-outs are the driver's
// own, and
// an empty read after which the driver reports an error is a vanished device. The Linux and
// the Windows file's own declarations are in system/SerialPortPosix.h and SerialPortWin32.h;
// Open and what else both systems share is in system/SerialPort.cpp.

#include <cstdint>
#include <functional>
#include <memory>

#include "text/ByteString.h"

// Parity codes.
constexpr int32_t kParityEven = 0;
constexpr int32_t kParityMark = 1;
constexpr int32_t kParityNone = 2;
constexpr int32_t kParityOdd = 3;
constexpr int32_t kParitySpace = 4;
// Stop codes.
constexpr int32_t kStopOne = 0;
constexpr int32_t kStopOneAndHalf = 1;  // only with 5 data bits, where the line can show it
constexpr int32_t kStopTwo = 2;         // not with 5 data bits, where it would mean 1.5
// Flow-control codes. The line layer couples CTS output flow and RTS input handshake into one
// switch and has no DSR/DTR handshake: codes 1 to 3 switch RTS/CTS handshake on, code 4 off.
constexpr int32_t kFlowNone = 0;
constexpr int32_t kFlowRtsCts = 1;
constexpr int32_t kFlowCtsDtr = 2;
constexpr int32_t kFlowDsrRts = 3;
constexpr int32_t kFlowDsrDtr = 4;
constexpr int32_t kFlowXonXoff = 5;  // XON 0x11, XOFF 0x13
constexpr unsigned char kXonChar = 0x11;
constexpr unsigned char kXoffChar = 0x13;
// A time-out value that means "none" in the interval slot (see SerialTimeouts).
constexpr uint32_t kTimeoutNever = 0xFFFFFFFFu;

// Read and write time-outs in milliseconds. A read of n bytes ends when n bytes have come,
// when the line has been quiet for readInterval after the first byte (0: not used), or when
// readTotalMultiplier * n + readTotalConstant have passed (both 0: not used). With nothing
// used a read waits for all n bytes. readInterval kTimeoutNever with both totals 0 returns
// what has arrived at once; with readTotalMultiplier kTimeoutNever as well and a constant
// between, it returns at the first byte or after the constant. The write values are kept for
// a writer; the port itself does not write. Every Open starts with none set.
struct SerialTimeouts {
    uint32_t readInterval = 0;
    uint32_t readTotalMultiplier = 0;
    uint32_t readTotalConstant = 0;
    uint32_t writeTotalMultiplier = 0;
    uint32_t writeTotalConstant = 0;
};

// The line settings Open takes: the speed in bits per second and the three codes above; of
// the data bits only the low byte counts.
struct SerialLineSettings {
    uint32_t speed = 0;
    int32_t parity = kParityNone;
    int32_t dataBits = 8;
    int32_t stop = kStopOne;
    int32_t flow = kFlowNone;
};

// Why a UART cannot send the line's data and stop bits, in words (the reason Open gives); empty
// when it can. A stop code outside the table is not judged: it keeps what the port had.
CByteString SerialLineProblem(const SerialLineSettings& line);

// Why the last Open (or SetTimeouts) failed; None after one that succeeded.
enum class SerialFailure {
    None,
    NotFound,         // no such device
    AccessDenied,     // the user may not open it
    Busy,             // another opener holds it
    NotATerminal,     // a regular file, a folder, a FIFO, /dev/null; on Windows NUL, and
                      // whatever else opens but is no serial device
    SettingsRefused,  // the device opened but refused the line settings or time-outs
    Other,            // any other reason the system gave
};

// Where the port's messages go; the window layer shows them as boxes with no owner and the
// caption "Error". The default writes the text and a line end to standard error. An empty
// sink restores the default. Returns the sink that was set before. Set it before any port
// opens; it is called on the thread that calls Open.
using SerialMessageSink = std::function<void(const CByteString& text)>;
SerialMessageSink SetSerialMessageSink(SerialMessageSink sink);

struct SerialSystemPort;

class CSerialPort {
public:
    CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
    virtual ~CSerialPort();

    // Closes any open port first. The device is opened exclusively: a second opener (another
    // port object or process) fails with "Device or resource busy". The lock that refuses it
    // dies with its holder; a real serial device is also held with TIOCEXCL, which its last
    // close clears, but a pseudo-terminal is not: there the flag would outlive a killed holder
    // for as long as the other end stays open.
    int Open(const CByteString& name, uint32_t speed, int32_t parity, int32_t dataBits,
             int32_t stop, int32_t flow, int32_t overlapped);
    int SetTimeouts(const SerialTimeouts& timeouts);
    // Reads up to count bytes and stores a zero byte after them: the buffer holds count + 1.
    int Read(void* buffer, int32_t count);
    // As Read, but takes only what has already arrived, never waiting, whatever the time-outs:
    // 0 when nothing waits. For a stop, so that what the driver holds is not lost.
    int ReadWaiting(void* buffer, int32_t count);
    // How many bytes have arrived and wait in the driver (FIONREAD; on Windows the input queue
    // that ClearCommError reports), without reading them; -1 when the port is closed or the
    // system fails.
    int BytesWaiting();
    // Whether the open device is still there to read: false when it has hung up or failed (an
    // unplugged adapter, a closed pseudo-terminal), and on Linux also when the name now leads
    // to another device node than the one opened, or to none. Asks without reading, so it may
    // be asked while another thread reads.
    bool StillThere() const;
    // Restores the line settings found at Open, releases the device and empties the name.
    void Close();
    bool IsOpen() const;

    const CByteString& Name() const { return m_name; }
    // The speed the device reported after it was set; 0 while closed.
    uint32_t Speed() const { return m_speed; }
    const SerialTimeouts& Timeouts() const { return m_timeouts; }
    // The open device and the line as it was found, as each system keeps them (its own
    // SerialSystemPort, in system/SerialPortPosix.h or SerialPortWin32.h).
    const SerialSystemPort& System() const { return *m_system; }

    // The last failure: its kind, the system's code (errno or GetLastError; 0 where the
    // system named none) and the text the message showed after its first line.
    SerialFailure Failure() const { return m_failure; }
    int FailureCode() const { return m_failureCode; }
    const CByteString& FailureText() const { return m_failureText; }

private:
    // Each system's own: 0 on success, else the system's error (negative: one of its own).
    int OpenDevice(const CByteString& path);
    int ApplyLine(const SerialLineSettings& line);
    int ReadWithTimeouts(unsigned char* bytes, int32_t count, int32_t& got);
    int ReadArrived(unsigned char* bytes, int32_t count, int32_t& got);
    // Keeps the failure and shows its message: prefix, the name (and the path when it
    // differs), then the system's text on a line of its own.
    // A reason in words replaces the system's text.
    void Fail(SerialFailure kind, int error, const char* prefix, const CByteString& name,
              const CByteString& path, const CByteString* reason = nullptr);

    std::unique_ptr<SerialSystemPort> m_system;
    int32_t m_overlapped = 0;
    CByteString m_name{0, 200};
    uint32_t m_speed = 0;
    SerialTimeouts m_timeouts;
    bool m_readAtOnce = false;  // the last read got all it asked for
    SerialFailure m_failure = SerialFailure::None;
    int m_failureCode = 0;
    CByteString m_failureText;
};
