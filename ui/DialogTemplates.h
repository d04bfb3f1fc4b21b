#pragma once
// The two dialog templates: the main window (102) and the settings window (129), with the
// identifiers of their controls. Positions and sizes are in dialog units.

#include "platform/DialogTemplate.h"

// Main window, template 102.
constexpr int IDD_CAPTURE = 102;
constexpr int IDC_CLOCK = 1000;  // the connect button, whose caption shows the clock
constexpr int IDC_BYTE_COUNT = 1003;
constexpr int IDC_COM_PORT = 1005;
constexpr int IDC_COM_SPEED = 1006;
constexpr int IDC_EXIT = 1009;
constexpr int IDC_SETTINGS = 1010;
constexpr int IDC_COM_LINE = 1012;  // the line's data bits, parity, stop bits and flow, as text

// Settings window, template 129 (port and speed use the same ids as in the main window).
constexpr int IDD_SETTINGS = 129;
constexpr int IDC_STREAM_SIZE = 1003;
constexpr int IDC_AUTO_RESTORE = 1011;
// The line's four drop-downs, each a fixed list.
constexpr int IDC_COM_BITS = 1013;
constexpr int IDC_COM_PARITY = 1014;
constexpr int IDC_COM_STOP = 1015;
constexpr int IDC_COM_FLOW = 1016;

extern const DialogTemplate kCaptureDialogTemplate;
extern const DialogTemplate kSettingsDialogTemplate;
