#include "app/CaptureApp.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/InstanceLock.h"
#include "platform/QtWindowHost.h"
#include "settings/ModulePath.h"
#include "ui/CaptureDlg.h"

namespace {

// The signals that end the program turn into a byte on a pipe, which the user-interface
// thread reads like any other event: nothing but write() runs in the handler.
class CTerminationPipe {
public:
    // The handlers go in at once: a signal that comes while the program is still starting
    // waits in the pipe for Watch instead of killing the program half made.
    CTerminationPipe() {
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
    }
    ~CTerminationPipe() {
        for (int signal : kSignals) {
            std::signal(signal, SIG_DFL);
        }
        for (int& fd : s_fds) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    CTerminationPipe(const CTerminationPipe&) = delete;
    CTerminationPipe& operator=(const CTerminationPipe&) = delete;

    // Calls onSignal on the user-interface thread for the signals that came, those before
    // this call included, once an event loop runs.
    template <class Handler>
    void Watch(QObject* context, Handler onSignal) {
        if (s_fds[0] < 0) {
            return;
        }
        m_notifier = new QSocketNotifier(s_fds[0], QSocketNotifier::Read, context);
        QObject::connect(m_notifier, &QSocketNotifier::activated, context, [onSignal] {
            char drained[16];
            while (read(s_fds[0], drained, sizeof drained) > 0) {
            }
            onSignal();
        });
    }

private:
    static void OnSignal(int) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(s_fds[1], &byte, 1);
        errno = saved;
    }

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static inline int s_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

int CCaptureApp::Run(int argc, char** argv) {
    // Outlives the host, which owns the pipe's notifier.
    CTerminationPipe termination;
    // Before the rest of the start, so that a second copy touches neither the display, the
    // settings file nor the port.
    CInstanceLock lock(kInstanceLockName);
    if (lock.Lock(kInstanceLockWaitMs) == 0) {
        if (lock.Error() == CInstanceLock::Failure::HeldElsewhere) {
            return 0;
        }
        std::fprintf(stderr, "%s: cannot make the instance lock %s: %s\n", argv[0],
                     lock.Path().Length() != 0 ? lock.Path().Text() : "(no private folder)",
                     std::strerror(lock.SystemError()));
        return 1;
    }

    QApplication application(argc, argv);  // takes Qt's own options out of argv
    CModulePath program;
    program.Directory();
    const CByteString name = ApplicationNameFrom(program.IsResolved() ? program.FileName().Text()
                                                                      : (argc > 0 ? argv[0] : ""));
    CQtWindowHost host(name.Text());
    ShowSerialMessagesIn(host);

    CapturePlaces places;
    places.settingsName = name;
    CCaptureDlg window(host, places);
    if (IsAutoStart(argc, argv)) {
        window.m_runFlag = 1;
    }

    termination.Watch(&host, [&host, &window] {
        host.CancelNestedRuns();
        window.OnExit();
    });
    window.DoModal();
    lock.Unlock();
    return 0;
}
