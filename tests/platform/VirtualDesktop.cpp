/*
 * Runs a private X display for tests: an Xvfb server, a window manager and, on request, a tray
 * host, each a child process. Start brings them up in that order, waiting for the server's display
 * number and then for the window manager before going on. Spawn records each child's pid, and
 * Stop, also run by the destructor and on a failed start, ends them in reverse. DesktopCommand
 * runs a single tool and returns its output; it also serves as the probe for the window manager.
 */
#include "VirtualDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bounds for a loaded two-core machine; a desktop normally comes up in well under a second.
constexpr auto kStartBound = 30s;
constexpr auto kStopBound = 10s;

// Polls with WNOHANG every 10 ms so that a child which won't exit can't block the caller; false
// means it was not collected within the bound and the caller may turn to SIGKILL.
bool Reap(pid_t pid, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads what a child writes on fd until it closes it or the bound passes.
std::string ReadAll(int fd, std::chrono::milliseconds bound, bool untilLineEnd) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Recomputed on each pass, so the bound covers the whole read and not each chunk.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[256];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
        // A writer that keeps its end open never gives end of file, so a one-line answer has to
        // end at the newline.
        if (untilLineEnd && text.find('\n') != std::string::npos) {
            break;
        }
    }
    return text;
}

}  // namespace

CVirtualDesktop::~CVirtualDesktop() {
    Stop();
}

// Returns the child's pid, or -1 if fork fails, in which case nothing is recorded. A keepFd of 0
// or more stays open across exec under the same number.
pid_t CVirtualDesktop::Spawn(const std::vector<std::string>& arguments, int keepFd) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0) {
            m_children.push_back(pid);
        }
        return pid;
    }
    // Never outlive the test, even when it is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died before prctl took effect, no death signal would ever come; a changed
    // parent pid reveals that.
    if (getppid() != parent) {
        _exit(126);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (std::getenv("CORVINETTA_DESKTOP_VERBOSE") == nullptr) {
        dup2(null, STDERR_FILENO);
    }
    if (keepFd >= 0) {
        // Clears close-on-exec in this child only, so the descriptor doesn't leak into the other
        // programs.
        fcntl(keepFd, F_SETFD, 0);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
}

bool CVirtualDesktop::Start(bool withTray) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        m_error = "pipe";
        return false;
    }
    // Xvfb picks a free display and writes its number once it takes connections.
    Spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24",
           "-nolisten", "tcp", "-noreset"},
          ready[1]);
    // With the parent's copy closed, an Xvfb that dies early gives end of file at once instead of
    // using up the whole bound.
    close(ready[1]);
    const std::string number = ReadAll(ready[0], kStartBound, true);
    close(ready[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        m_error = "Xvfb did not start";
        Stop();
        return false;
    }
    // Output of "99\n" becomes ":99".
    m_display = ":" + number.substr(0, number.find('\n'));
    // Must precede the next Spawn and any DesktopCommand, as children inherit the display through
    // the environment.
    setenv("DISPLAY", m_display.c_str(), 1);

    Spawn({"openbox", "--sm-disable"});
    if (!WaitForWindowManager()) {
        m_error = "openbox did not take the display";
        Stop();
        return false;
    }
    if (withTray) {
        // The tray's coming is awaited by the test through Qt, which watches for it.
        Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
               "--height", "28", "--SetDockType", "true", "--transparent", "false"});
    }
    return true;
}

bool CVirtualDesktop::WaitForWindowManager() {
    const auto end = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < end) {
        // The property appears on the root window once a window manager has taken over; until then
        // the answer lacks a window id.
        const std::string answer = DesktopCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        if (answer.find("window id") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void CVirtualDesktop::Stop() {
    // The tray host and the window manager first, the server last.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        kill(*it, SIGTERM);
        if (!Reap(*it, kStopBound)) {
            kill(*it, SIGKILL);
            Reap(*it, kStopBound);
        }
    }
    m_children.clear();
}

std::string DesktopCommand(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return "";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicate doesn't carry close-on-exec, so stdout survives exec while both original
        // pipe ends close.
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Otherwise the read below would never see end of file, as the parent itself would still hold
    // a write end.
    close(out[1]);
    std::string text = pid > 0 ? ReadAll(out[0], 20s, false) : "";
    close(out[0]);
    // A tool still running after the read gets 10 s to exit before it is killed; the text read so
    // far is returned either way.
    if (pid > 0 && !Reap(pid, 10s)) {
        kill(pid, SIGKILL);
        Reap(pid, 10s);
    }
    return text;
}
