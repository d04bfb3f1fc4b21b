#include <windows.h>

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CaptureMessages.h"
#include "headless/CaptureLoop.h"
#include "headless/Command.h"
#include "headless/InstanceFile.h"
#include "headless/Messages.h"
#include "headless/Options.h"
#include "headless/ServiceWin32.h"
#include "headless/StopWaitWin32.h"
#include "system/SystemError.h"
#include "system/WideText.h"

namespace {

// The wait hints are in milliseconds and go to the manager with a pending state: how long it may
// wait for the next report before it takes the service to have hung.
constexpr DWORD kStartHintMs = 10000;
constexpr DWORD kStopHintMs = 10000;
constexpr DWORD kRestartDelayMs = 4000;  // as the systemd unit's RestartSec
// In seconds, unlike the delays above: 86400, so a day without a failure sets the manager's
// failure count back to zero.
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;
// The folder rights below name this account as LS. Another account here needs the same change in
// both strings, or the service can neither read its conf file nor write its records.
constexpr const wchar_t kAccount[] = L"NT AUTHORITY\\LocalService";
constexpr const char kLogName[] = "corvinetta-capture.log";
// The service's folders: full rights for LocalService, which it runs as, and the
// Administrators; nothing inherited, so a folder made under a looser parent is no looser.
constexpr const wchar_t kServiceFolderRights[] = L"D:P(A;OICI;FA;;;LS)(A;OICI;FA;;;BA)";
// Where the files of every line are: the Administrators and the system write them; the
// services read their line.
constexpr const wchar_t kBaseFolderRights[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;LS)";

std::string ErrorText(DWORD error) {
    return WithoutLineEnd(SystemErrorText(static_cast<int>(error)).Text());
}

// For the commands typed at a console, and for a --service start that fails to reach the manager.
// The running service writes through CMessages and CServiceLog instead.
void Tell(const std::string& line) {
    std::fprintf(stderr, "corvinetta-capture: %s\n", line.c_str());
}

// The one place that forms the name: the service, its event source and its registry key must
// agree, or --uninstall would miss what --install made. The line "left" gives
// corvinetta-capture-left.
std::wstring ServiceName(const std::string& name) {
    return WideFromUtf8("corvinetta-capture-" + name);
}

// %ProgramData%\corvinetta, with '\' between names; empty when the system knows none.
std::wstring BaseFolder() {
    wchar_t* folder = nullptr;
    std::wstring path;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK &&
        folder != nullptr) {
        path = std::wstring(folder) + L"\\corvinetta";
    }
    // The buffer is the caller's to free even when the call fails, and freeing null does nothing,
    // so this stands outside the test.
    CoTaskMemFree(folder);
    return path;
}

// A result as long as the buffer means that the path was cut, so the buffer doubles and the call
// is made again: 260, 520, 1040 characters. Empty when the system gives no path.
std::wstring ModuleFile() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return L"";
        }
        if (length < path.size()) {
            return std::wstring(path.data(), length);
        }
        path.resize(path.size() * 2);
    }
}

// Makes the folder with the rights given, or gives an existing one those rights. 0 with the
// system's error in GetLastError.
int MakeFolderWithRights(const std::wstring& folder, const wchar_t* rights) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rights, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return 0;
    }
    // The rights go in with the creation itself, so a new folder never stands, even briefly, with
    // those inherited from its parent.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    int made = CreateDirectoryW(folder.c_str(), &attributes) ? 1 : 0;
    if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        // A folder that exists keeps its contents and only has its access list replaced. The
        // PROTECTED flag cuts off what the parent would hand down, as the P in the rights strings
        // does for a new folder. dacl points into descriptor, which must therefore live until the
        // call below is done.
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
        const DWORD error =
            SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
        made = error == ERROR_SUCCESS ? 1 : 0;
        // SetNamedSecurityInfoW returns its error and does not promise to set the last one, so it
        // is stored where the callers look for it.
        SetLastError(error);
    }
    // LocalFree may change the last error, so it is kept across the call.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return made;
}

// Replaces the whole file and returns 1 only when each byte was taken and flushed to the disk. The
// new file inherits its rights from the folder, which is why InstallService sets those of the base
// folder first.
int WriteTextFile(const std::wstring& path, const std::string& text) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD wrote = 0;
    const BOOL done =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
        wrote == text.size() && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return done ? 1 : 0;
}

