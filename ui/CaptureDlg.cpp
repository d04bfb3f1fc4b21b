#include "ui/CaptureDlg.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "system/DataFile.h"
#include "settings/LineSettings.h"
#include "settings/SettingsCheck.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsPath.h"
#include "text/Format.h"
#include "ui/DialogTemplates.h"
#include "ui/Icons.h"
#include "ui/SettingsDlg.h"

int64_t CCaptureDlg::s_clockStart = 0;

namespace {

const char kClockNotStarted[] = "00 : 00";
const char kClockStopped[] = "ЗАПУСК";
const char kClockWaiting[] = "ОЖИДАНИЕ";
const char kPortFailed[] = "Не удалось открыть порт";
const char kRestoreQuestion[] = "Связь была прервана. Восстановить соединение ?";
const char kRestoreCaption[] = "ИНФОРМАЦИЯ";
const char kSaveFailed[] = "Не удалось сохранить настройки";

// The port's message on one line: its second line is the system's reason.
std::string OnOneLine(const CByteString& text) {
    std::string line(text.Text());
    for (size_t at; (at = line.find('\n')) != std::string::npos;) {
        line.replace(at, 1, ": ");
    }
    return line;
}

// The port's box, over the main window, with the caption "Error".
void ShowPortMessage(CDialog& owner, const CByteString& text) {
    owner.MessageBox(text.Text(), "Error");
}

}  // namespace

void ShowSerialMessagesIn(CDialog& owner) {
    SetSerialMessageSink([&owner](const CByteString& text) { ShowPortMessage(owner, text); });
}

void StopSerialMessages() {
    SetSerialMessageSink({});
}

CCaptureDlg::CCaptureDlg(IWindowHost& host, const CapturePlaces& places)
    : CDialog(host, kCaptureDialogTemplate, nullptr),
      m_comPort(""),
      m_places(places),
      m_icon(ProgramIcon(128)),
      m_engine(*this, places.recordFolder) {
    CSettingsFile store;
    OpenSettings(store);
    store.SeedDefaults();
    store.Save();
    ReadSettings(store);
}

CCaptureDlg::~CCaptureDlg() {
    // The worker tells this object of its pass: it must have ended before the members go.
    m_engine.StopPass();
    m_engine.ClosePort();
    ReportUnseenFailure();
}

int CCaptureDlg::OpenSettings(CSettingsFile& store) {
    if (m_places.settingsFile.Length() != 0) {
        return store.Load(m_places.settingsFile) != 0 ? 1 : 0;
    }
    return store.OpenBeside(m_places.settingsName.Text());
}

void CCaptureDlg::ReadSettings(CSettingsFile& store) {
    const SettingsWarning warn = [this](const std::string& line) {
        std::fprintf(stderr, "%s: settings: %s\n", Host().ApplicationName(), line.c_str());
    };
    WarnRepeatedKeys(store, warn);
    m_comPort = store.Get(kKeyComPort, ValueKind::Text).ToText();
    m_comSpeed = ReadWholeSetting(store, kKeyComSpeed, warn).AsLong();
    m_streamSize = ReadWholeSetting(store, kKeyStreamSize, warn).AsLong();
    m_autoRestore = ReadWholeSetting(store, kKeyAutoRestore, warn).AsLong();
    m_lineFormat = ReadLineFormat(store, warn);
}

void CCaptureDlg::WriteSettings(CSettingsFile& store) {
    store.Set(kKeyComPort, CTypedValue(m_comPort));
    store.Set(kKeyComSpeed, CTypedValue(m_comSpeed));
    store.Set(kKeyStreamSize, CTypedValue(m_streamSize));
    store.Set(kKeyAutoRestore, CTypedValue(m_autoRestore));
}

void CCaptureDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_COM_PORT, m_comPort);
    dx.Number(IDC_COM_SPEED, m_comSpeed);
    // The line and the count are shown only: the line changes in the settings window, the
    // session keeps the true total, and a count read back could not hold what months of
    // capture add up to.
    if (!dx.Saving()) {
        // The fields are narrow: a long port name or line shows whole under the pointer.
        SetControlTip(IDC_COM_PORT, m_comPort.Text());
        const CByteString line = ShortLineText(m_lineFormat);
        SetControlText(IDC_COM_LINE, line.Text());
        SetControlTip(IDC_COM_LINE, line.Text());
        UpdateTrayTip();
        char count[24];
        std::snprintf(count, sizeof count, "%" PRId64, ByteTotal());
        SetControlText(IDC_BYTE_COUNT, count);
    }
}

int CCaptureDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    Host().SetWindowIcon(*this, m_icon);
    AddTrayIcon();
    if (m_runFlag != 0) {
        m_waitForPort = true;  // the -auto start waits for a late adapter as a restart does
        OnConnect();
    }
    return 1;  // the focus goes to the first tab stop, the connect button
}

void CCaptureDlg::OnCommand(int controlId) {
    switch (controlId) {
        case IDC_CLOCK:
            OnConnect();
            break;
        case IDC_EXIT:
            OnExit();
            break;
        case IDC_SETTINGS:
            OnSettings();
            break;
        default:
            CDialog::OnCommand(controlId);
            break;
    }
}

