// The program folder's parts that do not talk to the system, built on every system.

#include "system/ModulePath.h"

int CModulePath::SplitAt(const char* path, const char* slash) {
    m_folder.Clear();
    m_fileName.Clear();
    m_resolved = slash != nullptr;
    if (m_resolved) {
        m_folder.AppendBytes(path, static_cast<uint32_t>(slash - path));
        m_fileName.Append(slash + 1);
    }
    return m_resolved ? 1 : 0;
}
