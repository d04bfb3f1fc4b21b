// The serial port on real pseudo-terminals: line settings seen through tcgetattr, the failure
// messages, exclusive opening, and reads with the emulated time-outs. What a pseudo-terminal
// cannot keep (parity, data bits) is checked on the record that BuildLineTermios makes.

#include "system/SerialPort.h"
#include "system/SerialPortPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PluggedDevice.h"
#include "TempDir.h"
#include "Within.h"
#include "capture/CaptureSession.h"
#include "system/SerialSpeed.h"

namespace {

using namespace std::chrono_literals;

// One pseudo-terminal: the test writes to the master as the device would; the port opens the
// slave by its path. The test keeps a slave descriptor of its own to look at the line.
class CPseudoTerminal {
public:
    // openpty fills both descriptors and the slave's path together. ASSERT macros cannot be used
    // in a constructor, since they return, so a failure here is recorded and the test body still
    // runs, with an empty path and descriptors that are not usable.
    CPseudoTerminal() {
        // openpty is given no length for this buffer, so the buffer has to be larger than the
        // longest slave path the system can write.
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        m_path = name;
    }
    // CloseMaster leaves -1 behind, so a test that hung up the line early does not make the
    // destructor close the same descriptor number twice.
    ~CPseudoTerminal() {
        CloseMaster();
        if (m_slave >= 0) {
            close(m_slave);
        }
    }
    // A copy would hold the same two descriptor numbers and close them a second time, perhaps
    // after the system had given them to something else.
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