// The event source of the service, with the program's message table, so that the viewer
// shows each line as it stands.
const wchar_t kEventSources[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Creates the key or opens the one left by an earlier install, whose values are then overwritten.
// The viewer loads the message table from program, so the path must stay valid as long as the
// entries are to be readable.
int AddEventSource(const std::wstring& source, const std::wstring& program) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kEventSources + source).c_str(), 0,
                                     nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        // A registry string is stored with its closing null and counted in bytes: a path of 10
        // characters takes (10 + 1) * 2 = 22.
        status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(program.c_str()),
                                static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&types), sizeof types);
        }
        RegCloseKey(key);
    }
    // The registry functions return their status instead of setting the last error, so it is
    // passed on here for ErrorText.
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS ? 1 : 0;
}

// Delayed automatic start, restarts by the failure actions (also after an exit with an
// error, which a service reports as a stop with an exit code), and a description. A setting
// the system does not know (Wine's manager knows only some) is told and gone without; 1 when
// the system took or did not know each, 0 with GetLastError otherwise.
int ConfigureService(SC_HANDLE service, const std::string& name) {
    // description points into this string, and its field is not const, so the string is a variable
    // that outlives the loop below.
    std::wstring text =
        WideFromUtf8("corvinetta capture of the serial line " + name + " into record files");
    SERVICE_DESCRIPTIONW description{text.data()};
    SERVICE_DELAYED_AUTO_START_INFO delayed{TRUE};
    // The manager takes the first entry for the first failure, the second for the next, and
    // repeats the last for any further one, so the line is restarted after 4 s however often it
    // fails within the day.
    SC_ACTION restarts[3] = {{SC_ACTION_RESTART, kRestartDelayMs},
                             {SC_ACTION_RESTART, kRestartDelayMs},
                             {SC_ACTION_RESTART, kRestartDelayMs}};
    SERVICE_FAILURE_ACTIONSW actions{kFailureResetSeconds, nullptr, nullptr, 3, restarts};
    SERVICE_FAILURE_ACTIONS_FLAG onExitCodes{TRUE};
    const struct {
        DWORD level;
        void* data;
        const char* what;
    } settings[] = {
        {SERVICE_CONFIG_DESCRIPTION, &description, "the description"},
        {SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed, "the delayed start"},
        {SERVICE_CONFIG_FAILURE_ACTIONS, &actions, "the restarts on failure"},
        {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCodes, "the restarts after an exit code"},
    };
    for (const auto& setting : settings) {
        if (ChangeServiceConfig2W(service, setting.level, setting.data)) {
            continue;
        }
        if (GetLastError() != ERROR_INVALID_LEVEL) {
            return 0;
        }
        Tell(std::string("warning: this system's service manager cannot keep ") + setting.what);
    }
    return 1;
}

// The options after NAME, read as the command reads its own: only a line to capture.
int InstanceText(const std::string& name, int argc, char** arguments, std::string& text) {
    // ParseOptions expects the shape of main's arguments: the program first and a null after the
    // last, which is not counted. With two words after NAME argv holds four entries, and 3 is
    // passed.
    std::vector<char*> argv{const_cast<char*>("corvinetta-capture")};
    argv.insert(argv.end(), arguments, arguments + argc);
    argv.push_back(nullptr);
    CaptureOptions options;
    std::string error;
    const OptionsResult parsed =
        ParseOptions(static_cast<int>(argv.size() - 1), argv.data(), options, error);
    // Bad carries its reason in error. Any other result but Run is a valid command that captures
    // nothing, so there is no line to write into a file.
    if (parsed != OptionsResult::Run) {
        Tell(parsed == OptionsResult::Bad ? error + " (see --help)"
                                          : "--install takes the options of a line");
        return 0;
    }
    if (!options.port) {
        Tell("--install needs the line's --port");
        return 0;
    }
    if (!InstanceFileText(options,
                          "The line of the service corvinetta-capture-" + name +
                              ", written by corvinetta-capture --install",
                          text, error)) {
        Tell(error);
        return 0;
    }
    return 1;
}

// --- the running service -------------------------------------------------------------

SERVICE_STATUS_HANDLE s_statusHandle = nullptr;
// Kept between reports, because the checkpoint counts on from the last one and ServiceMain puts
// the exit codes in before the final report.
SERVICE_STATUS s_status{};
std::string s_name;
// Written by ServiceMain and read by RunService once the dispatcher has returned.
int s_exitStatus = kExitClean;

