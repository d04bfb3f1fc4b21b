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
        TakeOpenFailure(m_session.Port());
    }
    return opened;
}

// The reason is the system's text; a refused access is worth the device's group, since a
// user outside it is the usual cause.
void CHeadlessCapture::TakeOpenFailure(const CSerialPort& port) {
    m_openFailure = port.FailureText().Text();
    if (port.Failure() == SerialFailure::SettingsRefused) {
        m_openFailure = "the line settings were refused: " + m_openFailure;
    }
    const bool refused = port.Failure() == SerialFailure::AccessDenied;
    m_deviceGroup = refused ? GroupOf(SerialDevicePath(m_line.port)) : "";
    m_noTerminal = port.Failure() == SerialFailure::NotATerminal;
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
