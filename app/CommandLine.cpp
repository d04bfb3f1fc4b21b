// The parts of the start that are the same on every system: the application name and the
// -auto and --version switches.
#include <cstring>
#include <string>

#include "app/CaptureApp.h"
#include "settings/ModulePath.h"

CByteString ApplicationNameFrom(const char* programPath) {
    // The folder ends at the system's separators: '/' here, '\\' and '/' on Windows.
    CModulePath path;
    std::string name(path.SplitFrom(programPath) != 0
                         ? path.FileName().Text()
                         : (programPath != nullptr ? programPath : ""));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    return CByteString(name.c_str());
}

CByteString RunningProgramName(int argc, const char* const* argv) {
    CModulePath program;
    program.Directory();
    return ApplicationNameFrom(program.IsResolved() ? program.FileName().Text()
                                                    : (argc > 0 ? argv[0] : ""));
}

bool IsAutoStart(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line += ' ';
        }
        line += argv[i];
    }
    return line == "-auto";
}

bool IsVersionQuery(int argc, const char* const* argv) {
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}
