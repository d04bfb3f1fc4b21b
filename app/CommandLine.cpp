// The parts of the start that are the same on every system: the application name, the
// -auto, --version and --help switches and the usage text.
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/CaptureApp.h"
#include "system/ModulePath.h"
#include "settings/SettingsPath.h"

// Only the last extension goes: "/opt/tool.v2.bin" gives "tool.v2".
CByteString ApplicationNameFrom(const char* programPath) {
    // The folder ends at the system's separators: '/' here, '\\' and '/' on Windows.
    CModulePath path;
    // A path that SplitFrom cannot split is taken whole as the name. Null becomes "" because
    // std::string must not be built from a null pointer.
    std::string name(path.SplitFrom(programPath) != 0
                         ? path.FileName().Text()
                         : (programPath != nullptr ? programPath : ""));
    const size_t dot = name.rfind('.');
    // A dot in first place is kept: cutting ".tool" there would leave an empty name.
    if (dot != std::string::npos && dot != 0) {
        name.erase(dot);
    }
    return CByteString(name.c_str());
}

CByteString RunningProgramName(int argc, const char* const* argv) {
    CModulePath program;
    // Called for its effect on the object: the result is dropped, and IsResolved() and FileName()
    // are read afterwards.
    program.Directory();
    return ApplicationNameFrom(program.IsResolved() ? program.FileName().Text()
                                                    : (argc > 0 ? argv[0] : ""));
}

// Any further argument, even an empty one, makes this false: "-auto" followed by "" joins to
// "-auto " with a trailing blank. No arguments give an empty line, also false.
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
    // The count is tested first, so argv[1] is read only when it exists.
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

bool IsHelpQuery(int argc, const char* const* argv) {
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

CByteString UsageText(const char* name, const char* recordFolder) {
    const CByteString settings = SettingsFilePath(name, false);
    // With the error code, current_path reports a missing or unreadable working folder here
    // instead of throwing, and the usage is still shown, without its "now" part.
    std::error_code unknown;
    const std::filesystem::path work = std::filesystem::current_path(unknown);
    // An absolute recordFolder replaces the working folder in the join.
    const std::u8string records =
        unknown ? std::u8string(u8"") : (work / recordFolder).make_preferred().u8string();
    std::string text = std::string("Usage: ") + name + " [-auto]\n";
    text +=
        "Captures one serial line into a file per record; the window sets it up.\n"
        "  -auto       connect at once, without waiting for the connect button\n"
        "  -h, --help  show this text and end\n"
        "  --version   show the version and end\n";
    text += std::string("Settings: ") + (settings.Length() != 0 ? settings.Text() : "(not found)");
    text += std::string("\nRecords:  ") + recordFolder + " in the working folder";
    if (!records.empty()) {
        // Copied byte by byte through the iterators, as a UTF-8 string type does not convert to
        // std::string by itself.
        text += " (now " + std::string(records.begin(), records.end()) + ")";
    }
    text += ", as OP-<number>.txt\n";
    return CByteString(text.c_str());
}
