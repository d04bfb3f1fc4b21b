#pragma once
// CStopWait: where the command's main thread waits, for a time, for the worker's word that
// a pass has ended, or for a signal that ends the capture (SIGTERM, SIGINT, SIGHUP). The
// wait sleeps in the system until one of them comes: nothing polls, so a capture that waits
// for its device costs no CPU.
//
// Open blocks the three signals for the whole process: call it before any thread starts, so
// that every thread inherits the mask and only the wait receives them.

class CStopWait {
public:
    enum class Outcome { Stopped, Woken, TimedOut };

    CStopWait() = default;
    CStopWait(const CStopWait&) = delete;
    CStopWait& operator=(const CStopWait&) = delete;
    ~CStopWait();

    // 1 when the signals are caught and the wake-up is ready; 0 otherwise (errno says why).
    int Open();
    // Waits up to the given milliseconds (negative: without a bound). Stopped once a signal
    // has come, and at once on every later call; Woken when Wake was called since the last
    // Woken.
    Outcome Wait(int milliseconds);
    // From any thread.
    void Wake();
    // The signal that stopped the capture, 0 while none has.
    int StopSignal() const { return m_signal; }
    // Its name for the operator: SIGTERM; on Windows Ctrl+C, Ctrl+Break, the console's
    // close, a log-off, the shutdown or the service's stop.
    const char* StopName() const;

private:
    int m_signals = -1;
    int m_wake = -1;
    int m_signal = 0;
};
