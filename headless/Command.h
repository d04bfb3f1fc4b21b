#pragma once
// The command's run from its arguments to its exit status, the same on every system: the
// options, the line, the record folder, then the capture until it is stopped.

#include "headless/Messages.h"

// Returns the exit status (kExitClean, kExitFailure, kExitUsage).
int RunCommand(int argc, char** argv, CMessages& messages);
