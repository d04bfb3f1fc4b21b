#include "ui/SettingsDlg.h"

#include <string>
#include <vector>

#include "capture/CapturePass.h"
#include "ui/DialogTemplates.h"
#include "ui/Icons.h"

namespace {

// The line's four drop-downs; each lists its field's values in their order.
struct LineList {
    int controlId;
    LineField field;
    std::vector<const char*> captions;  // empty: the values' own words
};

const LineList kLineLists[] = {
    {IDC_COM_BITS, LineField::DataBits, {}},
    {IDC_COM_PARITY, LineField::Parity, {"нет", "нечёт", "чёт", "маркер", "пробел"}},
    {IDC_COM_STOP, LineField::StopBits, {}},
    {IDC_COM_FLOW, LineField::Flow, {"XON/XOFF", "RTS/CTS", "нет"}},
};

const char* CaptionAt(const LineList& list, size_t index) {
    return list.captions.empty() ? LineValueAt(list.field, index).word : list.captions[index];
}

std::vector<CByteString> CaptionsOf(const LineList& list) {
    std::vector<CByteString> captions;
    for (size_t i = 0; i < LineValueCount(list.field); ++i) {
        captions.emplace_back(CaptionAt(list, i));
    }
    return captions;
}

// Towards the window the value's item is chosen; back, the chosen item gives the value. A
// value that is none of the list's shows no item chosen and stays as it was.
void ExchangeLineList(CDataExchange& dx, CDialog& dialog, const LineList& list,
                      SerialLineFormat& format) {
    if (!dx.Saving()) {
        const int index = LineValueIndex(list.field, LineFieldCode(format, list.field));
        dialog.SetControlText(list.controlId,
                              index >= 0 ? CaptionAt(list, static_cast<size_t>(index)) : "");
        return;
    }
    const CByteString chosen = dialog.ControlText(list.controlId);
    for (size_t i = 0; i < LineValueCount(list.field); ++i) {
        if (chosen.Equals(CByteString(CaptionAt(list, i)))) {
            SetLineFieldCode(format, list.field, LineValueAt(list.field, i).code);
        }
    }
}

// A pass keeps its pause within 0 to this: a longer time-out saved would not be the one used.
constexpr int32_t kLongestReadTimeout = CCapturePass::kLongestPause;

std::string ReadTimeoutOutOfRange() {
    return "Таймаут чтения: от 0 до " + std::to_string(kLongestReadTimeout) + " мс";
}

// Says why in a box over the window and gives the field in question the focus.
void Refuse(CDialog& dialog, const char* why, int controlId) {
    dialog.MessageBox(why);
    dialog.Host().FocusControl(dialog, controlId);
}

// The field a wrong setting is corrected in.
int FaultControl(LineFault fault) {
    switch (fault) {
        case LineFault::SpeedNotAboveZero:
            return IDC_COM_SPEED;
        case LineFault::DataAndStopBits:
            return IDC_COM_STOP;
        default:
            return IDC_COM_PORT;
    }
}

}  // namespace

const char* LineFaultText(LineFault fault) {
    switch (fault) {
        case LineFault::None:
            break;
        case LineFault::NoPort:
            return "Не указан порт";
        case LineFault::SpeedNotAboveZero:
            return "Скорость должна быть больше 0";
        case LineFault::DataAndStopBits:
            return "Такие биты и стоп-биты UART не передаёт: 1.5 стоп-бита только при 5 битах "
                   "данных, 2 стоп-бита только при 6, 7 или 8";
        case LineFault::NoTerminal:
            return "Порт не является последовательной линией";
    }
    return "";
}

CSettingsDlg::CSettingsDlg(IWindowHost& host, CDialog* parent)
    : CDialog(host, kSettingsDialogTemplate, parent), m_comPort(""), m_icon(ProgramIcon(128)) {}

void CSettingsDlg::DoDataExchange(CDataExchange& dx) {
    dx.Text(IDC_COM_PORT, m_comPort);
    dx.Number(IDC_COM_SPEED, m_comSpeed);
    dx.Number(IDC_STREAM_SIZE, m_streamSize);
    dx.Check(IDC_AUTO_RESTORE, m_autoRestore);
    for (const LineList& list : kLineLists) {
        ExchangeLineList(dx, *this, list, m_lineFormat);
    }
}

int CSettingsDlg::OnInitDialog() {
    SetControlItems(IDC_COM_PORT, m_portNames);
    for (const LineList& list : kLineLists) {
        SetControlItems(list.controlId, CaptionsOf(list));
    }
    CDialog::OnInitDialog();
    Host().SetWindowIcon(*this, m_icon);
    return 1;  // the focus goes to the first tab stop, "ЗАПИСАТЬ"
}

void CSettingsDlg::OnOK() {
    if (UpdateData(true) == 0) {
        return;
    }
    // The blanks around a name are no part of it: the file reads it without them too.
    m_comPort = WithoutBlanks(m_comPort);
    const LineFault fault = FindLineFault(m_comPort, m_comSpeed, m_lineFormat);
    if (fault != LineFault::None) {
        Refuse(*this, LineFaultText(fault), FaultControl(fault));
    } else if (m_streamSize < 0 || m_streamSize > kLongestReadTimeout) {
        Refuse(*this, ReadTimeoutOutOfRange().c_str(), IDC_STREAM_SIZE);
    } else {
        EndDialog(IDOK);
    }
}

void CSettingsDlg::OnCommand(int controlId) {
    if (controlId == IDC_AUTO_RESTORE) {
        OnRestoreClicked();
        return;
    }
    CDialog::OnCommand(controlId);
}
