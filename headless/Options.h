#pragma once
// The command line of corvinetta-capture, in the usual GNU form (getopt_long).

#include <cstdint>
#include <optional>
#include <string>

struct CaptureOptions {
    std::optional<std::string> port;  // a device path, or COMn / COMn:
    std::optional<int32_t> speed;     // bits per second, above 0
    std::optional<int32_t> pause;     // the read pause (stream_size) in milliseconds, 0 to 1000
    std::optional<std::string> settings;
    std::string records = "exp-data";
    bool once = false;
    bool verbose = false;
    // The line's data bits and the port's codes of parity, stop bits and flow control
    // (system/SerialLineFormat.h), each from its word.
    std::optional<int32_t> dataBits;
    std::optional<int32_t> parity;
    std::optional<int32_t> stopBits;
    std::optional<int32_t> flow;
};

enum class OptionsResult {
    Run,      // capture with the options
    Help,     // --help: print Usage() and end
    Version,  // --version: print VersionText() and end
    Bad,      // the error says what is wrong
    // --list-ports: print the serial ports present and end
    ListPorts,
};

// Reads argv into the options; on Bad, error holds one line (without its line end).
OptionsResult ParseOptions(int argc, char** argv, CaptureOptions& options, std::string& error);

// The help text: the options, with the parts that differ between systems.
std::string Usage();

// What the help text says differently on each system (UsageLinux.cpp, UsageWin32.cpp).
struct UsageSystemText {
    const char* synopsis;       // the further "Usage:" lines, or ""
    const char* port;           // the --port option's first line
    const char* settingsPlace;  // where the window keeps its settings file: "(...)\n"
    const char* listPorts;      // the end of --list-ports' text
    const char* service;        // the section on services, or ""
    const char* stops;          // what ends the capture, to the end of that paragraph
    const char* badPort;        // the end of the exit status 2's list
};
extern const UsageSystemText kUsageSystemText;
std::string VersionText();
