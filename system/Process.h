#pragma once
// Whether a process of this machine still runs, by its id, and how many files it may hold open
// (ProcessPosix.cpp, ProcessWin32.cpp).

#include <cstdint>

// True while the process runs, also when it is another user's; false once it has ended (or
// never was). An id that has since been given to a new process counts as running.
bool ProcessIsRunning(int32_t pid);

// How many files the process may hold open at once (the soft RLIMIT_NOFILE; on Windows,
// which has no such bound on handles, a large number).
uint64_t OpenFileLimit();
