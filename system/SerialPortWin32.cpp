// The serial port on Windows: CreateFileW, GetCommState/SetCommState, SetCommTimeouts and
// ReadFile, with the driver's own time-outs. Messages carry the system's wording and, by
// default, go to a message box with no owner and the system's caption.

#include <windows.h>

#include <string>
#include <string_view>

#include "system/SerialPort.h"
#include "system/SerialPortCommon.h"
#include "system/SerialPortWin32.h"
#include "system/SystemError.h"
#include "system/WideText.h"

namespace {

std::wstring Wide(const CByteString& text) {
    return WideFromUtf8(std::string_view(text.Text(), text.Length()));
}

// 0 when the call succeeded; else the system's error, -1 when it named none.
int ResultOf(BOOL succeeded) {
    if (succeeded) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : -1;
}

// The error of a name that opened (or would) but is no serial device: a file, a folder, NUL.
constexpr int kNotSerialDevice = -2;
constexpr char kNotSerialDeviceText[] = "Not a serial device";

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the device path is \\.\COMn, which the system gives to serial ports alone.
bool NamesComPort(const CByteString& path) {
    const std::string_view text(path.Text(), path.Length());
    const std::string_view device = "\\\\.\\";
    return text.substr(0, device.size()) == device &&
           ComPortNumber(CByteString(std::string(text.substr(device.size())).c_str())) >= 1;
}

// 0 when the handle is a serial device, which is a character device that answers for its
// line (NUL is a character device too; a file or a pipe has no comm state); kNotSerialDevice
// when it is something else; the system's error when a device failed to answer, as one that
// is going away does: that one is tried again.
int SerialDeviceCheck(HANDLE handle, DCB& line) {
    line = DCB{};
    line.DCBlength = sizeof line;
    if (GetFileType(handle) != FILE_TYPE_CHAR) {
        return kNotSerialDevice;
    }
    if (GetCommState(handle, &line)) {
        return 0;
    }
    const int error = ResultOf(FALSE);
    switch (error) {
        case ERROR_INVALID_HANDLE:  // Wine's answer for NUL
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
            return kNotSerialDevice;
        default:
            return error;
    }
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
}

// The record starts with no flow control and both lines raised; the code adds its own.
void ApplyFlow(int32_t flow, DCB& dcb) {
    switch (flow) {
        case kFlowNone:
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
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            break;
        default:
            break;
    }
}

}  // namespace

CByteString SerialDevicePath(const CByteString& name) {
    const long number = ComPortNumber(name);
    if (number >= 1) {
        CByteString path("\\\\.\\COM");
        path.AppendString(CByteString(std::to_string(number).c_str()));
        return path;
    }
    return WithoutSurroundingSpaces(name);
}

bool BuildLineDcb(const DCB& current, const SerialLineSettings& line, DCB& record) {
    record = DCB{};
    record.DCBlength = sizeof record;
    if (line.speed == 0 || SerialLineProblem(line).Length() != 0) {
        return false;
    }
    record.BaudRate = line.speed;
    record.fBinary = TRUE;  // the only mode Windows has
    // Parity framing without checking or replacing: the program stores what arrives, and an
    // error never stops the reads that follow.
    record.fParity = FALSE;
    record.fAbortOnError = FALSE;
    record.fErrorChar = FALSE;
    record.fNull = FALSE;
    record.fDsrSensitivity = FALSE;
    record.fTXContinueOnXoff = TRUE;
    record.fDtrControl = DTR_CONTROL_ENABLE;
    record.fRtsControl = RTS_CONTROL_ENABLE;
    record.XonChar = static_cast<char>(kXonChar);
    record.XoffChar = static_cast<char>(kXoffChar);
    record.XonLim = 100;
    record.XoffLim = 100;
    record.Parity = current.Parity;
    record.StopBits = current.StopBits;
    ApplyParity(line.parity, record);
    record.ByteSize = static_cast<BYTE>(line.dataBits & 0xFF);
    ApplyStopBits(line.stop, record);
    ApplyFlow(line.flow, record);
    return true;
}

COMMTIMEOUTS CommTimeoutsOf(const SerialTimeouts& timeouts) {
    return COMMTIMEOUTS{timeouts.readInterval, timeouts.readTotalMultiplier,
                        timeouts.readTotalConstant, timeouts.writeTotalMultiplier,
                        timeouts.writeTotalConstant};
}

SerialFailure SerialOpenFailureOf(int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return SerialFailure::NotFound;
        case ERROR_ACCESS_DENIED:
            return SerialFailure::AccessDenied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return SerialFailure::Busy;
        case kNotSerialDevice:
            return SerialFailure::NotATerminal;
        default:
            return SerialFailure::Other;
    }
}

// -1: the system named no reason; the message then has no text.
CByteString SerialErrorText(int error) {
    if (error == kNotSerialDevice) {
        return CByteString(kNotSerialDeviceText);
    }
    return error > 0 ? SystemErrorText(error) : CByteString("");
}

// No owner and no caption of its own: the system shows "Error".
void ShowSerialMessageWithoutSink(const CByteString& text) {
    MessageBoxW(nullptr, Wide(text).c_str(), nullptr, MB_OK);
}

CSerialPort::CSerialPort() : m_system(std::make_unique<SerialSystemPort>()) {}

bool CSerialPort::IsOpen() const {
    return m_system->handle != INVALID_HANDLE_VALUE;
}

