#pragma once
// CSettingsDlg: the modal window in which the operator edits the four capture settings:
// port name (typed, or picked from a list of names the caller offers), line speed, read pause
// (shown as the read time-out) and the automatic restore switch, and the line's data bits,
// parity, stop bits and flow control, each picked from a fixed list. It knows nothing of the
// settings file: the caller fills the members, runs it and, on IDOK, takes the members back.

#include <cstdint>
#include <vector>

#include "platform/Dialog.h"
#include "system/SerialLineFormat.h"
#include "text/ByteString.h"

class CSettingsDlg : public CDialog {
public:
    // Without a parent the window in the current modal run is the owner.
    CSettingsDlg(IWindowHost& host, CDialog* parent);

    int OnInitDialog() override;
    void OnCommand(int controlId) override;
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
