// corvinetta-capture.exe: the capture without a window, from a console or as a service per
// line under the service control manager.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "headless/CaptureLoop.h"
#include "headless/Command.h"
#include "headless/InstanceFile.h"
#include "headless/ServiceWin32.h"
#include "system/WideText.h"

namespace {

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
        const std::string problem = ServiceNameProblem(option, name);
        if (!problem.empty()) {
            std::fprintf(stderr, "corvinetta-capture: %s (see --help)\n", problem.c_str());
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
    return RunCommand(static_cast<int>(arguments.size()), argv.data(), messages);
}
