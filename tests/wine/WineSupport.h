#pragma once
// The Linux side of the tests under Wine: a pseudo-terminal behind one of the prefix's test
// COM numbers, and a Windows program run under Wine with its output read line by line.
//
// scripts/test-windows.sh makes the prefix and maps COM1 to COM32: the test numbers
// (kTestPorts) to links in $CORVINETTA_WINE_PORTS, every other number to /dev/null. A test
// takes a free test number, points its link at a pseudo-terminal of its own and checks that
// the prefix's COM device leads there before any Windows program may open it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace wine {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The COM numbers the script leads to the tests' links (each to /dev/null while unused): single
// digits for any test, and one above 9 for the tests of such numbers.
constexpr int kTestPorts[] = {5, 6, 7, 8};
constexpr int kHighTestPort = 12;
constexpr const char* kWine = "/usr/lib/wine/wine64";

inline std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Set by scripts/test-windows.sh; without them the tests cannot run.
inline bool HaveWine() {
    return !Env("CORVINETTA_WINE_PORTS").empty() && !Env("WINEPREFIX").empty() &&
           !Env("CORVINETTA_WINDOWS_BUILD").empty() && !Env("CORVINETTA_WINE_LOCALES").empty();
}

inline std::string WindowsProgram(const std::string& relative) {
    return Env("CORVINETTA_WINDOWS_BUILD") + "/" + relative;
}

// A pseudo-terminal behind a free test COM number; the number is kept (flock) until the
// object goes, and then leads to /dev/null again. A test link never dangles: Wine would then
// answer for the number with a device of its own.
class CComPort {
public:
    CComPort() : CComPort(std::vector<int>(std::begin(kTestPorts), std::end(kTestPorts))) {}
    // Only that test number, waited for while another test has it.
    explicit CComPort(int number) : CComPort(std::vector<int>{number}) {}
    explicit CComPort(const std::vector<int>& numbers) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!TakeNumber(numbers)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no free test COM number";
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        Plug();
    }
    ~CComPort() {
        if (m_number != 0) {
            PointLinkAt("/dev/null");
        }
        CloseMaster();
        if (m_slave >= 0) {
            close(m_slave);
        }
        if (m_lock >= 0) {
            close(m_lock);
        }
    }
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    int Number() const { return m_number; }
    std::string ColonName() const { return "COM" + std::to_string(m_number) + ":"; }
    std::string DeviceName() const { return "\\\\.\\COM" + std::to_string(m_number); }
    int Master() const { return m_master; }

    // True when the prefix's COM device leads to this object's pseudo-terminal through the
    // test folder's link. Call before every open.
    bool LeadsHere() const {
        if (m_number == 0 || m_pty.empty()) {
            return false;
        }
        const fs::path device =
            fs::path(Env("WINEPREFIX")) / "dosdevices" / ("com" + std::to_string(m_number));
        std::error_code error;
        const fs::path link = fs::read_symlink(device, error);
        if (error || link != LinkPath()) {
            return false;
        }
        const fs::path target = fs::canonical(device, error);
        return !error && target == fs::canonical(m_pty, error) && !error;
    }

    void Send(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = write(m_master, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) {
                ADD_FAILURE() << "write to the pseudo-terminal";
                return;
            }
            done += static_cast<size_t>(wrote);
        }
    }
    // A fresh pseudo-terminal behind the number.
    void Plug() {
        Unplug();
        char name[128] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
            return;
        }
        // The Windows program must not hold the master: closing it is the unplug.
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        // Raw at 9600 until the program sets its line, so that its set-up shows (Configured).
        termios line{};
        tcgetattr(m_slave, &line);
        cfmakeraw(&line);
        cfsetspeed(&line, B9600);
        tcsetattr(m_slave, TCSANOW, &line);
        m_pty = name;
        PointLinkAt(m_pty);
    }
    // The device goes for good: the number leads to /dev/null (which no program can set up
    // as a line) before the pseudo-terminal closes, and the reader sees the line hang up.
    void Unplug() {
        if (m_pty.empty()) {
            return;
        }
        PointLinkAt("/dev/null");
        CloseMaster();
        close(m_slave);
        m_slave = -1;
        m_pty.clear();
    }
    // The device goes away: the reader sees the line hang up.
    void CloseMaster() {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }
    // Waits (with a bound) until the program has set the line as it does: 57600 bits per
    // second with XON/XOFF both ways. Bytes sent before would meet a line not yet set up.
    bool Configured() const {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const termios line = Line();
            if (cfgetospeed(&line) == B57600 && (line.c_iflag & IXOFF) != 0) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Bytes sent that the program has not read yet.
    int Pending() const {
        int count = 0;
        return ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
    }
    // The line as the Windows program set it.
    termios Line() const {
        termios line{};
        tcgetattr(m_slave, &line);
        return line;
    }

private:
    fs::path LinkPath() const {
        return fs::path(Env("CORVINETTA_WINE_PORTS")) / ("com" + std::to_string(m_number));
    }
    // Made under another name and renamed over the link, so it never leads nowhere.
    void PointLinkAt(const std::string& target) const {
        const fs::path fresh = LinkPath().string() + ".new";
        std::error_code error;
        fs::remove(fresh, error);
        fs::create_symlink(target, fresh, error);
        if (!error) {
            fs::rename(fresh, LinkPath(), error);
        }
        if (error) {
            ADD_FAILURE() << "cannot point " << LinkPath() << " at " << target;
        }
    }
    bool TakeNumber(const std::vector<int>& numbers) {
        for (int number : numbers) {
            const std::string lock =
                Env("CORVINETTA_WINE_PORTS") + "/com" + std::to_string(number) + ".lock";
            const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) {
                continue;
            }
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                m_lock = fd;
                m_number = number;
                return true;
            }
            close(fd);
        }
        return false;
    }

    int m_number = 0;
    int m_lock = -1;
    int m_master = -1;
    int m_slave = -1;
    std::string m_pty;
};

