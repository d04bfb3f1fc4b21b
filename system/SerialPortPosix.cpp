#include "system/SerialPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "system/SerialPortCommon.h"
#include "system/SerialPortPosix.h"
#include "system/SerialSpeed.h"
#include "system/SystemError.h"

const char kNotTerminalText[] = "Not a terminal device";

namespace {

struct SpeedEntry {
    uint32_t rate;
    speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

template <class Match>
const SpeedEntry* FindSpeed(Match match) {
    for (const SpeedEntry& entry : kSpeeds) {
        if (match(entry)) {
            return &entry;
        }
    }
    return nullptr;
}

bool RateOfSpeedConstant(speed_t constant, uint32_t& rate) {
    const SpeedEntry* entry =
        FindSpeed([&](const SpeedEntry& e) { return e.constant == constant; });
    if (entry != nullptr) {
        rate = entry->rate;
    }
    return entry != nullptr;
}

// Indexed by the parity code: even, mark, none, odd, space.
constexpr tcflag_t kParityFlags[] = {PARENB, PARENB | CMSPAR | PARODD, 0, PARENB | PARODD,
                                     PARENB | CMSPAR};

void ApplyParity(int32_t parity, tcflag_t& cflag) {
    if (parity < 0 || parity >= static_cast<int32_t>(std::size(kParityFlags))) {
        return;
    }
    cflag = (cflag & ~(PARENB | PARODD | CMSPAR)) | kParityFlags[parity];
}

// Indexed by the data bits less 5; SerialLineProblem has ruled out the others.
constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};

// A UART sends 1.5 stop bits for CSTOPB with 5 data bits and 2 otherwise.
void ApplyStopBits(int32_t stop, tcflag_t& cflag) {
    if (stop == kStopOne) {
        cflag &= ~CSTOPB;
    } else if (stop == kStopOneAndHalf || stop == kStopTwo) {
        cflag |= CSTOPB;
    }
}

void ApplyFlow(int32_t flow, termios& record) {
    switch (flow) {
        case kFlowNone:
        case kFlowDsrDtr:
            record.c_cflag &= ~CRTSCTS;
            record.c_iflag &= ~(IXON | IXOFF);
            break;
        case kFlowRtsCts:
        case kFlowCtsDtr:
        case kFlowDsrRts:
            record.c_cflag |= CRTSCTS;
            record.c_iflag &= ~(IXON | IXOFF);
            break;
        case kFlowXonXoff:
            record.c_cflag &= ~CRTSCTS;
            record.c_iflag |= IXON | IXOFF;
            record.c_cc[VSTART] = kXonChar;
            record.c_cc[VSTOP] = kXoffChar;
            break;
        default:
            break;
    }
}

// Bytes pass untouched, the receiver runs whatever the modem lines say, and nothing checks
// or marks parity: the program stores what arrives.
void MakeRawAndNeutral(termios& record) {
    record.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | INPCK |
                        IGNPAR | IMAXBEL);
    record.c_oflag &= ~OPOST;
    record.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    record.c_cflag |= CREAD | CLOCAL;
    record.c_cc[VMIN] = 1;
    record.c_cc[VTIME] = 0;
}

// An errno value of our own for "not a terminal": reported with a text of its own.
constexpr int kNotTerminal = -1;

int ReadBackSpeed(int fd, uint32_t& rate) {
    if (CustomLineSpeedSupported()) {
        return ReadLineSpeed(fd, rate);
    }
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        return 0;
    }
    if (!RateOfSpeedConstant(cfgetospeed(&line), rate)) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

// Pseudo-terminal slaves: the Unix98 ones (majors 136 to 143) and the old BSD ones (3).
bool IsPseudoTerminal(dev_t device) {
    const unsigned kind = major(device);
    return (kind >= 136 && kind <= 143) || kind == 3;
}

// Milliseconds from now to a deadline, rounded up so that poll never wakes before it.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Which of the time-outs a read of count bytes obeys.
struct ReadPlan {
    bool immediate;     // what has arrived, at once
    bool firstByte;     // the first bytes, or nothing after the constant
    bool intervalUsed;  // quiet for the interval after a byte ends the read
    bool totalUsed;     // the read ends totalMs after it began
    uint64_t totalMs;
};

ReadPlan PlanRead(const SerialTimeouts& t, int32_t count) {
    ReadPlan plan{};
    plan.immediate =
        t.readInterval == kTimeoutNever && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
    plan.firstByte = t.readInterval == kTimeoutNever && t.readTotalMultiplier == kTimeoutNever &&
                     t.readTotalConstant != 0 && t.readTotalConstant != kTimeoutNever;
    plan.intervalUsed = t.readInterval != 0 && t.readInterval != kTimeoutNever;
    plan.totalUsed = !plan.immediate && (t.readTotalMultiplier != 0 || t.readTotalConstant != 0);
    plan.totalMs = plan.firstByte ? t.readTotalConstant
                                  : uint64_t{t.readTotalMultiplier} * static_cast<uint32_t>(count) +
                                        t.readTotalConstant;
    return plan;
}

