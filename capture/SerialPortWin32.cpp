// The serial port on Windows: CreateFileA, GetCommState/SetCommState, SetCommTimeouts and
// ReadFile, with the driver's own time-outs. Messages carry FormatMessageA's wording and, by
// default, go to a message box with no owner and the system's caption.

#include <windows.h>

#include <string>

#include "capture/DataFile.h"
#include "capture/SerialPort.h"
#include "capture/SerialPortCommon.h"

// Nothing is saved to restore at close: on Windows the port keeps the line as the program set
// it, as the program has always left it.
struct CSerialPort::SavedLine {};

namespace {

HANDLE HandleOf(int stored) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(stored));
}

// A kernel handle fits in an int (64-bit Windows keeps them 32-bit for 32-bit processes).
int StoredOf(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

std::wstring Wide(const CByteString& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.Text(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.Text(), -1, wide.data(), length);
    }
    return wide;
}

// No owner and no caption of its own: the system shows "Error".
void ShowMessage(const CByteString& text) {
    if (PassToSerialMessageSink(text)) {
        return;
    }
    MessageBoxW(nullptr, Wide(text).c_str(), nullptr, MB_OK);
}

void ApplyParity(int32_t parity, DCB& dcb) {
    static constexpr BYTE kParity[] = {EVENPARITY, MARKPARITY, NOPARITY, ODDPARITY, SPACEPARITY};
    if (parity >= 0 && parity < 5) {
        dcb.Parity = kParity[parity];
    }
}

void ApplyStopBits(int32_t stop, DCB& dcb) {
    static constexpr BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    if (stop >= 0 && stop < 3) {
        dcb.StopBits = kStop[stop];
    }
}

// Output flow from CTS or DSR, a line in handshake mode, XON/XOFF off: codes 1 to 4.
void ApplyHandshake(bool cts, bool dsr, bool dtrHandshake, DCB& dcb) {
    dcb.fOutxCtsFlow = cts;
    dcb.fOutxDsrFlow = dsr;
    if (dtrHandshake) {
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    } else {
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    }
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
}

void ApplyFlow(int32_t flow, DCB& dcb) {
    switch (flow) {
        case kFlowNone:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case kFlowRtsCts:
            ApplyHandshake(true, false, false, dcb);
            break;
        case kFlowCtsDtr:
            ApplyHandshake(true, false, true, dcb);
            break;
        case kFlowDsrRts:
            ApplyHandshake(false, true, false, dcb);
            break;
        case kFlowDsrDtr:
            ApplyHandshake(false, true, true, dcb);
            break;
        case kFlowXonXoff:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fOutxDsrFlow = FALSE;
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            dcb.XonChar = static_cast<char>(kXonChar);
            dcb.XoffChar = static_cast<char>(kXoffChar);
            dcb.XonLim = 100;
            dcb.XoffLim = 100;
            break;
        default:
            break;
    }
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
}

int CSerialPort::Open(const CByteString& name, uint32_t speed, int32_t parity, int32_t dataBits,
                      int32_t stop, int32_t flow, int32_t overlapped) {
    Close();
    m_overlapped = overlapped;  // the open itself needs it
    int error = OpenDevice(name);
    if (error != 0) {
        Report("SERIAL: Failed to open up the comms port - ", name, name, error);
        return 0;
    }
    error = ApplyLine({speed, parity, dataBits, stop, flow});
    if (error != 0) {
        Report("SERIAL: Err Set Param - ", name, name, error);
        Close();
        return 0;
    }
    m_name = name;
    return 1;
}

