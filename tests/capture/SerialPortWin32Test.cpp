// The Windows serial port without a device: what it refuses and what it reports. No COM name
// is opened here (under the test emulator any prefix may be in use); tests/wine opens the
// pseudo-terminals behind COM ports.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "capture/SerialPort.h"

namespace {

// Collects the port's messages for one test.
class CMessages {
public:
    CMessages() {
        m_previous = SetSerialMessageSink(
            [this](const CByteString& text) { m_texts.emplace_back(text.Text(), text.Length()); });
    }
    ~CMessages() { SetSerialMessageSink(m_previous); }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    SerialMessageSink m_previous;
    std::vector<std::string> m_texts;
};

std::string StartOf(const std::string& text, size_t length) {
    return text.substr(0, length);
}

TEST(SerialPortWin32, AClosedPortRefusesEverything) {
    CSerialPort port;
    unsigned char buffer[101];
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Read(buffer, 100), -1);
    EXPECT_EQ(port.SetTimeouts(SerialTimeouts{1, 1, 1, 1, 1}), 0);
    EXPECT_EQ(port.Descriptor(), -1);
    port.Close();  // closing a closed port changes nothing
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortWin32, AMissingPortIsReportedWithTheSystemsText) {
    CMessages messages;
    CSerialPort port;
    const CByteString name("\\\\.\\CORVINETTA-MISSING");
    EXPECT_EQ(port.Open(name, 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(std::string(port.Name().Text()), "");
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string expected =
        "SERIAL: Failed to open up the comms port - \\\\.\\CORVINETTA-MISSING\n";
    EXPECT_EQ(StartOf(messages.Texts()[0], expected.size()), expected);
    EXPECT_GT(messages.Texts()[0].size(), expected.size());
}

TEST(SerialPortWin32, AnEmptyNameFailsLikeAMissingPort) {
    CMessages messages;
    CSerialPort port;
    EXPECT_EQ(port.Open(CByteString(""), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string expected = "SERIAL: Failed to open up the comms port - \n";
    EXPECT_EQ(StartOf(messages.Texts()[0], expected.size()), expected);
}

// A file opens but takes no line settings: the second message, and the handle let go.
TEST(SerialPortWin32, SettingsThatDoNotTakeCloseThePortAgain) {
    CTempDir folder;
    const std::string path = folder / "not-a-port";
    WriteWholeFile(path, "");
    CMessages messages;
    CSerialPort port;
    EXPECT_EQ(
        port.Open(CByteString(path.c_str()), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string expected = "SERIAL: Err Set Param - " + path + "\n";
    EXPECT_EQ(StartOf(messages.Texts()[0], expected.size()), expected);
    // The handle is gone: the file is not held any more.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

}  // namespace
