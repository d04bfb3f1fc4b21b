#pragma once
// A device that a test plugs in and out behind a link of its own, which the program's
// settings name: plugging in makes a fresh pseudo-terminal and points the link at it;
// unplugging removes the link first, then closes both ends, as a pulled adapter hangs up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

class CPluggedDevice {
public:
    explicit CPluggedDevice(std::string link) : m_link(std::move(link)) {}
    ~CPluggedDevice() { Unplug(); }
    CPluggedDevice(const CPluggedDevice&) = delete;
    CPluggedDevice& operator=(const CPluggedDevice&) = delete;

    const std::string& Link() const { return m_link; }
    void Plug() {
        Unplug();
        char name[256] = {};
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0) << errno;
        // Never in a program the test starts: a copy there would keep the line up after the
        // unplug.
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        m_name = name;
        ASSERT_EQ(symlink(name, m_link.c_str()), 0) << errno;
    }
    // The link goes first: a freed pseudo-terminal's number is soon another test's line.
    void Unplug() {
        if (m_master < 0) {
            return;
        }
        std::filesystem::remove(m_link);
        close(m_master);
        close(m_slave);
        m_master = m_slave = -1;
    }
    // Whether the process holds the device open.
    bool OpenedBy(pid_t pid) const {
        std::error_code gone;
        for (const auto& fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(pid) + "/fd", gone)) {
            std::error_code closed;
            if (std::filesystem::read_symlink(fd.path(), closed) == m_name) {
                return true;
            }
        }
        return false;
    }
    void Send(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t wrote = write(m_master, bytes.data() + at, bytes.size() - at);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(wrote, 0) << "writing the line failed";
            at += static_cast<size_t>(wrote);
        }
    }

private:
    std::string m_link;
    std::string m_name;
    int m_master = -1;
    int m_slave = -1;  // kept, so that the line stays up while the program opens it again
};
