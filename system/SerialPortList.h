#pragma once
// The serial ports present on this machine, as names an operator can give the program and a
// line that says what each is. Listed without opening any port: an open may reset a device,
// raise its modem lines or take a console's line. Each system has its own file:
// SerialPortListPosix.cpp (sysfs and /dev/serial/by-id) and SerialPortListWin32.cpp (the
// registry's SERIALCOMM map and the setup API's friendly names).

#include <vector>

#include "text/ByteString.h"

struct SerialPortEntry {
    CByteString name;         // as the port is opened: "/dev/ttyUSB0", "COM3"
    CByteString description;  // "FTDI FT232R USB UART, serial A50285BI"; may be empty
};

// The ports of this machine, in the order an operator looks for them (on Linux the stable
// by-id names first).
std::vector<SerialPortEntry> ListSerialPorts();

// Natural order of names: a number inside a name counts as a number, so that ttyS2 comes
// before ttyS10 and COM9 before COM10.
bool PortNameBefore(const char* left, const char* right);
