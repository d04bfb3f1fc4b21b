#include "headless/Command.h"

#include <cstdio>
#include <string>

#include "headless/CaptureLoop.h"
#include "headless/LineConfig.h"
#include "headless/Options.h"
#include "headless/StopWait.h"
#include "system/SerialPortList.h"

namespace {

// One port a line: its name, a tab, its description; a tab or line end inside either would
// break the line, and is shown as a space.
void PrintPorts() {
    for (const SerialPortEntry& port : ListSerialPorts()) {
        std::string line = std::string(port.name.Text()) + '\t' + port.description.Text();
        for (size_t i = 0; i < line.size(); ++i) {
            if ((line[i] == '\t' && i != port.name.Length()) || line[i] == '\n' ||
                line[i] == '\r') {
                line[i] = ' ';
            }
        }
        std::fputs((line + '\n').c_str(), stdout);
    }
}

}  // namespace

int RunCommand(int argc, char** argv, CMessages& messages) {
    CaptureOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case OptionsResult::Help:
            std::fputs(Usage().c_str(), stdout);
            return kExitClean;
        case OptionsResult::Version:
            std::fputs(VersionText().c_str(), stdout);
            return kExitClean;
        case OptionsResult::ListPorts:
            PrintPorts();
            return kExitClean;
        case OptionsResult::Bad:
            messages.Named(error + " (see --help)", Priority::Error);
            return kExitUsage;
        case OptionsResult::Run:
            break;
    }
    LineConfig line;
    const int resolved = ResolveLine(options, line, error);
    for (const std::string& warning : line.warnings) {
        messages.Named(warning, Priority::Warning);
    }
    if (!resolved) {
        messages.Named(error, Priority::Error);
        return kExitUsage;
    }
    // A folder that cannot be made or written may yet come (a late mount): status 1, which
    // the service retries.
    if (!PrepareRecordFolder(line.records, error)) {
        messages.Named(error, Priority::Error);
        return kExitFailure;
    }
    CStopWait wait;
    if (!wait.Open()) {
        messages.Named("cannot catch the stop signals", Priority::Error);
        return kExitFailure;
    }
    return RunCaptureLoop(line, messages, wait);
}
