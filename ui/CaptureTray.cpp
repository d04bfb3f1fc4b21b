// The main window's tray icon: added when the window opens, one frame further on every clock
// tick, removed when the window goes; a left or right press on it brings the window back.
#include <cstring>

#include "ui/CaptureDlg.h"
#include "ui/Icons.h"

int CCaptureDlg::s_trayFrame = 0;

namespace {

// The program has no tip text of its own.
const char kTrayTip[] = "";

}  // namespace

void CCaptureDlg::FillTrayRecord(int iconId) {
    m_trayIcon = TrayIconRecord{};
    m_trayIcon.size = kTrayRecordSize;
    m_trayIcon.window = this;
    m_trayIcon.id = kTrayIconId;
    m_trayIcon.flags = kTrayFlagMessage | kTrayFlagIcon | kTrayFlagTip;
    m_trayIcon.callbackMessage = WM_TRAY_NOTIFY;
    m_trayIcon.icon = &ProgramIcon(iconId);
    std::strncpy(m_trayIcon.tip, kTrayTip, kTrayTipSize - 1);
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
