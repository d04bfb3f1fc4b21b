#include "headless/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

#include "capture/CapturePass.h"
#include "system/SerialLineFormat.h"

namespace {

// The ids start above every character code, so that in the switch of ParseOptions they cannot
// collide with 'h', 'v', 'V' or getopt's own results '?' and ':'.
enum OptionId : int {
    kPort = 1000,
    kSpeed,
    kPause,
    kRecords,
    kSettings,
    kOnce,
    kListPorts,
    kDataBits,
    kParity,
    kStopBits,
    kFlow,
};

// The last three options return their short letters, so both spellings share one case. getopt_long
// also takes an unambiguous beginning of a name: --sp means --speed, but --s fits several names
// and is refused. A new name can therefore make an abbreviation ambiguous that worked before. The
// row of nulls ends the table and has to stay last.
const option kLongOptions[] = {
    {"port", required_argument, nullptr, kPort},
    {"speed", required_argument, nullptr, kSpeed},
    {"pause", required_argument, nullptr, kPause},
    {"records", required_argument, nullptr, kRecords},
    {"settings", required_argument, nullptr, kSettings},
    {"once", no_argument, nullptr, kOnce},
    {"list-ports", no_argument, nullptr, kListPorts},
    {"data-bits", required_argument, nullptr, kDataBits},
    {"parity", required_argument, nullptr, kParity},
    {"stop-bits", required_argument, nullptr, kStopBits},
    {"flow", required_argument, nullptr, kFlow},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A decimal number from lowest to highest, nothing else around it.
bool ParseNumber(const char* text, int32_t lowest, int32_t highest, int32_t& value) {
    if (text[0] < '0' || text[0] > '9') {
        return false;  // no sign, no blanks
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || number < lowest || number > highest) {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

// The name the user typed for the option at argv[index], for messages.
std::string Spelled(char** argv, int index) {
    // "--speed=0" gives "--speed", while for "--speed 0" the word holds no '=' and is returned
    // whole. A group of short options such as "-vx" is also shown whole.
    const std::string word = argv[index] != nullptr ? argv[index] : "";
    const size_t equals = word.find('=');
    return equals == std::string::npos ? word : word.substr(0, equals);
}

// Whether getopt refused the long option at argv[index] for the value given to it ("--once=1"):
// it then names the option in optopt, and an unknown one as 0.
bool TakesNoValue(char** argv, int index) {
    const std::string word = argv[index] != nullptr ? argv[index] : "";
    // An unknown short option sets optopt as well, so the word must also begin with "--" and hold
    // a '='.
    return optopt != 0 && word.rfind("--", 0) == 0 && word.find('=') != std::string::npos;
}

// A word of the line's field into its code.
bool TakeLineValue(LineField field, const std::string& text, std::optional<int32_t>& code,
                   std::string& error) {
    // The optional is filled first so that ParseLineValue has an int32_t to write into; it
    // therefore holds a value even when the word is refused.
    code.emplace();
    if (!ParseLineValue(field, text, *code)) {
        error = "'" + text + "' is none of " + LineValueWords(field).Text();
        return false;
    }
    return true;
}

bool TakeValue(int id, const char* value, CaptureOptions& options, std::string& error) {
    const std::string text = value;
    switch (id) {
        case kPort:
        case kRecords:
        case kSettings:
            if (text.empty()) {
                error = "an empty value is not allowed";
                return false;
            }
            // Blanks are no part of a port's name: a port of blanks only would be waited for
            // for ever.
            if (id == kPort && text.find_first_not_of(" \t") == std::string::npos) {
                error = "a value of blanks only names no port";
                return false;
            }
            if (id == kPort) {
                options.port = text;
            } else if (id == kSettings) {
                options.settings = text;
            } else {
                options.records = text;
            }
            return true;
        case kSpeed:
            options.speed.emplace();
            if (!ParseNumber(value, 1, INT32_MAX, *options.speed)) {
                error = "'" + text + "' is not a speed in bits per second";
                return false;
            }
            return true;
        case kPause:
            options.pause.emplace();
            // The capture keeps a longer pause within its range; taken, it would not be the
            // pause asked for.
            if (!ParseNumber(value, 0, CCapturePass::kLongestPause, *options.pause)) {
                error = "'" + text + "' is not a pause of 0 to " +
                        std::to_string(CCapturePass::kLongestPause) + " milliseconds";
                return false;
            }
            return true;
        case kDataBits:
            return TakeLineValue(LineField::DataBits, text, options.dataBits, error);
        case kParity:
            return TakeLineValue(LineField::Parity, text, options.parity, error);
        case kStopBits:
            return TakeLineValue(LineField::StopBits, text, options.stopBits, error);
        case kFlow:
            return TakeLineValue(LineField::Flow, text, options.flow, error);
        default:
            return true;
    }
}

}  // namespace

// Help, Version and ListPorts return at once, so what follows them is not checked: "--help
// --bogus" is Help, but "--bogus --help" is Bad. After Bad the options may be partly filled and
// should not be used.
OptionsResult ParseOptions(int argc, char** argv, CaptureOptions& options, std::string& error) {
    optind = 0;  // a full restart of getopt, so that the parser may run more than once
    opterr = 0;  // the messages are ours, one line each
    int index = 0;
    for (;;) {
        // getopt_long moves optind past the option and perhaps its value, so the index is kept
        // beforehand for the messages. On the first round optind is still 0 while parsing begins
        // at argv[1].
        const int before = optind == 0 ? 1 : optind;
        // '+' stops at the first word that is no option instead of reordering argv, which also
        // keeps the saved index valid. The ':' after it makes a lacking value come back as ':'
        // rather than '?'.
        const int id = getopt_long(argc, argv, "+:hvV", kLongOptions, &index);
        if (id == -1) {
            break;
        }
        switch (id) {
            case 'h':
                return OptionsResult::Help;
            case 'V':
                return OptionsResult::Version;
            case 'v':
                options.verbose = true;
                break;
            case kOnce:
                options.once = true;
                break;
            case kListPorts:
                return OptionsResult::ListPorts;
            case '?':
                error = TakesNoValue(argv, before)
                            ? "option " + Spelled(argv, before) + " takes no value"
                            : "unknown option " + Spelled(argv, before);
                return OptionsResult::Bad;
            case ':':
                error = "option " + Spelled(argv, before) + " needs a value";
                return OptionsResult::Bad;
            default:
                if (!TakeValue(id, optarg, options, error)) {
                    // For "--speed=0" TakeValue leaves "'0' is not a speed in bits per second",
                    // and the line becomes "option --speed: '0' is not a speed in bits per
                    // second".
                    error = "option " + Spelled(argv, before) + ": " + error;
                    return OptionsResult::Bad;
                }
                break;
        }
    }
    // The loop ends at the first plain word or after "--"; anything left is refused, as the
    // command takes no operands.
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return OptionsResult::Bad;
    }
    return OptionsResult::Run;
}

std::string Usage() {
    const UsageSystemText& system = kUsageSystemText;
    return std::string("Usage: corvinetta-capture [OPTION]...\n") + system.synopsis +
           "Capture the records of one serial line into numbered files, without a window.\n"
           "\n" +
           system.port +
           "                   (no default: without it the settings file must name one)\n"
           "  --speed N        bits per second (default 57600)\n"
           "  --pause MS       pause after an empty read, 0 to 1000 milliseconds (default 15)\n"
           "  --data-bits N    data bits: 5, 6, 7 or 8 (default 8)\n"
           "  --parity P       none, odd, even, mark or space (default none)\n"
           "  --stop-bits S    stop bits: 1, 1.5 (with 5 data bits only) or 2 (default 1)\n"
           "  --flow F         flow control: xonxoff, rtscts or none (default xonxoff,\n"
           "                   which takes the bytes 0x11 and 0x13 out of the stream)\n"
           "  --records DIR    folder of the record files (default exp-data), made with its\n"
           "                   parents at the start\n"
           "  --settings FILE  read com_port, com_speed, stream_size and the line\n"
           "                   (com_bits, com_parity, com_stop, com_flow) from a settings\n"
           "                   file; the options given override it. Without --port and\n"
           "                   --settings the window's settings file is read " +
           system.settingsPlace +
           "  --once           end after the first pass instead of restarting (a port that\n"
           "                   does not open is still waited for)\n"
           "  --list-ports     list the serial ports present, one a line: the name, a tab\n" +
           system.listPorts +
           "  -v, --verbose    also name every record stored\n"
           "  -h, --help       show this help and end\n"
           "  -V, --version    show the version and end\n"
           "\n" +
           system.service +
           "After every pass the capture restarts 4 s later; a port that cannot be opened is\n"
           "retried every 4 s. " +
           system.stops +
           "\n"
           "Exit status: 0 after a clean end, 1 on a failure of the system (a record folder\n"
           "that cannot be made or written; with --once also a record that could not be\n"
           "stored), 2 on bad options, an unreadable settings file, " +
           system.badPort;
}

std::string VersionText() {
    return std::string("corvinetta-capture ") + CORVINETTA_VERSION + "\n";
}
