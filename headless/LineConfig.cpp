#include "headless/LineConfig.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "headless/Messages.h"
#include "system/DataFile.h"
#include "settings/LineSettings.h"
#include "settings/SettingsCheck.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsPath.h"
#include "text/Format.h"

namespace {

// The keys' values as the window reads them; a missing key keeps the default given, and
// a missing port stays unnamed.
void ReadStore(CSettingsFile& store, const CByteString& path, LineConfig& line, bool& portNamed) {
    const CTypedValue port = store.Get(kKeyComPort, ValueKind::Text);
    if (port.GetKind() != ValueKind::None) {
        line.port = port.ToText();
        portNamed = true;
    }
    const SettingsWarning warn = [&](const std::string& warning) {
        line.warnings.push_back(std::string(ShownPath(path).Text()) + ": " + warning);
    };
    WarnRepeatedKeys(store, warn);
    const CTypedValue speed = ReadWholeSetting(store, kKeyComSpeed, warn);
    if (speed.GetKind() != ValueKind::None) {
        line.speed = speed.AsLong();
    }
    const CTypedValue pause = ReadWholeSetting(store, kKeyStreamSize, warn);
    if (pause.GetKind() != ValueKind::None) {
        line.pause = pause.AsLong();
    }
    line.format = ReadLineFormat(store, warn);
}

int ReadSettingsFile(const CByteString& path, LineConfig& line, bool& portNamed,
                     std::string& error) {
    CSettingsFile store;
    if (path.Length() == 0 || store.LoadReadOnly(path) == 0) {
        const int reason = path.Length() == 0 ? ENOENT : errno;
        error = std::string("cannot read the settings file ") +
                (path.Length() != 0 ? ShownPath(path).Text() : "of the window") + ": " +
                FileReadRefusal(reason);
        return 0;
    }
    ReadStore(store, path, line, portNamed);
    return 1;
}

}  // namespace

std::string FileReadRefusal(int reason) {
    if (reason == EINVAL) {
        return "not a regular file";
    }
    if (reason == EFBIG) {
        return "larger than " + std::to_string(CSettingsFile::kMaxFileBytes) + " bytes";
    }
    return WithoutLineEnd(SystemErrorText(reason).Text());
}

int ResolveLine(const CaptureOptions& options, LineConfig& line, std::string& error) {
    line.port.Clear();
    line.speed = kDefaultSpeed;
    line.pause = kDefaultPause;
    line.format = SerialLineFormat();
    line.warnings.clear();
    bool portNamed = options.port.has_value();
    if (options.settings) {
        if (!ReadSettingsFile(CByteString(options.settings->c_str()), line, portNamed, error)) {
            return 0;
        }
    } else if (!options.port) {
        // Where the window keeps it (beside the program, or in an installed program's
        // configuration folder); looking makes no folder.
        const CByteString windows = SettingsFilePath(kWindowSettingsName, false);
        if (!ReadSettingsFile(windows, line, portNamed, error)) {
            error += " (name the line with --port or --settings)";
            return 0;
        }
    }
    if (options.port) {
        line.port = CByteString(options.port->c_str());
    }
    line.speed = options.speed.value_or(line.speed);
    line.pause = options.pause.value_or(line.pause);
    line.format.dataBits = options.dataBits.value_or(line.format.dataBits);
    line.format.parity = options.parity.value_or(line.format.parity);
    line.format.stop = options.stopBits.value_or(line.format.stop);
    line.format.flow = options.flow.value_or(line.format.flow);
    line.records = CByteString(options.records.c_str());
    line.once = options.once;
    line.verbose = options.verbose;
    if (!portNamed) {
        error = "the settings name no port (com_port is missing; name the line with --port)";
        return 0;
    }
    // Told at the start rather than at every retry of the open, which no retry would mend.
    switch (FindLineFault(line.port, line.speed, line.format)) {
        case LineFault::NoPort:
            error = "the settings name no port (com_port is empty)";
            return 0;
        case LineFault::SpeedNotAboveZero:
            error = "the speed " + std::to_string(line.speed) + " is not above 0 (com_speed)";
            return 0;
        case LineFault::DataAndStopBits: {
            const SerialLineSettings settings{static_cast<uint32_t>(line.speed), line.format.parity,
                                              line.format.dataBits, line.format.stop,
                                              line.format.flow};
            error = std::string("the line cannot be set up: ") +
                    SerialLineProblem(settings).Text() +
                    " (--data-bits, --stop-bits; com_bits, com_stop)";
            return 0;
        }
        default:
            return 1;
    }
}

int PrepareRecordFolder(const CByteString& folder, std::string& error) {
    const char* text = folder.Text();
    for (uint32_t end = 1; end <= folder.Length(); ++end) {
        if (end < folder.Length() && !IsPathSeparator(text[end])) {
            continue;
        }
        CByteString level;
        level.AppendBytes(text, end);
        if (!MakeDirectory(level)) {
            // A name taken by something else than a folder cannot be a folder's part.
            const int reason = LastSystemError() == kNameTakenError ? ENOTDIR : LastSystemError();
            error = std::string("cannot make the record folder ") + ShownPath(folder).Text() +
                    ": " + WithoutLineEnd(SystemErrorText(reason).Text());
            return 0;
        }
    }
    CByteString probe;
    FormatPrintf(probe, "%s/.corvinetta-capture.%d.probe", text, static_cast<int32_t>(getpid()));
    CDataFile file;
    if (!file.Open(probe, kAccessWrite, kCreateNew, kShareNone)) {
        error = std::string("cannot write into the record folder ") + ShownPath(folder).Text() +
                ": " + WithoutLineEnd(SystemErrorText(file.SystemError()).Text());
        return 0;
    }
    file.Close();
    ForceDeleteFile(probe);
    return 1;
}
