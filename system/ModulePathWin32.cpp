// The program's folder on Windows, from GetModuleFileNameW: a folder named in any script
// comes back whole, in UTF-8. Its separators are turned into '/', the one kind the program
// joins names with, so that a path built on it (and shown in a box) has one kind only.

#include <windows.h>

#include <algorithm>
#include <string>

#include "system/ModulePath.h"
#include "system/WideText.h"

namespace {

// The whole path however long (a long-path system allows far more than MAX_PATH); empty when
// the system gives none.
std::wstring ModuleFileName() {
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return std::wstring();
        }
        if (length < size) {  // a result that fills the buffer was cut short
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) {  // no Windows path is longer
            return std::wstring();
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

CByteString CModulePath::Directory() {
    if (!m_resolved) {
        std::string path = Utf8FromWide(ModuleFileName());
        std::replace(path.begin(), path.end(), '\\', '/');
        SplitFrom(path.c_str());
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
