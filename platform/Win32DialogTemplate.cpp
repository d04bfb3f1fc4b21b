/*
 * Turns the program's dialog table into the block of 16-bit words from which the system creates a
 * dialog. Small functions map the program's own style flags to system style bits, and a writer
 * appends the fields one after another. The system reads the block by position alone, so the order
 * of the writes in BuildDialogTemplate is the format: header, menu, class, title, font, then one
 * record per control.
 */
#include "platform/Win32DialogTemplate.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

#include "system/WideText.h"

namespace {

// The button class and its kin as the dialog template names them (ordinal atoms).
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;
constexpr uint16_t kComboBoxAtom = 0x0085;

DWORD DialogStyle(const DialogTemplate& t) {
    // Made hidden: the run shows the window once OnInitDialog has filled it.
    DWORD style = DS_SETFONT;
    if ((t.styles & kDialogModalFrame) != 0) {
        style |= DS_MODALFRAME;
    }
    if ((t.styles & kDialogPopup) != 0) {
        style |= WS_POPUP;
    }
    if ((t.styles & kDialogCaption) != 0) {
        style |= WS_CAPTION;
    }
    if ((t.styles & kDialogSysMenu) != 0) {
        style |= WS_SYSMENU;
    }
    if ((t.styles & kDialogMinimizeBox) != 0) {
        style |= WS_MINIMIZEBOX;
    }
    return style;
}

DWORD DialogExStyle(const DialogTemplate& t) {
    DWORD style = 0;
    if ((t.exStyles & kDialogExAppWindow) != 0) {
        style |= WS_EX_APPWINDOW;
    }
    if ((t.exStyles & kDialogExControlParent) != 0) {
        style |= WS_EX_CONTROLPARENT;
    }
    return style;
}

// Returns the style bits and sets the window class through atom. Push buttons, group boxes and
// check boxes share the button class, so only their BS_ type tells them apart.
DWORD KindStyle(const ControlTemplate& c, uint16_t& atom) {
    switch (c.kind) {
        case ControlKind::PushButton:
            atom = kButtonAtom;
            return BS_PUSHBUTTON | ((c.styles & kStyleMultiLine) != 0 ? BS_MULTILINE : 0);
        case ControlKind::Edit:
            atom = kEditAtom;
            return ES_LEFT | ((c.styles & kStyleAutoHScroll) != 0 ? ES_AUTOHSCROLL : 0) |
                   ((c.styles & kStyleDigitsOnly) != 0 ? ES_NUMBER : 0);
        case ControlKind::StaticText:
            atom = kStaticAtom;
            return SS_LEFT;
        case ControlKind::GroupBox:
            atom = kButtonAtom;
            return BS_GROUPBOX | ((c.styles & kStyleCentred) != 0 ? BS_CENTER : 0);
        case ControlKind::CheckBox:
            atom = kButtonAtom;
            return ((c.styles & kStyleAutoCheck) != 0 ? BS_AUTOCHECKBOX : BS_CHECKBOX) |
                   ((c.styles & kStyleLeftText) != 0 ? BS_LEFTTEXT : 0);
        case ControlKind::ComboBox:
            atom = kComboBoxAtom;
            return ((c.styles & kStyleEditable) != 0 ? CBS_DROPDOWN : CBS_DROPDOWNLIST) |
                   ((c.styles & kStyleAutoHScroll) != 0 ? CBS_AUTOHSCROLL : 0) | WS_VSCROLL;
    }
    // A kind outside the cases above becomes a static control with no style bits of its own.
    atom = kStaticAtom;
    return 0;
}

DWORD ControlStyle(const ControlTemplate& c, uint16_t& atom) {
    DWORD style = WS_CHILD | WS_VISIBLE | KindStyle(c, atom);
    if ((c.styles & kStyleTabStop) != 0) {
        style |= WS_TABSTOP;
    }
    if ((c.styles & kStyleGroup) != 0) {
        style |= WS_GROUP;
    }
    if ((c.styles & kStyleDisabled) != 0) {
        style |= WS_DISABLED;
    }
    return style;
}

}  // namespace

// A combo box 12 units high gives 92 here, which leaves room for the list to drop; other kinds
// keep their own height.
int TemplateHeight(const ControlTemplate& c) {
    return c.kind == ControlKind::ComboBox ? c.height + kDroppedListHeight : c.height;
}

namespace {

class CTemplateWriter {
public:
    void Word(uint16_t value) { m_words.push_back(value); }
    // Negative values keep their two's complement bits, so -5 is stored as 0xFFFB.
    void Short(int value) { Word(static_cast<uint16_t>(static_cast<int16_t>(value))); }
    void Dword(uint32_t value) {
        // Low word first, as a little-endian DWORD lies in memory: 0x00010002 becomes 0x0002,
        // 0x0001.
        Word(static_cast<uint16_t>(value & 0xFFFF));
        Word(static_cast<uint16_t>(value >> 16));
    }
    // Writes one word per UTF-16 unit and a closing zero; a null text becomes an empty string, so
    // the field still takes its place.
    void Text(const char* utf8) {
        for (wchar_t c : WideFromUtf8(utf8 != nullptr ? utf8 : "")) {
            Word(static_cast<uint16_t>(c));
        }
        Word(0);
    }
    // Every item record starts on a DWORD boundary.
    void AlignDword() {
        // Two words make a DWORD, so an odd count means the next record would start off the
        // boundary.
        if (m_words.size() % 2 != 0) {
            Word(0);
        }
    }
    // Moves the words out, so this is the last call on a writer.
    std::vector<uint16_t> Take() { return std::move(m_words); }

private:
    std::vector<uint16_t> m_words;
};

}  // namespace

std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& t) {
    CTemplateWriter out;
    out.Dword(DialogStyle(t));
    out.Dword(DialogExStyle(t));
    out.Word(static_cast<uint16_t>(t.controlCount));
    out.Short(t.x);
    out.Short(t.y);
    out.Short(t.width);
    out.Short(t.height);
    out.Word(0);  // no menu
    out.Word(0);  // the system's dialog class
    out.Text(t.caption);
    // DS_SETFONT makes the system expect a point size and a face name right after the title, so
    // both are written even when the table names none.
    out.Word(static_cast<uint16_t>(t.pointSize > 0 ? t.pointSize : 8));
    out.Text(t.fontName != nullptr ? t.fontName : "MS Sans Serif");
    for (size_t i = 0; i < t.controlCount; ++i) {
        const ControlTemplate& c = t.controls[i];
        uint16_t atom = 0;
        // Texts vary in length (the caption "OK" takes three words), so the padding is worked out
        // anew before each record.
        out.AlignDword();
        // This call also sets atom, so it has to come before the class is written below.
        out.Dword(ControlStyle(c, atom));
        out.Dword((c.styles & kStyleStaticEdge) != 0 ? WS_EX_STATICEDGE : 0);
        out.Short(c.x);
        out.Short(c.y);
        out.Short(c.width);
        out.Short(TemplateHeight(c));
        out.Word(static_cast<uint16_t>(c.id));  // -1, the static id, is 0xFFFF
        // Marks the class as an ordinal: the next word is read as an atom and not as the first
        // letter of a class name.
        out.Word(0xFFFF);
        out.Word(atom);
        out.Text(c.caption);
        out.Word(0);  // no creation data
    }
    return out.Take();
}
