#pragma once
// CModulePath: the folder of the running program, from /proc/self/exe (ModulePathPosix.cpp; on
// Windows GetModuleFileNameW, ModulePathWin32.cpp). ModulePath.cpp holds what both share.

#include "text/ByteString.h"

class CModulePath {
public:
    // A copy of the program's folder: the path up to, not including, its last '/'. Asks the
    // system on the first call, and again on later calls until that has succeeded; empty
    // while it has not (a program in "/" also has an empty folder: see IsResolved).
    CByteString Directory();
    bool IsResolved() const { return m_resolved; }
    const CByteString& FileName() const { return m_fileName; }

    // Splits a program path at its last '/'. 1 when there is one; otherwise the folder and
    // the file name are emptied and 0 is returned.
    int SplitFrom(const char* path);

private:
    // SplitFrom once each system has found the separator: slash points into path, or is null.
    int SplitAt(const char* path, const char* slash);

    bool m_resolved = false;
    CByteString m_folder;
    CByteString m_fileName;
};
