#pragma once
// Why an open of a serial port was refused, for the line that tells of it: on Linux a user
// outside the device's group (EACCES), or a device policy such as a service's DeviceAllow=
// list (EPERM), which no group mends. Windows has neither.

#include <string>

#include "text/ByteString.h"

// The hint for the refused open of the device the port name leads to, given the system's
// error: the device's group for a want of rights, the drop-in that allows the device's driver
// for a policy's refusal; empty when there is none to give.
std::string RefusedOpenHint(const CByteString& portName, int systemError);
