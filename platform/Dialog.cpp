/*
 * Moves values between a dialog's members and its controls, and turns the OK and Cancel commands
 * into the end of a run. One DoDataExchange serves both directions, with the exchange object
 * deciding which way each field goes. OK ends the run only after every field was taken back; a
 * failed one leaves the dialog open.
 */
#include "platform/Dialog.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool ParseWholeNumber(const char* text, int32_t& value) {
    while (IsBlank(*text)) {
        ++text;
    }
    const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
    // An empty field needs this test: strtoll would convert nothing, return 0 and leave end on the
    // terminator, so the text would pass as 0.
    if (*digits < '0' || *digits > '9') {
        return false;  // strtol would also take blanks and a base prefix here
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    while (IsBlank(*end)) {
        ++end;
    }
    // ERANGE covers only what overflows 64 bits; 2147483648 parses well and is turned down by the
    // INT32_MAX comparison. Text such as 12a stops at the a and fails on *end.
    if (*end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

void CDataExchange::Text(int controlId, CByteString& value) {
    if (m_failed) {
        return;
    }
    IWindowHost& host = m_dialog.Host();
    if (m_saving) {
        value = host.ControlText(m_dialog, controlId);
    } else {
        host.SetControlText(m_dialog, controlId, value.Text());
    }
}

void CDataExchange::Number(int controlId, int32_t& value) {
    if (m_failed) {
        return;
    }
    IWindowHost& host = m_dialog.Host();
    if (!m_saving) {
        char text[16];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
        host.SetControlText(m_dialog, controlId, text);
        return;
    }
    int32_t parsed = 0;
    if (!ParseWholeNumber(host.ControlText(m_dialog, controlId).Text(), parsed)) {
        host.MessageBox(&m_dialog, "Please enter an integer.", nullptr, BoxButtons::Ok);
        host.FocusControl(m_dialog, controlId);
        m_failed = true;
        return;
    }
    // Reached only after a successful parse, so a rejected entry leaves the member as it was.
    value = parsed;
}

void CDataExchange::Check(int controlId, int32_t& value) {
    if (m_failed) {
        return;
    }
    IWindowHost& host = m_dialog.Host();
    if (m_saving) {
        value = host.CheckState(m_dialog, controlId);
        return;
    }
    if (value < 0 || value > 2) {
        value = 0;
    }
    host.SetCheckState(m_dialog, controlId, value);
}

CDialog::CDialog(IWindowHost& host, const DialogTemplate& dialogTemplate, CDialog* parent)
    : m_host(host), m_template(dialogTemplate), m_parent(parent) {}

// Fields that come before a failing one are already stored, so a result of 0 does not mean that
// the members are unchanged.
int CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return dx.Failed() ? 0 : 1;
}

int CDialog::OnInitDialog() {
    UpdateData(false);
    return 1;
}

void CDialog::OnCommand(int controlId) {
    if (controlId == IDOK) {
        OnOK();
    } else if (controlId == IDCANCEL) {
        OnCancel();
    }
}

int64_t CDialog::OnMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    (void)message;
    (void)wParam;
    (void)lParam;
    return 0;
}

void CDialog::OnOK() {
    if (UpdateData(true) != 0) {
        EndDialog(IDOK);
    }
}
