#pragma once
// What the Windows side of CStopWait gives the service control handler besides the header:
// a stop of the capture from any thread, as a console's Ctrl+C gives one.

// The reasons a capture ends with on Windows; CStopWait::StopSignal gives one of them.
enum StopReason : int {
    kStopCtrlC = 1,
    kStopCtrlBreak,
    kStopConsoleClosed,
    kStopLogOff,
    kStopShutdown,
    kStopService,
};

// Ends the capture of this process with the reason, also before its wait is open (the first
// reason is kept). Safe from any thread.
void StopTheCapture(int reason);

// Whether the process runs as a service: a log-off then ends no capture, as the user who
// leaves is not its user.
void SetRunningAsService();
