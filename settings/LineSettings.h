#pragma once
// The line format's four keys in a settings file: com_bits, com_parity, com_stop, com_flow.
// They are read when present and written only when the operator changed them, so a file
// without them keeps the line the program always used and the six seeded keys stay six.

#include <functional>
#include <string>

#include "settings/SettingsCheck.h"
#include "settings/SettingsFile.h"
#include "system/SerialLineFormat.h"

inline constexpr const char* kKeyComBits = "com_bits";
inline constexpr const char* kKeyComParity = "com_parity";
inline constexpr const char* kKeyComStop = "com_stop";
inline constexpr const char* kKeyComFlow = "com_flow";

const char* LineFieldKey(LineField field);

// Told one line (without its line end) for each value that is none of its key's words.
using LineSettingsWarning = SettingsWarning;

// The four keys' values; a missing key gives the default, and so does a value that is none
// of the key's words, with one warning that names the key, the value and what is taken.
SerialLineFormat ReadLineFormat(CSettingsFile& store, const LineSettingsWarning& warn);
// Sets the keys whose values differ between the format shown and the one chosen.
void WriteChangedLineFormat(CSettingsFile& store, const SerialLineFormat& shown,
                            const SerialLineFormat& chosen);