// Tells the manager the state. Without a status handle it does nothing, so the same capture code
// can report from a console, where no handle is ever registered.
void Report(DWORD state, DWORD waitHint) {
    if (s_statusHandle == nullptr) {
        return;
    }
    s_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s_status.dwCurrentState = state;
    // Stop and shutdown are accepted only while running: during the start there is no capture to
    // end yet, and once the stop is pending a second request would add nothing.
    s_status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s_status.dwWaitHint = waitHint;
    // The manager sees progress in a pending state by a rising checkpoint. A start reports 1,
    // running sets it to 0, the stop request gives 1, the capture's own stopping message 2, and
    // stopped 0 again.
    s_status.dwCheckPoint =
        state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : s_status.dwCheckPoint + 1;
    SetServiceStatus(s_statusHandle, &s_status);
}

// Called on the dispatcher's thread, so it must return quickly: it only sets the stop, and the
// capture winds up on ServiceMain's thread.
DWORD WINAPI OnServiceControl(DWORD control, DWORD type, void* data, void* context) {
    (void)type;
    (void)data;
    (void)context;
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The pending state is reported before the capture is woken. In the other order
            // ServiceMain could already have reported the stop, and this report would take the
            // service back to pending.
            Report(SERVICE_STOP_PENDING, kStopHintMs);
            StopTheCapture(control == SERVICE_CONTROL_STOP ? kStopService : kStopShutdown);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Where the service's lines go: its event source, or where the event log keeps nothing a
// file beside its records. Wine's event log writes its entries nowhere.
class CServiceLog {
public:
    // The file is also the way out when the event source cannot be opened, so m_source and m_file
    // are not both in use.
    CServiceLog(const std::wstring& source, const std::wstring& folder) {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
        if (!wine) {
            m_source = RegisterEventSourceW(nullptr, source.c_str());
        }
        if (m_source == nullptr) {
            // The result is not looked at: the folder normally exists from the install, and if it
            // cannot be made the opening below fails and Write drops the lines.
            CreateDirectoryW(folder.c_str(), nullptr);
            // Append access puts each write at the end, OPEN_ALWAYS keeps the lines of earlier
            // runs, and the sharing lets others read the file while the service runs.
            m_file = CreateFileW((folder + L"\\" + WideFromUtf8(kLogName)).c_str(),
                                 FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    ~CServiceLog() {
        if (m_source != nullptr) {
            DeregisterEventSource(m_source);
        }
        if (m_file != INVALID_HANDLE_VALUE) {
            CloseHandle(m_file);
        }
    }
    // The object owns its handles; a copy would close them a second time.
    CServiceLog(const CServiceLog&) = delete;
    CServiceLog& operator=(const CServiceLog&) = delete;

    void Write(const std::string& line, Priority priority) {
        if (m_source != nullptr) {
            const std::wstring text = WideFromUtf8(line);
            const wchar_t* strings[1] = {text.c_str()};
            // The event log has no level for a notice, so Notice and Info both become information
            // entries; the file tells them apart by word.
            const WORD type = priority == Priority::Error     ? EVENTLOG_ERROR_TYPE
                              : priority == Priority::Warning ? EVENTLOG_WARNING_TYPE
                                                              : EVENTLOG_INFORMATION_TYPE;
            ReportEventW(m_source, type, 0, MSG_CAPTURE_LINE, nullptr, 1, 0, strings, nullptr);
            return;
        }
        if (m_file == INVALID_HANDLE_VALUE) {
            return;
        }
        SYSTEMTIME now{};
        GetLocalTime(&now);
        // The longest stamp is 19 characters of time, a space and "warning: ", 29 in all, so 64 is
        // ample.
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u %s: ", now.wYear,
                      now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                      priority == Priority::Error     ? "error"
                      : priority == Priority::Warning ? "warning"
                      : priority == Priority::Notice  ? "notice"
                                                      : "info");
        // The entry is put together first and written in one call, so that a line and its stamp
        // stay together.
        const std::string entry = stamp + line + "\r\n";
        DWORD wrote = 0;
        WriteFile(m_file, entry.data(), static_cast<DWORD>(entry.size()), &wrote, nullptr);
    }

private:
    HANDLE m_source = nullptr;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

// The capture of the service's line, from its file, in its folder. The exit status.
int CaptureServiceLine(CMessages& messages, const std::wstring& base) {
    const std::wstring conf = base + L"\\" + WideFromUtf8(s_name) + L".conf";
    std::string text;
    std::string error;
    if (!ReadInstanceFile(CByteString(Utf8FromWide(conf).c_str()), text, error)) {
        messages.Named("cannot read the line of the service " + Utf8FromWide(conf) + ": " + error,
                       Priority::Error);
        return kExitUsage;
    }
    std::vector<std::string> arguments{"corvinetta-capture"};
    std::vector<std::string> read;
    if (!InstanceArguments(text, read, error)) {
        messages.Named(Utf8FromWide(conf) + ": " + error, Priority::Error);
        return kExitUsage;
    }
    arguments.insert(arguments.end(), read.begin(), read.end());
    const std::wstring folder = base + L"\\" + WideFromUtf8(s_name);
    if (!SetCurrentDirectoryW(folder.c_str())) {
        messages.Named("cannot enter the service's folder " + Utf8FromWide(folder) + ": " +
                           ErrorText(GetLastError()),
                       Priority::Error);
        return kExitFailure;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return RunCommand(static_cast<int>(arguments.size()), argv.data(), messages);
}

// Runs on the thread that the dispatcher makes for the service. RunService has set s_name by then.
void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
    (void)argc;
    (void)argv;
    s_statusHandle =
        RegisterServiceCtrlHandlerExW(ServiceName(s_name).c_str(), &OnServiceControl, nullptr);
    // Without the handle no state can be reported, so the failure shows only in the exit status of
    // the process.
    if (s_statusHandle == nullptr) {
        s_exitStatus = kExitFailure;
        return;
    }
    // Said before the folder lookup, the log and the reading of the file, so that the manager has
    // a hint to wait by while they run.
    Report(SERVICE_START_PENDING, kStartHintMs);
    const std::wstring base = BaseFolder();
    CServiceLog log(ServiceName(s_name), base + L"\\" + WideFromUtf8(s_name));
    // The function holds log by reference, so log is declared first and is destroyed after
    // messages.
    CMessages messages(
        [&log](const std::string& line, Priority priority) { log.Write(line, priority); });
    s_exitStatus = CaptureServiceLine(messages, base);
    // A failure of the system is restarted by the failure actions; bad settings are not
    // mended by a restart, so that stop reports no error to them (its entry says why).
    s_status.dwWin32ExitCode =
        s_exitStatus == kExitFailure ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    // The manager looks at this code only when dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR.
    // Both are set before Report, which sends the whole structure.
    s_status.dwServiceSpecificExitCode = static_cast<DWORD>(s_exitStatus);
    Report(SERVICE_STOPPED, 0);
}

}  // namespace

void ReportServiceRunning() {
    Report(SERVICE_RUNNING, 0);
}

void ReportServiceStopping() {
    Report(SERVICE_STOP_PENDING, kStopHintMs);
}

// Checks the options before it touches the system, so a mistyped one leaves nothing behind. The
// service is registered after its folders and file exist, so that it cannot be started without
// them. A failure after that removes the service again but leaves the folders and the file, which
// the next install reuses.
int InstallService(const std::string& name, int argc, char** arguments) {
    std::string text;
    if (!InstanceText(name, argc, arguments, text)) {
        return kExitUsage;
    }
    const std::wstring base = BaseFolder();
    const std::wstring program = ModuleFile();
    if (base.empty() || program.empty()) {
        Tell("cannot find %ProgramData% or the program's own path");
        return kExitFailure;
    }
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        Tell("cannot reach the service control manager (run it as an administrator): " +
             ErrorText(GetLastError()));
        return kExitFailure;
    }
    const std::wstring service = ServiceName(name);
    const std::wstring folder = base + L"\\" + WideFromUtf8(name);
    const std::wstring conf = folder + L".conf";
    int status = kExitFailure;
    SC_HANDLE existing = OpenServiceW(manager, service.c_str(), SERVICE_QUERY_STATUS);
    if (existing != nullptr) {
        // Opened only to see whether it exists. An installed service is refused before its conf
        // file is written, so its settings stay as they are.
        CloseServiceHandle(existing);
        Tell("the service " + Utf8FromWide(service) +
             " is installed already (--uninstall it first)");
        status = kExitUsage;
    } else if (!MakeFolderWithRights(base, kBaseFolderRights) ||
               !MakeFolderWithRights(folder, kServiceFolderRights) ||
               !MakeFolderWithRights(folder + L"\\exp-data", kServiceFolderRights)) {
        Tell("cannot make the folders of the service in " + Utf8FromWide(base) + ": " +
             ErrorText(GetLastError()));
    } else if (!WriteTextFile(conf, text)) {
        Tell("cannot write " + Utf8FromWide(conf) + ": " + ErrorText(GetLastError()));
    } else {
        // The path is quoted because it may hold spaces, as under Program Files; the manager would
        // otherwise split the command at the first one.
        const std::wstring command = L"\"" + program + L"\" --service " + WideFromUtf8(name);
        const std::wstring shown = WideFromUtf8("corvinetta capture " + name);
        SC_HANDLE created =
            CreateServiceW(manager, service.c_str(), shown.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                           command.c_str(), nullptr, nullptr, nullptr, kAccount, L"");
        if (created == nullptr) {
            Tell("cannot register the service " + Utf8FromWide(service) + ": " +
                 ErrorText(GetLastError()));
        } else if (!ConfigureService(created, name)) {
            Tell("cannot set the start and restarts of " + Utf8FromWide(service) + ": " +
                 ErrorText(GetLastError()));
            // A service without its restarts or event source is not left half set up, and its name
            // is free for another try once the handle is closed below.
            DeleteService(created);
        } else if (!AddEventSource(service, program)) {
            Tell("cannot register the event source " + Utf8FromWide(service) + ": " +
                 ErrorText(GetLastError()));
            DeleteService(created);
        } else {
            std::printf("installed %s for the line in %s; start it with: sc start %s\n",
                        Utf8FromWide(service).c_str(), Utf8FromWide(conf).c_str(),
                        Utf8FromWide(service).c_str());
            status = kExitClean;
        }
        if (created != nullptr) {
            CloseServiceHandle(created);
        }
    }
    CloseServiceHandle(manager);
    return status;
}

int UninstallService(const std::string& name) {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        Tell("cannot reach the service control manager (run it as an administrator): " +
             ErrorText(GetLastError()));
        return kExitFailure;
    }
    const std::wstring service = ServiceName(name);
    int status = kExitFailure;
    // The three rights are asked for at once, so a user who may not delete the service is turned
    // away before it is stopped.
    const SC_HANDLE handle =
        OpenServiceW(manager, service.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (handle == nullptr) {
        // Kept at once, because the calls that build the message may change it, and the status
        // below depends on it.
        const DWORD error = GetLastError();
        Tell("cannot open the service " + Utf8FromWide(service) + ": " + ErrorText(error));
        status = error == ERROR_SERVICE_DOES_NOT_EXIST ? kExitUsage : kExitFailure;
    } else {
        SERVICE_STATUS state{};
        // Fails for a service that is not running, and the removal then goes straight on.
        if (ControlService(handle, SERVICE_CONTROL_STOP, &state)) {
            // The stop stores the record being written: give it the time it reports.
            for (int tries = 0; tries < 300 && QueryServiceStatus(handle, &state) &&
                                state.dwCurrentState != SERVICE_STOPPED;
                 ++tries) {
                // 300 sleeps of 100 ms bound the wait at about 30 s, so a service that hangs
                // cannot hold the command for good.
                Sleep(100);
            }
        }
        // A service that still runs is only marked here; the manager drops it once it has stopped
        // and the last handle to it is closed.
        if (!DeleteService(handle)) {
            Tell("cannot remove the service " + Utf8FromWide(service) + ": " +
                 ErrorText(GetLastError()));
        } else {
            // The result does not count: the service is removed by now, and a key that is missing
            // already is no failure.
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kEventSources + service).c_str());
            std::printf("removed %s; its line's file and records stay in %s\n",
                        Utf8FromWide(service).c_str(), Utf8FromWide(BaseFolder()).c_str());
            status = kExitClean;
        }
        CloseServiceHandle(handle);
    }
    CloseServiceHandle(manager);
    return status;
}

int RunService(const std::string& name) {
    // Both are set before the dispatcher starts ServiceMain: it reads s_name at once, and the mark
    // makes the console handler leave log-off and shutdown to the manager.
    s_name = name;
    SetRunningAsService();
    std::wstring service = ServiceName(name);
    SERVICE_TABLE_ENTRYW table[] = {{service.data(), &ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has reported its stop, so s_exitStatus is final when this returns
    // true. The table points into service, which must live that long.
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        Tell(error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                 ? "--service is the service control manager's start; start the service with "
                   "sc start " +
                       Utf8FromWide(service)
                 : "cannot reach the service control manager: " + ErrorText(error));
        return kExitUsage;
    }
    return s_exitStatus;
}
