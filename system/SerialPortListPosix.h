#pragma once
// The Linux lister with its roots as arguments, so that a test can give it a tree of its own.

#include <vector>

#include "system/SerialPortList.h"

// Every link in <devRoot>/serial/by-id that leads to a device, then every tty of
// <sysRoot>/class/tty with a driver behind it (and, for a UART, hardware behind it) whose
// node is in <devRoot>: ttyS first, then ttyUSB, ttyACM and the others, each kind in the
// order of its numbers. Nothing under <devRoot> is opened.
std::vector<SerialPortEntry> ListSerialPortsUnder(const char* devRoot, const char* sysRoot);
