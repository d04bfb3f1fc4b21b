#pragma once
// What the serial port's system files share: capture/SerialPortCommon.cpp holds it.

#include <cstdint>

#include "system/SerialPort.h"

// Hands the text to the sink set by SetSerialMessageSink: false when none is set, and the
// caller shows it in its system's own way.
bool PassToSerialMessageSink(const CByteString& text);

// Drivers report the rate their divisor gives; within 2 % of the request the line works.
bool CloseEnough(uint32_t wanted, uint32_t got);

// The name without the spaces before and after it, which are no part of a port's name.
CByteString WithoutSurroundingSpaces(const CByteString& name);
// The n of a port name COMn or COMn: (any letter case, n from 1, up to six digits); spaces
// before and after the name are no part of it. 0 for any other name.
long ComPortNumber(const CByteString& name);
