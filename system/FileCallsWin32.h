#pragma once
// The seam of the Windows data file's flush (system/DataFileWin32.cpp): the call whose failure
// the record writer has to survive goes through this table, so that a test can make it fail
// or wait and prove the retry or the report, as system/FileCallsPosix.h does on POSIX.

#include <windows.h>

struct FileSystemCalls {
    BOOL(WINAPI* flushFileBuffers)(HANDLE file);
};

FileSystemCalls& FileCalls();

// Restores the table it found when it goes out of scope.
class CFileCallsOverride {
public:
    CFileCallsOverride() : m_saved(FileCalls()) {}
    ~CFileCallsOverride() { FileCalls() = m_saved; }
    CFileCallsOverride(const CFileCallsOverride&) = delete;
    CFileCallsOverride& operator=(const CFileCallsOverride&) = delete;
    FileSystemCalls& Calls() { return FileCalls(); }

private:
    FileSystemCalls m_saved;
};
