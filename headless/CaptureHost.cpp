#include "headless/CaptureHost.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "system/DataFile.h"
#include "system/SerialPortPosix.h"

namespace {

// The name of the group that owns the device, or its number when it has no name.
std::string GroupOf(const CByteString& device) {
    struct stat info {};
    if (stat(device.Text(), &info) != 0) {
        return "";
    }
    const group* entry = getgrgid(info.st_gid);
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

}  // namespace

CHeadlessCapture::CHeadlessCapture(const LineConfig& line, CMessages& messages,
                                   CServiceNotify& notify, std::function<void()> passEnded)
    : m_line(line),
      m_messages(messages),
      m_notify(notify),
      m_passEnded(std::move(passEnded)),
      m_pass(*this, line.records) {}

CHeadlessCapture::~CHeadlessCapture() {
    // The worker runs this object's Pass: it must have ended before the members go.
    CWorkerThread::Stop();
    m_session.ClosePort();
}

int CHeadlessCapture::OpenPort() {
    CByteString message;
    const SerialMessageSink before =
        SetSerialMessageSink([&message](const CByteString& text) { message = text; });
    const int opened = m_session.OpenPort(m_line.port, m_line.speed);
    SetSerialMessageSink(before);
    if (!opened) {
        TakeOpenFailure(message);
    }
    return opened;
}

// The port's message is "<what failed> - <name>\n<the system's text>"; the system's text is
// the reason, and a refused access is worth the device's group, since a user outside it is
// the usual cause.
void CHeadlessCapture::TakeOpenFailure(const CByteString& message) {
    const std::string text = message.Text();
    const size_t lineEnd = text.rfind('\n');  // the name before it may hold one too
    m_openFailure = lineEnd != std::string::npos ? text.substr(lineEnd + 1) : text;
    if (text.rfind("SERIAL: Err Set Param", 0) == 0) {
        m_openFailure = "the line settings were refused: " + m_openFailure;
    }
    const bool refused = m_openFailure == SystemErrorText(EACCES).Text() ||
                         m_openFailure == SystemErrorText(EPERM).Text();
    m_deviceGroup = refused ? GroupOf(SerialDevicePath(m_line.port)) : "";
    m_noTerminal =
        m_openFailure == kNotTerminalText || m_openFailure == SystemErrorText(EISDIR).Text();
}

void CHeadlessCapture::ClosePort() {
    m_session.ClosePort();
}

int CHeadlessCapture::Start() {
    CWorkerThread::Stop();  // joins the thread of the pass before, which has ended
    m_readFailed = false;
    m_session.ByteTotal() = 0;
    return CWorkerThread::Start();
}

int CHeadlessCapture::ThreadBody() {
    RunLoop();
    m_passEnded();
    return 1;
}

int CHeadlessCapture::ReadLine(unsigned char* buffer, int count) {
    m_notify.Alive();  // a read comes round every few milliseconds while the capture runs
    const int got = m_session.Port().Read(buffer, count);
    if (got < 0) {
        m_readFailed = true;
    }
    return got;
}

void CHeadlessCapture::ReportWriteFailure(const CByteString& message) {
    m_everFailed = true;
    m_messages.StorageFailed(message);
    m_notify.StorageFailed(message);
}

void CHeadlessCapture::RecordNamed(const CByteString& path) {
    m_notify.RecordStored();
    if (m_line.verbose) {
        m_messages.RecordNamed(path);
    }
}

int64_t CHeadlessCapture::CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}
