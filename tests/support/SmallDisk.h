#pragma once
// A small tmpfs of a test's own, for a disk that fills up; unmounted at the end. Mounting
// needs root: where the test may not, Mounted() is false and Why() says why.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class CSmallDisk {
public:
    CSmallDisk(const std::string& path, const std::string& size) : m_path(path) {
        std::filesystem::create_directory(path);
        m_mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        m_error = errno;
    }
    ~CSmallDisk() {
        if (m_mounted) {
            umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    std::string Why() const { return std::strerror(m_error); }

private:
    std::string m_path;
    bool m_mounted = false;
    int m_error = 0;
};
