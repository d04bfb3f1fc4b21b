#pragma once
// CSettingsDlg: the modal window in which the operator edits the four capture settings:
// port name (typed, or picked from a list of names the caller offers), line speed, read pause
// (shown as the read time-out) and the automatic restore switch, and the line's data bits,
// parity, stop bits and flow control, each picked from a fixed list. It knows nothing of the
// settings file: the caller fills the members, runs it and, on IDOK, takes the members back.

#include <cstdint>
#include <vector>

#include "platform/Dialog.h"
#include "settings/SettingsCheck.h"
#include "system/SerialLineFormat.h"
#include "text/ByteString.h"

// The windows' words for a wrong setting: the settings window refuses it with them, and the
// main window shows them when a wait for the port meets it.
const char* LineFaultText(LineFault fault);

class CSettingsDlg : public CDialog {
public:
    // Without a parent the window in the current modal run is the owner.
    CSettingsDlg(IWindowHost& host, CDialog* parent);

    int OnInitDialog() override;
    void OnCommand(int controlId) override;
    // Takes the fields back and ends the run with IDOK only when they hold settings a capture
    // can run with: a bad number, no port, a speed not above 0, a data and stop bits pair no
    // UART sends or a read time-out outside 0 to 1000 ms is refused in a box that says why,
    // and the field in question gets the focus.
    void OnOK() override;
    // The check box changes its state by itself.
    void OnRestoreClicked() {}

    CByteString m_comPort;
    int32_t m_comSpeed = 0;
    int32_t m_streamSize = 0;
    int32_t m_autoRestore = 0;
    // Offered in the port field's list; the field still takes any name typed into it.
    std::vector<CByteString> m_portNames;
    // Data bits, parity, stop bits and flow control, each a fixed list of its own.
    SerialLineFormat m_lineFormat;

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    const IconImage& m_icon;
};
