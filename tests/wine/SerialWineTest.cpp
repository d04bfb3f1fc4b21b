// The Windows serial port and capture under Wine, on pseudo-terminals behind COM ports: the
// line settings the driver was given, reads with the driver's time-outs, refused settings, a
// missing port, records byte for byte, silence and an unplug (the master closed).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "WineSupport.h"

namespace {

using namespace wine;

#define SKIP_WITHOUT_WINE()                                                       \
    if (!HaveWine()) {                                                            \
        GTEST_SKIP() << "runs under scripts/test-windows.sh, which sets up Wine"; \
    }

std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? line.size() : end + 1;
    }
    return words;
}

std::string Probe() {
    return WindowsProgram("tests/wine/wine-probe.exe");
}

// One "read" line of the probe: its result, its time and its bytes.
struct ReadLine {
    int result = 0;
    long long milliseconds = 0;
    std::string bytes;
    bool terminated = true;
};

bool NextRead(CWineProgram& probe, ReadLine& read) {
    std::string line;
    if (!probe.ReadLine(line)) {
        return false;
    }
    const std::vector<std::string> words = Words(line);
    if (words.size() < 3 || words[0] != "read") {
        ADD_FAILURE() << "not a read: " << line;
        return false;
    }
    read.result = std::stoi(words[1]);
    read.milliseconds = std::stoll(words[2]);
    read.bytes = words.size() > 3 && words[3] != "unterminated" ? Bytes(words[3]) : "";
    read.terminated = line.find("unterminated") == std::string::npos;
    return true;
}

struct NameCase {
    const char* name;
    bool colonForm;
};

TEST(SerialWine, OpensWithTheProgramsLineSettingsAndReadsWhatComes) {
    SKIP_WITHOUT_WINE();
    static const NameCase cases[] = {{"COMn:", true}, {"\\\\.\\COMn", false}};
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        CComPort port;
        ASSERT_TRUE(port.LeadsHere());
        CTempDir folder;
        CWineProgram probe(
            {Probe(), "port", c.colonForm ? port.ColonName() : port.DeviceName(), "9600", "200"},
            folder.Path().string());
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line));
        ASSERT_EQ(line, "open 1 9600");

        // The driver set 9600 8N1 with XON/XOFF both ways on the line.
        const termios set = port.Line();
        EXPECT_EQ(cfgetospeed(&set), B9600);
        EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(set.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_NE(set.c_iflag & IXON, 0u);
        EXPECT_NE(set.c_iflag & IXOFF, 0u);
        EXPECT_EQ(set.c_cc[VSTART], 0x11);
        EXPECT_EQ(set.c_cc[VSTOP], 0x13);

        // A quiet line: the driver's time-out ends the read with nothing, a zero byte stored.
        ReadLine read;
        ASSERT_TRUE(NextRead(probe, read));
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.terminated);
        EXPECT_GE(read.milliseconds, 50);  // 100 bytes at 1 ms each, plus 1 ms

        const std::string sent = "line one\r\nline two\r\n\r\n";
        port.Send(sent);
        std::string received;
        while (received.size() < sent.size() && NextRead(probe, read)) {
            ASSERT_GE(read.result, 0);
            EXPECT_TRUE(read.terminated);
            received += read.bytes;
        }
        // Bytes still waiting in the line would mean the program read another one.
        EXPECT_EQ(received, sent) << port.Pending() << " bytes not read";

        // Unplugged: the reads fail, they do not go on as a quiet line.
        port.CloseMaster();
        int emptyReads = 0;
        while (NextRead(probe, read) && read.result == 0) {
            ++emptyReads;
        }
        EXPECT_EQ(read.result, -1);
        EXPECT_LE(emptyReads, 1);  // one read may have been under way when the line went
        ASSERT_TRUE(probe.ReadLine(line));
        EXPECT_EQ(line, "end");
        EXPECT_EQ(probe.Wait(), 0);
    }
}

// For a stop: the driver's input queue, read at once whatever the time-outs.
TEST(SerialWine, WhatTheDriverHoldsIsReadWithoutWaiting) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    CWineProgram probe({Probe(), "waiting", port.ColonName(), "3000"}, folder.Path().string());
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    ASSERT_EQ(line, "open 1 57600");
    ReadLine read;
    ASSERT_TRUE(NextRead(probe, read));
    EXPECT_EQ(read.result, 0) << "nothing waits yet";
    EXPECT_TRUE(read.terminated);
    const std::string sent = "cut short by the stop";
    port.Send(sent);  // within the probe's pause
    std::string received;
    while (NextRead(probe, read) && read.result > 0) {
        EXPECT_TRUE(read.terminated);
        received += read.bytes;
    }
    EXPECT_EQ(read.result, 0) << "nothing more waits";
    EXPECT_EQ(received, sent);
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "end");
    EXPECT_EQ(probe.Wait(), 0);
}

