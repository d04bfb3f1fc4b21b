#include "ui/DialogTemplates.h"

#include <iterator>

namespace {

// Common to the edit fields of both windows, so a change here reaches them all; rows add the
// disabled or digits-only style themselves.
constexpr uint32_t kEditField = kStyleTabStop | kStyleAutoHScroll | kStyleStaticEdge;

// The edit fields are disabled: they show values and take no typing. Labels and group boxes share
// IDC_STATIC, so that identifier can't single one out. The buttons start at 165, clear of the
// group boxes, which end at 5 + 147 = 152.
const ControlTemplate s_captureControls[] = {
    {IDC_CLOCK, ControlKind::PushButton, "00 : 00", 165, 8, 57, 15,
     kStyleTabStop | kStyleMultiLine},
    {IDC_COM_PORT, ControlKind::Edit, "", 9, 24, 55, 14, kEditField | kStyleDisabled},
    {IDC_COM_SPEED, ControlKind::Edit, "", 66, 24, 36, 14,
     kEditField | kStyleDisabled | kStyleDigitsOnly},
    {IDC_COM_LINE, ControlKind::Edit, "", 104, 24, 44, 14, kEditField | kStyleDisabled},
    {IDC_STATIC, ControlKind::StaticText, "порт", 9, 14, 24, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "скорость", 66, 14, 38, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "линия", 104, 14, 30, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::GroupBox, "RS232", 5, 3, 147, 41, kStyleCentred},
    {IDC_EXIT, ControlKind::PushButton, "ВЫХОД", 165, 56, 57, 15, kStyleTabStop},
    {IDC_BYTE_COUNT, ControlKind::Edit, "", 44, 58, 92, 12, kEditField | kStyleDisabled},
    {IDC_STATIC, ControlKind::StaticText, "COM:", 12, 58, 19, 8, kStyleGroup},
    {IDC_SETTINGS, ControlKind::PushButton, "НАСТРОЙКИ", 165, 24, 57, 15, kStyleTabStop},
    {IDC_STATIC, ControlKind::GroupBox, "СОЕДИНЕНИЕ", 5, 45, 147, 33, kStyleCentred},
    {IDCANCEL, ControlKind::PushButton, "СВЕРНУТЬ", 165, 40, 57, 15, kStyleTabStop},
};

// Row order matters: IDOK comes first and, as the first tab stop, gets the opening focus. The four
// line lists lack kStyleEditable because ExchangeLineList compares their text with fixed captions
// and keeps the old value when none matches.
const ControlTemplate s_settingsControls[] = {
    {IDOK, ControlKind::PushButton, "ЗАПИСАТЬ", 165, 33, 57, 28, kStyleTabStop},
    {IDCANCEL, ControlKind::PushButton, "ВЫХОД", 165, 79, 57, 28, kStyleTabStop},
    {IDC_STREAM_SIZE, ControlKind::Edit, "", 73, 57, 64, 14, kEditField | kStyleDigitsOnly},
    {IDC_STATIC, ControlKind::StaticText, "таймаут чтения", 9, 58, 53, 8, kStyleGroup},
    // The line: data bits, parity, stop bits and flow control, each from a fixed list.
    {IDC_COM_BITS, ControlKind::ComboBox, "", 28, 74, 28, 14, kStyleTabStop},
    {IDC_COM_PARITY, ControlKind::ComboBox, "", 92, 74, 55, 14, kStyleTabStop},
    {IDC_COM_STOP, ControlKind::ComboBox, "", 28, 92, 28, 14, kStyleTabStop},
    {IDC_COM_FLOW, ControlKind::ComboBox, "", 92, 92, 55, 14, kStyleTabStop},
    {IDC_STATIC, ControlKind::StaticText, "биты", 9, 76, 18, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "чётность", 60, 76, 31, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "стоп", 9, 94, 18, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "поток", 60, 94, 31, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::GroupBox, "RS232", 4, 45, 147, 83, kStyleCentred},
    {IDC_COM_PORT, ControlKind::ComboBox, "", 9, 24, 63, 14,
     kStyleTabStop | kStyleAutoHScroll | kStyleEditable},
    {IDC_COM_SPEED, ControlKind::Edit, "", 73, 24, 64, 14, kEditField | kStyleDigitsOnly},
    {IDC_STATIC, ControlKind::StaticText, "порт", 9, 14, 24, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::StaticText, "скорость", 73, 14, 38, 8, kStyleGroup},
    {IDC_STATIC, ControlKind::GroupBox, "RS232", 5, 3, 147, 41, kStyleCentred},
    {IDC_AUTO_RESTORE, ControlKind::CheckBox, "восстановление", 8, 112, 74, 10,
     kStyleTabStop | kStyleAutoCheck | kStyleLeftText},
};

}  // namespace

// The row count is taken from the array, so a new row needs no edit here, but it must fit: the
// lower group box already ends at 45 + 33 = 78 of 81 units.
const DialogTemplate kCaptureDialogTemplate = {
    IDD_CAPTURE,
    "corvinetta.2.0",
    0,
    0,
    234,
    81,
    kDialogModalFrame | kDialogPopup | kDialogVisible | kDialogCaption | kDialogSysMenu,
    kDialogExAppWindow,
    "MS Sans Serif",
    8,
    s_captureControls,
    std::size(s_captureControls)};

// No minimise button, as the main window has none: minimised, the settings window would take
// the main window with it, and only the tray brings that back.
const DialogTemplate kSettingsDialogTemplate = {
    IDD_SETTINGS,
    "НАСТРОЙКИ",
    0,
    0,
    234,
    131,
    kDialogModalFrame | kDialogPopup | kDialogCaption | kDialogSysMenu,
    kDialogExControlParent,
    "MS Sans Serif",
    8,
    s_settingsControls,
    std::size(s_settingsControls)};