int64_t CCaptureDlg::OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    if (message == WM_TRAY_NOTIFY) {
        return OnTrayNotify(wParam, lParam);
    }
    return CDialog::OnMessage(message, wParam, lParam);
}

int CCaptureDlg::Stop() {
    m_engine.Stop();
    // The pass that was just stopped told of its end; the worker has been joined, so this
    // cancel comes after the restart it armed and discards it.
    KillTimer(TIMER_RESTART);
    return 1;
}

int CCaptureDlg::Start() {
    const bool restart = std::exchange(m_restart, false);
    // A connect of the operator's ends the stream and closes the port first; the restart keeps
    // it, read between passes, when the engine may. Either way no pass runs that could still
    // ask for a restart, so this cancel discards any that was asked for.
    if (!restart) {
        m_engine.Stop();
    }
    KillTimer(TIMER_RESTART);
    UpdateData(true);
    const bool waitForPort = std::exchange(m_waitForPort, false) && m_autoRestore != 0;
    m_waitingForPort = m_waitingForPort && waitForPort;  // any other connect ends the wait
    const LineFault fault =
        waitForPort ? FindLineFault(m_comPort, m_comSpeed, m_lineFormat) : LineFault::None;
    if (fault != LineFault::None) {
        EndWaitOnWrongSetting(CByteString(LineFaultText(fault)));
        return 0;
    }
    m_engine.SetLineFormat(m_lineFormat);
    if (m_engine.Open(m_comPort, m_comSpeed, restart, waitForPort) == 0) {
        if (!waitForPort) {
            MessageBox(kPortFailed);
            SetControlText(IDC_CLOCK, kClockStopped);
        }
        return 0;
    }
    m_waitingForPort = false;
    m_engine.SetStreamSize(m_streamSize);
    return m_engine.Start();
}

// The operator asked for automatic restoring: a port that does not open (an adapter unplugged,
// or not plugged in yet) is tried again with every restart, without a box per try. The reason
// goes to standard error when it changes, and the connect button says that the window waits.
void CCaptureDlg::WaitingForPort(const CByteString& reason) {
    if (OpenFailureFault(m_engine.Port().Failure()) != LineFault::None) {
        EndWaitOnWrongSetting(reason);
        return;
    }
    if (!m_waitingForPort || !reason.Equals(m_portWaitReason)) {
        std::fprintf(stderr, "%s: %s; waiting for the port, trying again every %u s\n",
                     Host().ApplicationName(), OnOneLine(reason).c_str(),
                     static_cast<unsigned>(kRestartDelayMs / 1000));
        m_portWaitReason = reason;
    }
    m_waitingForPort = true;
    SetControlText(IDC_CLOCK, kClockWaiting);
    SetTimer(TIMER_RESTART, kRestartDelayMs);
}

// A wrong setting (no port named, a name that is no terminal, a line no UART sends) is no
// adapter yet to come: waiting would never end. It is shown as a connect without automatic
// restore shows a failed open, and capture stops, as the headless command ends for it.
void CCaptureDlg::EndWaitOnWrongSetting(const CByteString& reason) {
    m_waitingForPort = false;
    KillTimer(TIMER_RESTART);
    ShowPortMessage(*this, reason);
    MessageBox(kPortFailed);
    SetControlText(IDC_CLOCK, kClockStopped);
}

void CCaptureDlg::PassEnded(PassEnd how) {
    (void)how;  // the restart keeps the port or opens it again as the engine's rule says
    SetTimer(TIMER_RESTART, kRestartDelayMs);
}

// No box: nothing failed in this run, and the operator of the crash learns of it here.
void CCaptureDlg::LeftoverCut(const CByteString& path) {
    std::fprintf(stderr, "%s: %s\n", Host().ApplicationName(), CutLeftoverText(path).Text());
}

void CCaptureDlg::RecordFailed(const CByteString& message) {
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failureText = message;
        m_failureUnseen = true;
    }
    Host().PostNotice(*this, NOTICE_WRITE_FAILURE);
}

void CCaptureDlg::OnNotice(int code) {
    if (code == NOTICE_WRITE_FAILURE) {
        ShowWriteFailure();
    }
}

void CCaptureDlg::ShowWriteFailure() {
    // While the operator has not answered one box, later failures do not pile more on it.
    if (m_failureBoxOpen) {
        return;
    }
    CByteString text;
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        text = m_failureText;
        m_failureUnseen = false;
    }
    m_failureBoxOpen = true;
    MessageBox(text.Text());
    m_failureBoxOpen = false;
}

void CCaptureDlg::CancelTimers() {
    KillTimer(TIMER_CLOCK);
    KillTimer(TIMER_RESTART);
}