TEST(SerialWine, SpeedsTheDriverCannotSetAreRefusedAndThePortClosedAgain) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    for (const char* speed : {"0", "12345"}) {
        SCOPED_TRACE(speed);
        CWineProgram probe({Probe(), "port", port.DeviceName(), speed, "1"},
                           folder.Path().string());
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line));
        const std::string expected = "message SERIAL: Err Set Param - " + port.DeviceName() + "\\n";
        EXPECT_EQ(line.substr(0, expected.size()), expected);
        EXPECT_GT(line.size(), expected.size());  // the system's text follows
        ASSERT_TRUE(probe.ReadLine(line));
        EXPECT_EQ(line, "open 0 0");
        EXPECT_EQ(probe.Wait(), 0);
    }
    // The refused opens let the port go: it opens again.
    ASSERT_TRUE(port.LeadsHere());
    CWineProgram probe({Probe(), "port", port.DeviceName(), "57600", "1"}, folder.Path().string());
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "open 1 57600");
    EXPECT_EQ(probe.Wait(), 0);
}

TEST(SerialWine, APortOpenedForOverlappedIOIsNotRead) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    CWineProgram probe({Probe(), "overlapped", port.DeviceName()}, folder.Path().string());
    port.Send("waiting\r\n");
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "open 1");
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "read -1");
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(port.Pending(), 9);  // nothing was taken from the line
}

// No COM number: a missing COM number would be answered by Wine's own device.
TEST(SerialWine, AMissingPortShowsTheSystemsText) {
    SKIP_WITHOUT_WINE();
    const std::string missing = "\\\\.\\CORVINETTA-MISSING";
    CTempDir folder;
    CWineProgram probe({Probe(), "port", missing, "57600", "1"}, folder.Path().string());
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    const std::string expected =
        "message SERIAL: Failed to open up the comms port - " + missing + "\\n";
    EXPECT_EQ(line.substr(0, expected.size()), expected);
    EXPECT_GT(line.size(), expected.size());  // the system's text follows
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "open 0 0");
    EXPECT_EQ(probe.Wait(), 0);
}

std::map<std::string, std::string> RecordsIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    }
    return files;
}

// The record files' contents in the order of their numbers.
std::vector<std::string> ContentsByNumber(const std::map<std::string, std::string>& files) {
    std::map<long, std::string> byNumber;
    for (const auto& [name, content] : files) {
        EXPECT_EQ(name.rfind("OP-", 0), 0u) << name;
        byNumber[std::stol(name.substr(3))] = content;
    }
    std::vector<std::string> contents;
    for (const auto& [number, content] : byNumber) {
        contents.push_back(content);
    }
    return contents;
}

// Waits (with a bound) until a record being written holds the bytes.
bool HiddenRecordHolds(const fs::path& folder, const std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".OP-", 0) == 0 && ReadWholeFile(entry.path().string()) == bytes) {
                return true;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(CaptureWine, RecordsArriveByteForByteAndSilenceEndsThePass) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    CWineProgram probe({Probe(), "capture", port.DeviceName(), "57600"}, folder.Path().string());
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    ASSERT_EQ(line, "connect 1");

    // Every byte value but the flow-control characters, which XON/XOFF takes off the line.
    std::string binary;
    for (int value = 0; value < 256; ++value) {
        if (value != 0x11 && value != 0x13 && value != '\r' && value != '\n') {
            binary += static_cast<char>(value);
        }
    }
    const std::vector<std::string> records = {"first line\r\nsecond line\r\n", binary + "\r\n",
                                              std::string(700, 'x') + "\r\n"};
    std::string stream;
    for (const std::string& record : records) {
        stream += record + "\r\n";
    }
    port.Send(stream);
    // Then silence: ten empty reads after data end the pass.
    ASSERT_TRUE(probe.ReadLine(line, 60s));
    EXPECT_EQ(line, "pass " + std::to_string(stream.size()));
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(ContentsByNumber(RecordsIn(folder.Path() / "exp-data")), records);
}

TEST(CaptureWine, AnUnplugEndsThePassAndKeepsTheRecordSoFar) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    CWineProgram probe({Probe(), "capture", port.ColonName(), "57600"}, folder.Path().string());
    std::string line;
    ASSERT_TRUE(probe.ReadLine(line));
    ASSERT_EQ(line, "connect 1");
    port.Send("whole\r\n\r\nhalf a rec");
    // The line goes once the bytes are with the program: the record being written has them.
    ASSERT_TRUE(HiddenRecordHolds(folder.Path() / "exp-data", "half a rec"));
    port.CloseMaster();
    ASSERT_TRUE(probe.ReadLine(line, 60s));
    EXPECT_EQ(line, "pass 19");
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_EQ(ContentsByNumber(RecordsIn(folder.Path() / "exp-data")),
              (std::vector<std::string>{"whole\r\n", "half a rec"}));
}

}  // namespace
