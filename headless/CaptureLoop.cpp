#include "headless/CaptureLoop.h"

#include <string>

#include "headless/CaptureHost.h"

namespace {

using Outcome = CStopWait::Outcome;

// Tries the port until it opens or a signal comes; one line each time the reason changes,
// none for a retry that fails as the one before. False when stopped.
bool WaitForPort(CHeadlessCapture& capture, const LineConfig& line, CMessages& messages,
                 CStopWait& wait) {
    std::string told;
    while (!capture.OpenPort()) {
        const std::string state = capture.OpenFailure() + '\n' + capture.DeviceGroup();
        if (state != told) {
            messages.Waiting(line.port, capture.OpenFailure(), capture.DeviceGroup());
            told = state;
        }
        if (wait.Wait(kRestartDelayMs) == Outcome::Stopped) {
            return false;
        }
    }
    messages.Connected(line.port, capture.Speed());
    return true;
}

}  // namespace

int RunCaptureLoop(const LineConfig& line, CMessages& messages, CStopWait& wait) {
    CHeadlessCapture capture(line, messages, [&wait] { wait.Wake(); });
    for (;;) {
        if (!capture.PortOpen() && !WaitForPort(capture, line, messages, wait)) {
            break;
        }
        if (!capture.Start()) {
            messages.Line("cannot start the capture thread");
            return kExitFailure;
        }
        const bool stopped = wait.Wait(-1) == Outcome::Stopped;
        capture.Stop();  // stores the record being written when stopped
        const PassEnd how = stopped                ? PassEnd::Stopped
                            : capture.ReadFailed() ? PassEnd::LineFailed
                                                   : PassEnd::Silence;
        messages.PassEnded(how, capture.RecordsStored(), capture.BytesReceived());
        if (how == PassEnd::LineFailed) {
            capture.ClosePort();  // gone or broken: it is opened afresh
        }
        if (stopped || line.once || wait.Wait(kRestartDelayMs) == Outcome::Stopped) {
            break;
        }
    }
    if (wait.StopSignal() != 0) {
        messages.Stopping(wait.StopSignal());
    }
    capture.Stop();
    // A signal in the wait between passes: what the device sent meanwhile is in the driver.
    capture.EndStream(wait.StopSignal() != 0);
    capture.ClosePort();
    return line.once && capture.EverFailedToStore() ? kExitFailure : kExitClean;
}