    const std::string& Path() const { return m_path; }
    int Slave() const { return m_slave; }
    // A short write counts as a failure, because the tests reckon with exact byte counts. ASSERT
    // returns from this helper and not from its caller, so the test goes on after a failed send.
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing the last master descriptor hangs up the slave, which is how the tests play a device
    // that vanishes. Calling it again does nothing.
    void CloseMaster() {
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }
    // Line settings belong to the terminal and not to one descriptor, so this view shows what the
    // port set through its own descriptor. It also still works after the port has closed, which
    // the restore test needs.
    termios Line() const {
        termios line{};
        EXPECT_EQ(tcgetattr(m_slave, &line), 0);
        return line;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// Collects the port's messages instead of writing them to standard error.
class CRecordingSink {
public:
    // The handler captures this, so the object has to stay at one address while it is installed;
    // copying is deleted for that reason too. The sink that was in place is kept, which lets a
    // test nest one recorder inside the fixture's and have the outer one back afterwards.
    CRecordingSink() {
        m_previous = SetSerialMessageSink([this](const CByteString& text) {
            m_messages.emplace_back(text.Text(), text.Length());
        });
    }
    ~CRecordingSink() { SetSerialMessageSink(m_previous); }
    CRecordingSink(const CRecordingSink&) = delete;
    CRecordingSink& operator=(const CRecordingSink&) = delete;

    const std::vector<std::string>& Messages() const { return m_messages; }

private:
    SerialMessageSink m_previous;
    std::vector<std::string> m_messages;
};

class SerialPortTest : public ::testing::Test {
protected:
    int OpenFixed(uint32_t speed = 57600, int32_t flow = kFlowXonXoff, int32_t stop = kStopOne) {
        return m_port.Open(CByteString(m_pty.Path().c_str()), speed, kParityNone, 8, stop, flow, 0);
    }
    // Runs a read on another thread so that a read that never returns fails the test.
    int ReadWithin(unsigned char* buffer, int32_t count) {
        // The launch policy is given on purpose: with the default one the read could be deferred
        // and then run on the waiting thread itself, where nothing would bound it. The lambda
        // borrows the caller's buffer, so the buffer must live until the read has ended.
        auto read = std::async(std::launch::async, [&] { return m_port.Read(buffer, count); });
        return Within(read, "the read");
    }

    // The order of these members matters, because they are destroyed from the last to the first:
    // the port closes while the pseudo-terminal still exists, and any message it might give then
    // still finds the recorder in place.
    CRecordingSink m_sink;
    CPseudoTerminal m_pty;
    CSerialPort m_port;
};

// ---- Line settings on the pseudo-terminal ----

struct LineCase {
    const char* name;
    uint32_t speed;
    int32_t flow;
    int32_t stop;
    // The three flags are what the line must show afterwards, not what is asked for; the codes
    // above are the input.
    bool rtsCts;
    bool xonXoff;
    bool twoStopBits;
};

// The rows reopen one port without closing it in between, so the table also runs through Open's
// own closing of the previous line. The test looks at the result through its own slave descriptor
// and not through anything the port reports, except for the speed and the name, which are checked
// on both sides.
TEST_F(SerialPortTest, OpenAppliesSpeedFlowAndStopBitsToTheLine) {
    const LineCase cases[] = {
        {"program's fixed settings", 57600, kFlowXonXoff, kStopOne, false, true, false},
        {"no flow control", 9600, kFlowNone, kStopOne, false, false, false},
        {"RTS/CTS, two stop bits", 115200, kFlowRtsCts, kStopTwo, true, false, true},
        {"CTS/DTR uses RTS/CTS", 19200, kFlowCtsDtr, kStopOne, true, false, false},
        {"DSR/RTS uses RTS/CTS", 38400, kFlowDsrRts, kStopOne, true, false, false},
        {"DSR/DTR has no handshake here", 4800, kFlowDsrDtr, kStopOne, false, false, false},
        {"a rate outside the table", 250000, kFlowXonXoff, kStopOne, false, true, false},
        {"another odd rate", 31250, kFlowNone, kStopTwo, false, false, true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenFixed(c.speed, c.flow, c.stop), 1);
        termios line = m_pty.Line();
        EXPECT_EQ((line.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
        EXPECT_EQ((line.c_cflag & PARENB), 0u);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.rtsCts);
        // IXON lets the device pause what is sent to it, IXOFF lets this side pause the device.
        // The XON/XOFF setting has to turn on both directions, and the other settings neither.
        EXPECT_EQ((line.c_iflag & IXON) != 0, c.xonXoff);
        EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.xonXoff);
        if (c.xonXoff) {
            EXPECT_EQ(line.c_cc[VSTART], 0x11);
            EXPECT_EQ(line.c_cc[VSTOP], 0x13);
        }
        // Raw: no line editing, echo, signals or output processing; the receiver on.
        EXPECT_EQ((line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
        EXPECT_EQ((line.c_oflag & OPOST), 0u);
        EXPECT_EQ((line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK)), 0u);
        // Both bits have to be set, hence the comparison with the whole mask: without CREAD
        // nothing is received, and without CLOCAL the modem control lines would have a say in
        // whether the line is up.
        EXPECT_EQ((line.c_cflag & (CREAD | CLOCAL)), static_cast<tcflag_t>(CREAD | CLOCAL));
        uint32_t rate = 0;
        // The rate is read back as a number, because 250000 and 31250 have no B constant that
        // cfgetospeed could return.
        ASSERT_EQ(ReadLineSpeed(m_pty.Slave(), rate), 1);
        EXPECT_EQ(rate, c.speed);
        EXPECT_EQ(m_port.Speed(), c.speed);
        EXPECT_EQ(std::string(m_port.Name().Text()), m_pty.Path());
    }
    EXPECT_TRUE(m_sink.Messages().empty());
}

TEST_F(SerialPortTest, CodesOutsideTheTablesKeepWhatTheLineHad) {
    termios before = m_pty.Line();
    // The starting line mixes RTS/CTS with IXON, a pair that none of the known flow codes
    // produces, and uses a start character other than 0x11. If the unknown code fell back to some
    // known setting, at least one of these values would change.
    before.c_cflag |= CRTSCTS | CSTOPB;
    before.c_iflag |= IXON;
    before.c_cc[VSTART] = 0x05;
    ASSERT_EQ(tcsetattr(m_pty.Slave(), TCSANOW, &before), 0);

    // The codes after the speed are parity 77, 8 data bits, stop bits 9 and flow 6. The open must
    // succeed with them; what an unknown parity code does to the flags is checked in the record
    // tests below.
    ASSERT_EQ(m_port.Open(CByteString(m_pty.Path().c_str()), 9600, 77, 8, 9, 6, 0), 1);

    termios line = m_pty.Line();
    EXPECT_NE((line.c_cflag & CRTSCTS), 0u);
    EXPECT_NE((line.c_cflag & CSTOPB), 0u);
    EXPECT_NE((line.c_iflag & IXON), 0u);
    EXPECT_EQ(line.c_cc[VSTART], 0x05);
}

TEST_F(SerialPortTest, CloseRestoresTheLineFoundAtOpen) {
    // Cooked at an odd rate, as another program might have left it.
    ASSERT_EQ(SetCustomLineSpeed(m_pty.Slave(), 123456), 1);
    termios before = m_pty.Line();
    // Open clears ICANON, so if the line did not have it to begin with, finding the same flags
    // after Close would prove nothing.
    ASSERT_NE((before.c_lflag & ICANON), 0u);

    ASSERT_EQ(OpenFixed(57600), 1);
    EXPECT_EQ((m_pty.Line().c_lflag & ICANON), 0u);
    m_port.Close();

    termios after = m_pty.Line();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // Equal control flags do not show which custom rate is set, so the number itself is read back
    // as well.
    uint32_t rate = 0;
    ASSERT_EQ(ReadLineSpeed(m_pty.Slave(), rate), 1);
    EXPECT_EQ(rate, 123456u);
    EXPECT_FALSE(m_port.IsOpen());
    EXPECT_EQ(m_port.Name().Length(), 0u);
}

// Open returns 1 the second time only if the first open's hold on the device has ended, since a
// second opener is otherwise refused as busy. The changed speed shows that the new settings took
// effect and that the call did not just keep the old line.
TEST_F(SerialPortTest, OpenOnAnOpenPortClosesItFirst) {
    ASSERT_EQ(OpenFixed(), 1);
    ASSERT_EQ(OpenFixed(9600), 1);  // the same device again: its own lock was let go first
    EXPECT_EQ(m_port.Speed(), 9600u);
    EXPECT_TRUE(m_sink.Messages().empty());
}

// ---- The record BuildLineTermios makes ----

struct RecordCase {
    const char* name;
    SerialLineSettings line;
    // Where this is false BuildLineTermios has to refuse the line, and the columns after it are
    // fillers that the loop does not look at.
    bool expressible;
    tcflag_t parityFlags;  // of PARENB | PARODD | CMSPAR
    tcflag_t size;
    bool cstopb;
};

TEST(BuildLineTermiosTest, ParityDataBitsAndStopBits) {
    termios current{};
    cfmakeraw(&current);
    current.c_cflag |= PARENB | PARODD | CSTOPB;  // odd parity and two stop bits to begin with
    const tcflag_t oddParity = PARENB | PARODD;
    // The settings in braces are speed, parity, data bits, stop bits and flow. Termios has a
    // single flag, CSTOPB, for a longer stop: it stands for 1.5 bits with 5 data bits and for 2
    // bits otherwise, so 1.5 with 8 and 2 with 5 cannot be expressed and are refused. Of the data
    // bits just the low byte counts: 0x107 & 0xFF is 7, which gives CS7.
    const RecordCase cases[] = {
        {"even", {9600, kParityEven, 8, kStopOne, kFlowNone}, true, PARENB, CS8, false},
        {"mark",
         {9600, kParityMark, 8, kStopOne, kFlowNone},
         true,
         PARENB | PARODD | CMSPAR,
         CS8,
         false},
        {"none", {9600, kParityNone, 8, kStopOne, kFlowNone}, true, 0, CS8, false},
        {"odd", {9600, kParityOdd, 7, kStopOne, kFlowNone}, true, oddParity, CS7, false},
        {"7E1", {9600, kParityEven, 7, kStopOne, kFlowXonXoff}, true, PARENB, CS7, false},
        {"5 data bits", {9600, kParityNone, 5, kStopOne, kFlowNone}, true, 0, CS5, false},
        {"space", {9600, kParitySpace, 6, kStopOne, kFlowNone}, true, PARENB | CMSPAR, CS6, false},
        {"unknown parity keeps odd",
         {9600, 5, 8, kStopOne, kFlowNone},
         true,
         oddParity,
         CS8,
         false},
        {"negative parity keeps odd",
         {9600, -1, 8, kStopOne, kFlowNone},
         true,
         oddParity,
         CS8,
         false},
        {"data bits from the low byte",
         {9600, kParityNone, 0x107, kStopOne, kFlowNone},
         true,
         0,
         CS7,
         false},
        {"unknown stop keeps two", {9600, kParityNone, 8, 3, kFlowNone}, true, 0, CS8, true},
        {"two stop bits", {9600, kParityNone, 8, kStopTwo, kFlowNone}, true, 0, CS8, true},
        {"1.5 stop bits with 5 data bits",
         {9600, kParityNone, 5, kStopOneAndHalf, kFlowNone},
         true,
         0,
         CS5,
         true},
        {"1.5 stop bits with 8 data bits",
         {9600, kParityNone, 8, kStopOneAndHalf, kFlowNone},
         false,
         0,
         0,
         false},
        {"2 stop bits with 5 data bits",
         {9600, kParityNone, 5, kStopTwo, kFlowNone},
         false,
         0,
         0,
         false},
        {"4 data bits", {9600, kParityNone, 4, kStopOne, kFlowNone}, false, 0, 0, false},
        {"9 data bits", {9600, kParityNone, 9, kStopOne, kFlowNone}, false, 0, 0, false},
        {"speed 0", {0, kParityNone, 8, kStopOne, kFlowNone}, false, 0, 0, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        termios record{};
        ASSERT_EQ(BuildLineTermios(current, c.line, record), c.expressible);
        if (!c.expressible) {
            continue;
        }
        // All three parity flags are compared at once, so leftovers show up: the starting record
        // has PARODD set, and the "even" row must come out as PARENB alone, the "none" row as 0.
        EXPECT_EQ((record.c_cflag & (PARENB | PARODD | CMSPAR)), c.parityFlags);
        EXPECT_EQ((record.c_cflag & CSIZE), c.size);
        EXPECT_EQ((record.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ(cfgetospeed(&record), static_cast<speed_t>(B9600));
        EXPECT_EQ(cfgetispeed(&record), static_cast<speed_t>(B9600));
    }
}

// Each flow control on its own, whatever the line had; and with parity on, a byte that came
// with a parity error is neither checked, marked (PARMRK's 0xFF 0x00 before it) nor dropped.
TEST(BuildLineTermiosTest, FlowControlAndParityErrorsLeaveEveryByteAsItCame) {
    termios current{};
    // The starting line has every flag on that the records may have to lose, including both kinds
    // of flow control. The "none" row therefore has to clear CRTSCTS, IXON and IXOFF, and not just
    // leave them alone.
    current.c_iflag = INPCK | IGNPAR | PARMRK | IXANY | IXON | IXOFF;
    current.c_cflag = CS8 | CRTSCTS;
    const struct {
        const char* name;
        int32_t flow;
        bool rtsCts;
        bool xonXoff;
    } cases[] = {
        {"xonxoff", kFlowXonXoff, false, true},
        {"rtscts", kFlowRtsCts, true, false},
        {"none", kFlowNone, false, false},
    };
    for (const auto& c : cases) {
        // Three flow codes with five parity codes make 15 records, each built from the same
        // starting line into a fresh record, so no combination can profit from an earlier one.
        for (int32_t parity : {kParityEven, kParityOdd, kParityMark, kParitySpace, kParityNone}) {
            SCOPED_TRACE(std::string(c.name) + ", parity code " + std::to_string(parity));
            termios record{};
            ASSERT_TRUE(BuildLineTermios(current, {9600, parity, 7, kStopOne, c.flow}, record));
            EXPECT_EQ((record.c_cflag & CRTSCTS) != 0, c.rtsCts);
            EXPECT_EQ((record.c_iflag & IXON) != 0, c.xonXoff);
            EXPECT_EQ((record.c_iflag & IXOFF) != 0, c.xonXoff);
            EXPECT_EQ((record.c_iflag & (IXANY | INPCK | IGNPAR | PARMRK | ISTRIP)), 0u);
            EXPECT_EQ((record.c_cflag & PARENB) != 0, parity != kParityNone);
            if (c.xonXoff) {
                EXPECT_EQ(record.c_cc[VSTART], 0x11);
                EXPECT_EQ(record.c_cc[VSTOP], 0x13);
            }
        }
    }
}

TEST(BuildLineTermiosTest, StartsFromANeutralRawLine) {
    termios current{};
    current.c_iflag = INPCK | IGNPAR | PARMRK | ISTRIP | ICRNL | IXANY;
    current.c_oflag = OPOST | ONLCR;
    current.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    current.c_cflag = CS7 | HUPCL;
    termios record{};
    ASSERT_TRUE(BuildLineTermios(current, {57600, kParityNone, 8, kStopOne, kFlowXonXoff}, record));
    // The whole field is compared, not a mask, so any input flag left over from the starting line
    // fails the test, even one that the list above does not name.
    EXPECT_EQ(record.c_iflag, static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ((record.c_oflag & OPOST), 0u);
    EXPECT_EQ(record.c_lflag, 0u);
    EXPECT_NE((record.c_cflag & CREAD), 0u);
    EXPECT_NE((record.c_cflag & CLOCAL), 0u);
    EXPECT_NE((record.c_cflag & HUPCL), 0u);  // not the program's business: kept
    // With VMIN at 0 and VTIME at 0 a read of an empty queue returns 0, which the port's reads
    // take for the end of the file. VMIN at 1 keeps a quiet line apart from a lost one, and VTIME
    // at 0 keeps the driver's own timer out of the port's time-outs.
    EXPECT_EQ(record.c_cc[VMIN], 1);
    EXPECT_EQ(record.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&record), static_cast<speed_t>(B57600));
}

TEST(BuildLineTermiosTest, ARateOutsideTheTableLeavesTheSpeedBitsForTermios2) {
    termios current{};
    cfsetospeed(&current, B2400);
    cfsetispeed(&current, B2400);
    termios record{};
    ASSERT_TRUE(BuildLineTermios(current, {250000, kParityNone, 8, kStopOne, kFlowNone}, record));
    // The build succeeds although no constant fits, and B2400 from the starting line stays in the
    // record. The record alone is therefore not proof of the rate: whoever applies it must set
    // 250000 by a separate step.
    EXPECT_EQ(cfgetospeed(&record), static_cast<speed_t>(B2400));
    speed_t constant = 0;
    EXPECT_FALSE(StandardSpeedConstant(250000, constant));
    // Zero has to be refused although termios does have a B0, because B0 asks for a hang-up and is
    // not a rate.
    EXPECT_FALSE(StandardSpeedConstant(0, constant));
    ASSERT_TRUE(StandardSpeedConstant(921600, constant));
    EXPECT_EQ(constant, static_cast<speed_t>(B921600));
}

// ---- Port names ----

// The names only, as text: nothing here opens, or even looks at, the paths.
TEST(SerialDevicePathTest, ComNamesMapToTheSerialPorts) {
    // COM numbers start at 1 and the devices at 0, so COM10 becomes ttyS9 and COM256 becomes
    // ttyS255. The letters may be in either case and one colon may follow the number. A name that
    // does not fit the pattern comes back as it was given: COM0 would need a device numbered -1,
    // and COM1:: has one colon too many.
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1:", "/dev/ttyS0"},
        {"COM1", "/dev/ttyS0"},
        {"com2:", "/dev/ttyS1"},
        {"cOm10", "/dev/ttyS9"},
        {"COM256:", "/dev/ttyS255"},
        {"COM0", "COM0"},
        {"COM", "COM"},
        {"COM:", "COM:"},
        {"COM1::", "COM1::"},
        {"COM1x", "COM1x"},
        {"COM-1", "COM-1"},
        {"XCOM1", "XCOM1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(SerialDevicePath(CByteString(c.name)).Text(), c.path);
    }
}

// ---- Failures to open ----

// The serial devices of the machine itself are never opened: a COM name's device is refused
// at the seam, as a machine without that port refuses it, and the path asked is kept.
std::string s_machineDeviceAsked;

// This stands in for the system's open call and takes just a path and flags, so what it saw has to
// go through a variable outside the test. The names are compared as prefixes: "/dev/ttyS249"
// matches "/dev/ttyS", while a pseudo-terminal, a plain file or /dev/null goes on to the real
// open.
int OpenRefusingMachineDevices(const char* path, int flags) {
    for (const char* machine : {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"}) {
        if (std::strncmp(path, machine, std::strlen(machine)) == 0) {
            s_machineDeviceAsked = path;
            errno = ENOENT;
            return -1;
        }
    }
    return ::open(path, flags);
}

TEST_F(SerialPortTest, FailuresToOpenShowTheMessageAndLeaveThePortClosed) {
    CSerialCallsOverride calls;
    calls.Calls().open = OpenRefusingMachineDevices;
    CTempDir dir;
    const std::string file = dir / "plain.txt";
    WriteWholeFile(file, "not a terminal");
    const std::string open = "SERIAL: Failed to open up the comms port - ";
    const struct {
        const char* name;
        std::string portName;
        std::string message;
        SerialFailure kind;
        // This is the errno of the failed call, or 0 where no call failed: a plain file and
        // /dev/null open well and are then turned down for not being terminals. The folder has the
        // same failure kind but keeps EISDIR, because there the open itself fails.
        int code;
    } cases[] = {
        {"missing device", dir / "ttyNone",
         open + (dir / "ttyNone") + "\nNo such file or directory", SerialFailure::NotFound, ENOENT},
        {"empty name", "", open + "\nNo such file or directory", SerialFailure::NotFound, ENOENT},
        {"mapped COM name", "com250:", open + "com250: (/dev/ttyS249)\nNo such file or directory",
         SerialFailure::NotFound, ENOENT},
        {"regular file", file, open + file + "\nNot a terminal device", SerialFailure::NotATerminal,
         0},
        {"folder", dir.Path().string(), open + dir.Path().string() + "\nIs a directory",
         SerialFailure::NotATerminal, EISDIR},
        {"not a terminal device", "/dev/null", open + "/dev/null\nNot a terminal device",
         SerialFailure::NotATerminal, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the path kept by the COM row would still be there in the rows after it,
        // which expect that no machine device was asked for.
        s_machineDeviceAsked.clear();
        // A recorder of its own for each row takes over from the fixture's, so that the count of
        // exactly one message belongs to this open alone.
        CRecordingSink sink;
        CSerialPort port;
        EXPECT_EQ(port.Open(CByteString(c.portName.c_str()), 57600, kParityNone, 8, kStopOne,
                            kFlowXonXoff, 0),
                  0);
        EXPECT_EQ(s_machineDeviceAsked, c.portName == "com250:" ? "/dev/ttyS249" : "");
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Name().Length(), 0u);
        ASSERT_EQ(sink.Messages().size(), 1u);
        EXPECT_EQ(sink.Messages()[0], c.message);
        EXPECT_EQ(port.Failure(), c.kind);
        EXPECT_EQ(port.FailureCode(), c.code);
        // The failure text must equal the last line of the message: for "...ttyNone\nNo such file
        // or directory" the part after the final line break is "No such file or directory".
        EXPECT_EQ(std::string(port.FailureText().Text()),
                  c.message.substr(c.message.rfind('\n') + 1));
        unsigned char buffer[8];
        EXPECT_EQ(port.Read(buffer, 4), -1);
    }
}

TEST_F(SerialPortTest, ASecondOpenerIsRefusedUntilTheFirstCloses) {
    ASSERT_EQ(OpenFixed(), 1);
    // Both ports live in one process, so the exclusion has to work between descriptors; fcntl's
    // record locks, which belong to a process, would let the second one in. The slave descriptor
    // that the test itself holds must not count as a user of the port.
    CSerialPort second;
    const CByteString name(m_pty.Path().c_str());
    EXPECT_EQ(second.Open(name, 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    EXPECT_FALSE(second.IsOpen());
    ASSERT_EQ(m_sink.Messages().size(), 1u);
    EXPECT_EQ(m_sink.Messages()[0], "SERIAL: Failed to open up the comms port - " + m_pty.Path() +
                                        "\nDevice or resource busy");
    EXPECT_EQ(second.Failure(), SerialFailure::Busy);
    EXPECT_EQ(second.FailureCode(), EBUSY);
    EXPECT_TRUE(m_port.IsOpen());  // the holder is not disturbed

    m_port.Close();
    EXPECT_EQ(second.Open(name, 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 1);
    EXPECT_EQ(second.Failure(), SerialFailure::None);  // an open that works clears it
}

TEST_F(SerialPortTest, RefusedSettingsShowTheSecondMessageAndCloseThePort) {
    // By the time the settings are refused the device has been opened, so the test compares the
    // local flags afterwards to see that the line is still in the mode in which it was found.
    const termios before = m_pty.Line();
    const struct {
        const char* name;
        uint32_t speed;
        int32_t dataBits;
        int32_t stop;
        const char* reason;  // the message's second line
        // The code is 0 where the port words the refusal itself, and an errno value where the text
        // is the system's, as for speed 0.
        int code;
    } cases[] = {
        {"speed 0", 0, 8, kStopOne, "Invalid argument", EINVAL},
        {"nine data bits", 57600, 9, kStopOne, "9 data bits: a line has 5 to 8", 0},
        {"1.5 stop bits with 8 data bits", 57600, 8, kStopOneAndHalf,
         "1.5 stop bits need 5 data bits, not 8", 0},
        {"2 stop bits with 5 data bits", 57600, 5, kStopTwo,
         "2 stop bits need 6 to 8 data bits, not 5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingSink sink;
        EXPECT_EQ(m_port.Open(CByteString(m_pty.Path().c_str()), c.speed, kParityNone, c.dataBits,
                              c.stop, kFlowXonXoff, 0),
                  0);
        EXPECT_FALSE(m_port.IsOpen());
        ASSERT_EQ(sink.Messages().size(), 1u);
        EXPECT_EQ(sink.Messages()[0], "SERIAL: Err Set Param - " + m_pty.Path() + "\n" + c.reason);
        EXPECT_EQ(m_port.Failure(), SerialFailure::SettingsRefused);
        EXPECT_EQ(m_port.FailureCode(), c.code);
        EXPECT_EQ(std::string(m_port.FailureText().Text()), c.reason);
        EXPECT_EQ(m_pty.Line().c_lflag, before.c_lflag);
        unsigned char buffer[8];
        EXPECT_EQ(m_port.Read(buffer, 4), -1);
    }
    EXPECT_EQ(OpenFixed(), 1);  // nothing was left locked
}

TEST(SerialMessageSinkTest, WithoutASinkTheTextGoesToStandardError) {
    // The sink is shared by the whole process, so the previous one is kept and put back before the
    // check below. An empty port name is enough to provoke a message, which spares this test a
    // pseudo-terminal.
    SerialMessageSink previous = SetSerialMessageSink(nullptr);
    CSerialPort port;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(port.Open(CByteString(""), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 0), 0);
    std::string written = ::testing::internal::GetCapturedStderr();
    SetSerialMessageSink(previous);
    // The text ends in a line break here, while the messages handed to a sink in the tests above
    // have none: it is added just for standard error.
    EXPECT_EQ(written, "SERIAL: Failed to open up the comms port - \nNo such file or directory\n");
}

// ---- Reads ----

TEST_F(SerialPortTest, ReadRefusesAClosedPortANullBufferAndOverlappedIo) {
    unsigned char buffer[8] = {};
    EXPECT_EQ(m_port.Read(buffer, 4), -1);  // closed
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    // The port is open and has its time-outs by now, so the two refusals below can come only from
    // the arguments and not from the closed port.
    EXPECT_EQ(m_port.Read(nullptr, 4), -1);
    EXPECT_EQ(m_port.Read(buffer, -1), -1);

    // The last argument asks for overlapped input and output. The open still succeeds and it is
    // Read that refuses; bytes are sent first so that the -1 cannot be put down to an empty line.
    ASSERT_EQ(m_port.Open(CByteString(m_pty.Path().c_str()), 57600, kParityNone, 8, kStopOne,
                          kFlowXonXoff, 1),
              1);
    m_pty.Send("ab");
    EXPECT_EQ(m_port.Read(buffer, 4), -1);
}

TEST_F(SerialPortTest, SetTimeoutsNeedsAnOpenPort) {
    EXPECT_EQ(m_port.SetTimeouts(kCaptureTimeouts), 0);
    ASSERT_EQ(OpenFixed(), 1);
    // The order is read interval, read multiplier, read constant, write multiplier, write
    // constant. Five different numbers make a mix-up visible: the read constant must be the third,
    // 4, and the write constant the fifth, 6.
    EXPECT_EQ(m_port.SetTimeouts({2, 3, 4, 5, 6}), 1);
    EXPECT_EQ(m_port.Timeouts().readTotalConstant, 4u);
    EXPECT_EQ(m_port.Timeouts().writeTotalConstant, 6u);
}

TEST_F(SerialPortTest, AQuietLineTimesOutWithNoBytesAndAZeroByte) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    // Read puts a zero byte after the bytes it returns, so a buffer needs one byte more than the
    // count asked for: 101 for 100. The 0xAA filling shows how far the port wrote, here one byte
    // for a read that returned none.
    unsigned char buffer[101];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(ReadWithin(buffer, 100), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0xAA);
}

TEST_F(SerialPortTest, ReadReturnsWhatCameOnceTheLineIsQuiet) {
    ASSERT_EQ(OpenFixed(), 1);
    // A total time-out far beyond the test's bound: only the quiet interval can end the read.
    m_port.SetTimeouts({50, 0, 3600 * 1000, 1, 1});
    m_pty.Send("line one\r\n");
    unsigned char buffer[101];
    std::memset(buffer, 0xAA, sizeof buffer);
    // Eight characters, the carriage return and the line feed make ten. They come through
    // unchanged because the raw line does not turn a carriage return into a line feed.
    ASSERT_EQ(ReadWithin(buffer, 100), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "line one\r\n");
    EXPECT_EQ(buffer[10], 0);  // the zero byte after the bytes read
}

TEST_F(SerialPortTest, ReadStopsAtTheCountAsked) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts({0, 0, 0, 0, 0});  // no time-out: only the count ends a read
    m_pty.Send("abcdefgh");
    unsigned char buffer[6];
    // The first read takes five of the eight bytes and must leave the other three queued. The
    // second asks for exactly those three, since with all time-outs at zero a request for a fourth
    // byte would wait without end.
    ASSERT_EQ(ReadWithin(buffer, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "abcde");
    ASSERT_EQ(ReadWithin(buffer, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "fgh");
}

TEST_F(SerialPortTest, ReadWithTheProgramsTimeoutsGathersAWholeBurst) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    const std::string burst(250, 'x');
    m_pty.Send(burst);
    unsigned char buffer[101];
    std::string received;
    // If no gap interrupts the burst, 250 bytes come as 100, 100 and 50. A gap may cut a read
    // short, so the loop counts bytes and not reads; it also stops at a result of 0 or less, and
    // the comparison below then shows what is missing.
    for (int n; received.size() < burst.size() && (n = ReadWithin(buffer, 100)) > 0;) {
        received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(received, burst);
}

TEST_F(SerialPortTest, ImmediateTimeoutsReturnWhatIsThereAtOnce) {
    ASSERT_EQ(OpenFixed(), 1);
    // An interval of kTimeoutNever with both read totals at zero means that the read does not wait
    // at all, so the first read below returns 0 although ten bytes were asked for.
    m_port.SetTimeouts({kTimeoutNever, 0, 0, 0, 0});
    unsigned char buffer[11];
    EXPECT_EQ(ReadWithin(buffer, 10), 0);
    m_pty.Send("xyz");
    // The bytes reach the slave through the kernel's buffer work: wait for them to arrive.
    int n = 0;
    for (auto until = std::chrono::steady_clock::now() + kGenerous;
         n == 0 && std::chrono::steady_clock::now() < until;) {
        n = ReadWithin(buffer, 10);
    }
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "xyz");
}

// For a stop: whatever the time-outs say, only what the driver already holds.
TEST_F(SerialPortTest, ReadWaitingTakesWhatHasArrivedAndNeverWaits) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts({0, 0, 0, 0, 0});  // a Read would wait for every byte asked for
    unsigned char buffer[101];
    // The call runs on another thread with a bound, as in ReadWithin: if ReadWaiting did wait, the
    // zero time-outs set above would leave it waiting without end.
    const auto readWaiting = [&] {
        auto read = std::async(std::launch::async, [&] { return m_port.ReadWaiting(buffer, 100); });
        return Within(read, "the read of what waits");
    };
    EXPECT_EQ(readWaiting(), 0);
    const std::string sent = "held by the driver";
    m_pty.Send(sent);
    std::string received;
    // The text may reach the slave in pieces and a call may find nothing yet, so the pieces are
    // joined until the length is right or the time is up.
    for (auto until = std::chrono::steady_clock::now() + kGenerous;
         received.size() < sent.size() && std::chrono::steady_clock::now() < until;) {
        const int n = readWaiting();
        // This has to stop the test before the next line, because a failed read gives -1, which
        // would index in front of the buffer.
        ASSERT_GE(n, 0);
        EXPECT_EQ(buffer[n], 0);
        received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(readWaiting(), 0);
    m_pty.CloseMaster();
    EXPECT_EQ(readWaiting(), -1) << "a vanished device is a failed read";
    m_port.Close();
    EXPECT_EQ(readWaiting(), -1);
}

// What the capture asks before a read, to take a backlog in one read.
TEST_F(SerialPortTest, BytesWaitingCountsWhatTheDriverHoldsWithoutReadingIt) {
    ASSERT_EQ(OpenFixed(), 1);
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    const std::string sent(300, 'b');
    m_pty.Send(sent);
    EXPECT_TRUE(Eventually([&] { return m_port.BytesWaiting() == 300; }));
    EXPECT_EQ(m_port.BytesWaiting(), 300) << "asking took bytes away";
    std::vector<unsigned char> buffer(301);
    // The read can run on the test's own thread and without time-outs being set, because all 300
    // bytes are known to be queued and the count ends it.
    EXPECT_EQ(m_port.Read(buffer.data(), 300), 300);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 300), sent);
    EXPECT_EQ(m_port.BytesWaiting(), 0);
    m_port.Close();
    // A closed port answers -1 and not 0, so a caller can tell it from an open line on which
    // nothing waits.
    EXPECT_EQ(m_port.BytesWaiting(), -1);
}

TEST_F(SerialPortTest, FirstByteTimeoutsReturnAtTheFirstBytes) {
    ASSERT_EQ(OpenFixed(), 1);
    // With the interval and the multiplier both at kTimeoutNever, the read ends as soon as
    // anything has come. One byte is sent and ten are asked for: a read that waited for the other
    // nine would run into the constant of one hour, far beyond the bound of ReadWithin.
    m_port.SetTimeouts({kTimeoutNever, kTimeoutNever, 3600 * 1000, 0, 0});
    m_pty.Send("q");
    unsigned char buffer[11];
    ASSERT_EQ(ReadWithin(buffer, 10), 1);
    EXPECT_EQ(buffer[0], 'q');
}

TEST_F(SerialPortTest, AClosedMasterFailsTheReadInProgressAndEveryLaterOne) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts({1, 0, 3600 * 1000, 1, 1});
    unsigned char buffer[101];
    auto read = std::async(std::launch::async, [&] { return m_port.Read(buffer, 100); });
    // Whether the read is already waiting or not, it must fail rather than time out.
    std::this_thread::sleep_for(20ms);
    m_pty.CloseMaster();
    EXPECT_EQ(Within(read, "the read"), -1);
    // Never a stream of empty reads that looks like a quiet line.
    m_port.SetTimeouts(kCaptureTimeouts);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadWithin(buffer, 100), -1);
    }
    // A failed read does not close the port by itself; that stays with the owner, who has to call
    // Close.
    EXPECT_TRUE(m_port.IsOpen());
}

TEST_F(SerialPortTest, AMasterClosedWithUnreadBytesIsAFailedRead) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    m_pty.Send("lost in the hang-up");
    m_pty.CloseMaster();
    unsigned char buffer[101];
    // The hang-up discards what the slave had not yet read, so these bytes are gone and the result
    // is a failure, not a short read. Bytes that a read has already taken are treated differently,
    // as a later test on the seam shows.
    EXPECT_EQ(ReadWithin(buffer, 100), -1);
}

// ---- The program's time-outs on the real line ----
// A read of n bytes ends when n bytes have come, 1 ms after the last byte, or n + 1 ms after
// it began without a byte. The lower bounds are what catch a shorter time-out; the upper
// ones only keep a hang from passing, or take the quickest of a few tries, so that a loaded
// machine does not fail them.

using Millis = std::chrono::duration<double, std::milli>;

// Runs the read and says how long it took.
int TimedRead(CSerialPort& port, unsigned char* buffer, int32_t count, Millis& took) {
    const auto start = std::chrono::steady_clock::now();
    const int n = port.Read(buffer, count);
    took = std::chrono::steady_clock::now() - start;
    return n;
}

// Waits until the slave's input queue holds count bytes.
bool QueueHolds(int slave, int count) {
    for (auto until = std::chrono::steady_clock::now() + kGenerous;
         std::chrono::steady_clock::now() < until;) {
        int queued = 0;
        if (ioctl(slave, FIONREAD, &queued) == 0 && queued == count) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST_F(SerialPortTest, AnEmptyReadLastsOneMillisecondPerByteAskedForAndOneMore) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    const struct {
        int32_t count;
        // The expected time is count * 1 + 1 ms: 101 for 100 bytes, 11 for 10 and 2 for 1. A limit
        // of 60 ms for the two short rows catches a read that waits 101 ms whatever the count.
        double quickestBelowMs;  // the quickest of the tries, far from the next row's figure
    } cases[] = {{100, 2000}, {10, 60}, {1, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        double quickest = 1e9;
        for (int attempt = 0; attempt < 3; ++attempt) {
            unsigned char buffer[101];
            Millis took{};
            ASSERT_EQ(TimedRead(m_port, buffer, c.count, took), 0);
            // The lower bound holds for every try, since a busy machine can make a read longer but
            // not shorter. The tight upper bound is checked on the quickest of the three instead.
            EXPECT_GE(took.count(), c.count + 1.0);
            EXPECT_LT(took.count(), c.count + 1.0 + 5000);
            quickest = std::min(quickest, took.count());
        }
        EXPECT_LT(quickest, c.quickestBelowMs);
    }
}

TEST_F(SerialPortTest, BytesThatCameAreReturnedOneMillisecondAfterTheLast) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    double quickest = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_pty.Send("A\r\n");
        // All three bytes must be queued before the clock starts; otherwise the wait for their
        // arrival would be counted as part of the quiet interval.
        ASSERT_TRUE(QueueHolds(m_pty.Slave(), 3));
        unsigned char buffer[101];
        Millis took{};
        ASSERT_EQ(TimedRead(m_port, buffer, 100, took), 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "A\r\n");
        EXPECT_GE(took.count(), 1.0) << "the read waits for the line to be quiet";
        quickest = std::min(quickest, took.count());
    }
    EXPECT_LT(quickest, 50.0) << "the quiet interval, not the total of 101 ms, ends the read";
}

TEST_F(SerialPortTest, AReadOfNBytesEndsAtTheNthWhateverElseWaits) {
    ASSERT_EQ(OpenFixed(), 1);
    m_port.SetTimeouts(kCaptureTimeouts);
    m_pty.Send(std::string(150, 'n'));
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 150));
    unsigned char buffer[101];
    Millis took{};
    EXPECT_EQ(TimedRead(m_port, buffer, 100, took), 100);
    // The fifty bytes left behind by the first read are fewer than the count, so this one ends by
    // the quiet interval and not by the count.
    EXPECT_EQ(TimedRead(m_port, buffer, 100, took), 50);
}

// ---- Reads through the seam: interrupted and failing calls ----

// What the seam does: the first passPolls polls go to the system, then pollFaults polls
// fail with error (or, with pollEvents, report those events at once); the first readFaults
// reads give readResult with error.
struct SeamScript {
    // The tables below fill this struct by position, so the first six fields have to keep their
    // order. The counters come after them and start at zero when a row leaves them out.
    int passPolls = 0;
    int pollFaults = 0;
    short pollEvents = 0;
    int readFaults = 0;
    ssize_t readResult = -1;
    int error = 0;
    // Counted: the polls and reads that reached the seam, and the reads that found nothing.
    int polls = 0;
    int reads = 0;
    // These are real reads that failed with EAGAIN, which shows that the port tried the line
    // without knowing whether bytes were there.
    int emptyReads = 0;
};

class SerialPortSeamTest : public SerialPortTest {
protected:
    static SeamScript s_script;

    void SetUp() override {
        s_script = SeamScript();
        m_calls.Calls().poll = Poll;
        m_calls.Calls().read = Read;
        ASSERT_EQ(OpenFixed(), 1);
        m_port.SetTimeouts({50, 0, 3600 * 1000, 1, 1});
    }
    // The polls let through are used up first, then the faults, and after that the calls go to the
    // system. A fault with events returns 1, as poll does for one descriptor that is ready, and
    // one without them returns -1 with the scripted errno.
    static int Poll(pollfd* fds, nfds_t count, int timeout) {
        ++s_script.polls;
        if (s_script.passPolls > 0) {
            --s_script.passPolls;
        } else if (s_script.pollFaults > 0) {
            --s_script.pollFaults;
            if (s_script.pollEvents != 0) {
                fds[0].revents = s_script.pollEvents;
                return 1;
            }
            errno = s_script.error;
            return -1;
        }
        return ::poll(fds, count, timeout);
    }
    static ssize_t Read(int fd, void* buffer, size_t count) {
        ++s_script.reads;
        // A scripted fault does not touch the device, so the bytes stay queued and a later read
        // can still fetch them. With readResult at 0 it plays the end of the file.
        if (s_script.readFaults > 0) {
            --s_script.readFaults;
            errno = s_script.error;
            return s_script.readResult;
        }
        const ssize_t n = ::read(fd, buffer, count);
        // The count changes nothing the port sees: the result and errno go back to it as the real
        // read left them.
        s_script.emptyReads += n < 0 && errno == EAGAIN ? 1 : 0;
        return n;
    }

    // As a member of the derived class this is destroyed before the fixture's port, so the port's
    // own closing comes after the override is gone.
    CSerialCallsOverride m_calls;
};

SeamScript SerialPortSeamTest::s_script;

TEST_F(SerialPortSeamTest, InterruptedCallsAreRetried) {
    s_script.pollFaults = 2;
    s_script.readFaults = 1;
    s_script.error = EINTR;
    m_pty.Send("after the signal");
    unsigned char buffer[101];
    ASSERT_EQ(ReadWithin(buffer, 100), 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "after the signal");
    // Both counts at zero prove that the faults were really met and got over; without this, a port
    // that had made fewer calls would pass as well.
    EXPECT_EQ(s_script.pollFaults, 0);
    EXPECT_EQ(s_script.readFaults, 0);
}

TEST_F(SerialPortSeamTest, AFailingDeviceIsAFailedRead) {
    const struct {
        const char* name;
        SeamScript script;
    } cases[] = {
        {"read fails with EIO", {0, 0, 0, 1, -1, EIO}},
        {"read finds the end of the file", {0, 0, 0, 1, 0, 0}},
        {"poll fails", {0, 1, 0, 0, -1, EBADF}},
        {"poll reports a hang-up", {0, 1, POLLHUP, 0, -1, 0}},
        {"poll reports an error", {0, 1, POLLERR, 0, -1, 0}},
        {"poll reports a closed descriptor", {0, 1, POLLNVAL, 0, -1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole script is replaced, counters included. A row reads as polls let through, poll
        // faults, events, read faults, read result and errno: {0, 1, POLLHUP, 0, -1, 0} lets no
        // poll through and makes the first one report a hang-up.
        s_script = c.script;
        m_pty.Send("x");
        unsigned char buffer[101];
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(ReadWithin(buffer, 100), -1);
        // The zero byte is written for a failed read too, so a caller that takes the buffer for
        // text finds an empty string and not the old contents.
        EXPECT_EQ(buffer[0], 0);
        // The byte that the failed call left behind is read normally.
        s_script = SeamScript();
        EXPECT_EQ(ReadWithin(buffer, 100), 1);
    }
}

TEST_F(SerialPortSeamTest, BytesReadBeforeAHangUpAreHandedOverFirst) {
    // The device sends and then vanishes while the read waits for more.
    s_script.passPolls = 1;
    // The first poll is real and waits for "kept"; the read then takes those four bytes. The next
    // poll, made while waiting for more, reports the hang-up, and the four bytes are returned. The
    // second read meets the hang-up at its first poll with nothing in hand and fails. The large
    // number keeps the line down for both.
    s_script.pollFaults = 1000;
    s_script.pollEvents = POLLHUP;
    m_pty.Send("kept");
    unsigned char buffer[101];
    ASSERT_EQ(ReadWithin(buffer, 100), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "kept");
    EXPECT_EQ(ReadWithin(buffer, 100), -1);
}

TEST_F(SerialPortSeamTest, AFullReadLetsTheNextTryTheLineBeforeItPolls) {
    m_port.SetTimeouts(kCaptureTimeouts);
    m_pty.Send(std::string(200, 'f'));
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 200));
    unsigned char buffer[101];
    Millis took{};

    ASSERT_EQ(TimedRead(m_port, buffer, 100, took), 100);
    EXPECT_EQ(s_script.polls, 1) << "a first read polls";
    // The first read got all it asked for, which is a hint that more is waiting, so the port reads
    // straight away and saves a poll. That makes one poll and two reads for the 200 bytes.
    ASSERT_EQ(TimedRead(m_port, buffer, 100, took), 100);
    EXPECT_EQ(s_script.polls, 1) << "after a full read the bytes were there: no poll";
    EXPECT_EQ(s_script.reads, 2);

    // Nothing left: the read finds the queue empty, then waits in poll for its time-out.
    ASSERT_EQ(TimedRead(m_port, buffer, 100, took), 0);
    // Here the hint was wrong: the direct read meets an empty queue. That must not count as a
    // failure, and the read has to fall back to poll and still last its full 101 ms.
    EXPECT_EQ(s_script.emptyReads, 1);
    EXPECT_GE(s_script.polls, 2);
    EXPECT_GE(took.count(), 101.0);
    EXPECT_EQ(buffer[0], 0);

    // After the empty read, the next one polls first again.
    const int polls = s_script.polls;
    const int reads = s_script.reads;
    m_pty.Send("xy");
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 2));
    ASSERT_EQ(TimedRead(m_port, buffer, 100, took), 2);
    EXPECT_GT(s_script.polls, polls);
    EXPECT_EQ(s_script.reads, reads + 1);
    EXPECT_EQ(s_script.emptyReads, 1);
}

TEST_F(SerialPortSeamTest, AShortReadPollsBeforeTheNext) {
    m_port.SetTimeouts(kCaptureTimeouts);
    m_pty.Send(std::string(130, 's'));
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 130));
    unsigned char buffer[101];
    ASSERT_EQ(ReadWithin(buffer, 100), 100);
    // The first read was full, so this one tries the line at once and gets the remaining 30 bytes.
    // As it comes back short, the hint is dropped and the read after it must poll first.
    ASSERT_EQ(ReadWithin(buffer, 100), 30);  // tried at once, then quiet for 1 ms
    EXPECT_EQ(s_script.emptyReads, 0);
    const int polls = s_script.polls;
    m_pty.Send("zz");
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 2));
    ASSERT_EQ(ReadWithin(buffer, 100), 2);
    EXPECT_GT(s_script.polls, polls);
    EXPECT_EQ(s_script.emptyReads, 0) << "no read without a poll after a short one";
}

