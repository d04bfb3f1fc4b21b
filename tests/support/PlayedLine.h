#pragma once
// A serial line that the test plays itself: a pseudo-terminal whose slave a program opens by
// its name and whose master the test writes, byte for byte and with the pauses it chooses.
// The test keeps the slave open too, so the line stays the same device between the
// program's opens; both ends close with the object, after the program is done with it.

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

class CPlayedLine {
public:
    CPlayedLine() {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << errno;
            return;
        }
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        m_path = name;
    }
    ~CPlayedLine() {
        close(m_master);
        close(m_slave);
    }
    CPlayedLine(const CPlayedLine&) = delete;
    CPlayedLine& operator=(const CPlayedLine&) = delete;

    const std::string& Path() const { return m_path; }
    // The line as the program set it up, seen from the test's own slave descriptor.
    termios Line() const {
        termios line{};
        EXPECT_EQ(tcgetattr(m_slave, &line), 0);
        return line;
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
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
