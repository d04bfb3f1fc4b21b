#pragma once
// The group that owns a serial port's device, for the line that tells of a refused open: a
// user outside the device's group is the usual cause on Linux. Windows has no such group.

#include <string>

#include "text/ByteString.h"

// The group's name (or its number when it has none) of the device the port name leads to;
// empty when it cannot be found or the system has none.
std::string DeviceGroupOf(const CByteString& portName);
