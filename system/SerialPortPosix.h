#pragma once
// What the Linux serial port adds to system/SerialPort.h: the termios record Open builds, the
// COMn names, and the seam of the calls a read makes. Included by SerialPortPosix.cpp and its
// tests.

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include "system/SerialPort.h"

// The open device, and its line as it was found at open, put back at close.
struct SerialSystemPort {
    int fd = -1;  // -1 while closed
    termios line{};
    uint32_t rate = 0;       // its speed, restored through termios2 when it had no B* constant
    bool exclusive = false;  // TIOCEXCL was set at open
};

// The termios record that Open applies, built from the record the device reported: raw mode,
// the receiver on, modem lines ignored, no parity checking, then the speed, parity, data bits,
// stop bits and flow control from the settings; a code outside its table leaves that setting
// as it was. A speed outside the B* table leaves the speed bits alone (it is set through
// termios2 afterwards). False when the settings cannot be expressed: speed 0, data bits
// outside 5 to 8, 1.5 stop bits with more than 5 data bits, 2 stop bits with 5.
bool BuildLineTermios(const termios& current, const SerialLineSettings& line, termios& record);
// The B* constant for a rate in bits per second; false when the rate has none (0 included).
bool StandardSpeedConstant(uint32_t rate, speed_t& constant);
// The device path a port name stands for: /dev/ttyS<n-1> for COMn and COMn:, else the name.
CByteString SerialDevicePath(const CByteString& name);
// The reason Open gives for a device that is no terminal (a regular file, a FIFO, /dev/null).
extern const char kNotTerminalText[];

// The seam for the calls that open, read and close the device, so that a test can make one
// fail (EINTR, EIO) and prove the retry or the report, or count them. Tests swap entries
// through CSerialCallsOverride.
struct SerialSystemCalls {
    int (*poll)(pollfd* fds, nfds_t count, int timeout);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
};

SerialSystemCalls& SerialCalls();

// Restores the table it found when it goes out of scope.
class CSerialCallsOverride {
public:
    CSerialCallsOverride() : m_saved(SerialCalls()) {}
    ~CSerialCallsOverride() { SerialCalls() = m_saved; }
    CSerialCallsOverride(const CSerialCallsOverride&) = delete;
    CSerialCallsOverride& operator=(const CSerialCallsOverride&) = delete;
    SerialSystemCalls& Calls() { return SerialCalls(); }

private:
    SerialSystemCalls m_saved;
};
