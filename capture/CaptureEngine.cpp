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
    const bool mayKeep = restart && !m_readFailed;
    if (mayKeep) {
        StopPass();  // the pass has ended by itself: the port stays as it is
    } else {
        Stop();
    }
    CByteString reason;
    const uint64_t streamBefore = m_session.StreamNumber();
    int opened = 0;
    {
        std::optional<CPortMessageCatch> caught;
        if (waitForPort) {
            caught.emplace(reason);
        }
        opened = mayKeep ? m_session.KeepOrOpenPort(name, speed) : m_session.OpenPort(name, speed);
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
    CWorkerThread::Stop();  // joins the thread of the pass before, which has ended
    m_readFailed = false;
    m_session.ByteTotal() = 0;
    return CWorkerThread::Start();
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

int CCaptureEngine::ThreadBody() {
    RunLoop();
    // A pass that ends by itself leaves the running flag set; a stop has cleared it.
    const PassEnd how = m_readFailed                 ? PassEnd::LineFailed
                        : CWorkerThread::IsRunning() ? PassEnd::Silence
                                                     : PassEnd::Stopped;
    m_listener.PassEnded(how);
    return 1;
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
