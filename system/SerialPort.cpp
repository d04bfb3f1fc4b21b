// The serial port's parts that do not talk to the system, built on every system: Open, the
// failures and their messages, the port names. The system calls are in SerialPortPosix.cpp
// and SerialPortWin32.cpp.

#include "system/SerialPortCommon.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Guards s_sink, which may be replaced on one thread while another shows a message.
std::mutex s_sinkMutex;
SerialMessageSink s_sink;

}  // namespace

SerialMessageSink SetSerialMessageSink(SerialMessageSink sink) {
    std::lock_guard<std::mutex> guard(s_sinkMutex);
    return std::exchange(s_sink, std::move(sink));
}

namespace {

// The one place a port's message goes to the operator.
void ShowSerialMessage(const CByteString& text) {
    // The sink is copied under the lock and called after its release. A sink that blocks then
    // holds up no other thread, and one that calls SetSerialMessageSink does not deadlock.
    SerialMessageSink sink;
    {
        std::lock_guard<std::mutex> guard(s_sinkMutex);
        sink = s_sink;
    }
    if (sink) {
        sink(text);
    } else {
        ShowSerialMessageWithoutSink(text);
    }
}

}  // namespace

int CSerialPort::Open(const CByteString& name, uint32_t speed, int32_t parity, int32_t dataBits,
                      int32_t stop, int32_t flow, int32_t overlapped) {
    Close();
    // The old failure is cleared before the first step that can fail, so after a success the kind
    // is None and the code 0.
    m_failure = SerialFailure::None;
    m_failureCode = 0;
    m_failureText.Clear();
    m_overlapped = overlapped;  // Windows opens the device with it
    const CByteString path = SerialDevicePath(name);
    int error = OpenDevice(path);
    // The device did not open, so this path has no Close, unlike the two refusals below.
    if (error != 0) {
        Fail(SerialOpenFailureOf(error), error, "SERIAL: Failed to open up the comms port - ", name,
             path);
        return 0;
    }
    const SerialLineSettings line{speed, parity, dataBits, stop, flow};
    // Impossible pairs of data and stop bits are refused before ApplyLine, with a text of our own
    // and code 0, since no system error exists for them.
    const CByteString problem = SerialLineProblem(line);
    if (problem.Length() != 0) {
        Fail(SerialFailure::SettingsRefused, 0, "SERIAL: Err Set Param - ", name, path, &problem);
        Close();
        return 0;
    }
    error = ApplyLine(line);
    if (error != 0) {
        Fail(SerialFailure::SettingsRefused, error, "SERIAL: Err Set Param - ", name, path);
        Close();
        return 0;
    }
    // Set last, so a failed Open never leaves its name behind.
    m_name = name;
    return 1;
}

void CSerialPort::Fail(SerialFailure kind, int error, const char* prefix, const CByteString& name,
                       const CByteString& path, const CByteString* reason) {
    m_failure = kind;
    // Negative errors are the system file's own, not errno or GetLastError values, so they are
    // kept as 0; their meaning survives in the text.
    m_failureCode = error > 0 ? error : 0;
    m_failureText = reason != nullptr ? *reason : SerialErrorText(error);
    CByteString text(prefix);
    text.AppendString(name);
    if (!path.Equals(name)) {
        text.Append(" (");
        text.AppendString(path);
        text.Append(")");
    }
    text.Append("\n");
    text.AppendString(m_failureText);
    ShowSerialMessage(text);
}

CByteString SerialLineProblem(const SerialLineSettings& line) {
    // Only the low byte counts: 264 (0x108) is taken as 8.
    const int dataBits = line.dataBits & 0xFF;
    char text[96] = "";
    if (dataBits < 5 || dataBits > 8) {
        std::snprintf(text, sizeof text, "%d data bits: a line has 5 to 8", dataBits);
    } else if (line.stop == kStopOneAndHalf && dataBits != 5) {
        std::snprintf(text, sizeof text, "1.5 stop bits need 5 data bits, not %d", dataBits);
    } else if (line.stop == kStopTwo && dataBits == 5) {
        // The UART's "two stop bits" switch sends 1.5 with 5 data bits.
        std::snprintf(text, sizeof text, "2 stop bits need 6 to 8 data bits, not 5");
    }
    return CByteString(text);
}

// Multiplying by 50 tests for 2 % without fractions: at 115200 a difference of 2304 gives exactly
// 115200 and passes, 2305 fails. The difference is 64 bits wide so that the product cannot
// overflow.
bool CloseEnough(uint32_t wanted, uint32_t got) {
    uint64_t difference = wanted > got ? wanted - got : got - wanted;
    return difference * 50 <= wanted;
}

namespace {

// The view points into the name's own bytes, so it must not outlive the name. A name of spaces
// alone gives an empty view.
std::string_view TrimmedSpaces(const CByteString& name) {
    std::string_view text(name.Text(), name.Length());
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

CByteString WithoutSurroundingSpaces(const CByteString& name) {
    const std::string_view text = TrimmedSpaces(name);
    CByteString trimmed;
    trimmed.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    return trimmed;
}

long ComPortNumber(const CByteString& name) {
    std::string_view text = TrimmedSpaces(name);
    if (!text.empty() && text.back() == ':') {
        text.remove_suffix(1);
    }
    // Up to six digits keep the number well inside a long.
    if (text.size() < 4 || text.size() > 9) {
        return 0;
    }
    for (size_t i = 0; i < 3; ++i) {
        // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63) and leaves lower case as it is.
        if ((text[i] | 0x20) != "com"[i]) {
            return 0;
        }
    }
    // "COM12:" has lost its colon by now and gives 12. "COM0" gives 0, the same answer as a name
    // of another form.
    long number = 0;
    for (char digit : text.substr(3)) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + (digit - '0');
    }
    return number;
}