void CCaptureDlg::OnConnect() {
    CancelTimers();
    s_clockStart = 0;
    SetControlText(IDC_CLOCK, kClockNotStarted);
    m_runFlag = 0;
    if (Start() != 0) {
        m_runFlag = 1;
        SetTimer(TIMER_CLOCK, kClockIntervalMs);
    }
    UpdateTrayTip();
}

void CCaptureDlg::OnTimer(int timerId) {
    if (timerId == TIMER_CLOCK) {
        OnClockTick();
    } else {
        OnRestartTimer();
    }
}

void CCaptureDlg::OnClockTick() {
    KillTimer(TIMER_CLOCK);
    AnimateTrayIcon();
    const int64_t now = Host().CalendarSeconds();
    if (s_clockStart != 0) {
        const uint32_t elapsed = static_cast<uint32_t>(now - s_clockStart);
        CByteString caption;
        FormatTyped(caption, "%L : %L", static_cast<int32_t>(elapsed / 60),
                    static_cast<int32_t>(elapsed % 60));
        SetControlText(IDC_CLOCK, caption.Text());
    } else if (ByteTotal() != 0) {
        s_clockStart = now;  // shown from the next tick on
    }
    SetTimer(TIMER_CLOCK, kClockIntervalMs);
    UpdateData(false);
}

void CCaptureDlg::OnRestartTimer() {
    KillTimer(TIMER_RESTART);
    // The pass has ended by itself; what comes meanwhile counts for the next pass.
    s_clockStart = 0;
    m_engine.ClearByteTotal();
    // After silence the port is kept and read on, so that what the device sends during the
    // wait and the question is stored; after a failed read, or a device gone, it is opened
    // again.
    m_restart = true;
    if (m_autoRestore != 0) {
        m_waitForPort = true;
        OnConnect();
    } else if (MessageBox(kRestoreQuestion, kRestoreCaption, BoxButtons::OkCancel) == IDOK) {
        OnConnect();
    } else {
        StopCapture();  // the operator wants no more of this line
    }
    m_restart = false;
    m_waitForPort = false;
    UpdateData(false);
}

// As a stop: what the driver holds is stored, the port closes, the clock and the tray icon
// stand still and the connect button says that it starts capture.
void CCaptureDlg::StopCapture() {
    m_runFlag = 0;
    CancelTimers();
    s_clockStart = 0;
    Stop();
    m_waitingForPort = false;
    SetControlText(IDC_CLOCK, kClockStopped);
    UpdateTrayTip();
}

void CCaptureDlg::OnSettings() {
    StopCapture();

    CSettingsFile store;
    const int openError = OpenSettings(store) != 0 ? 0 : store.SystemError();
    ReadSettings(store);
    CSettingsDlg settings(Host(), nullptr);
    if (m_places.listPorts) {
        for (const SerialPortEntry& port : m_places.listPorts()) {
            settings.m_portNames.push_back(port.name);
        }
    }
    settings.m_comPort = m_comPort;
    settings.m_comSpeed = m_comSpeed;
    settings.m_streamSize = m_streamSize;
    settings.m_autoRestore = m_autoRestore;
    settings.m_lineFormat = m_lineFormat;
    if (settings.DoModal() != IDOK) {
        return;
    }
    m_comPort = settings.m_comPort;
    m_comSpeed = settings.m_comSpeed;
    m_streamSize = settings.m_streamSize;
    m_autoRestore = settings.m_autoRestore;
    const SerialLineFormat shown = std::exchange(m_lineFormat, settings.m_lineFormat);
    UpdateData(false);
    WriteSettings(store);
    WriteChangedLineFormat(store, shown, m_lineFormat);
    if (store.Save() == 0) {
        ShowSaveFailure(store.IsBound() ? store.SystemError() : openError);
    }
}

// What the operator chose would be gone at the next start: say so, where, and why.
void CCaptureDlg::ShowSaveFailure(int systemError) {
    CByteString text(kSaveFailed);
    text.Append("\n");
    text.AppendString(m_places.settingsFile.Length() != 0
                          ? m_places.settingsFile
                          : SettingsFilePath(m_places.settingsName.Text(), false));
    if (systemError != 0) {
        text.Append("\n");
        text.AppendString(SystemErrorText(systemError));
    }
    MessageBox(text.Text());
}

void CCaptureDlg::OnExit() {
    m_runFlag = 0;
    CancelTimers();
    Stop();
    EndDialog(0);
}

void CCaptureDlg::OnCancel() {
    ShowWindow(ShowCommand::Minimize);
    // Without a tray there would be no way back to a hidden window: it stays minimised.
    if (Host().TrayAvailable()) {
        ShowWindow(ShowCommand::Hide);
    }
}

void CCaptureDlg::OnDestroy() {
    Stop();
    RemoveTrayIcon();
    ReportUnseenFailure();
}

void CCaptureDlg::ReportUnseenFailure() {
    // The last pass may report as the window goes, when no box can show it any more.
    std::lock_guard<std::mutex> lock(m_failureMutex);
    if (m_failureUnseen) {
        std::fprintf(stderr, "%s: %s\n", Host().ApplicationName(), m_failureText.Text());
        m_failureUnseen = false;
    }
}
