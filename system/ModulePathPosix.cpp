#include "system/ModulePath.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

CByteString CModulePath::Directory() {
    if (!m_resolved) {
        char path[PATH_MAX + 1] = {};
        const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
        // A result that fills the buffer may have been cut short.
        SplitFrom(length > 0 && length < PATH_MAX ? path : "");
    }
    return m_folder;
}

int CModulePath::SplitFrom(const char* path) {
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    return SplitAt(path, slash);
}
