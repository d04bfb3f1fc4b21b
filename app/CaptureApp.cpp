// The program's start on Linux: the signal watch, the Qt application and its window host.
#include "app/CaptureApp.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "system/InstanceLock.h"
#include "platform/QtWindowHost.h"
#include "ui/CaptureDlg.h"

namespace {

// The signals that end the program turn into a byte on a pipe, watched by a thread of its own
// from the first moment: nothing but write() runs in the handler. While the program is still
// starting (the window's run has not begun: the settings may still be loading) a signal ends
// it at once with code 0; nothing of the capture is open yet. Once the run has begun, the
// signal is handed to the run, which ends as "ВЫХОД" ends it.
class CTerminationWatch {
public:
    CTerminationWatch() {
        if (pipe2(s_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            s_fds[0] = s_fds[1] = -1;
            return;
        }
        struct sigaction action {};
        action.sa_handler = &OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : kSignals) {
            sigaction(signal, &action, nullptr);
        }
        m_thread = std::thread([this] { Body(); });
    }
    ~CTerminationWatch() {
        for (int signal : kSignals) {
            std::signal(signal, SIG_DFL);
        }
        if (m_thread.joinable()) {
            Post(kStopByte);
            m_thread.join();
        }
        for (int& fd : s_fds) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    CTerminationWatch(const CTerminationWatch&) = delete;
    CTerminationWatch& operator=(const CTerminationWatch&) = delete;

    // From now on a signal calls onEnd on the watch thread instead of ending the program.
    // A signal that came before is handed over at once.
    void BeginRun(std::function<void()> onEnd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onEnd = std::move(onEnd);
        if (m_signalled) {
            m_onEnd();
        }
    }
    // After the run: signals are taken and ignored, the program is ending anyway.
    void EndRun() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onEnd = [] {};
    }

private:
    static constexpr char kSignalByte = 1;
    static constexpr char kStopByte = 2;

    static void OnSignal(int) {
        const int saved = errno;
        Post(kSignalByte);
        errno = saved;
    }
    static void Post(char byte) { [[maybe_unused]] ssize_t written = write(s_fds[1], &byte, 1); }

    void Body() {
        for (;;) {
            pollfd watched{s_fds[0], POLLIN, 0};
            if (poll(&watched, 1, -1) < 0 && errno != EINTR) {
                return;
            }
            char bytes[16];
            ssize_t got = 0;
            while ((got = read(s_fds[0], bytes, sizeof bytes)) > 0) {
                for (ssize_t i = 0; i < got; ++i) {
                    if (bytes[i] == kStopByte) {
                        return;
                    }
                    OnTermination();
                }
            }
        }
    }
    void OnTermination() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        if (!m_onEnd) {
            _exit(0);  // still starting: the window has opened nothing yet
        }
        m_onEnd();
    }

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static inline int s_fds[2] = {-1, -1};
    std::mutex m_mutex;
    std::function<void()> m_onEnd;
    bool m_signalled = false;
    std::thread m_thread;
};

// Qt ends a program whose display it cannot open with an abort, after several lines of its
// own. While the application is made, its messages are held back: should it fail there, one
// line says why and the program ends with code 1; otherwise they go out as Qt would send them.
class CDisplayOpening {
public:
    CDisplayOpening() : m_before(qInstallMessageHandler(&OnMessage)) {}
    ~CDisplayOpening() {
        qInstallMessageHandler(m_before);
        for (const Held& message : s_held) {
            if (m_before != nullptr) {
                m_before(message.type, QMessageLogContext(), message.text);
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(message.text));
            }
        }
        s_held.clear();
    }
    CDisplayOpening(const CDisplayOpening&) = delete;
    CDisplayOpening& operator=(const CDisplayOpening&) = delete;

private:
    struct Held {
        QtMsgType type;
        QString text;
    };

    static void OnMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtFatalMsg) {
            s_held.push_back({type, text});
            return;
        }
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) {
            std::fprintf(stderr,
                         "corvinetta: no display to show the window on (DISPLAY is not set); "
                         "corvinetta-capture captures without one\n");
        } else {
            const QString reason = s_held.empty() ? text : s_held.front().text;
            std::fprintf(stderr, "corvinetta: cannot open the display %s: %s\n",
                         display != nullptr && *display != 0 ? display : wayland,
                         qPrintable(reason.section('\n', 0, 0)));
        }
        std::fflush(stderr);
        _exit(1);  // nothing of the capture is open yet
    }

    static inline std::vector<Held> s_held;
    QtMessageHandler m_before;
};

void PrintUsage(const char* name) {
    std::fputs(UsageText(name, CapturePlaces().recordFolder.Text()).Text(), stdout);
}

}  // namespace

int CCaptureApp::Run(int argc, char** argv) {
    if (AnswerQuery(argc, argv, &PrintUsage)) {
        return 0;
    }
    // Outlives the host, to which it hands the signals once the window runs.
    CTerminationWatch termination;
    // Before the rest of the start, so that a second copy touches neither the display, the
    // settings file nor the port.
    CInstanceLock lock(kInstanceLockName);
    int exitCode = 0;
    if (!TakeInstanceLock(lock, argc, argv, exitCode)) {
        return exitCode;
    }

    std::optional<CDisplayOpening> opening(std::in_place);
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    opening.reset();
    // Ties the window to the desktop entry (its icon and name in the task bar on Wayland).
    QGuiApplication::setDesktopFileName(CORVINETTA_APP_ID);
    const CByteString name = RunningProgramName(argc, argv);
    CQtWindowHost host(name.Text());
    RunMainWindow(host, name, argc, argv, [&](CCaptureDlg& window) {
        // A box open or about to open when the signal comes neither waits for an operator
        // nor lets the start go on: the run ends as "ВЫХОД" ends it.
        host.SetEndHandler([&window] { window.OnExit(); });
        termination.BeginRun([&host] { host.RequestEnd(); });
    });
    termination.EndRun();
    lock.Unlock();
    return 0;
}
