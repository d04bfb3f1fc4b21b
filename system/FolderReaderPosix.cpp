/*
 * Reads a folder's entries through the file-call table, without "." and "..", either all into a
 * list or one per call. readdir returns null both at the end and on a failure, so errno alone
 * tells the two apart, and the code guards it around readdir and closedir.
 */
#include "system/FolderReader.h"

#include <cerrno>
#include <cstring>

#include "system/FileCallsPosix.h"

int ListDirectory(const CByteString& path, std::vector<CByteString>& names) {
    names.clear();
    DIR* folder = FileCalls().opendir(path.Text());
    if (folder == nullptr) {
        return 0;
    }
    for (;;) {
        // readdir leaves errno alone at the end, so a value left by an earlier call would pass for
        // a failure.
        errno = 0;
        const dirent* entry = FileCalls().readdir(folder);
        if (entry == nullptr) {
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    // Saved because closedir may change it. Names read before a failure stay in the list.
    const int error = errno;
    FileCalls().closedir(folder);
    errno = error;
    return error == 0 ? 1 : 0;
}

int CFolderReader::Open(const CByteString& path) {
    Close();
    m_folder = FileCalls().opendir(path.Text());
    return m_folder != nullptr ? 1 : 0;
}

int CFolderReader::Next(const char*& name) {
    for (;;) {
        errno = 0;
        // Without an open folder this ends like a finished one: 0 with errno 0.
        const dirent* entry = m_folder ? FileCalls().readdir(static_cast<DIR*>(m_folder)) : nullptr;
        if (entry == nullptr) {
            return 0;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            name = entry->d_name;
            return 1;
        }
    }
}

void CFolderReader::Close() {
    if (m_folder != nullptr) {
        const int error = errno;  // the caller still sees the cause of a failure
        FileCalls().closedir(static_cast<DIR*>(m_folder));
        errno = error;
        m_folder = nullptr;
    }
}
