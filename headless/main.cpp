// corvinetta-capture: the capture without a window, for services and scripts.
#include <cstdio>
#include <string>

#include "headless/CaptureLoop.h"
#include "headless/LineConfig.h"
#include "headless/Messages.h"
#include "headless/Options.h"
#include "headless/StopWait.h"

int main(int argc, char** argv) {
    CMessages messages;
    CaptureOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case OptionsResult::Help:
            std::fputs(Usage(), stdout);
            return kExitClean;
        case OptionsResult::Version:
            std::fputs(VersionText().c_str(), stdout);
            return kExitClean;
        case OptionsResult::Bad:
            messages.Line("corvinetta-capture: " + error + " (see --help)", Priority::Error);
            return kExitUsage;
        case OptionsResult::Run:
            break;
    }
    LineConfig line;
    const int resolved = ResolveLine(options, line, error);
    for (const std::string& warning : line.warnings) {
        messages.Line("corvinetta-capture: " + warning, Priority::Warning);
    }
    if (!resolved) {
        messages.Line("corvinetta-capture: " + error, Priority::Error);
        return kExitUsage;
    }
    // A folder that cannot be made or written may yet come (a late mount): status 1, which
    // the service retries.
    if (!PrepareRecordFolder(line.records, error)) {
        messages.Line("corvinetta-capture: " + error, Priority::Error);
        return kExitFailure;
    }
    CStopWait wait;
    if (!wait.Open()) {
        messages.Line("corvinetta-capture: cannot catch the stop signals", Priority::Error);
        return kExitFailure;
    }
    return RunCaptureLoop(line, messages, wait);
}
