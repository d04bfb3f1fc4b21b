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
    return SplitAt(path, slash);
}
