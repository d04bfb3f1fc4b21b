#include "capture/CaptureSession.h"

int CCaptureSession::OpenPort(const CByteString& name, int32_t speed) {
    ClosePort();
    // A negative speed from the settings must not wrap into a huge rate that a
    // pseudo-terminal would accept.
    uint32_t rate = speed > 0 ? static_cast<uint32_t>(speed) : 0;
    // Refused time-outs would leave reads that wait for ever, and a stop that waits for them.
    if (!m_port.Open(name, rate, m_format.parity, m_format.dataBits, m_format.stop, m_format.flow,
                     0) ||
        !m_port.SetTimeouts(kCaptureTimeouts)) {
        m_port.Close();
        return 0;
    }
    m_openSpeed = speed;
    m_openFormat = m_format;
    m_stream = ++m_openings;
    return 1;
}

bool CCaptureSession::CanKeepPort(const CByteString& name, int32_t speed) const {
    return m_port.IsOpen() && m_port.Name().Equals(name) && m_openSpeed == speed &&
           m_openFormat == m_format && m_port.StillThere();
}

void CCaptureSession::ClosePort() {
    m_port.Close();
    m_openSpeed = 0;
    m_stream = 0;
    m_byteTotal = 0;
}
