#include "capture/CaptureEngine.h"

#include <ctime>
#include <optional>
#include <utility>

namespace {

// Takes the port's messages for as long as it lives, in place of where they would go.
class CPortMessageCatch {
public:
    explicit CPortMessageCatch(CByteString& into)
        : m_before(SetSerialMessageSink([&into](const CByteString& text) { into = text; })) {}
    ~CPortMessageCatch() { SetSerialMessageSink(std::move(m_before)); }
    CPortMessageCatch(const CPortMessageCatch&) = delete;
    CPortMessageCatch& operator=(const CPortMessageCatch&) = delete;

private:
    SerialMessageSink m_before;
};

}  // namespace

CCaptureEngine::CCaptureEngine(ICaptureListener& listener, const CByteString& folder)
    : m_listener(listener), m_pass(*this, folder) {}

CCaptureEngine::~CCaptureEngine() {
    // The worker runs this object's pass: it must have ended before the members go.
    CWorkerThread::Stop();
    m_session.ClosePort();
}

int CCaptureEngine::Open(const CByteString& name, int32_t speed, bool restart, bool waitForPort) {
    const bool keep = restart && !m_readFailed && m_session.CanKeepPort(name, speed);
    if (!keep) {
        Stop();
    }
    CByteString reason;
    const uint64_t streamBefore = m_session.StreamNumber();
    int opened = 1;
    if (!keep) {
        std::optional<CPortMessageCatch> caught;
        if (waitForPort) {
            caught.emplace(reason);
        }
        opened = m_session.OpenPort(name, speed);
    }
    if (opened == 0) {
        if (waitForPort) {
            m_listener.WaitingForPort(reason);
        }
        return 0;
    }
    if (m_session.StreamNumber() != streamBefore) {
        m_listener.Connected(m_session.Port().Speed());
    }
    return 1;
}

int CCaptureEngine::Start() {
    {
        std::lock_guard<std::mutex> hold(m_phaseMutex);
        if (m_phase == Phase::Between) {
            // The worker reads on: the pass has begun with what came meanwhile.
            m_phase = Phase::Pass;
            m_begunAfterData = m_bytesBetween != 0;
            m_session.ByteTotal() = std::exchange(m_bytesBetween, 0);
            m_pass.ResumeCount(true);
            return 1;
        }
    }
    CWorkerThread::Stop();  // joins the thread of the pass before, which has ended
    m_readFailed = false;
    m_begunAfterData = false;
    {
        std::lock_guard<std::mutex> hold(m_phaseMutex);
        m_phase = Phase::Pass;
        m_bytesBetween = 0;
        m_session.ByteTotal() = 0;
        m_pass.ResumeCount(false);
    }
    if (CWorkerThread::Start() == 0) {
        std::lock_guard<std::mutex> hold(m_phaseMutex);
        m_phase = Phase::Idle;
        return 0;
    }
    return 1;
}

void CCaptureEngine::StopPass() {
    CWorkerThread::Stop();
}

void CCaptureEngine::EndStream(bool readWaiting) {
    StopPass();
    // Closing a terminal discards what it holds: it is stored first, also when the stop
    // comes in the wait between two passes.
    m_pass.EndStream(readWaiting);
}

void CCaptureEngine::Stop(bool readWaiting) {
    EndStream(readWaiting);
    m_session.ClosePort();
}

void CCaptureEngine::ClosePort() {
    StopPass();
    m_session.ClosePort();
}

int CCaptureEngine::ThreadBody() {
    do {
        RunLoop();  // one pass: it returns 0
    } while (AfterRun());
    return 1;
}

bool CCaptureEngine::AfterRun() {
    // A pass that ends by itself leaves the running flag set; a stop has cleared it.
    const PassEnd how = m_readFailed                 ? PassEnd::LineFailed
                        : CWorkerThread::IsRunning() ? PassEnd::Silence
                                                     : PassEnd::Stopped;
    bool told = false;
    {
        std::lock_guard<std::mutex> hold(m_phaseMutex);
        // A silence that the pass begun meanwhile has not counted from its beginning yet does
        // not end it: the next run does.
        told = m_phase == Phase::Pass && !(how == PassEnd::Silence && m_begunAfterData);
        if (how != PassEnd::Silence) {
            m_phase = Phase::Idle;
        } else if (told) {
            m_phase = Phase::Between;
            m_pass.HoldCount();
        }
    }
    if (told) {
        m_lastEnd = how;
        m_listener.PassEnded(how);
    }
    return how == PassEnd::Silence;
}

void CCaptureEngine::AddReceived(int64_t count) {
    std::lock_guard<std::mutex> hold(m_phaseMutex);
    if (m_phase == Phase::Between) {
        m_bytesBetween += count;
    } else {
        m_session.ByteTotal() += count;
    }
}

int CCaptureEngine::ReadLine(unsigned char* buffer, int count) {
    m_listener.Reading();
    const int got = m_session.Port().Read(buffer, count);
    if (got < 0) {
        m_readFailed = true;  // the next open opens the port again
    }
    return got;
}

void CCaptureEngine::ReportWriteFailure(const CByteString& message) {
    m_everFailed = true;
    m_listener.RecordFailed(message);
}

int64_t CCaptureEngine::CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}
