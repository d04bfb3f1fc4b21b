#pragma once
// The capture's life: wait for the port, capture a pass, restart 4000 ms after every pass
// (keeping the port open, and read, after a pass that ended in silence), until a signal ends
// it.

#include "headless/LineConfig.h"
#include "headless/Messages.h"
#include "headless/StopWait.h"

// The wait between two passes and between two tries of a port that did not open.
constexpr int kRestartDelayMs = 4000;

// Exit status of the command: 0 after a clean end, 1 when the system failed it (with --once
// also when a record could not be stored), 2 for bad options or settings.
constexpr int kExitClean = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs the capture until a signal ends it (or after one pass with --once). The wait must be
// open. Returns the exit status.
int RunCaptureLoop(const LineConfig& line, CMessages& messages, CStopWait& wait);
