#pragma once
// CCaptureRig: the capture engine the programs ship, with a listener that counts: the
// benchmarks, the soak and the fault tests drive real pseudo-terminals through it.
//
// A pass ends by itself (a failed read, silence after data) or on a stop; either way the
// engine tells of its end, which the rig counts and which WaitForRestart waits for. The
// engine stays for the rig's life, so a failure episode and a kept port's stream go on
// across passes.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureEngine.h"

class CCaptureRig : private ICaptureListener {
public:
    explicit CCaptureRig(const std::string& folder = "exp-data", int streamSize = 15);
    ~CCaptureRig() override;

    // Opens the port with the program's settings; 1 on success.
    int Open(const std::string& port, int32_t speed = 57600);
    // Opens the port and starts the worker; 1 on success.
    int Connect(const std::string& port, int32_t speed = 57600);
    // Starts the next pass over the open port; 1 on success.
    int Start() { return m_engine.Start(); }
    // Stops the worker, stores what the port still holds, then closes it (the window's order).
    void Disconnect() { m_engine.Stop(); }

    // Waits until the restart count reaches count; false when the time ran out first.
    bool WaitForRestart(int count, int timeoutMs);
    int Restarts();
    // The failures the engine told (one per episode), and how many episodes it has told ended.
    std::vector<std::string> Failures();
    int Recoveries();
    int64_t RecordsStored() const { return m_engine.RecordsStored(); }
    int64_t ByteTotal() const { return m_engine.ByteTotal(); }
    CCaptureEngine& Engine() { return m_engine; }

private:
    // ICaptureListener, on the worker thread.
    void RecordFailed(const CByteString& message) override;
    void Recovered() override;
    void PassEnded(PassEnd how) override;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_restarts = 0;
    std::vector<std::string> m_failures;
    int m_recoveries = 0;
    // Last: its worker reports to the rest until it goes.
    CCaptureEngine m_engine;
};
