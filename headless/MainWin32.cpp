// corvinetta-capture.exe: the capture without a window, from a console or as a service per
// line under the service control manager.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "headless/CaptureLoop.h"
#include "headless/Command.h"
#include "headless/ServiceWin32.h"
#include "system/WideText.h"

namespace {

const char kUsage[] =
    "Usage: corvinetta-capture [OPTION]...\n"
    "       corvinetta-capture --install NAME --port COMn [OPTION]...\n"
    "       corvinetta-capture --uninstall NAME\n"
    "Capture the records of one serial line into numbered files, without a window.\n"
    "\n"
    "  --port NAME      the serial line: COMn or COMn: (any n), or \\\\.\\COMn\n"
    "                   (no default: without it the settings file must name one)\n"
    "  --speed N        bits per second (default 57600)\n"
    "  --pause MS       pause after an empty read, in milliseconds (default 15)\n"
    "  --records DIR    folder of the record files (default exp-data), made with its\n"
    "                   parents at the start\n"
    "  --settings FILE  read com_port, com_speed and stream_size from a settings file;\n"
    "                   the options given override it. Without --port and --settings\n"
    "                   the window's settings file is read (settings\\ beside the program,\n"
    "                   or %APPDATA%\\corvinetta\\ where the program is installed)\n"
    "  --once           end after the first pass instead of restarting (a port that\n"
    "                   does not open is still waited for)\n"
    "  -v, --verbose    also name every record stored\n"
    "  -h, --help       show this help and end\n"
    "  -V, --version    show the version and end\n"
    "\n"
    "A service per line (as an administrator):\n"
    "  --install NAME   write the options (--port, --speed, --pause, --records,\n"
    "                   --verbose) into %ProgramData%\\corvinetta\\NAME.conf and register\n"
    "                   the service corvinetta-capture-NAME, started with the system, run\n"
    "                   as LocalService, its records in %ProgramData%\\corvinetta\\NAME\\\n"
    "                   exp-data (unless --records names another folder)\n"
    "  --uninstall NAME stop and remove the service (its file and records stay)\n"
    "NAME: letters, digits, '-' and '_'. Start and watch it with sc start, sc query;\n"
    "its messages go to the event log (Application, source corvinetta-capture-NAME).\n"
    "\n"
    "After every pass the capture restarts 4 s later; a port that cannot be opened is\n"
    "retried every 4 s. Ctrl+C, Ctrl+Break and closing the console end it with the\n"
    "record being written stored. Messages go to standard error, one line each.\n"
    "\n"
    "Exit status: 0 after a clean end, 1 on a failure of the system (a record folder\n"
    "that cannot be made or written; with --once also a record that could not be\n"
    "stored), 2 on bad options, an unreadable settings file or no port named.\n";

// The arguments as the system has them, in UTF-8: the ANSI ones lose what the code page
// cannot show.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i) {
        arguments.push_back(Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

// "--install NAME" or "--install=NAME" as the first argument: the name, and where the rest
// begins; empty when the first argument is not that option.
std::string ServiceOption(const std::vector<std::string>& arguments, const std::string& option,
                          size_t& rest, bool& given) {
    given = false;
    if (arguments.size() < 2) {
        return "";
    }
    const std::string& first = arguments[1];
    if (first == option) {
        given = true;
        rest = 3;
        return arguments.size() > 2 ? arguments[2] : "";
    }
    if (first.rfind(option + "=", 0) == 0) {
        given = true;
        rest = 2;
        return first.substr(option.size() + 1);
    }
    return "";
}

}  // namespace

int main() {
    // The messages are UTF-8, as every text of the program; the console shows them so.
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments = Arguments();
    if (arguments.empty()) {
        arguments.push_back("corvinetta-capture");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    for (const char* option : {"--install", "--uninstall", "--service"}) {
        size_t rest = 0;
        bool given = false;
        const std::string name = ServiceOption(arguments, option, rest, given);
        if (!given) {
            continue;
        }
        if (!IsServiceName(name)) {
            std::fprintf(stderr,
                         "corvinetta-capture: %s needs a NAME of letters, digits, '-' and '_' "
                         "(see --help)\n",
                         option);
            return kExitUsage;
        }
        const std::string which = option;
        if (which == "--install") {
            const int left = static_cast<int>(arguments.size() - std::min(rest, arguments.size()));
            return InstallService(name, left, argv.data() + (arguments.size() - left));
        }
        if (rest < arguments.size()) {
            std::fprintf(stderr, "corvinetta-capture: %s takes only the NAME (see --help)\n",
                         option);
            return kExitUsage;
        }
        return which == "--uninstall" ? UninstallService(name) : RunService(name);
    }
    CMessages messages;
    return RunCommand(static_cast<int>(arguments.size()), argv.data(), messages, kUsage);
}
