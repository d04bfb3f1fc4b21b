// The Windows serial port and capture under Wine, on pseudo-terminals behind COM ports: the
// line settings the driver was given, reads with the driver's time-outs, refused settings, a
// missing port, records byte for byte, silence and an unplug (the master closed).

#include <gtest/gtest.h>

#include <algorithm>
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

// Whole UTF-8 sequences only, as a text that mixes in another code page is not.
bool IsUtf8(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 9;
        if (extra == 9 || at + extra >= text.size() + (extra == 0 ? 1 : 0)) {
            return false;
        }
        for (size_t i = 1; i <= extra; ++i) {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                return false;
            }
        }
        at += extra + 1;
    }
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

// For a stop: the driver's input queue, read at once whatever the time-outs; its count, for a
// backlog taken in one read.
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
    ASSERT_TRUE(probe.ReadLine(line));
    EXPECT_EQ(line, "queued " + std::to_string(sent.size())) << "the driver's input queue";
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

// Only the device name reaches a number above 9; the program makes it from every COM form.
TEST(SerialWine, ComNamesAboveNineOpen) {
    SKIP_WITHOUT_WINE();
    CComPort port(kHighTestPort);
    for (const std::string& name : {std::string("COM12"), std::string("com12:"),
                                    std::string(" COM12: "), port.DeviceName()}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(port.LeadsHere());
        CTempDir folder;
        CWineProgram probe({Probe(), "port", name, "57600", "1"}, folder.Path().string());
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line));
        EXPECT_EQ(line, "open 1 57600");
        const termios set = port.Line();
        EXPECT_EQ(cfgetospeed(&set), B57600);
        EXPECT_EQ(probe.Wait(), 0);
    }
}

// Whatever an earlier program left on the port, the driver gets the whole line from the open,
// and has the earlier program's line and time-outs back at the close.
TEST(SerialWine, TheDriverGetsTheWholeLineAndItsOwnBackAtClose) {
    SKIP_WITHOUT_WINE();
    CComPort port;
    ASSERT_TRUE(port.LeadsHere());
    CTempDir folder;
    CWineProgram probe({Probe(), "line", port.DeviceName()}, folder.Path().string());
    std::string untidy, opened, dcb, timeouts, restoredDcb, restoredTimeouts;
    ASSERT_TRUE(probe.ReadLine(untidy));
    ASSERT_TRUE(probe.ReadLine(opened));
    ASSERT_EQ(opened, "open 1") << untidy;
    ASSERT_TRUE(probe.ReadLine(dcb));
    ASSERT_TRUE(probe.ReadLine(timeouts));
    ASSERT_TRUE(probe.ReadLine(restoredDcb));
    ASSERT_TRUE(probe.ReadLine(restoredTimeouts));
    EXPECT_EQ(probe.Wait(), 0);
    // Speed, binary, parity check, abort on error, error char, NUL stripping, DTR, RTS, CTS,
    // DSR, DSR sensitivity, XON out, XON in, data bits, parity, stop bits, XON, XOFF. Wine
    // keeps of the earlier program's only what the terminal holds: its speed, RTS/CTS and two
    // stop bits are what must not survive the open.
    EXPECT_EQ(dcb, "dcb 57600 1 0 0 0 0 1 1 0 0 0 1 1 8 0 0 17 19") << untidy;
    EXPECT_EQ(timeouts, "timeouts 0 0 0 0 0");
    const std::string before = untidy.substr(0, untidy.find(" |"));
    // (Wine keeps time-outs per handle, so the next handle's cannot show their restore.)
    EXPECT_EQ(restoredDcb, "restored dcb " + before.substr(std::string("untidy ").size()))
        << restoredTimeouts;
    // On the line itself: 1200 bit/s, RTS/CTS and two stop bits again.
    const termios line = port.Line();
    EXPECT_EQ(cfgetospeed(&line), B1200);
    EXPECT_NE(line.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
}

// A record that cannot be stored is reported in the program's words and the system's, both
// whole, on a Russian system as on an English one.
TEST(CaptureWine, ARecordFailureReadsWholeInEveryLocale) {
    SKIP_WITHOUT_WINE();
    const struct {
        const char* locale;
        bool russian;  // the system's words in Cyrillic, else in plain ASCII
    } cases[] = {{kRussian, true}, {kEnglish, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        CComPort port;
        ASSERT_TRUE(port.LeadsHere());
        CTempDir folder;
        WriteWholeFile((folder.Path() / "exp-data").string(), "a file, not a folder");
        CWineProgram probe({Probe(), "capture", port.DeviceName(), "57600"}, folder.Path().string(),
                           c.locale);
        std::string line;
        ASSERT_TRUE(probe.ReadLine(line));
        ASSERT_EQ(line, "connect 1");
        port.Send("lost\r\n\r\n");
        ASSERT_TRUE(probe.ReadLine(line, 60s));
        EXPECT_EQ(line, "pass 8");
        ASSERT_TRUE(probe.ReadLine(line));
        const std::string expected = "message Не удалось записать файл exp-data/OP-";
        EXPECT_EQ(line.substr(0, expected.size()), expected);
        EXPECT_TRUE(IsUtf8(line)) << line;
        const size_t reason = line.find("\\n");
        ASSERT_NE(reason, std::string::npos) << line;
        const std::string words = line.substr(reason + 2);
        EXPECT_GT(words.size(), 4u) << line;
        const bool cyrillic =
            words.find('\xD0') != std::string::npos || words.find('\xD1') != std::string::npos;
        const bool ascii = std::all_of(words.begin(), words.end(),
                                       [](char b) { return static_cast<unsigned char>(b) < 0x80; });
        EXPECT_EQ(cyrillic, c.russian) << line;
        EXPECT_EQ(ascii, !c.russian) << line;
        EXPECT_EQ(probe.Wait(), 0);
    }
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