CSerialPort::~CSerialPort() {
    Close();
}

// 0 when the port is open and its line and time-outs saved; else the system's error (-1 when
// it named none).
int CSerialPort::OpenDevice(const CByteString& path) {
    const DWORD flags = m_overlapped != 0 ? FILE_FLAG_OVERLAPPED : 0;
    const std::wstring wide = Wide(path);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A folder does not open as a file at all; it is a wrong name all the same.
        const int error = ResultOf(FALSE);
        return error == ERROR_ACCESS_DENIED && IsFolder(wide) ? kNotSerialDevice : error;
    }
    // Anything else that opens would be waited for for ever, its line settings refused. A COM
    // number names a serial port whatever answers for it now: it is waited for.
    const int check = SerialDeviceCheck(handle, m_system->line);
    if (check == kNotSerialDevice && !NamesComPort(path)) {
        CloseHandle(handle);
        return check;
    }
    m_system->handle = handle;
    m_system->haveLine = check == 0;
    m_system->haveTimeouts = GetCommTimeouts(handle, &m_system->timeouts) != FALSE;
    return 0;
}

// 0 when the driver took the settings and no time-outs; else the system's error, or -1 when
// the system named none (the message then shows no text).
int CSerialPort::ApplyLine(const SerialLineSettings& line) {
    DCB dcb{};
    if (!BuildLineDcb(m_system->line, line, dcb)) {
        return ERROR_INVALID_PARAMETER;  // Windows refuses it; some drivers would hang up
    }
    const int error = ResultOf(SetCommState(m_system->handle, &dcb));
    if (error != 0) {
        return error;
    }
    // A driver that took another rate than the one asked for (Wine's, for one) would record
    // garbage: as on Linux, more than 2 % away counts as refused.
    DCB reported{};
    reported.DCBlength = sizeof reported;
    m_speed = GetCommState(m_system->handle, &reported) ? reported.BaudRate : line.speed;
    if (!CloseEnough(line.speed, m_speed)) {
        m_speed = 0;
        return ERROR_INVALID_PARAMETER;
    }
    // Every open starts with none set; a driver that refuses time-outs would leave reads
    // that never end, and a stop that waits for them for ever.
    COMMTIMEOUTS none = CommTimeoutsOf(SerialTimeouts());
    return ResultOf(SetCommTimeouts(m_system->handle, &none));
}

int CSerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!IsOpen()) {
        return 0;
    }
    COMMTIMEOUTS values = CommTimeoutsOf(timeouts);
    const int error = ResultOf(SetCommTimeouts(m_system->handle, &values));
    if (error != 0) {
        Fail(SerialFailure::SettingsRefused, error, "SERIAL: Err Set Param - ", m_name,
             SerialDevicePath(m_name));
        return 0;
    }
    m_timeouts = timeouts;
    return 1;
}

void CSerialPort::Close() {
    m_name.Clear();
    m_speed = 0;
    if (m_system->handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // A vanished device refuses these; the handle is released all the same.
    if (m_system->haveLine) {
        SetCommState(m_system->handle, &m_system->line);
    }
    if (m_system->haveTimeouts) {
        SetCommTimeouts(m_system->handle, &m_system->timeouts);
    }
    m_system->haveLine = false;
    m_system->haveTimeouts = false;
    CloseHandle(m_system->handle);
    m_system->handle = INVALID_HANDLE_VALUE;
    m_timeouts = SerialTimeouts();
}

int CSerialPort::Read(void* buffer, int32_t count) {
    if (m_system->handle == INVALID_HANDLE_VALUE || buffer == nullptr || m_overlapped != 0 ||
        count < 0) {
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
    if (!ReadFile(m_system->handle, bytes, static_cast<DWORD>(count), &read, nullptr)) {
        got = 0;
        return -1;
    }
    got = static_cast<int32_t>(read);
    if (read == 0) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_system->handle, &errors, &status)) {
            return -1;
        }
    }
    return 0;
}

int CSerialPort::ReadWaiting(void* buffer, int32_t count) {
    if (m_system->handle == INVALID_HANDLE_VALUE || buffer == nullptr || m_overlapped != 0 ||
        count < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t got = 0;
    const int result = ReadArrived(bytes, count, got);
    bytes[got] = 0;
    return result < 0 ? -1 : got;
}

int CSerialPort::BytesWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (m_system->handle == INVALID_HANDLE_VALUE ||
        !ClearCommError(m_system->handle, &errors, &status)) {
        return -1;
    }
    return status.cbInQue > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(status.cbInQue);
}

// A removed adapter (and a closed pseudo-terminal under Wine) fails ClearCommError.
bool CSerialPort::StillThere() const {
    DWORD errors = 0;
    COMSTAT status{};
    return m_system->handle != INVALID_HANDLE_VALUE &&
           ClearCommError(m_system->handle, &errors, &status) != FALSE;
}

// The driver's input queue says what has arrived; a ReadFile of no more than that returns at
// once, whatever the time-outs.
int CSerialPort::ReadArrived(unsigned char* bytes, int32_t count, int32_t& got) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_system->handle, &errors, &status)) {
        return -1;
    }
    const DWORD waiting =
        status.cbInQue < static_cast<DWORD>(count) ? status.cbInQue : static_cast<DWORD>(count);
    if (waiting == 0) {
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(m_system->handle, bytes, waiting, &read, nullptr)) {
        return -1;
    }
    got = static_cast<int32_t>(read);
    return 0;
}
