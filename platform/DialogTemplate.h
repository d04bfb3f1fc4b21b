#pragma once
// Dialog templates as data: what a window looks like, control by control, in dialog units.
// A window host turns a template into real widgets; the logic only names controls by id.

#include <cstddef>
#include <cstdint>

// Command identifiers every dialog understands.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
// The identifier of static controls (labels, group boxes), which send nothing.
constexpr int IDC_STATIC = -1;

// A ComboBox is a drop-down: a field with a list under it (SetControlItems fills the list).
enum class ControlKind { PushButton, Edit, StaticText, GroupBox, CheckBox, ComboBox };

// Control styles; any combination.
constexpr uint32_t kStyleTabStop = 1u << 0;
constexpr uint32_t kStyleDisabled = 1u << 1;
constexpr uint32_t kStyleGroup = 1u << 2;
constexpr uint32_t kStyleMultiLine = 1u << 3;    // push button: the caption may wrap
constexpr uint32_t kStyleDigitsOnly = 1u << 4;   // edit: typing takes digits only
constexpr uint32_t kStyleAutoHScroll = 1u << 5;  // edit, combo box: scrolls past its width
constexpr uint32_t kStyleStaticEdge = 1u << 6;   // edit: sunken frame
constexpr uint32_t kStyleCentred = 1u << 7;      // group box: caption centred
constexpr uint32_t kStyleLeftText = 1u << 8;     // check box: caption left of the box
constexpr uint32_t kStyleAutoCheck = 1u << 9;    // check box: toggles by itself
// Combo box: the field takes any text typed into it, the list only offers; without it the
// field shows the chosen item of a fixed list. Its height is the closed field's.
constexpr uint32_t kStyleEditable = 1u << 10;

// Dialog styles.
constexpr uint32_t kDialogModalFrame = 1u << 0;
constexpr uint32_t kDialogPopup = 1u << 1;
constexpr uint32_t kDialogVisible = 1u << 2;
constexpr uint32_t kDialogCaption = 1u << 3;
constexpr uint32_t kDialogSysMenu = 1u << 4;
constexpr uint32_t kDialogMinimizeBox = 1u << 5;
constexpr uint32_t kDialogCentred = 1u << 6;  // centred on its owner when it opens
// Extended dialog styles.
constexpr uint32_t kDialogExAppWindow = 1u << 0;  // a task bar button while shown
constexpr uint32_t kDialogExControlParent = 1u << 1;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* caption;      // UTF-8
    int x, y, width, height;  // dialog units
    uint32_t styles;
};

struct DialogTemplate {
    int id;
    const char* caption;      // UTF-8
    int x, y, width, height;  // dialog units
    uint32_t styles;
    uint32_t exStyles;
    const char* fontName;  // as drawn for the original system; hosts use their own sans serif
    int pointSize;
    const ControlTemplate* controls;  // in tab order
    size_t controlCount;

    // The control with this id, or null; never a static control.
    const ControlTemplate* FindControl(int controlId) const {
        if (controlId == IDC_STATIC) {
            return nullptr;
        }
        for (size_t i = 0; i < controlCount; ++i) {
            if (controls[i].id == controlId) {
                return &controls[i];
            }
        }
        return nullptr;
    }
};
