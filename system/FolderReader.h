#pragma once
// Reading a folder's entries: all at once or one at a time. Each system has its own file:
// FolderReaderPosix.cpp (through the file-call seam) and FolderReaderWin32.cpp.

#include <vector>

#include "text/ByteString.h"

// The names (without folder) of a folder's entries, "." and ".." left out. 1 on success.
int ListDirectory(const CByteString& path, std::vector<CByteString>& names);

// Streams the entries of a folder, one at a time, without holding a list of them.
class CFolderReader {
public:
    CFolderReader() = default;
    ~CFolderReader() { Close(); }
    CFolderReader(const CFolderReader&) = delete;
    CFolderReader& operator=(const CFolderReader&) = delete;

    // 1 when the folder is open for reading; LastSystemError() says why not.
    int Open(const CByteString& path);
    // The next entry's name without folder ("." and ".." left out), valid until the next call
    // or Close. 0 at the end (LastSystemError() 0) or on failure (LastSystemError() set).
    int Next(const char*& name);
    void Close();
    bool IsOpen() const { return m_folder != nullptr; }

private:
    void* m_folder = nullptr;  // the system's handle of the open folder
};
