#pragma once
// CVirtualDesktop: a desktop of the test's own for the window tests that need a real one: a
// virtual X server (Xvfb) on a display it picks itself, a window manager (openbox) and,
// when asked, a tray host (trayer). Everything it starts is stopped when it goes, and dies
// with the test process if that is killed.

#include <sys/types.h>

#include <string>
#include <vector>

class CVirtualDesktop {
public:
    CVirtualDesktop() = default;
    ~CVirtualDesktop();
    CVirtualDesktop(const CVirtualDesktop&) = delete;
    CVirtualDesktop& operator=(const CVirtualDesktop&) = delete;

    // Starts the server and the window manager (and the tray host), and points DISPLAY of
    // this process at them. False, with the reason in Error(), when one did not come up.
    bool Start(bool withTray);
    void Stop();

    const std::string& Display() const { return m_display; }
    const std::string& Error() const { return m_error; }

private:
    pid_t Spawn(const std::vector<std::string>& arguments, int keepFd = -1);
    bool WaitForWindowManager();

    std::vector<pid_t> m_children;
    std::string m_display;
    std::string m_error;
};

// The output of a command run on the desktop (xprop, xdotool), or "" when it failed.
std::string DesktopCommand(const std::vector<std::string>& arguments);
