// The Windows serial port without a device: what it refuses and what it reports. No COM name
// is opened here (under the test emulator any prefix may be in use); tests/wine opens the
// pseudo-terminals behind COM ports.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "system/SerialPort.h"
#include "system/SerialPortWin32.h"

namespace {

// Collects the port's messages for one test.
class CMessages {
public:
    // The constructor swaps this collector in as the message sink and keeps the one it replaced.
    // The lambda holds a raw pointer to this object, so the object must stay at one address and
    // the sink must not be called after it is gone.
    CMessages() {
        m_previous = SetSerialMessageSink(
            [this](const CByteString& text) { m_texts.emplace_back(text.Text(), text.Length()); });
    }
    // Putting the earlier sink back ends the use of the captured pointer. Collectors therefore
    // have to be destroyed in the reverse order of their making, which plain local variables
    // guarantee.
    ~CMessages() { SetSerialMessageSink(m_previous); }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    SerialMessageSink m_previous;
    std::vector<std::string> m_texts;
};

// The position is 0, so substr cannot throw. A text shorter than the length comes back whole and
// then simply compares unequal to the expected start.
std::string StartOf(const std::string& text, size_t length) {
    return text.substr(0, length);
}

TEST(SerialPortWin32, AClosedPortRefusesEverything) {
    CSerialPort port;
    unsigned char buffer[101];
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Read(buffer, 100), -1);
    EXPECT_EQ(port.BytesWaiting(), -1);
    // With no port open, the timeouts are refused with 0, while the two calls above answer -1,
    // since 0 would be a valid count for them.
    EXPECT_EQ(port.SetTimeouts(SerialTimeouts{1, 1, 1, 1, 1}), 0);
    EXPECT_EQ(port.System().handle, INVALID_HANDLE_VALUE);
    port.Close();  // closing a closed port changes nothing
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortWin32, AMissingPortIsReportedWithTheSystemsText) {
    // Declared before the port, so it is destroyed after it: a message sent while the port is
    // being destroyed would still find a live collector.
    CMessages messages;
    CSerialPort port;
    const CByteString name("\\\\.\\CORVINETTA-MISSING");
    // Open answers 0 on failure. The name carries the Windows device prefix already, and the
    // message below shows it unchanged.
    EXPECT_EQ(port.Open(name, 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    EXPECT_FALSE(port.IsOpen());
    // A failed open leaves no name behind, so the name cannot be taken as that of an open port.
    EXPECT_EQ(std::string(port.Name().Text()), "");
    // Fatal on purpose: the lines below index the first message, which would be out of bounds if
    // none had arrived.
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string expected =
        "SERIAL: Failed to open up the comms port - \\\\.\\CORVINETTA-MISSING\n";
    // Only the start is compared, because the rest is the system's own text, which can differ with
    // its language. The size check after it proves that some such text follows.
    EXPECT_EQ(StartOf(messages.Texts()[0], expected.size()), expected);
    EXPECT_GT(messages.Texts()[0].size(), expected.size());
}

TEST(SerialPortWin32, AnEmptyNameFailsLikeAMissingPort) {
    CMessages messages;
    CSerialPort port;
    EXPECT_EQ(port.Open(CByteString(""), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    ASSERT_EQ(messages.Texts().size(), 1u);
    // With an empty name nothing stands between the dash and the line end, and the message keeps
    // its form.
    const std::string expected = "SERIAL: Failed to open up the comms port - \n";
    EXPECT_EQ(StartOf(messages.Texts()[0], expected.size()), expected);
}

// What opens but is no serial device (a file, a folder, NUL) is no terminal, as on Linux: the
// open's message, no line set up, and the handle let go.
TEST(SerialPortWin32, WhatIsNoSerialDeviceIsNoTerminal) {
    CTempDir folder;
    const std::string file = folder / "not-a-port";
    WriteWholeFile(file, "");
    const std::string subfolder = folder / "a-folder";
    ASSERT_TRUE(CreateDirectoryA(subfolder.c_str(), nullptr));
    // NUL is listed in both cases because Windows device names ignore case, so either spelling
    // opens the null device.
    for (const std::string& name : {file, subfolder, std::string("NUL"), std::string("nul")}) {
        SCOPED_TRACE(name);
        // A fresh collector for each name, so the count of exactly one message below is per open
        // and not a running total.
        CMessages messages;
        CSerialPort port;
        EXPECT_EQ(
            port.Open(CByteString(name.c_str()), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0),
            0);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Failure(), SerialFailure::NotATerminal);
        ASSERT_EQ(messages.Texts().size(), 1u);
        // Here the whole message can be compared: the reason after the line end is fixed text and
        // not the system's.
        EXPECT_EQ(messages.Texts()[0],
                  "SERIAL: Failed to open up the comms port - " + name + "\nNot a serial device");
    }
    // The handle is gone: the file is not held any more.
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}

TEST(SerialPortWin32, ComNamesOfAnyNumberOpenTheDeviceName) {
    // Accepted names lose outer blanks, one trailing colon and leading zeros, and get the device
    // prefix: "COM007:" gives number 7 and so \\.\COM7. Whatever does not fit, such as number 0, a
    // second colon or a seven-digit number, comes back as it was given.
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM1:", "\\\\.\\COM1"},
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"COM10:", "\\\\.\\COM10"},
        {"com25:", "\\\\.\\COM25"},
        {"cOm256", "\\\\.\\COM256"},
        {"COM007:", "\\\\.\\COM7"},
        {"  COM12: ", "\\\\.\\COM12"},
        {"\\\\.\\COM10", "\\\\.\\COM10"},
        {" \\\\.\\COM3 ", "\\\\.\\COM3"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM1::", "COM1::"},
        {"COM1x", "COM1x"},
        {"COM-1", "COM-1"},
        {"COM 1", "COM 1"},
        {"XCOM1", "XCOM1"},
        {"COM1234567", "COM1234567"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(SerialDevicePath(CByteString(c.name)).Text()), c.device);
    }
}

// A record as an earlier program may leave it: everything the line set-up must not keep.
DCB LeftByAnotherProgram() {
    // The flags and limits here differ from what the test below expects of every case, for
    // instance XonLim 7 against 100, so a field that the set-up forgot to write shows up as a
    // failure.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 1200;
    dcb.fBinary = FALSE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fErrorChar = TRUE;
    dcb.fNull = TRUE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fAbortOnError = TRUE;
    dcb.XonLim = 7;
    dcb.XoffLim = 9;
    dcb.ByteSize = 5;
    // The last accepted case relies on these two values: its parity code 9 and stop code 7 are
    // unknown, so mark parity and 1.5 stop bits must come through from here.
    dcb.Parity = MARKPARITY;
    dcb.StopBits = ONE5STOPBITS;
    dcb.XonChar = 'a';
    dcb.XoffChar = 'b';
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    return dcb;
}

// One request and the record expected from it: line is the input, the fields after it are the
// expected results.
struct DcbCase {
    const char* name;
    SerialLineSettings line;
    BYTE parity;
    BYTE stopBits;
    bool cts, dsr;
    DWORD dtr, rts;
    // Stands for both directions, fOutX and fInX, which are set or cleared together.
    bool xonXoff;
};

TEST(SerialPortWin32, TheLineRecordSetsEveryFieldWhateverTheDriverHad) {
    // In the hardware flow modes the first signal named or its partner gates output, and the other
    // is put on handshake. For RTS/CTS, CTS gates output and RTS does the handshake, while DTR is
    // merely enabled. The unknown flow code 9 in the last case gives no flow control, unlike
    // unknown parity and stop codes, which keep the old values.
    const DcbCase cases[] = {
        {"the program's line",
         {57600, kParityNone, 8, kStopOne, kFlowXonXoff},
         NOPARITY,
         ONESTOPBIT,
         false,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE,
         true},
        {"no flow, even, two stop",
         {9600, kParityEven, 7, kStopTwo, kFlowNone},
         EVENPARITY,
         TWOSTOPBITS,
         false,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE,
         false},
        {"RTS/CTS, odd",
         {115200, kParityOdd, 8, kStopOne, kFlowRtsCts},
         ODDPARITY,
         ONESTOPBIT,
         true,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_HANDSHAKE,
         false},
        {"CTS/DTR, space",
         {19200, kParitySpace, 8, kStopOne, kFlowCtsDtr},
         SPACEPARITY,
         ONESTOPBIT,
         true,
         false,
         DTR_CONTROL_HANDSHAKE,
         RTS_CONTROL_ENABLE,
         false},
        {"DSR/RTS, mark, 1.5 stop",
         {4800, kParityMark, 5, kStopOneAndHalf, kFlowDsrRts},
         MARKPARITY,
         ONE5STOPBITS,
         false,
         true,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_HANDSHAKE,
         false},
        {"DSR/DTR",
         {2400, kParityNone, 8, kStopOne, kFlowDsrDtr},
         NOPARITY,
         ONESTOPBIT,
         false,
         true,
         DTR_CONTROL_HANDSHAKE,
         RTS_CONTROL_ENABLE,
         false},
        {"7E1, the flow control none",
         {9600, kParityEven, 7, kStopOne, kFlowNone},
         EVENPARITY,
         ONESTOPBIT,
         false,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE,
         false},
        {"6 data bits, no parity, XON/XOFF",
         {1200, kParityNone, 6, kStopTwo, kFlowXonXoff},
         NOPARITY,
         TWOSTOPBITS,
         false,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE,
         true},
        {"codes outside the tables keep the driver's",
         {300, 9, 8, 7, 9},
         MARKPARITY,
         ONE5STOPBITS,
         false,
         false,
         DTR_CONTROL_ENABLE,
         RTS_CONTROL_ENABLE,
         false},
    };
    for (const DcbCase& c : cases) {
        SCOPED_TRACE(c.name);
        DCB dcb{};
        // Fatal within the loop, since the fields mean nothing if the line was refused.
        ASSERT_TRUE(BuildLineDcb(LeftByAnotherProgram(), c.line, dcb));
        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, c.line.speed);
        EXPECT_EQ(dcb.ByteSize, c.line.dataBits);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.StopBits, c.stopBits);
        EXPECT_EQ(dcb.fOutxCtsFlow, c.cts ? 1u : 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, c.dsr ? 1u : 0u);
        EXPECT_EQ(dcb.fDtrControl, c.dtr);
        EXPECT_EQ(dcb.fRtsControl, c.rts);
        EXPECT_EQ(dcb.fOutX, c.xonXoff ? 1u : 0u);
        EXPECT_EQ(dcb.fInX, c.xonXoff ? 1u : 0u);
        // The same whatever the settings: nothing of the earlier program's survives.
        EXPECT_EQ(dcb.fBinary, 1u);
        // Stays 0 even in the cases with even, odd, mark or space parity: the parity bit is chosen
        // by Parity, while this flag would turn on the driver's parity checking.
        EXPECT_EQ(dcb.fParity, 0u);
        EXPECT_EQ(dcb.fAbortOnError, 0u);
        EXPECT_EQ(dcb.fErrorChar, 0u);
        EXPECT_EQ(dcb.fNull, 0u);
        EXPECT_EQ(dcb.fDsrSensitivity, 0u);
        EXPECT_EQ(dcb.fTXContinueOnXoff, 1u);
        // The standard XON and XOFF control characters, set even when the case does not use
        // software flow control.
        EXPECT_EQ(dcb.XonChar, 0x11);
        EXPECT_EQ(dcb.XoffChar, 0x13);
        EXPECT_EQ(dcb.XonLim, 100);
        EXPECT_EQ(dcb.XoffLim, 100);
        EXPECT_EQ(dcb.ErrorChar, 0);
        EXPECT_EQ(dcb.EofChar, 0);
        EXPECT_EQ(dcb.EvtChar, 0);
    }
    // The data bits 4 and 9 lie just outside the range 5 to 8, each value of which is accepted
    // somewhere in the table above. The stop bit cases refuse pairs whose parts are each valid on
    // their own.
    const struct {
        const char* name;
        SerialLineSettings line;
    } refused[] = {
        {"speed 0 hangs the line up", {0, kParityNone, 8, kStopOne, kFlowNone}},
        {"1.5 stop bits need 5 data bits", {9600, kParityNone, 8, kStopOneAndHalf, kFlowNone}},
        {"2 stop bits would be 1.5 with 5 data bits", {9600, kParityNone, 5, kStopTwo, kFlowNone}},
        {"4 data bits", {9600, kParityNone, 4, kStopOne, kFlowNone}},
        {"9 data bits", {9600, kParityNone, 9, kStopOne, kFlowNone}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        DCB dcb{};
        // The starting record is the same as for the accepted lines, so the refusal can only come
        // from the requested settings.
        EXPECT_FALSE(BuildLineDcb(LeftByAnotherProgram(), c.line, dcb));
    }
}

TEST(SerialPortWin32, TheDriversTimeoutsAreThePortsOwn) {
    // Default timeouts become all zeros, which Windows takes as no timeouts in use.
    const COMMTIMEOUTS none = CommTimeoutsOf(SerialTimeouts());
    EXPECT_EQ(none.ReadIntervalTimeout, 0u);
    EXPECT_EQ(none.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(none.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(none.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(none.WriteTotalTimeoutConstant, 0u);
    // Five different values, so that two fields swapped in the conversion would be noticed. The
    // never value has to arrive as MAXDWORD, and the others pass through unchanged.
    const COMMTIMEOUTS set = CommTimeoutsOf(SerialTimeouts{kTimeoutNever, 2, 3, 4, 5});
    EXPECT_EQ(set.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(set.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(set.ReadTotalTimeoutConstant, 3u);
    EXPECT_EQ(set.WriteTotalTimeoutMultiplier, 4u);
    EXPECT_EQ(set.WriteTotalTimeoutConstant, 5u);
}

}  // namespace
