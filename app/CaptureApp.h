#pragma once
// CCaptureApp: the program's start. Only one copy runs per user (a second start waits up to
// 1000 ms for the instance lock and ends silently with exit code 0); the remaining command
// line "-auto" connects at once; the main window runs modally until the operator exits, or
// until SIGTERM, SIGINT or SIGHUP ends the run the same clean way (capture stopped, the
// record closed, the tray icon removed).

#include "text/ByteString.h"

// The lock that one running copy holds.
constexpr const char* kInstanceLockName = "Rodo Count Corvinetta Object";
constexpr int kInstanceLockWaitMs = 1000;

// The program file's name without folder and extension.
CByteString ApplicationNameFrom(const char* programPath);
// The running program's name: from the system's path of the program file, else from argv[0].
CByteString RunningProgramName(int argc, const char* const* argv);
// True when the arguments after the program's name, joined with one blank each, are
// exactly "-auto".
bool IsAutoStart(int argc, const char* const* argv);
// True when the only argument is "--version": the program then prints its name and version
// and ends, touching neither the display, the lock, the settings nor the port.
bool IsVersionQuery(int argc, const char* const* argv);

// True when the only argument is "--help" or "-h": the program then shows UsageText and
// ends, touching neither the display, the lock, the settings nor the port.
bool IsHelpQuery(int argc, const char* const* argv);
// What the program takes and where it keeps things: the settings file of the program called
// name and the record folder, relative to the working folder.
CByteString UsageText(const char* name, const char* recordFolder);

class CCaptureApp {
public:
    // The whole life of the program; returns the exit code.
    int Run(int argc, char** argv);
};
