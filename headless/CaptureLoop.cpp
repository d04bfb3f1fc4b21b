#include "headless/CaptureLoop.h"

#include <string>

#include "headless/CaptureHost.h"
#include "headless/ServiceNotify.h"

namespace {

using Outcome = CStopWait::Outcome;

// Waits as long as asked, waking for the watchdog's pings; Stopped or TimedOut.
Outcome Rest(CStopWait& wait, CServiceNotify& notify, int milliseconds) {
    const int slice = notify.AliveIntervalMs();
    for (int left = milliseconds; left > 0;) {
        const int step = slice > 0 && slice < left ? slice : left;
        if (wait.Wait(step) == Outcome::Stopped) {
            return Outcome::Stopped;
        }
        notify.Alive();
        left -= step;
    }
    return Outcome::TimedOut;
}

enum class PortWait { Open, Stopped, NoTerminal };

// Tries the port until it opens or a signal comes; one line each time the reason changes,
// none for a retry that fails as the one before. A name that leads to no terminal ends the
// wait at once, with one line. A restart keeps the port a silent pass leaves open, while it
// is still there.
PortWait WaitForPort(CHeadlessCapture& capture, const LineConfig& line, CMessages& messages,
                     CServiceNotify& notify, CStopWait& wait, bool restart) {
    std::string told;
    while (!capture.OpenPort(restart)) {
        if (capture.PortIsNoTerminal()) {
            messages.Named(std::string("the port ") + line.port.Text() +
                               " is no serial line: " + capture.OpenFailure() +
                               " (name a serial device with --port or com_port)",
                           Priority::Error);
            return PortWait::NoTerminal;
        }
        const std::string state = capture.OpenFailure() + '\n' + capture.RefusalHint();
        if (state != told) {
            messages.Waiting(line.port, capture.OpenFailure(), capture.RefusalHint());
            notify.Waiting(line.port, capture.OpenFailure());
            told = state;
        }
        if (Rest(wait, notify, kRestartDelayMs) == Outcome::Stopped) {
            return PortWait::Stopped;
        }
    }
    return PortWait::Open;
}

}  // namespace

int RunCaptureLoop(const LineConfig& line, CMessages& messages, CStopWait& wait) {
    CServiceNotify notify;
    CHeadlessCapture capture(line, messages, notify, [&wait] { wait.Wake(); });
    notify.Ready();
    bool streamEnded = false;
    for (bool restart = false;; restart = true) {
        const PortWait waited = WaitForPort(capture, line, messages, notify, wait, restart);
        if (waited == PortWait::NoTerminal) {
            return kExitUsage;
        }
        if (waited == PortWait::Stopped) {
            break;
        }
        if (!capture.Start()) {
            messages.Line("cannot start the capture thread", Priority::Error);
            return kExitFailure;
        }
        const bool stopped = wait.Wait(-1) == Outcome::Stopped;
        if (stopped) {
            // The record being written takes what the line still holds before it is counted.
            capture.EndStream(true);
            streamEnded = true;
        }
        // After silence the worker reads on until the restart, or until the port fails.
        const PassEnd how = stopped ? PassEnd::Stopped : capture.LastPassEnd();
        messages.PassEnded(how, capture.RecordsStored(), capture.BytesReceived());
        if (how == PassEnd::LineFailed) {
            notify.LineFailed();
            capture.ClosePort();  // gone or broken: it is opened afresh
        }
        if (stopped || line.once || Rest(wait, notify, kRestartDelayMs) == Outcome::Stopped) {
            break;
        }
    }
    if (wait.StopSignal() != 0) {
        messages.Stopping(wait.StopName());
        notify.Stopping();
    }
    // A signal in the wait between passes: what the device sent meanwhile is in the driver.
    capture.Stop(wait.StopSignal() != 0 && !streamEnded);
    return line.once && capture.EverFailedToStore() ? kExitFailure : kExitClean;
}
