#pragma once
// What the Windows serial port adds to system/SerialPort.h: the device name a port name
// stands for, and the DCB and time-outs Open gives the driver. Included by SerialPortWin32.cpp
// and its tests.

#include <windows.h>

#include "system/SerialPort.h"

// The open port, and the driver's line and time-outs as the port was found, put back at
// close as the Linux build restores its termios: the next program finds the port as it was.
struct SerialSystemPort {
    HANDLE handle = INVALID_HANDLE_VALUE;  // while closed
    DCB line{};
    COMMTIMEOUTS timeouts{};
    bool haveLine = false;
    bool haveTimeouts = false;
};

// The device the system opens for a port name: \\.\COMn for COMn and COMn: (any letter case,
// any n from 1), which alone reaches a port above 9; any other name as it stands (so
// "\\.\COM10" too). Spaces before and after a name are no part of it.
CByteString SerialDevicePath(const CByteString& name);
// The DCB that Open gives the driver: every field in a known state, whatever an earlier
// program left (binary, no abort on error, no parity checking, no error or NUL replacement,
// DTR and RTS raised unless a handshake drives them, DSR ignored), then the speed, parity,
// data bits, stop bits and flow control from the settings. A parity or stop code outside its
// table keeps the current record's value. False for speed 0, which the driver would take as
// a hang-up, and for data and stop bits a UART cannot send (SerialLineProblem).
bool BuildLineDcb(const DCB& current, const SerialLineSettings& line, DCB& record);
// The driver's time-outs for the port's own.
COMMTIMEOUTS CommTimeoutsOf(const SerialTimeouts& timeouts);
