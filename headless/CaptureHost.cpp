#include "headless/CaptureHost.h"

#include <cerrno>

#include "headless/DeviceGroup.h"
#include "settings/SettingsCheck.h"
#include "system/DataFile.h"

CHeadlessCapture::CHeadlessCapture(const LineConfig& line, CMessages& messages,
                                   CServiceNotify& notify, std::function<void()> passEnded)
    : m_line(line),
      m_messages(messages),
      m_notify(notify),
      m_passEnded(std::move(passEnded)),
      m_engine(*this, line.records) {
    m_engine.SetStreamSize(line.pause);
    m_engine.SetLineFormat(line.format);
}

CHeadlessCapture::~CHeadlessCapture() {
    // The worker tells this object of its pass: it must have ended before the members go.
    m_engine.StopPass();
    m_engine.ClosePort();
}

int CHeadlessCapture::OpenPort(bool restart) {
    return m_engine.Open(m_line.port, m_line.speed, restart, true);
}

void CHeadlessCapture::Connected(uint32_t speed) {
    m_messages.Connected(m_line.port, speed);
    m_notify.Connected(speed);
}

// The reason is the system's text; a refused access is worth a hint at its cause (the
// device's group, or the service's device policy).
void CHeadlessCapture::TakeOpenFailure(const CSerialPort& port) {
    m_openFailure = WithoutLineEnd(port.FailureText().Text());
    if (port.Failure() == SerialFailure::SettingsRefused) {
        m_openFailure = "the line settings were refused: " + m_openFailure;
    }
    const bool refused = port.Failure() == SerialFailure::AccessDenied;
    m_refusalHint = refused ? RefusedOpenHint(m_line.port, port.FailureCode()) : "";
    m_noTerminal = OpenFailureFault(port.Failure()) != LineFault::None;
}

void CHeadlessCapture::PassEnded(PassEnd how) {
    (void)how;  // the controlling thread tells how, having waited for the stop itself
    m_passEnded();
}

void CHeadlessCapture::Reading() {
    m_notify.Alive();  // a read comes round every few milliseconds while the capture runs
}

void CHeadlessCapture::RecordFailed(const CByteString& message) {
    m_messages.StorageFailed(message);
    m_notify.StorageFailed(message);
}

void CHeadlessCapture::RecordNamed(const CByteString& path) {
    m_notify.RecordStored();
    if (m_line.verbose) {
        m_messages.RecordNamed(path);
    }
}