TEST_F(SerialPortSeamTest, AFailingDeviceAfterAFullReadIsAFailedRead) {
    m_port.SetTimeouts(kCaptureTimeouts);
    m_pty.Send(std::string(100, 'e'));
    ASSERT_TRUE(QueueHolds(m_pty.Slave(), 100));
    unsigned char buffer[101];
    ASSERT_EQ(ReadWithin(buffer, 100), 100);
    const struct {
        const char* name;
        ssize_t result;
        int error;
    } cases[] = {{"read fails with EIO", -1, EIO}, {"read finds the end of the file", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is set for the very first read call, the one made without a poll. It shows
        // that the shortcut tells a lost device from an empty queue: just the latter may go on to
        // poll.
        s_script.readFaults = 1;
        s_script.readResult = c.result;
        s_script.error = c.error;
        m_pty.Send(std::string(100, 'e'));
        ASSERT_TRUE(QueueHolds(m_pty.Slave(), 100));
        const int polls = s_script.polls;
        EXPECT_EQ(ReadWithin(buffer, 100), -1);
        EXPECT_EQ(s_script.polls, polls) << "the read was tried before any poll";
        // Besides showing that no bytes were lost, this full read puts the port back into the
        // state the next row needs, in which a read is tried before any poll.
        ASSERT_EQ(ReadWithin(buffer, 100), 100);  // the bytes are still there
    }
}

// ---- The capture session: the program's fixed settings ----

TEST_F(SerialPortTest, CaptureSessionOpensWithTheFixedSettingsAndOneMillisecondTimeouts) {
    CCaptureSession session;
    // ByteTotal gives access to the counter itself, so the test can plant a value. 42 before the
    // open and 17 after it must both be gone, which shows that opening and closing each reset it.
    session.ByteTotal() = 42;
    ASSERT_EQ(session.OpenPort(CByteString(m_pty.Path().c_str()), 38400), 1);
    EXPECT_EQ(session.ByteTotal(), 0);
    termios line = m_pty.Line();
    // The mask covers data bits, parity, stop bits and RTS/CTS, and CS8 alone must remain: 8 data
    // bits, no parity, one stop bit and no hardware handshake.
    EXPECT_EQ((line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((line.c_iflag & (IXON | IXOFF)), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B38400));
    const SerialTimeouts& t = session.Port().Timeouts();
    EXPECT_EQ(std::vector<uint32_t>({t.readInterval, t.readTotalMultiplier, t.readTotalConstant,
                                     t.writeTotalMultiplier, t.writeTotalConstant}),
              std::vector<uint32_t>({1, 1, 1, 1, 1}));

    session.ByteTotal() += 17;
    session.ClosePort();
    EXPECT_FALSE(session.Port().IsOpen());
    EXPECT_EQ(session.ByteTotal(), 0);
}

// What a restart may keep: the port open on the same name at the same speed and line, whose
// device has neither hung up nor been replaced behind its name.
TEST_F(SerialPortTest, CaptureSessionKeepsAnOpenPortOnlyForTheSameNameSpeedLineAndDevice) {
    enum class Change { None, Close, Unplug, Replug };
    CTempDir dir;
    // This second terminal serves as the other port in one row and as the replacement behind the
    // link in the last row, so it has to stay open for the whole table.
    CPseudoTerminal other;
    const struct {
        const char* name;
        bool viaLink;  // the port is opened by a device link the test plugs in and out
        std::string port;
        int32_t speed;
        int32_t flow;
        Change change;
        bool kept;
    } cases[] = {
        {"same name, speed and line", false, m_pty.Path(), 57600, kFlowXonXoff, Change::None, true},
        {"another speed", false, m_pty.Path(), 9600, kFlowXonXoff, Change::None, false},
        {"another port", false, other.Path(), 57600, kFlowXonXoff, Change::None, false},
        {"another flow control", false, m_pty.Path(), 57600, kFlowNone, Change::None, false},
        {"closed", false, m_pty.Path(), 57600, kFlowXonXoff, Change::Close, false},
        {"a device still plugged in", true, "", 57600, kFlowXonXoff, Change::None, true},
        {"the device hung up", true, "", 57600, kFlowXonXoff, Change::Unplug, false},
        {"another device behind the name", true, "", 57600, kFlowXonXoff, Change::Replug, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPluggedDevice device((dir.Path() / "device").string());
        const std::string opened = c.viaLink ? device.Link() : m_pty.Path();
        if (c.viaLink) {
            device.Plug();
        }
        CCaptureSession session;
        // The opening speed is the same in every row; what differs is what is asked for afterwards
        // or what has happened to the device in between.
        ASSERT_EQ(session.OpenPort(CByteString(opened.c_str()), 57600), 1);
        switch (c.change) {
            case Change::None:
                break;
            case Change::Close:
                session.ClosePort();
                break;
            case Change::Unplug:
                device.Unplug();
                break;
            case Change::Replug:
                // Another device under the same name, the one opened still up.
                std::filesystem::remove(device.Link());
                // The first device has not hung up, so the open port still looks healthy. The
                // change can be found only by comparing the device behind the name now with the
                // one that was opened.
                ASSERT_EQ(symlink(other.Path().c_str(), device.Link().c_str()), 0) << errno;
                break;
        }
        // The format is set after the port has opened, so it is the wish for the next start and
        // has to be compared with the line as it was opened. With its flow at kFlowXonXoff the
        // default format matches that line, as the kept rows show; with kFlowNone it does not.
        SerialLineFormat format;
        format.flow = c.flow;
        session.SetLineFormat(format);
        const std::string asked = c.viaLink ? device.Link() : c.port;
        EXPECT_EQ(session.CanKeepPort(CByteString(asked.c_str()), c.speed), c.kept);
        session.ClosePort();
    }
}

TEST_F(SerialPortTest, CaptureSessionRefusesABadSpeedAndAMissingPort) {
    CCaptureSession session;
    const struct {
        const char* name;
        std::string port;
        int32_t speed;
        const char* prefix;
    } cases[] = {
        {"negative speed", m_pty.Path(), -57600, "SERIAL: Err Set Param - "},
        {"zero speed", m_pty.Path(), 0, "SERIAL: Err Set Param - "},
        {"missing port", "/dev/corvinetta-none", 57600,
         "SERIAL: Failed to open up the comms port - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingSink sink;
        // Each row starts from a working port with a count in it, so the failed open has something
        // to undo: the old port must be closed and the count back at 0, not left running under the
        // old name.
        ASSERT_EQ(session.OpenPort(CByteString(m_pty.Path().c_str()), 57600), 1);
        session.ByteTotal() = 5;
        EXPECT_EQ(session.OpenPort(CByteString(c.port.c_str()), c.speed), 0);
        EXPECT_FALSE(session.Port().IsOpen());
        EXPECT_EQ(session.ByteTotal(), 0);
        ASSERT_EQ(sink.Messages().size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests what
        // the message begins with. The line break closes the prefix, so the port name has to be
        // complete; the reason after it is left open.
        EXPECT_EQ(sink.Messages()[0].rfind(c.prefix + c.port + "\n", 0), 0u);
    }
}

}  // namespace
