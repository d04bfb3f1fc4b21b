// The main window's tray icon: added when the window opens, one frame further on every clock
// tick, removed when the window goes; a left or right press on it brings the window back. Its
// tip names the port and what the window does with it.
#include <algorithm>
#include <cstring>
#include <string>

#include "ui/CaptureDlg.h"
#include "ui/Icons.h"

int CCaptureDlg::s_trayFrame = 0;

namespace {

const char kTipCapturing[] = "идёт приём";
const char kTipWaiting[] = "ожидание порта";
const char kTipStopped[] = "приём остановлен";

// At most size - 1 bytes of the text, never cut inside a character.
void CopyWholeCharacters(char* into, size_t size, const std::string& text) {
    size_t length = std::min(text.size(), size - 1);
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memcpy(into, text.data(), length);
    into[length] = 0;
}

}  // namespace

CByteString CCaptureDlg::TrayTipText() const {
    // Capturing once the port is open: an -auto start's first try has not opened it yet.
    const char* state = m_runFlag != 0 && m_engine.PortOpen() ? kTipCapturing
                        : m_waitingForPort                    ? kTipWaiting
                                                              : kTipStopped;
    // The state first after the name: a port name too long for the tip loses its end only.
    std::string tip =
        std::string(Host().ApplicationName()) + ": " + state + ", " + m_comPort.Text();
    return CByteString(tip.c_str());
}

void CCaptureDlg::UpdateTrayTip() {
    if (m_trayIcon.window == nullptr) {
        return;
    }
    char tip[kTrayTipSize];
    CopyWholeCharacters(tip, sizeof tip, TrayTipText().Text());
    if (std::strcmp(tip, m_trayIcon.tip) == 0) {
        return;
    }
    std::memcpy(m_trayIcon.tip, tip, sizeof tip);
    TrayIconRecord change = m_trayIcon;
    change.flags = kTrayFlagTip;
    Host().TrayNotify(TrayAction::Modify, change);
}

void CCaptureDlg::FillTrayRecord(int iconId) {
    m_trayIcon = TrayIconRecord{};
    m_trayIcon.size = kTrayRecordSize;
    m_trayIcon.window = this;
    m_trayIcon.id = kTrayIconId;
    m_trayIcon.flags = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip;
    m_trayIcon.callbackMessage = WM_TRAY_NOTIFY;
    m_trayIcon.icon = &ProgramIcon(iconId);
    CopyWholeCharacters(m_trayIcon.tip, sizeof m_trayIcon.tip, TrayTipText().Text());
}

void CCaptureDlg::AddTrayIcon() {
    RemoveTrayIcon();
    FillTrayRecord(kFirstIcon);
    Host().TrayNotify(TrayAction::Add, m_trayIcon);  // a failure leaves the record as filled
}

void CCaptureDlg::RemoveTrayIcon() {
    if (m_trayIcon.window != nullptr) {
        Host().TrayNotify(TrayAction::Delete, m_trayIcon);
    }
    m_trayIcon = TrayIconRecord{};
}

void CCaptureDlg::AnimateTrayIcon() {
    s_trayFrame = s_trayFrame >= kIconCount - 1 ? 0 : s_trayFrame + 1;
    FillTrayRecord(kFirstIcon + s_trayFrame);
    Host().TrayNotify(TrayAction::Modify, m_trayIcon);
}

int64_t CCaptureDlg::OnTrayNotify(uint64_t wParam, int64_t lParam) {
    (void)wParam;  // there is one icon
    if (lParam == kMouseLeftDown || lParam == kMouseRightDown) {
        ShowWindow(ShowCommand::Show);
        ShowWindow(ShowCommand::Restore);
        SetFocus();
    }
    return 0;
}
