// wine-probe.exe: the Windows side of the tests under Wine. The Linux tests (WineTest.cpp)
// make a pseudo-terminal, point one of the prefix's test COM numbers at it, run this program
// with the port's name and read what it prints, one line per event:
//
//   wine-probe port <name> <speed> <reads>   opens the port as the program does and reads it
//       "open <result> <speed>", then per read "read <result> <milliseconds> <hex bytes>",
//       until a read fails or <reads> reads are done; "end" last
//   wine-probe capture <name> <speed>        one capture pass into exp-data in the working
//       folder: "connect <result>", then "pass <bytes received>" when the pass has ended
//   wine-probe overlapped <name>             opens the port for overlapped I/O, which Read
//       refuses: "open <result>", then "read <result>"
//   wine-probe waiting <name> <ms>           opens the port as the program does, reads what
//       waits at once, sleeps <ms> and reads what waits until nothing does: "open <result>
//       <speed>", then per read "read <result> <milliseconds> <hex bytes>"; "end" last
//
// The port's messages come out as "message <text>", line ends written as "\n".

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/CaptureRig.h"
#include "capture/CaptureSession.h"
#include "capture/SerialPort.h"

namespace {

void PrintMessage(const CByteString& text) {
    std::string line;
    for (const char* at = text.Text(); *at != '\0'; ++at) {
        if (*at == '\n') {
            line += "\\n";
        } else if (*at != '\r') {
            line += *at;
        }
    }
    std::printf("message %s\n", line.c_str());
    std::fflush(stdout);
}

std::string Hex(const unsigned char* bytes, int count) {
    std::string hex;
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

void PrintRead(int got, const unsigned char* buffer, long long took) {
    const bool terminated = buffer[got > 0 ? got : 0] == 0;
    std::printf("read %d %lld %s%s\n", got, took, Hex(buffer, got > 0 ? got : 0).c_str(),
                terminated ? "" : " unterminated");
    std::fflush(stdout);
}

int Port(const char* name, int32_t speed, int reads) {
    CCaptureSession session;
    const int opened = session.OpenPort(CByteString(name), speed);
    std::printf("open %d %u\n", opened, static_cast<unsigned>(session.Port().Speed()));
    std::fflush(stdout);
    for (int i = 0; opened && i < reads; ++i) {
        unsigned char buffer[101];
        std::memset(buffer, 0xAA, sizeof buffer);
        const auto start = std::chrono::steady_clock::now();
        const int got = session.Port().Read(buffer, 100);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        PrintRead(got, buffer, static_cast<long long>(took));
        if (got < 0) {
            break;
        }
    }
    std::printf("end\n");
    return 0;
}

// One read of what has arrived, timed and printed; its result.
int ReadWaiting(CSerialPort& port) {
    unsigned char buffer[101];
    std::memset(buffer, 0xAA, sizeof buffer);
    const auto start = std::chrono::steady_clock::now();
    const int got = port.ReadWaiting(buffer, 100);
    PrintRead(got, buffer,
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count());
    return got;
}

int Waiting(const char* name, int pauseMs) {
    CCaptureSession session;
    const int opened = session.OpenPort(CByteString(name), 57600);
    std::printf("open %d %u\n", opened, static_cast<unsigned>(session.Port().Speed()));
    std::fflush(stdout);
    if (opened) {
        ReadWaiting(session.Port());
        Sleep(static_cast<DWORD>(pauseMs));
        while (ReadWaiting(session.Port()) > 0) {
        }
    }
    std::printf("end\n");
    return 0;
}

int Capture(const char* name, int32_t speed) {
    CCaptureRig rig("exp-data");
    const int connected = rig.Connect(name, speed);
    std::printf("connect %d\n", connected);
    std::fflush(stdout);
    if (!connected) {
        return 0;
    }
    const bool ended = rig.WaitForRestart(1, 120000);
    const int64_t received = rig.ByteTotal();  // closing the port sets it to 0
    rig.Disconnect();
    std::printf("pass %lld%s\n", static_cast<long long>(received), ended ? "" : " running");
    for (const std::string& failure : rig.Failures()) {
        PrintMessage(CByteString(failure.c_str()));
    }
    return 0;
}

int Overlapped(const char* name) {
    CSerialPort port;
    const int opened =
        port.Open(CByteString(name), 57600, kParityNone, 8, kStopOne, kFlowXonXoff, 1);
    std::printf("open %d\n", opened);
    unsigned char buffer[101];
    std::printf("read %d\n", port.Read(buffer, 100));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetSerialMessageSink(PrintMessage);
    if (argc == 5 && std::strcmp(argv[1], "port") == 0) {
        return Port(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (argc == 4 && std::strcmp(argv[1], "capture") == 0) {
        return Capture(argv[2], std::atoi(argv[3]));
    }
    if (argc == 3 && std::strcmp(argv[1], "overlapped") == 0) {
        return Overlapped(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "waiting") == 0) {
        return Waiting(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: wine-probe port <name> <speed> <reads> | capture <name> <speed> | "
                 "overlapped <name> | waiting <name> <ms>\n");
    return 2;
}