// The deadlines of one read: the total from its start, the interval from its last byte.
class CReadClock {
public:
    using Clock = std::chrono::steady_clock;
    CReadClock(const ReadPlan& plan, uint32_t intervalMs)
        : m_lastByte(Clock::now()),
          m_total(m_lastByte + std::chrono::milliseconds(plan.totalMs)),
          m_interval(intervalMs) {}
    void ByteCame() { m_lastByte = Clock::now(); }

    // The poll's wait in milliseconds: -1 for none, 0 when a time-out has passed.
    int Wait(const ReadPlan& plan, bool haveBytes) const {
        int wait = -1;
        if (plan.immediate) {
            wait = 0;
        } else if (plan.totalUsed) {
            wait = MillisecondsUntil(m_total);
        }
        if (haveBytes && plan.intervalUsed) {
            const int quiet = MillisecondsUntil(m_lastByte + m_interval);
            wait = wait < 0 ? quiet : std::min(wait, quiet);
        }
        return wait;
    }

private:
    Clock::time_point m_lastByte;  // the read's start until a byte comes
    Clock::time_point m_total;
    std::chrono::milliseconds m_interval;
};

// Waits in poll until bytes are there: 1 when they are, 0 when a time-out of the read has
// passed, -1 when the device failed or vanished.
int WaitForBytes(int fd, const ReadPlan& plan, const CReadClock& clock, bool haveBytes) {
    for (;;) {
        const int wait = clock.Wait(plan, haveBytes);
        if (wait == 0 && !plan.immediate) {
            return 0;
        }
        pollfd watch{fd, POLLIN, 0};
        const int ready = SerialCalls().poll(&watch, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (ready == 0) {
            if (plan.immediate) {
                return 0;
            }
            continue;  // the next round finds which time-out passed
        }
        // Hang-up, error or a closed descriptor without data.
        return (watch.revents & POLLIN) != 0 ? 1 : -1;
    }
}

}  // namespace

bool StandardSpeedConstant(uint32_t rate, speed_t& constant) {
    const SpeedEntry* entry = FindSpeed([&](const SpeedEntry& e) { return e.rate == rate; });
    if (entry != nullptr) {
        constant = entry->constant;
    }
    return entry != nullptr;
}

bool BuildLineTermios(const termios& current, const SerialLineSettings& line, termios& record) {
    record = current;
    MakeRawAndNeutral(record);
    if (line.speed == 0) {
        return false;  // B0 would hang the line up
    }
    speed_t constant = 0;
    if (StandardSpeedConstant(line.speed, constant)) {
        cfsetispeed(&record, constant);
        cfsetospeed(&record, constant);
    }
    if (SerialLineProblem(line).Length() != 0) {
        return false;
    }
    ApplyParity(line.parity, record.c_cflag);
    record.c_cflag = (record.c_cflag & ~CSIZE) | kSizeFlags[(line.dataBits & 0xFF) - 5];
    ApplyStopBits(line.stop, record.c_cflag);
    ApplyFlow(line.flow, record);
    return true;
}

CByteString SerialDevicePath(const CByteString& name) {
    const long number = ComPortNumber(name);
    if (number < 1) {
        return name;
    }
    char path[32];
    std::snprintf(path, sizeof path, "/dev/ttyS%ld", number - 1);
    return CByteString(path);
}

SerialFailure SerialOpenFailureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return SerialFailure::NotFound;
        case EACCES:
        case EPERM:
            return SerialFailure::AccessDenied;
        case EBUSY:
            return SerialFailure::Busy;
        case kNotTerminal:
        case EISDIR:
            return SerialFailure::NotATerminal;
        default:
            return SerialFailure::Other;
    }
}

CByteString SerialErrorText(int error) {
    return error == kNotTerminal ? CByteString(kNotTerminalText) : SystemErrorText(error);
}

void ShowSerialMessageWithoutSink(const CByteString& text) {
    std::fprintf(stderr, "%s\n", text.Text());
}

CSerialPort::CSerialPort() : m_system(std::make_unique<SerialSystemPort>()) {}

bool CSerialPort::IsOpen() const {
    return m_system->fd >= 0;
}

CSerialPort::~CSerialPort() {
    Close();
}

int CSerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
    if (!IsOpen()) {
        return 0;
    }
    m_timeouts = timeouts;
    return 1;
}

void CSerialPort::Close() {
    m_name.Clear();
    m_speed = 0;
    if (m_system->fd < 0) {
        return;
    }
    // A vanished device refuses these; the descriptor is released all the same.
    if (m_system->exclusive) {
        ioctl(m_system->fd, TIOCNXCL);
    }
    tcsetattr(m_system->fd, TCSANOW, &m_system->line);
    uint32_t unused = 0;
    if (m_system->rate != 0 && !RateOfSpeedConstant(cfgetospeed(&m_system->line), unused)) {
        SetCustomLineSpeed(m_system->fd, m_system->rate);
    }
    SerialCalls().close(m_system->fd);  // also drops the flock
    m_system->fd = -1;
    m_system->rate = 0;
    m_system->exclusive = false;
    m_readAtOnce = false;
    m_timeouts = SerialTimeouts();  // the next port starts from none
}

