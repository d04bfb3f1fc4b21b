#pragma once
// What the serial port's system files share with system/SerialPort.cpp, and what each
// system's file gives it.

#include <cstdint>

#include "system/SerialPort.h"

// Each system's own: the kind of an error that kept the device from opening, the text of an
// error (also of the system's own negative ones), and the message shown when no sink is set.
SerialFailure SerialOpenFailureOf(int error);
CByteString SerialDevicePath(const CByteString& name);  // see SerialPortPosix.h, SerialPortWin32.h
CByteString SerialErrorText(int error);
void ShowSerialMessageWithoutSink(const CByteString& text);

// Drivers report the rate their divisor gives; within 2 % of the request the line works.
bool CloseEnough(uint32_t wanted, uint32_t got);

// The name without the spaces before and after it, which are no part of a port's name.
CByteString WithoutSurroundingSpaces(const CByteString& name);
// The n of a port name COMn or COMn: (any letter case, n from 1, up to six digits); spaces
// before and after the name are no part of it. 0 for any other name.
long ComPortNumber(const CByteString& name);
