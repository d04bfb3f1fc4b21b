// The program's folder on Windows, from GetModuleFileNameA.

#include <windows.h>

#include <cstring>

#include "settings/ModulePath.h"

CByteString CModulePath::Directory() {
    if (!m_resolved) {
        char path[MAX_PATH + 1] = {};
        const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
        // A result that fills the buffer was cut short.
        SplitFrom(length > 0 && length < sizeof path ? path : "");
    }
    return m_folder;
}

// Windows takes both separators; the system gives '\'.
int CModulePath::SplitFrom(const char* path) {
    const char* slash = nullptr;
    for (const char* at = path; at != nullptr && *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/') {
            slash = at;
        }
    }
    m_folder.Clear();
    m_fileName.Clear();
    m_resolved = slash != nullptr;
    if (m_resolved) {
        m_folder.AppendBytes(path, static_cast<uint32_t>(slash - path));
        m_fileName.Append(slash + 1);
    }
    return m_resolved ? 1 : 0;
}