// 0 when the device is open, locked and its line record saved; else the errno value.
int CSerialPort::OpenDevice(const CByteString& path) {
    // O_NONBLOCK keeps open from waiting for a carrier; reads wait in poll instead.
    int fd = SerialCalls().open(path.Text(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISCHR(info.st_mode) || tcgetattr(fd, &m_system->line) != 0) {
        error = kNotTerminal;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The lock is what refuses a second opener where TIOCEXCL does not (root, ptys).
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (!IsPseudoTerminal(info.st_rdev) && ioctl(fd, TIOCEXCL) != 0) {
        error = errno;
    }
    if (error != 0) {
        SerialCalls().close(fd);
        return error;
    }
    m_system->fd = fd;
    m_system->exclusive = !IsPseudoTerminal(info.st_rdev);
    ReadBackSpeed(fd, m_system->rate);
    return 0;
}

// 0 when the line took the settings and reports the speed asked for; else the errno value.
int CSerialPort::ApplyLine(const SerialLineSettings& line) {
    termios record{};
    if (!BuildLineTermios(m_system->line, line, record)) {
        return EINVAL;
    }
    if (tcsetattr(m_system->fd, TCSANOW, &record) != 0) {
        return errno;
    }
    speed_t constant = 0;
    if (!StandardSpeedConstant(line.speed, constant) &&
        !SetCustomLineSpeed(m_system->fd, line.speed)) {
        return errno;
    }
    uint32_t rate = 0;
    if (!ReadBackSpeed(m_system->fd, rate)) {
        return errno;
    }
    if (!CloseEnough(line.speed, rate)) {
        return EINVAL;
    }
    m_speed = rate;
    // Modem lines start raised; a pseudo-terminal has none, which is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(m_system->fd, TIOCMBIS, &lines);
    return 0;
}

int CSerialPort::Read(void* buffer, int32_t count) {
    if (m_system->fd < 0 || buffer == nullptr || m_overlapped != 0 || count < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t got = 0;
    int result = ReadWithTimeouts(bytes, count, got);
    bytes[got] = 0;
    // A read that got all it asked for nearly always leaves more waiting: the next one tries
    // the descriptor before it polls.
    m_readAtOnce = result == 0 && count > 0 && got == count;
    // Bytes already taken from the device are handed over; the failure shows at the next read.
    return got > 0 ? got : result;
}

// Reads into bytes until count have come or a time-out ends the read; got says how many.
// 0 when the read ended normally, -1 when the device failed or vanished. After a full read
// the first round skips the poll; finding nothing there (EAGAIN), it polls as every read does.
int CSerialPort::ReadWithTimeouts(unsigned char* bytes, int32_t count, int32_t& got) {
    const ReadPlan plan = PlanRead(m_timeouts, count);
    CReadClock clock(plan, m_timeouts.readInterval);
    bool pollFirst = !m_readAtOnce;
    while (got < count) {
        if (pollFirst) {
            const int ready = WaitForBytes(m_system->fd, plan, clock, got > 0);
            if (ready <= 0) {
                return ready;
            }
        }
        pollFirst = true;
        ssize_t n = SerialCalls().read(m_system->fd, bytes + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            clock.ByteCame();
            if (plan.firstByte) {
                return 0;
            }
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of file after poll reported data: the other end has gone (a closed master, an
        // unplugged adapter). EIO and the rest are failures as well.
        return -1;
    }
    return 0;
}

int CSerialPort::ReadWaiting(void* buffer, int32_t count) {
    if (m_system->fd < 0 || buffer == nullptr || m_overlapped != 0 || count < 0) {
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t got = 0;
    const int result = ReadArrived(bytes, count, got);
    bytes[got] = 0;
    return got > 0 ? got : result;
}

int CSerialPort::BytesWaiting() {
    int waiting = 0;
    if (m_system->fd < 0 || ioctl(m_system->fd, FIONREAD, &waiting) != 0) {
        return -1;
    }
    return waiting;
}

bool CSerialPort::StillThere() const {
    const int fd = m_system->fd;
    if (fd < 0) {
        return false;
    }
    pollfd watch{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = SerialCalls().poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return false;
    }
    // A device plugged in again gets a node of its own, also under the same name.
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(SerialDevicePath(m_name).Text(), &named) == 0 &&
           opened.st_rdev == named.st_rdev && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The descriptor is non-blocking: a read that finds nothing says EAGAIN at once. 0, or -1
// when the device failed or vanished (end of file), as ReadWithTimeouts.
int CSerialPort::ReadArrived(unsigned char* bytes, int32_t count, int32_t& got) {
    while (got < count) {
        const ssize_t n =
            SerialCalls().read(m_system->fd, bytes + got, static_cast<size_t>(count - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    return 0;
}

SerialSystemCalls& SerialCalls() {
    static SerialSystemCalls calls{
        ::poll, ::read, [](const char* path, int flags) { return ::open(path, flags); }, ::close};
    return calls;
}
