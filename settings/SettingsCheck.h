#pragma once
// What a program checks in the settings it reads: values it cannot take as they are written,
// told in one line each, and line settings that no retry of the open can mend, which a
// capture refuses instead of waiting for the port. The window and the headless command share
// both, each telling them in its own words.

#include <cstdint>
#include <functional>
#include <string>

#include "settings/SettingsFile.h"
#include "system/SerialLineFormat.h"
#include "system/SerialPort.h"

// Told one line (without its line end) for each value that cannot be taken as it stands.
using SettingsWarning = std::function<void(const std::string& line)>;

// The key's value as a Long, as Get reads it: the digits at its front, so "96OO" gives 96
// and "fast" 0, as callers always had it. A value that is not a whole 32-bit number alone is
// told in one warning naming the key, the value and the number taken. None when the key is
// missing.
CTypedValue ReadWholeSetting(CSettingsFile& store, const char* key, const SettingsWarning& warn);
// One warning for each key that more than one entry has: the first is the one taken.
void WarnRepeatedKeys(const CSettingsFile& store, const SettingsWarning& warn);

// Why a capture on these settings would fail however long it waited.
enum class LineFault {
    None,
    NoPort,             // the name is empty or only blanks
    SpeedNotAboveZero,  // no line runs at 0 or fewer bits per second
    DataAndStopBits,    // a pair no UART sends (SerialLineProblem says which)
    NoTerminal,         // the name leads to something that is no terminal: a wrong name
};

// The first fault of the settings, found before any port is asked; None when the open may
// be tried (and, failing, tried again).
LineFault FindLineFault(const CByteString& port, int32_t speed, const SerialLineFormat& format);
// The fault behind a failed open: NoTerminal when no retry can mend it, None for a failure
// that may pass (a device missing, busy, refused for want of rights).
LineFault OpenFailureFault(SerialFailure failure);
