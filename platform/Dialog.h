#pragma once
// CDialog: a window described by a dialog template, run modally through a window host.
// A derived dialog overrides the On... handlers it needs; the host calls them on the
// user-interface thread. Data exchange (DoDataExchange with a CDataExchange) moves member
// values into the controls and, validated, back.

#include <cstdint>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/WindowHost.h"
#include "text/ByteString.h"

class CDialog;

// One run of DoDataExchange, towards the controls or back from them. After the first field
// that fails, the rest are left alone.
class CDataExchange {
public:
    CDataExchange(CDialog& dialog, bool saveAndValidate)
        : m_dialog(dialog), m_saving(saveAndValidate) {}

    bool Saving() const { return m_saving; }
    bool Failed() const { return m_failed; }

    void Text(int controlId, CByteString& value);
    // A decimal 32-bit signed number. A field that does not hold one shows "Please enter an
    // integer.", gets the focus back and fails the exchange.
    void Number(int controlId, int32_t& value);
    // Towards the box 0, 1 and 2 are shown as they are; any other value becomes 0 first.
    void Check(int controlId, int32_t& value);

private:
    CDialog& m_dialog;
    bool m_saving;
    bool m_failed = false;
};

// Reads a whole decimal 32-bit number: blanks around it, an optional sign, digits only.
// False for anything else, an empty text or a value out of range.
bool ParseWholeNumber(const char* text, int32_t& value);

class CDialog {
public:
    CDialog(IWindowHost& host, const DialogTemplate& dialogTemplate, CDialog* parent);
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    int DoModal() { return m_host.RunModal(*this); }
    void EndDialog(int result) { m_host.EndModal(*this, result); }
    // 1 when every field was exchanged, 0 when one failed.
    int UpdateData(bool saveAndValidate);

    // Handlers, called by the host on the user-interface thread.
    // Fills the controls; nonzero lets the host focus the first tab stop.
    virtual int OnInitDialog();
    // Button clicks, IDOK (Enter) and IDCANCEL (Esc, the close command).
    virtual void OnCommand(int controlId);
    virtual void OnTimer(int timerId) { (void)timerId; }
    // Callback messages such as a tray icon's; the result goes back to the sender.
    virtual int64_t OnMessage(uint32_t message, uint64_t wParam, int64_t lParam);
    virtual void OnNotice(int code) { (void)code; }
    virtual void OnDestroy() {}
    // Takes the fields back and, when they are valid, ends the run with IDOK.
    virtual void OnOK();
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    const DialogTemplate& Template() const { return m_template; }
    IWindowHost& Host() const { return m_host; }
    CDialog* Parent() const { return m_parent; }

    // Window services for the dialog's own code.
    CByteString ControlText(int controlId) const { return m_host.ControlText(*this, controlId); }
    void SetControlText(int controlId, const char* text) {
        m_host.SetControlText(*this, controlId, text);
    }
    void SetControlTip(int controlId, const char* text) {
        m_host.SetControlTip(*this, controlId, text);
    }
    void SetControlItems(int controlId, const std::vector<CByteString>& items) {
        m_host.SetControlItems(*this, controlId, items);
    }
    bool SetTimer(int timerId, uint32_t intervalMs) {
        return m_host.SetTimer(*this, timerId, intervalMs);
    }
    void KillTimer(int timerId) { m_host.KillTimer(*this, timerId); }
    int MessageBox(const char* text, const char* caption = nullptr,
                   BoxButtons buttons = BoxButtons::Ok) {
        return m_host.MessageBox(this, text, caption, buttons);
    }
    void ShowWindow(ShowCommand command) { m_host.ShowWindow(*this, command); }
    void SetFocus() { m_host.FocusWindow(*this); }

protected:
    virtual void DoDataExchange(CDataExchange& dx) { (void)dx; }

private:
    IWindowHost& m_host;
    const DialogTemplate& m_template;
    CDialog* m_parent;
};