// 0 when the port is open; else the system's error (-1 when it named none). The name goes to
// the system as it stands: "COM1:" and "\\.\COM10" are both the system's own forms.
int CSerialPort::OpenDevice(const CByteString& path) {
    const DWORD flags = m_overlapped != 0 ? FILE_FLAG_OVERLAPPED : 0;
    const HANDLE handle = CreateFileA(path.Text(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : -1;
    }
    m_fd = StoredOf(handle);
    return 0;
}

// 0 when the driver took the settings; else the system's error, or -1 when the system named
// none (Report then shows no text).
int CSerialPort::ApplyLine(const SerialLineSettings& line) {
    if (line.speed == 0) {
        return ERROR_INVALID_PARAMETER;  // Windows refuses it; some drivers would hang up
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Without the port's own record the settings go over a zeroed one, as the program did.
    GetCommState(HandleOf(m_fd), &dcb);
    dcb.BaudRate = line.speed;
    ApplyParity(line.parity, dcb);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits & 0xFF);
    ApplyStopBits(line.stop, dcb);
    dcb.fDsrSensitivity = FALSE;
    ApplyFlow(line.flow, dcb);
    if (!SetCommState(HandleOf(m_fd), &dcb)) {
        const DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : -1;
    }
    // A driver that took another rate than the one asked for (Wine's, for one) would record
    // garbage: as on Linux, more than 2 % away counts as refused.
    DCB reported{};
    reported.DCBlength = sizeof reported;
    m_speed = GetCommState(HandleOf(m_fd), &reported) ? reported.BaudRate : line.speed;
    if (!CloseEnough(line.speed, m_speed)) {
        m_speed = 0;
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

// error -1: the settings were refused without a reason; the message then has no text.
void CSerialPort::Report(const char* prefix, const CByteString& name, const CByteString&,
                         int error) {
    CByteString text(prefix);
    text.AppendString(name);
    text.Append("\n");
    if (error > 0) {
        text.AppendString(SystemErrorText(error));
    }
    ShowMessage(text);
}

int CSerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!IsOpen()) {
        return 0;
    }
    COMMTIMEOUTS values{timeouts.readInterval, timeouts.readTotalMultiplier,
                        timeouts.readTotalConstant, timeouts.writeTotalMultiplier,
                        timeouts.writeTotalConstant};
    if (!SetCommTimeouts(HandleOf(m_fd), &values)) {
        return 0;
    }
    m_timeouts = timeouts;
    return 1;
}

void CSerialPort::Close() {
    m_name.Clear();
    m_speed = 0;
    if (m_fd < 0) {
        return;
    }
    CloseHandle(HandleOf(m_fd));
    m_fd = -1;
    m_timeouts = SerialTimeouts();
}

int CSerialPort::Read(void* buffer, int32_t count) {
    if (m_fd < 0 || buffer == nullptr || m_overlapped != 0 || count < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t got = 0;
    const int result = ReadWithTimeouts(bytes, count, got);
    bytes[got] = 0;
    return result < 0 ? -1 : got;
}

// One ReadFile; the driver's time-outs end it. An empty read is a quiet line only while the
// driver still answers for the port: a removed adapter (and a closed pseudo-terminal under
// Wine) keeps returning 0 bytes, and only ClearCommError shows that it is gone.
int CSerialPort::ReadWithTimeouts(unsigned char* bytes, int32_t count, int32_t& got) {
    DWORD read = 0;
    if (!ReadFile(HandleOf(m_fd), bytes, static_cast<DWORD>(count), &read, nullptr)) {
        got = 0;
        return -1;
    }
    got = static_cast<int32_t>(read);
    if (read == 0) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(HandleOf(m_fd), &errors, &status)) {
            return -1;
        }
    }
    return 0;
}

int CSerialPort::ReadWaiting(void* buffer, int32_t count) {
    if (m_fd < 0 || buffer == nullptr || m_overlapped != 0 || count < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t got = 0;
    const int result = ReadArrived(bytes, count, got);
    bytes[got] = 0;
    return result < 0 ? -1 : got;
}

// The driver's input queue says what has arrived; a ReadFile of no more than that returns at
// once, whatever the time-outs.
int CSerialPort::ReadArrived(unsigned char* bytes, int32_t count, int32_t& got) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(HandleOf(m_fd), &errors, &status)) {
        return -1;
    }
    const DWORD waiting =
        status.cbInQue < static_cast<DWORD>(count) ? status.cbInQue : static_cast<DWORD>(count);
    if (waiting == 0) {
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(HandleOf(m_fd), bytes, waiting, &read, nullptr)) {
        return -1;
    }
    got = static_cast<int32_t>(read);
    return 0;
}
