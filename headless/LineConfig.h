#pragma once
// What one capture runs with: the command's options laid over a settings file of the
// window's format, which is only ever read.

#include <cstdint>
#include <string>
#include <vector>

#include "headless/Options.h"
#include "system/SerialLineFormat.h"
#include "text/ByteString.h"

struct LineConfig {
    CByteString port;
    int32_t speed = 0;
    int32_t pause = 0;
    CByteString records;
    bool once = false;
    bool verbose = false;
    SerialLineFormat format;
    // One line each for the settings file's line values that were taken as the default.
    std::vector<std::string> warnings;
};

// The window's defaults, for keys a settings file lacks and lines given by options alone.
// The port has none: the capture opens only a line that the options or the file name.
constexpr int32_t kDefaultSpeed = 57600;
constexpr int32_t kDefaultPause = 15;
// The window's settings file, found where the window finds it (SettingsFilePath).
constexpr const char* kWindowSettingsName = "corvinetta";

// Reads the settings file named by --settings or, without --port and --settings, the
// window's; then lays the options over it. 1 when the line is complete; 0 with one line in
// error (an unreadable settings file, no port named or an empty name, a speed that is not
// above 0, data and stop bits that no UART sends). A line value of the file that is none of
// its key's words is taken as the default, as the window takes it, with a warning.
int ResolveLine(const CaptureOptions& options, LineConfig& line, std::string& error);

// Why a settings file (or a service's line file) was not read, in words: EINVAL not a regular
// file, EFBIG larger than CSettingsFile::kMaxFileBytes, any other the system's text.
std::string FileReadRefusal(int reason);

// Makes the record folder with its missing parents and makes (and removes) a file in it, so
// that a folder which cannot hold records is told of at start rather than at the first record.
// 1 when it can; 0 with one line in error.
int PrepareRecordFolder(const CByteString& folder, std::string& error);
