#include "headless/LineConfig.h"

#include <cerrno>

#include "capture/DataFile.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsPath.h"

namespace {

// The keys' values as the window reads them; a missing key keeps the default given.
void ReadStore(CSettingsFile& store, LineConfig& line) {
    const CTypedValue port = store.Get(kKeyComPort, ValueKind::Text);
    if (port.GetKind() != ValueKind::None) {
        line.port = port.ToText();
    }
    const CTypedValue speed = store.Get(kKeyComSpeed, ValueKind::Long);
    if (speed.GetKind() != ValueKind::None) {
        line.speed = speed.AsLong();
    }
    const CTypedValue pause = store.Get(kKeyStreamSize, ValueKind::Long);
    if (pause.GetKind() != ValueKind::None) {
        line.pause = pause.AsLong();
    }
}

// The refusals of the read-only load in words of their own; the system's text otherwise.
std::string ReasonText(int reason) {
    if (reason == EINVAL) {
        return "not a regular file";
    }
    if (reason == EFBIG) {
        return "larger than " + std::to_string(CSettingsFile::kMaxFileBytes) + " bytes";
    }
    return SystemErrorText(reason).Text();
}

int ReadSettingsFile(const CByteString& path, LineConfig& line, std::string& error) {
    CSettingsFile store;
    if (path.Length() == 0 || store.LoadReadOnly(path) == 0) {
        const int reason = path.Length() == 0 ? ENOENT : errno;
        error = std::string("cannot read the settings file ") +
                (path.Length() != 0 ? path.Text() : "of the window") + ": " + ReasonText(reason);
        return 0;
    }
    ReadStore(store, line);
    return 1;
}

}  // namespace

int ResolveLine(const CaptureOptions& options, LineConfig& line, std::string& error) {
    line.port = CByteString(kDefaultPort);
    line.speed = kDefaultSpeed;
    line.pause = kDefaultPause;
    if (options.settings) {
        if (!ReadSettingsFile(CByteString(options.settings->c_str()), line, error)) {
            return 0;
        }
    } else if (!options.port) {
        // Where the window keeps it (beside the program, or in an installed program's
        // configuration folder); looking makes no folder.
        const CByteString windows = SettingsFilePath(kWindowSettingsName, false);
        if (!ReadSettingsFile(windows, line, error)) {
            error += " (name the line with --port or --settings)";
            return 0;
        }
    }
    if (options.port) {
        line.port = CByteString(options.port->c_str());
    }
    line.speed = options.speed.value_or(line.speed);
    line.pause = options.pause.value_or(line.pause);
    line.records = CByteString(options.records.c_str());
    line.once = options.once;
    line.verbose = options.verbose;
    if (line.port.Length() == 0) {
        error = "the settings name no port (com_port is empty)";
        return 0;
    }
    if (line.speed <= 0) {
        error = "the speed " + std::to_string(line.speed) + " is not above 0 (com_speed)";
        return 0;
    }
    return 1;
}
