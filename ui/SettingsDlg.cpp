#include "ui/SettingsDlg.h"

#include "ui/DialogTemplates.h"
#include "ui/Icons.h"

CSettingsDlg::CSettingsDlg(IWindowHost& host, CDialog* parent)
    : CDialog(host, kSettingsDialogTemplate, parent), m_comPort(""), m_icon(ProgramIcon(128)) {}

void CSettingsDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_COM_PORT, m_comPort);
    dx.Number(IDC_COM_SPEED, m_comSpeed);
    dx.Number(IDC_STREAM_SIZE, m_streamSize);
    dx.Check(IDC_AUTO_RESTORE, m_autoRestore);
}

int CSettingsDlg::OnInitDialog() {
    SetControlItems(IDC_COM_PORT, m_portNames);
    CDialog::OnInitDialog();
    Host().SetWindowIcon(*this, m_icon);
    return 1;  // the focus goes to the first tab stop, "ЗАПИСАТЬ"
}

void CSettingsDlg::OnCommand(int controlId) {
    if (controlId == IDC_AUTO_RESTORE) {
        OnRestoreClicked();
        return;
    }
    CDialog::OnCommand(controlId);
}
