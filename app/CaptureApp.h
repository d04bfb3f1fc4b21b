#pragma once
// CCaptureApp: the program's start. Only one copy runs per user (a second start waits up to
// 1000 ms for the instance lock and ends silently with exit code 0); the remaining command
// line "-auto" connects at once; the main window runs modally until the operator exits, or
// until SIGTERM, SIGINT or SIGHUP ends the run the same clean way (capture stopped, the
// record closed, the tray icon removed).

#include <functional>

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

class CInstanceLock;
class CCaptureDlg;
class IWindowHost;

// The start that every system shares (Start.cpp); each system's Run calls it in this order.
// Answers --version, and --help through showUsage (given the program's name): true when the
// start ends there, with exit code 0.
bool AnswerQuery(int argc, char** argv, void (*showUsage)(const char* name));
// Takes the single-instance lock. False when the start ends there, with exitCode: 0 when
// another copy runs, 1 when the lock cannot be made (one line on standard error says why).
bool TakeInstanceLock(CInstanceLock& lock, int argc, char** argv, int& exitCode);
// The main window on the host, run until the operator ends it; beforeRun ties the system's
// ways of ending the program (signals, the end of the session) to the window.
void RunMainWindow(IWindowHost& host, const CByteString& name, int argc, char** argv,
                   const std::function<void(CCaptureDlg&)>& beforeRun);

class CCaptureApp {
public:
    // The whole life of the program; returns the exit code.
    int Run(int argc, char** argv);
};