// The names of the X server's windows, to show what a program put up (a message box, say)
// when a test finds it stuck.
inline std::string WindowNames() {
    std::string names;
    FILE* tree = popen("xwininfo -root -tree 2>&1", "r");
    if (tree == nullptr) {
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, tree) != nullptr) {
        const char* quote = std::strchr(line, '"');
        if (quote != nullptr && std::strstr(line, "Default IME") == nullptr) {
            names += quote;
        }
    }
    pclose(tree);
    return names;
}

// The locales scripts/test-windows.sh makes for the programs run under Wine.
constexpr const char* kRussian = "ru_RU.UTF-8";
constexpr const char* kEnglish = "en_US.UTF-8";

// A Windows program under Wine in a working folder, its standard output read line by line;
// with a locale (kRussian, kEnglish), it runs as on a system of that language and code page;
// withErrors: its standard error is read too, in the same stream.
// Killed (with the Wine process behind it) if still running when the object goes.
class CWineProgram {
public:
    CWineProgram(const std::vector<std::string>& arguments, const std::string& folder,
                 const char* locale = nullptr, bool withErrors = false) {
        int out[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        m_start = std::chrono::steady_clock::now();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (withErrors) {
                dup2(out[1], STDERR_FILENO);
            }
            setpgid(0, 0);
            if (chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            if (locale != nullptr) {
                setenv("LOCPATH", Env("CORVINETTA_WINE_LOCALES").c_str(), 1);
                setenv("LC_ALL", locale, 1);
                setenv("LANG", locale, 1);
            }
            std::vector<char*> argv{const_cast<char*>(kWine)};
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(kWine, argv.data());
            _exit(127);
        }
        close(out[1]);
        m_output = out[0];
    }
    ~CWineProgram() {
        if (m_pid > 0 && !m_exited) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }
    CWineProgram(const CWineProgram&) = delete;
    CWineProgram& operator=(const CWineProgram&) = delete;

    // The next line of output without its line end; false at its end or after the bound.
    bool ReadLine(std::string& line, std::chrono::milliseconds bound = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                line = m_pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                m_pending.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd watch{m_output, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(m_output, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            m_pending.append(buffer, static_cast<size_t>(got));
        }
    }
    // Sends the Wine process a signal: SIGINT is a console's Ctrl+C to the program, which
    // Wine turns into CTRL_C_EVENT for its console handlers.
    void Signal(int signal) const {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, signal);
        }
    }
    // The exit status once the program has ended within the bound; -1 otherwise.
    int Wait(std::chrono::milliseconds bound = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!m_exited) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                m_end = std::chrono::steady_clock::now();
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return m_status;
    }
    // "running", or how it ended: for the message of a test that finds it stuck.
    std::string State() {
        const int status = Wait(0ms);
        return m_exited ? "ended with " + std::to_string(status) : "running";
    }
    // From the start to the end, once ended.
    std::chrono::milliseconds RunTime() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_end - m_start);
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    bool m_exited = false;
    int m_status = -1;
    std::string m_pending;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_end;
};

// The record files' contents in the order of their numbers; hidden ones left out.
inline std::vector<std::string> RecordsIn(const fs::path& folder) {
    std::map<long, std::string> byNumber;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("OP-", 0) == 0) {
            byNumber[std::stol(name.substr(3))] = ReadWholeFile(entry.path().string());
        }
    }
    std::vector<std::string> contents;
    for (const auto& [number, content] : byNumber) {
        contents.push_back(content);
    }
    return contents;
}

// Waits (with a generous bound) until the folder holds exactly these records.
inline bool RecordsBecome(const fs::path& folder, const std::vector<std::string>& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (RecordsIn(folder) == expected) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace wine
